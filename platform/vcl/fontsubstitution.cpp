// Form definitions name the desktop font the suite's screens were laid out with. Where it
// is missing a metric-compatible face stands in, so captions keep the width they had.
#include <QCoreApplication>
#include <QFont>

namespace {

void substituteDesktopFonts()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans")});
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(substituteDesktopFonts)
