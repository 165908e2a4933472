#pragma once

#include "common/testsupport.h"
#include "module/cli_qpa31400.h"
#include "screen/relacfornaf.h"

#include <QMap>

// Reads the screen's private code lists, and opens a screen the way the host does.
class ScreenProbe
{
public:
    static QString list(const TfrmRelacFornAF *screen, const QString &criterion)
    {
        const QMap<QString, const QString *> lists = {
            {"Regiao", &screen->stListaRegiao},       {"Filial", &screen->stListaFilial},
            {"Comprador", &screen->stListaComprador}, {"Fornecedor", &screen->stListaFornecedor},
            {"SubGrupo", &screen->stListaSubGrupo},   {"Apuracao", &screen->stListaApuracao},
        };
        if (!lists.contains(criterion))
            qFatal("no code list %s", qPrintable(criterion));
        return *lists.value(criterion);
    }
    static QStringList lists(const TfrmRelacFornAF *screen)
    {
        QStringList all;
        for (const char *c :
             {"Regiao", "Filial", "Comprador", "Fornecedor", "SubGrupo", "Apuracao"})
            all << list(screen, QString::fromLatin1(c));
        return all;
    }
    static void setList(TfrmRelacFornAF *screen, const QString &criterion, const QString &value)
    {
        QString *target = criterion == "Regiao"       ? &screen->stListaRegiao
                          : criterion == "Filial"     ? &screen->stListaFilial
                          : criterion == "Comprador"  ? &screen->stListaComprador
                          : criterion == "Fornecedor" ? &screen->stListaFornecedor
                          : criterion == "SubGrupo"   ? &screen->stListaSubGrupo
                                                      : &screen->stListaApuracao;
        *target = value;
    }
};

namespace screentest {

// Opens the screen through the module's entry, as the host's menu does.
inline TfrmRelacFornAF *open()
{
    IniProc();
    QCoreApplication::processEvents();
    return frmRelacFornAF;
}

// Frees every form and leaves the module as a fresh load would.
inline void closeAll()
{
    Application->DestroyForms();
    boStCriado = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace screentest
