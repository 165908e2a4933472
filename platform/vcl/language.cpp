#include "platform/vcl/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vcl {

bool installSuiteLanguage()
{
    const QLocale suiteLocale(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(suiteLocale);

    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    // Loaded once: a second call would stack a second copy of the same catalogue.
    if (app->findChild<QTranslator *>(QStringLiteral("suiteQtTranslator"),
                                      Qt::FindDirectChildrenOnly))
        return true;
    auto *translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("suiteQtTranslator"));
    if (!translator->load(suiteLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning("Qt's pt_BR catalogue (qtbase_pt_BR.qm) is not installed in %s; Qt's own "
                 "texts stay in English",
                 qPrintable(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace vcl
