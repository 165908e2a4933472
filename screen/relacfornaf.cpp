#include "screen/relacfornaf.h"

#include "ui_relacfornaf.h"

TfrmRelacFornAF::TfrmRelacFornAF(QWidget *parent)
    : TfrmDadosGerRel(parent), ui(std::make_unique<Ui::TfrmRelacFornAF>())
{
    const QSet<QObject *> inherited = vcl::componentsOf(this);
    ui->setupUi(this);
    vcl::mergeInherited(this, inherited);

    rpddPadrao->setProperty("BeforeGetQueryParams", QStringLiteral("rpddPadraoBeforeGetQueryParams"));
}

TfrmRelacFornAF::~TfrmRelacFornAF() = default;
