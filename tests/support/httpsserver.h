#pragma once

#include <QString>
#include <QUrl>

#include <httplib.h>

#include <memory>
#include <thread>

// A web server on 127.0.0.1 for tests, built on cpp-httplib and serving from a thread of
// its own: plain HTTP, or HTTPS with a certificate and key in PEM files. Register the
// handlers on routes() before start(); they run on the server's threads, so whatever they
// record for the test must be guarded.
class HttpsServer
{
public:
    // Plain HTTP.
    HttpsServer();
    // HTTPS with the given PEM files.
    HttpsServer(const QString &certificateFile, const QString &keyFile);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    httplib::Server &routes() { return *server; }

    // Binds a free port of 127.0.0.1, or the given one, and serves until the object is destroyed.
    bool start(quint16 port = 0);
    quint16 port() const { return boundPort; }
    // "http://127.0.0.1:<port><path>", or https for a TLS server.
    QUrl url(const QString &path = QStringLiteral("/")) const;

private:
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    quint16 boundPort = 0;
    std::thread thread;
};

// Certificates made with the openssl command in a folder of the test's own. Server
// certificates name 127.0.0.1 as their subject alternative name, so that a client that
// trusts the authority accepts them for a loopback server.
class TestCertificates
{
public:
    enum KeyType { Ec, Rsa };
    struct Files
    {
        QString certificate;
        QString key;
        bool isValid() const { return !certificate.isEmpty(); }
    };

    explicit TestCertificates(const QString &workFolder);

    // The authority's certificate (PEM), made on first use; empty on failure.
    QString authorityFile();
    // Makes this process trust the authority from now on (the default TLS configuration of
    // every new connection); false when the authority cannot be made.
    bool trustAuthority();
    // A server certificate signed by the authority, for the alternative name (openssl's
    // form) and valid for the days from now; a negative count makes one that has expired.
    // An empty common name leaves the subject without one (it then holds only an organisation).
    Files issue(const QString &name, const QString &commonName, KeyType keyType = Ec,
                const QString &alternativeName = QStringLiteral("IP:127.0.0.1"), int days = 2);
    // A self-signed certificate without alternative names: no client trusts it, and a
    // loopback address matches it only through its common name.
    Files selfSigned(const QString &name, const QString &commonName);

    // The output of the last openssl run that failed.
    QString errorString() const { return lastError; }

private:
    bool openssl(const QStringList &arguments);
    QString path(const QString &fileName) const;
    static QString subject(const QString &commonName);
    static QStringList newKeyArguments(KeyType keyType);

    QString folder;
    QString lastError;
};
