/*
 * Builds the server's settings in layers: the defaults of the struct, then the suite
 * configuration, then the --listen option, which has the last word on host and port. Numbers and
 * proxy addresses are checked as they are read and a bad one throws, so a caller gets a complete
 * set of settings or none.
 */
#include "settings.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"

#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>

namespace {

int positive(const SuiteConfig &config, const char *key, int fallback)
{
    const QString k = QString::fromLatin1(key);
    const int v = config.intValue(k, fallback);
    if (v <= 0)
        throw Exception(QStringLiteral("A configuração %1 deve ser um número positivo").arg(k));
    return v;
}

// Surrounding spaces are allowed and zero passes: " 8211 " gives 8211, while "80a" and "70000"
// throw. The argument what names the source of the text in the message.
int portNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        throw Exception(QStringLiteral("%1 não é um número de porta: %2").arg(what, text));
    return port;
}

} // namespace

std::vector<int> ServerSettings::usableCpus()
{
    // The cores this process may run on, which taskset or a container may have narrowed.
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // When the call fails the list stays empty, and defaultWorkers() turns to the hardware count
    // instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

int ServerSettings::defaultWorkers()
{
    const std::size_t usable = usableCpus().size();
    // hardware_concurrency() may return 0 when it cannot tell, hence the floor of one worker. A
    // process bound to cores 2 and 5 gets two workers.
    return int(std::max<std::size_t>(1, usable > 0 ? usable : std::thread::hardware_concurrency()));
}

ServerSettings ServerSettings::fromConfig(const SuiteConfig &config, const QString &listen)
{
    ServerSettings s;
    s.host = config.value(QStringLiteral("appserver/host"), s.host).trimmed();
    const QString port = config.value(QStringLiteral("appserver/port"));
    if (!port.isEmpty())
        s.port = portNumber(port, QStringLiteral("appserver/port"));
    s.maxConnections = positive(config, "appserver/max_connections", s.maxConnections);
    s.workers = positive(config, "appserver/workers", s.workers);
    s.headerTimeoutMs = positive(config, "appserver/header_timeout_ms", s.headerTimeoutMs);
    s.bodyTimeoutMs = positive(config, "appserver/body_timeout_ms", s.bodyTimeoutMs);
    s.keepAliveMs = positive(config, "appserver/keepalive_ms", s.keepAliveMs);
    s.maxBodyBytes = positive(config, "appserver/max_body_bytes", int(s.maxBodyBytes));
    s.maxListCodes = positive(config, "appserver/max_list_codes", int(s.maxListCodes));
    s.maxConnectionsPerAddress =
        positive(config, "appserver/max_connections_per_address", s.maxConnectionsPerAddress);
    s.drainMs = positive(config, "appserver/drain_ms", s.drainMs);
    s.trustedProxies = config.listValue(QStringLiteral("appserver/trusted_proxies"));
    for (const QString &address : std::as_const(s.trustedProxies)) {
        unsigned char bytes[sizeof(in6_addr)];
        const QByteArray text = address.toLatin1();
        // inet_pton takes numeric addresses only, so a host name is refused here rather than
        // looked up.
        if (inet_pton(AF_INET, text.constData(), bytes) != 1 &&
            inet_pton(AF_INET6, text.constData(), bytes) != 1)
            throw Exception(
                QStringLiteral("appserver/trusted_proxies: %1 não é um endereço IP").arg(address));
    }
    if (!listen.isEmpty()) {
        // host:port, or [v6 address]:port
        const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
        // The last colon splits the text: "[::1]:8211" is cut at index 5 into "[::1]" and "8211",
        // and the brackets go below. A colon at 0 would leave no host.
        if (colon <= 0)
            throw Exception(QStringLiteral("--listen recebe host:porta, não %1").arg(listen));
        QString host = listen.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        s.host = host;
        s.port = portNumber(listen.mid(colon + 1), QStringLiteral("--listen"));
    }
    // A host configured as blanks is empty after trimming and falls back to loopback.
    if (s.host.isEmpty())
        s.host = QStringLiteral("127.0.0.1");
    return s;
}
