#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

// Squid on a free port of 127.0.0.1, started with a configuration file of its own, that
// lets through only requests that log in with the one user and password (basic
// authentication) and answers every other with 407.
class TestProxy
{
public:
    TestProxy(const QString &folder, const QString &user, const QString &password);
    ~TestProxy();
    TestProxy(const TestProxy &) = delete;
    TestProxy &operator=(const TestProxy &) = delete;

    // Returns once the proxy accepts connections; after stop(), on the port it had before.
    bool start();
    // Ends the proxy, and with it every connection through it.
    void stop();
    quint16 port() const { return listenPort; }
    // "http://127.0.0.1:<port>", the form of the http_proxy variable.
    QByteArray address() const;
    static QString realm() { return QStringLiteral("vlapp test proxy"); }
    // What went wrong in start(), with the proxy's own output.
    QString errorString() const { return lastError; }

private:
    bool startOnce();
    bool writeConfiguration() const;

    QString folder;
    QString user;
    QString password;
    quint16 listenPort = 0;
    QProcess process;
    QString lastError;
};
