/*
 * Runs a cpp-httplib server on a loopback port in a thread of its own, and makes throwaway
 * certificates for it with the openssl command. start() binds the port, launches listen_after_bind
 * on the thread and waits until the server reports running; the destructor stops it and joins.
 * TestCertificates keeps every file in one folder. The authority is made once and reused while its
 * certificate exists, issue() signs server certificates with its key, and trustAuthority() adds it
 * to Qt's default TLS configuration. Each failed openssl run leaves its output in lastError.
 */
#include "tests/support/httpsserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>

// tls stays false, so url() gives http addresses.
HttpsServer::HttpsServer() : server(std::make_unique<httplib::Server>()) {}

// QFile::encodeName gives the paths in the local 8-bit encoding. start() checks is_valid() first,
// so a server that could not load these files fails there.
HttpsServer::HttpsServer(const QString &certificateFile, const QString &keyFile)
    : server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificateFile).constData(),
                                                  QFile::encodeName(keyFile).constData()))
    , tls(true)
{
}

HttpsServer::~HttpsServer()
{
    // Only a started server has a thread. stop() makes listen_after_bind return, which lets the
    // join end.
    if (thread.joinable()) {
        server->stop();
        thread.join();
    }
}

bool HttpsServer::start(quint16 port)
{
    if (!server->is_valid())
        return false;
    // Port 0 asks for any free port. bind_to_any_port returns the port it bound, or a value below
    // 1 on failure.
    if (port == 0) {
        const int bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0)
            return false;
        port = static_cast<quint16>(bound);
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        return false;
    }
    // Stored before the thread starts, for port() and url().
    boundPort = port;
    // One request per connection: a client's idle keep-alive connection would otherwise hold
    // stop() until it times out.
    server->set_keep_alive_max_count(1);
    // The socket listens from here on: connections wait in its queue until the thread accepts them.
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() ends only a server that has begun to serve: one stopped before would serve for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most ten seconds. A false result still leaves the thread joinable, so the
    // destructor stops and joins it.
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return server->is_running();
}

QUrl HttpsServer::url(const QString &path) const
{
    QUrl result;
    result.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(boundPort);
    result.setPath(path);
    return result;
}

TestCertificates::TestCertificates(const QString &workFolder) : folder(workFolder) {}

QString TestCertificates::path(const QString &fileName) const
{
    return QDir(folder).filePath(fileName);
}

QString TestCertificates::subject(const QString &commonName)
{
    // A subject must not be empty, so a certificate without a common name names only its organisation.
    return commonName.isEmpty() ? QStringLiteral("/O=vlapp tests") : QStringLiteral("/O=vlapp tests/CN=") + commonName;
}

// RSA keys are 2048 bits; every other type gets an EC key on the P-256 curve.
QStringList TestCertificates::newKeyArguments(KeyType keyType)
{
    if (keyType == Rsa)
        return {QStringLiteral("-newkey"), QStringLiteral("rsa:2048")};
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:P-256")};
}

// Runs openssl from the PATH with stdout and stderr merged, waiting up to a minute. A timeout, a
// crash, a failure to start or a non-zero exit counts as failure. In that case lastError records
// the command line, Qt's error text and all the output.
bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        lastError = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + process.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

QString TestCertificates::authorityFile()
{
    // An existing authority.pem is reused as it is, with authority.key expected beside it, so
    // every certificate in the folder shares one authority.
    const QString certificate = path(QStringLiteral("authority.pem"));
    if (QFile::exists(certificate))
        return certificate;
    // A self-signed EC authority valid for two days, marked critically as a CA allowed to sign
    // certificates and revocation lists.
    const bool made = openssl(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes")} + newKeyArguments(Ec)
        + QStringList{QStringLiteral("-keyout"), path(QStringLiteral("authority.key")), QStringLiteral("-out"),
                      certificate, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/O=vlapp tests/CN=vlapp test authority"), QStringLiteral("-addext"),
                      QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    return made ? certificate : QString();
}

bool TestCertificates::trustAuthority()
{
    const QString authority = authorityFile();
    if (authority.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds the authority to the CAs already trusted rather than replacing them. Only
    // configurations taken from the default afterwards include it.
    configuration.setCaCertificates(configuration.caCertificates() + QSslCertificate::fromPath(authority));
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

TestCertificates::Files TestCertificates::issue(const QString &name, const QString &commonName, KeyType keyType,
                                                const QString &alternativeName, int days)
{
    const QString authority = authorityFile();
    if (authority.isEmpty())
        return {};
    const Files files{path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
    const QString request = path(name + QStringLiteral(".csr"));
    const QString extensions = path(name + QStringLiteral(".ext"));
    // The extension file makes the certificate a non-CA server certificate and passes the
    // alternative name through unchanged, for example the default IP:127.0.0.1.
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly))
        return {};
    extensionFile.write(
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + alternativeName.toUtf8() + "\n");
    extensionFile.close();
    // Two openssl runs, the second only if the first succeeded. The first makes a new key and
    // signing request; the second has the authority sign that request with the extension file for
    // the given number of days. -CAcreateserial makes a serial file when none exists.
    const bool made = openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes")}
                              + newKeyArguments(keyType)
                              + QStringList{QStringLiteral("-keyout"), files.key, QStringLiteral("-out"), request,
                                            QStringLiteral("-subj"), subject(commonName)})
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                    QStringLiteral("-CA"), authority, QStringLiteral("-CAkey"), path(QStringLiteral("authority.key")),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QString::number(days),
                    QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), files.certificate});
    // Any failure gives empty Files, whose isValid() is false. Files written before the failure
    // stay in the folder.
    return made ? files : Files{};
}

TestCertificates::Files TestCertificates::selfSigned(const QString &name, const QString &commonName)
{
    // Same key type and two-day validity as the authority, but with the given subject and no
    // extensions.
    const Files files{path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
    const bool made = openssl(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes")} + newKeyArguments(Ec)
        + QStringList{QStringLiteral("-keyout"), files.key, QStringLiteral("-out"), files.certificate,
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), subject(commonName)});
    return made ? files : Files{};
}
