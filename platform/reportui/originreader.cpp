// The readers of report files live in a library of their own, opened on the first file read
// back: they bring a PDF reader and a zip reader, which a run that only writes reports never
// needs.
#include "platform/reportui/originreader.h"

#include "platform/core/sysutils.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <dlfcn.h>

namespace {

using ReadOrigin = void (*)(const QString &, ReportOrigin *);

// From the folder of this library, where the build and an installation put both.
ReadOrigin originReader(QString *why)
{
    static ReadOrigin read = nullptr;
    static QString failure;
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self = {};
        if (::dladdr(reinterpret_cast<void *>(&readReportOrigin), &self) == 0 || !self.dli_fname) {
            failure = QStringLiteral("a própria biblioteca não foi encontrada");
            return;
        }
        const QByteArray path =
            QFile::encodeName(QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath() +
                              QStringLiteral("/" SUITE_REPORTFILES_NAME));
        // Kept open for the process's life: a reader is asked for again.
        void *library = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (library)
            read = reinterpret_cast<ReadOrigin>(::dlsym(library, "suiteReadReportOrigin"));
        if (!read)
            failure = QString::fromLocal8Bit(::dlerror());
    });
    *why = failure;
    return read;
}

} // namespace

QStringList reportOriginFilters()
{
    return {QStringLiteral("Relatórios PDF ou XLSX (*.pdf *.xlsx)"),
            QStringLiteral("Arquivos PDF (*.pdf)"),
            QStringLiteral("Pastas de trabalho XLSX (*.xlsx)")};
}

ReportOrigin readReportOrigin(const QString &file)
{
    QString why;
    const ReadOrigin read = originReader(&why);
    if (!read)
        throw Exception(
            QStringLiteral("%1: o leitor de relatórios não pôde ser aberto: %2").arg(file, why));
    ReportOrigin origin;
    read(file, &origin);
    return origin;
}
