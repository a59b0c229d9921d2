#include "tests/network/testproxy.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

QString squidProgram()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("squid"));
    // /usr/sbin is not on the path of a user who is not root.
    return onPath.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("squid"), {QStringLiteral("/usr/sbin")})
                            : onPath;
}

} // namespace

TestProxy::TestProxy(const QString &workFolder, const QString &proxyUser, const QString &proxyPassword)
    : folder(workFolder), user(proxyUser), password(proxyPassword)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

TestProxy::~TestProxy()
{
    stop();
}

void TestProxy::stop()
{
    if (process.state() != QProcess::NotRunning) {
        // A terminated squid removes its shared memory segments; a killed one would leave them behind.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(2000);
    }
}

QByteArray TestProxy::address() const
{
    return "http://127.0.0.1:" + QByteArray::number(listenPort);
}

bool TestProxy::writeConfiguration() const
{
    // Squid started by root drops to its own user, which cannot read a file in the test's
    // private folder; so the password check is a shell loop written into the configuration
    // (the basic authentication helper protocol: "user password" in, OK or ERR out), and
    // logs go to standard error.
    const QString check =
        QStringLiteral("while read -r user password; do if [ \\\"$user $password\\\" = \\\"%1 %2\\\" ]; "
                       "then echo OK; else echo ERR; fi; done")
            .arg(user, password);
    const QString configuration = QStringLiteral("configuration_includes_quoted_values on\n"
                                                 "http_port 127.0.0.1:%1\n"
                                                 "pid_filename none\n"
                                                 "cache_log /dev/null\n"
                                                 "access_log none\n"
                                                 "netdb_filename none\n"
                                                 "pinger_enable off\n"
                                                 "cache deny all\n"
                                                 "cache_mem 4 MB\n"
                                                 "shutdown_lifetime 0 seconds\n"
                                                 "auth_param basic program /bin/sh -c \"%2\"\n"
                                                 "auth_param basic children 1 startup=1 idle=1\n"
                                                 "auth_param basic realm \"%3\"\n"
                                                 "acl loggedIn proxy_auth REQUIRED\n"
                                                 "http_access allow loggedIn\n"
                                                 "http_access deny all\n")
                                      .arg(listenPort)
                                      .arg(check, realm());
    QFile file(QDir(folder).filePath(QStringLiteral("squid.conf")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(configuration.toUtf8()) == configuration.toUtf8().size();
}

bool TestProxy::start()
{
    // A proxy started again comes back at the address its clients know.
    if (listenPort != 0)
        return startOnce();
    // The free port may be taken by someone else before squid binds it: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        listenPort = freePort();
        if (startOnce())
            return true;
    }
    return false;
}

bool TestProxy::startOnce()
{
    const QString squid = squidProgram();
    if (squid.isEmpty()) {
        lastError = QStringLiteral("squid is not installed");
        return false;
    }
    if (listenPort == 0 || !writeConfiguration()) {
        lastError = QStringLiteral("no free port or configuration not written");
        return false;
    }
    // The service name keeps the shared memory segments of concurrent instances apart.
    const QString serviceName =
        QStringLiteral("vlapptest%1p%2").arg(QCoreApplication::applicationPid()).arg(listenPort);
    process.start(squid,
                  {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-n"), serviceName,
                   QStringLiteral("-f"), QDir(folder).filePath(QStringLiteral("squid.conf"))});
    if (!process.waitForStarted(10000)) {
        lastError = process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, listenPort);
        if (probe.waitForConnected(1000))
            return true;
        QThread::msleep(50);
    }
    process.kill();
    process.waitForFinished(2000);
    lastError = QStringLiteral("squid did not start: ") + QString::fromLocal8Bit(process.readAll());
    return false;
}
