// Opening the screen QPA31400 as the host's menu does, from the call to the painted form,
// with a running qpa-appserver: the connect's handshake and the start-up load of the
// purchasing parameters included. Its parts, timed apart in the same process: the same open
// with no server to reach (the form, its queries and masks), and the server's share done by
// a bare client (a new TCP connection, the handshake and GetParaSupri). Prints the ratio.
#include "benchsupport.h"
#include "module/cli_qpa31400.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/lib/quorvel.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/language.h"
#include "platform/vcl/qtinteraction.h"
#include "screen/relacfornaf.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

using bench::medianMs;

// The configuration of the benchmark with the application server at this port.
QString configWithPort(const QString &config, int port)
{
    // The given file is only read. The copy lands in its directory under a name that carries the
    // port, so the copies for two ports stay apart: port 5000 gives screenopen-5000.ini.
    QFile in(config);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1").arg(config));
    const QString path =
        QFileInfo(config).absoluteDir().filePath(QStringLiteral("screenopen-%1.ini").arg(port));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("cannot write %1").arg(path));
    out.write(in.readAll());
    // The leading line break puts the section header on a line of its own even when the copied
    // text does not end with one.
    out.write(QStringLiteral("\n[appserver]\nhost=127.0.0.1\nport=%1\n").arg(port).toUtf8());
    return path;
}

// The host's menu choice: the screen opened through the module's entry and painted.
qint64 openScreen()
{
    // The clock covers IniProc, one pass over the pending events and the painting. It is read
    // before the teardown, whose cost therefore stays out of the result.
    QElapsedTimer t;
    t.start();
    IniProc();
    QCoreApplication::processEvents();
    if (!frmRelacFornAF)
        throw Exception(QStringLiteral("the screen did not open"));
    // Rendering into a pixmap forces layout and painting to finish here, also on a platform
    // without a real screen; without it the time could end before the form is drawn.
    frmRelacFornAF->grab();
    const qint64 ns = t.nsecsElapsed();
    // Each open has to start with no form left from the one before, so the form is destroyed and
    // boStCriado put back to false before returning.
    Application->DestroyForms();
    boStCriado = false;
    // An object handed to deleteLater lives until its DeferredDelete event is delivered.
    // Delivering those events now keeps that work out of the next measurement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ns;
}

// The server's share of the open by a bare client: connect, handshake, GetParaSupri.
qint64 bareServerPart(int port, const QString &branch)
{
    // Content-Length counts the bytes of the encoded body, not its characters. No "Connection:
    // close" is sent, so under HTTP/1.1 the same socket can carry the second request.
    const auto request = [](const QByteArray &body) {
        return QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nContent-Length: ") +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Both requests are built before the clock starts; only the network traffic and the server's
    // work are timed.
    const QByteArray handshake = request(
        R"({"jsonrpc":"2.0","id":1,"method":"rpc.handshake","params":["Qpa31400.rdmRelacFornAF"]})");
    const QByteArray load = request(
        R"({"jsonrpc":"2.0","id":2,"method":"Qpa31400.rdmRelacFornAF.GetParaSupri","params":[")" +
        branch.toUtf8() + R"("]})");
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw Exception(QStringLiteral("cannot connect to the server"));
    // Turns off Nagle's algorithm, so that a small request leaves at once instead of waiting to be
    // merged with later data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The calls run strictly in turn: the load is sent only after the handshake's reply has
    // arrived whole and been accepted.
    for (const QByteArray &r : {handshake, load}) {
        // With MSG_NOSIGNAL a connection closed by the server makes send return an error instead
        // of raising SIGPIPE, which would end the process. A short count is treated as a failure
        // too.
        if (::send(fd, r.constData(), size_t(r.size()), MSG_NOSIGNAL) != r.size())
            throw Exception(QStringLiteral("cannot send to the server"));
        QByteArray data;
        char chunk[16384];
        // TCP may deliver a reply in pieces, so chunks are gathered until messageSize stops being
        // negative. A reply of 40000 bytes takes at least three reads of 16384.
        while (bench::messageSize(data) < 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                throw Exception(QStringLiteral("the server closed the connection"));
            data.append(chunk, n);
        }
        // A JSON-RPC error can travel in a reply with HTTP status 200, so the body must hold a
        // "result" as well.
        if (!data.startsWith("HTTP/1.1 200") || !data.contains("\"result\""))
            throw Exception(QStringLiteral("the server refused a call"));
    }
    const qint64 ns = t.nsecsElapsed();
    ::close(fd);
    return ns;
}

