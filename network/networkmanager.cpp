#include "network/networkmanager.h"

#include "config/deployment.h"
#include "config/version.h"
#include "network/loggedurl.h"
#include "network/proxyauthdialog.h"
#include "network/proxycredentials.h"
#include "network/systemopen.h"
#include "network/systemproxyfactory.h"
#include "platform/programsettings.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>

namespace {

const QString usernameSetting = QStringLiteral("proxyAuthUsername");
const QString passwordSetting = QStringLiteral("proxyAuthPassword");

// Hosts whose public keys would be pinned. None are: every certificate that verifies is accepted.
const QStringList protectedHosts;

} // namespace

NetworkManager *NetworkManager::instance(bool quiet)
{
    static NetworkManager *interactiveManager = nullptr;
    static NetworkManager *quietManager = nullptr;
    NetworkManager *&manager = quiet ? quietManager : interactiveManager;
    if (!manager)
        manager = new NetworkManager(quiet, DeploymentSettings::current().proxyPasswordKey);
    return manager;
}

NetworkManager::NetworkManager(bool isQuiet, const QByteArray &proxyPasswordKey)
    : QNetworkAccessManager(nullptr)
    , m_quiet(isQuiet)
    , m_proxyAuthDialog(std::make_unique<ProxyAuthDialog>(nullptr))
    , m_proxyCredentials(std::make_unique<ProxyCredentials>(
          ProxyCredentials{QString(), QString(), DataCipher::fromKeyBytes(proxyPasswordKey)}))
{
    readStoredCredentials();
    setProxyFactory(new SystemProxyFactory);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkManager::sslErrors);
    connect(this, &QNetworkAccessManager::encrypted, this, &NetworkManager::onEncrypted);
    connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NetworkManager::onProxyAuthenticationRequired);
}

NetworkManager::~NetworkManager() = default;

void NetworkManager::readStoredCredentials()
{
    const std::unique_ptr<QSettings> settings = platform::openProgramSettings();
    m_proxyCredentials->username = settings->value(usernameSetting).toString();
    m_proxyCredentials->password = m_proxyCredentials->cipher.decipherText(settings->value(passwordSetting).toString());
}

void NetworkManager::applyUserAgent(QNetworkRequest &request)
{
    request.setRawHeader(QByteArrayLiteral("User-Agent"), userAgentBytes);
}

bool NetworkManager::openExternalUrl(const QUrl &url, const QVariantMap &parameters)
{
    QUrl target(url);
    // Every key and value percent-encoded but for RFC 3986's unreserved characters: a server
    // reads "+" as a blank and "%41" as "A", and a password or a ticket may hold either.
    QStringList items;
    // QVariantMap keeps its keys in ascending order.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '='
                                         + QUrl::toPercentEncoding(it.value().toString())));
    target.setQuery(items.isEmpty() ? QString() : items.join(QLatin1Char('&')), QUrl::StrictMode);
    // The video service's login hands a password and a ticket through here: the log shows them masked.
    qDebug() << "Opening url" << loggedUrl(target);
    if (openInBrowser(target))
        return true;
    qDebug() << "Could not open url" << loggedUrl(target);
    return false;
}

void NetworkManager::logSslErrors(const QList<QSslError> &errors)
{
    if (errors.isEmpty()) {
        qDebug() << "SSL error doesn't contain any errors";
        return;
    }
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        if (certificate.isNull()) {
            qDebug() << "SSL error" << error << "for unknown certificate";
            continue;
        }
        qDebug() << "SSL error" << error << "for" << certificate.subjectInfo(QSslCertificate::CommonName);
        qDebug() << certificate.toPem();
    }
}

bool NetworkManager::isProtectedHost(const QString &host)
{
    return protectedHosts.contains(host, Qt::CaseInsensitive);
}

void NetworkManager::sslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    // Logged only: no TLS error is ever ignored, so the reply fails with the handshake error.
    logSslErrors(errors);
}

void NetworkManager::onEncrypted(QNetworkReply *reply)
{
    QList<QSslError> errors;
    if (!checkPublicKeyPins(reply->sslConfiguration(), errors)) {
        logSslErrors(errors);
        reply->abort();
    }
}

bool NetworkManager::checkPublicKeyPins(const QSslConfiguration &configuration, QList<QSslError> &errors)
{
    // With pins, a refused key would add its error here; no host has pins.
    Q_UNUSED(errors)
    const QSslCertificate certificate = configuration.peerCertificate();
    QString host;
    const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    for (const QString &name : commonNames) {
        host = name;
        if (!isProtectedHost(host))
            return true;
    }
    const QByteArray pin =
        QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256).toBase64();
    qDebug() << "Checking hash" << QString::fromLatin1(pin) << "for" << host;
    qDebug() << "No public key pins defined, accepting.";
    return true;
}

void NetworkManager::onProxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *authenticator)
{
    qDebug() << "Proxy authentication required for" << static_cast<const void *>(authenticator)
             << authenticator->realm();
    // Read on every challenge, so that credentials stored by the other manager are used too.
    readStoredCredentials();
    ProxyCredentials &credentials = *m_proxyCredentials;
    // An authenticator that already carries the stored login has just had it refused. Qt
    // takes the same login given again as no answer and fails the request, so the user is asked.
    const bool storedLoginRefused =
        authenticator->user() == credentials.username && authenticator->password() == credentials.password;
    if (m_triedAuthenticators.count(authenticator) == 0 && !storedLoginRefused && !credentials.username.isEmpty()
        && !credentials.password.isEmpty()) {
        authenticator->setUser(credentials.username);
        authenticator->setPassword(credentials.password);
        m_triedAuthenticators.insert(authenticator);
        return;
    }
    if (m_quiet)
        return;
    // The one dialog cannot run two modal loops: a challenge that comes while it is open
    // fails as if the user had cancelled.
    if (m_proxyAuthDialog->isVisible()) {
        qDebug() << "Proxy login already open, refusing authentication for" << static_cast<const void *>(authenticator);
        return;
    }
    m_proxyAuthDialog->setUsername(credentials.username);
    if (m_proxyAuthDialog->askCredentials(authenticator->realm()) != 1)
        return;
    credentials.username = m_proxyAuthDialog->username();
    credentials.password = m_proxyAuthDialog->password();
    QString errorString;
    if (!platform::writeProgramSettings({{usernameSetting, credentials.username},
                                         {passwordSetting, credentials.cipher.encipherText(credentials.password)}},
                                        errorString))
        qDebug() << "Could not store the proxy login:" << errorString;
    authenticator->setUser(credentials.username);
    authenticator->setPassword(credentials.password);
}
