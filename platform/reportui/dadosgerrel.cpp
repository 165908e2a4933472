#include "platform/reportui/dadosgerrel.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/lib/consiste.h"
#include "platform/report/outputformat.h"
#include "platform/reportui/glyphs_p.h"
#include "platform/vcl/interaction.h"
#include "ui_dadosgerrel.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QStandardPaths>

namespace {

// The output buttons stand outside the Tab order; their keys press them, so the same
// handler runs with the same checks, and the button's hint names them.
void bindKeys(TSpeedButton *button, const QList<QKeySequence> &keys, QWidget *form)
{
    QStringList names;
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, form);
        // only while the focus is on this screen: other screens of the host have their own
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, &TSpeedButton::Click);
        names << key.toString(QKeySequence::NativeText);
    }
    button->SetHint(
        QStringLiteral("%1 (%2)").arg(button->Hint(), names.join(QStringLiteral(", "))));
}

} // namespace

TfrmDadosGerRel::TfrmDadosGerRel(QWidget *parent)
    : TForm(parent), ui(std::make_unique<Ui::TfrmDadosGerRel>())
{
    ui->setupUi(this);
    lblCodTela = ui->lblCodTela;
    panMenu = ui->panMenu;
    lblCodRel = ui->lblCodRel;
    grbDadosRel = ui->grbDadosRel;
    bvlSeparator = ui->bvlSeparator;
    panRelat = ui->panRelat;
    cbbReportNames = ui->cbbReportNames;
    sbtPrint = ui->sbtPrint;
    sbtPreview = ui->sbtPreview;
    sbtSalvarComo = ui->sbtSalvarComo;

    sbtPrint->setIcon(reportglyphs::print());
    sbtPreview->setIcon(reportglyphs::preview());
    sbtSalvarComo->setIcon(reportglyphs::saveAs());
    bindKeys(sbtPrint, {QKeySequence(Qt::CTRL | Qt::Key_P)}, this);
    bindKeys(sbtPreview, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), QKeySequence(Qt::Key_F5)},
             this);
    bindKeys(sbtSalvarComo, {QKeySequence(Qt::CTRL | Qt::Key_S)}, this);

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
    msgPadrao->LoadFrom(QStringLiteral(":/platform/reportui/messages_base.txt"));
    msgMensagens = new TMessages(this);
    msgMensagens->setObjectName(QStringLiteral("msgMensagens"));
    msgMensagens->LoadFrom(QStringLiteral(":/platform/reportui/messages_gerais.txt"));
    rpddPadrao = new TReportDesignerDialog(this);
    rpddPadrao->setObjectName(QStringLiteral("rpddPadrao"));
    rpddPadrao->SetCriteriaProvider([this] { return CriteriaSummary(); });
    rpddPadrao->SetSaveFileAsker([this](const QString &title) { return askSaveFile(title); });
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

QString TfrmDadosGerRel::ReportFolder()
{
    return SuiteConfig::instance().pathValue(QStringLiteral("reports/folder"),
                                             QStringLiteral("reports"));
}

ReportCriteria TfrmDadosGerRel::CriteriaSummary()
{
    return {};
}

namespace {

QString &lastSaveFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString TfrmDadosGerRel::LastSaveFolder()
{
    if (lastSaveFolder().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return lastSaveFolder();
}

std::optional<QString> TfrmDadosGerRel::askSaveFile(const QString &title)
{
    const auto target = vcl::interaction().askSaveFileName(
        msgMensagens->Msg(QStringLiteral("Salvar_Caption")),
        QDir(LastSaveFolder()).filePath(title + QStringLiteral(".pdf")),
        OutputFormats::saveFilters());
    if (target)
        lastSaveFolder() = QFileInfo(*target).absolutePath();
    return target;
}

QString TfrmDadosGerRel::ChosenDefinition() const
{
    return cbbReportNames->currentData().toString();
}

void TfrmDadosGerRel::FormCreate(TObject *)
{
    cbbReportNames->clear();
    const QDir dir(QDir(ReportFolder()).filePath(ReportCode()));
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo &f : files)
        cbbReportNames->addItem(ReportDefinition::titleOf(f.absoluteFilePath()),
                                f.absoluteFilePath());
    if (cbbReportNames->count() > 0)
        cbbReportNames->setCurrentIndex(0);
}

void TfrmDadosGerRel::FormClose(TObject *, TCloseAction &Action)
{
    Action = TCloseAction::caFree;
}

void TfrmDadosGerRel::FormDestroy(TObject *) {}

QString TfrmDadosGerRel::definitionOrFail()
{
    const QString file = ChosenDefinition();
    if (file.isEmpty() || !QFileInfo::exists(file))
        Consiste::MensErro(
            Consiste::Format(msgPadrao->Msg(QStringLiteral("Arq_Rel_Err")),
                             {ReportCode(), QDir::toNativeSeparators(ReportFolder())}),
            true);
    rpddPadrao->SetReportCodes(ReportCode(), lblCodTela->Caption());
    return file;
}

void TfrmDadosGerRel::sbtPrintClick(TObject *)
{
    rpddPadrao->SetReportFile(definitionOrFail());
    rpddPadrao->Print();
}

void TfrmDadosGerRel::sbtPreviewClick(TObject *)
{
    rpddPadrao->SetReportFile(definitionOrFail());
    rpddPadrao->Preview();
}

void TfrmDadosGerRel::sbtSalvarComoClick(TObject *)
{
    const QString file = definitionOrFail();
    const auto title = vcl::interaction().askText(msgPadrao->Msg(QStringLiteral("NovoCaption")),
                                                  msgPadrao->Msg(QStringLiteral("NovoPrompt")),
                                                  cbbReportNames->currentText());
    if (!title)
        return;
    const auto target = askSaveFile(*title);
    if (!target)
        return;
    rpddPadrao->SetReportFile(file);
    rpddPadrao->SaveAs(*target, *title);
}