// A port with nothing listening: the connect is refused at once.
int closedPort()
{
    // The port in the zeroed address is 0, which asks the kernel to pick a free one; getsockname
    // then reads back its choice. The socket is bound but never listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

int run(const QCommandLineParser &args)
{
    const QString config = QFileInfo(args.value(QStringLiteral("config"))).absoluteFilePath();
    // Text that is no number converts to 0 and is raised to 1, so the medians always have at least
    // one value.
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
    Application->MainForm()->show();

    // The server starts from the unchanged configuration, and its port is known only then, so the
    // two derived files have to be written afterwards.
    bench::AppServerProcess server(QStringLiteral("screenopen-appserver.log"));
    const int port = server.start(config);
    const QString withServer = configWithPort(config, port);
    const QString withoutServer = configWithPort(config, closedPort());

    std::vector<qint64> whole, form, serverPart;
    for (int r = -1; r < rounds; ++r) { // round -1 warms fonts, styles, plans and caches
        // Both opens read their port from the loaded configuration, so it is switched before each.
        // Measuring all three times in the same round lets a slow spell of the machine weigh on
        // both sides of the ratio.
        SuiteConfig::instance().load(withServer);
        const qint64 w = openScreen();
        SuiteConfig::instance().load(withoutServer);
        const qint64 f = openScreen();
        const qint64 s = bareServerPart(port, Quorvel::FiliProc());
        if (r >= 0) {
            whole.push_back(w);
            form.push_back(f);
            serverPart.push_back(s);
        }
    }
    // Parts are added within a round, so that each open is compared with its own round: 130 ms
    // whole against 70 + 30 ms gives 1.3.
    std::vector<qint64> parts;
    for (size_t i = 0; i < form.size(); ++i)
        parts.push_back(form[i] + serverPart[i]);
    QTextStream out(stdout);
    out << "screen open, from IniProc to the painted form, median of " << rounds
        << " rounds (least-most), the ratio the median of the rounds' ratios\n";
    out << "parts: the same open without a server to reach, and the server's share by a bare "
           "client (connect, handshake, GetParaSupri)\ngoal: open / parts <= 1.3\n\n";
    out << QStringLiteral("%1 %2\n").arg(QStringLiteral("step"), -44).arg(QStringLiteral("ms"), 24);
    const auto line = [&out](const QString &label, const std::vector<qint64> &ns) {
        out << QStringLiteral("%1 %2\n").arg(label, -44).arg(bench::shown(bench::spreadMs(ns)), 24);
    };
    line(QStringLiteral("screen open with the server"), whole);
    line(QStringLiteral("part: screen open, no server to reach"), form);
    line(QStringLiteral("part: connect, handshake, GetParaSupri"), serverPart);
    out << QStringLiteral("%1 %2\n")
               .arg(QStringLiteral("open / parts"), -44)
               .arg(bench::shown(bench::ratioSpread(whole, parts)), 24);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    bench::offscreenUnlessGiven();
    vcl::prepareSuiteLocale();
    QApplication app(argc, argv);
    vcl::installSuiteLanguage();
    // A fixed style keeps the painting cost from depending on the desktop's own style.
    QApplication::setStyle(QStringLiteral("Windows"));
    TApplication application;
    QCommandLineParser args;
    return bench::runOverConfig("qpa-bench-screenopen", args, 21, [&] { return run(args); });
}
