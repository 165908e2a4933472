#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class SuiteConfig;

// Where the server listens and the limits it sets to every client.
struct ServerSettings
{
    // One per core that the process may use.
    static int defaultWorkers();
    static std::vector<int> usableCpus();

    QString host = QStringLiteral("127.0.0.1");
    int port = 8211;
    int maxConnections = 2048;      // connections open at once; more are told the server is busy
    int workers = defaultWorkers(); // threads running the methods, one database connection each
    int headerTimeoutMs = 5000;     // the whole request line and headers must arrive in this time
    int bodyTimeoutMs = 10000;      // and then the whole body
    int keepAliveMs = 5000;         // an idle connection is closed after this
    int writeTimeoutMs = 5000;      // a client that does not take its answer is dropped
    int maxRequestsPerConnection = 1000;
    // Connections open at once from one client address; the trusted proxies take any number.
    int maxConnectionsPerAddress = 256;
    QStringList trustedProxies; // numeric addresses
    // On SIGTERM: the time the requests that have started to arrive get to be read and
    // answered before the server exits.
    int drainMs = 10000;
    // Room for a code list of maxListCodes codes of up to 15 characters.
    qsizetype maxBodyBytes = 16 * 1024 * 1024;
    qsizetype maxHeaderBytes = 64 * 1024;
    qsizetype maxListCodes = 1000000; // codes in one code-list argument

    // The settings of the suite configuration (appserver/...); listen ("host:port") replaces
    // the host and port when given. Throws Exception for an unreadable value.
    static ServerSettings fromConfig(const SuiteConfig &config, const QString &listen);
};
