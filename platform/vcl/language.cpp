#include "platform/vcl/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <optional>

namespace vcl {

namespace {

// The environment's LC_ALL before prepareSuiteLocale(), given back once Qt has read it.
std::optional<QByteArray> &heldLcAll()
{
    static std::optional<QByteArray> held;
    return held;
}
bool prepared = false;

// What Qt's pt_BR catalogue lacks of the texts its file dialog shows.
class MissingQtTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        if (qstrcmp(source, "Folder") == 0 || qstrcmp(source, "File Folder") == 0)
            return QStringLiteral("Pasta");
        if (qstrcmp(source, "Drive") == 0)
            return QStringLiteral("Unidade");
        if (qstrcmp(source, "File") == 0)
            return QStringLiteral("Arquivo");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

void prepareSuiteLocale()
{
    if (prepared)
        return;
    prepared = true;
    heldLcAll() =
        qEnvironmentVariableIsSet("LC_ALL") ? std::optional(qgetenv("LC_ALL")) : std::nullopt;
    qputenv("LC_ALL", "pt_BR.UTF-8");
}

bool installSuiteLanguage()
{
    const QLocale suiteLocale(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(suiteLocale);
    if (prepared) {
        // Qt has read the system's locale by now (this makes sure); the C library, which the
        // application object set from the same environment, goes back to the system's.
        (void)QLocale::system().name();
        if (heldLcAll())
            qputenv("LC_ALL", *heldLcAll());
        else
            qunsetenv("LC_ALL");
        std::setlocale(LC_ALL, "");
        prepared = false;
    }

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
    // Installed last, asked first: the few texts the catalogue lacks, nothing else.
    QCoreApplication::installTranslator(new MissingQtTexts(app));
    return true;
}

} // namespace vcl
