#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QVariantMap>

#include <memory>
#include <set>

class ProxyAuthDialog;
struct ProxyCredentials;
class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;
class QSslConfiguration;
class QUrl;

// The program's network access: the system proxy with a logged decision, a proxy login
// that tries the stored credentials before it asks, logging of every TLS error (none is
// ever ignored) and a public-key pinning hook on every encrypted connection.
class NetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // The interactive manager for false, the quiet one (which never asks for a proxy
    // login) for true; each is made on first use and lives as long as the process.
    static NetworkManager *instance(bool quiet);

    // proxyPasswordKey: the eight key bytes (most significant first) of the cipher that
    // protects the stored proxy password. The program passes its deployment value.
    NetworkManager(bool isQuiet, const QByteArray &proxyPasswordKey);
    ~NetworkManager() override;

    static void applyUserAgent(QNetworkRequest &request);
    // Opens the URL in the desktop's default browser with its query replaced by the
    // parameters, one item per key in ascending key order, each key and value wholly
    // percent-encoded. False when the desktop opened nothing (no browser, no handler).
    static bool openExternalUrl(const QUrl &url, const QVariantMap &parameters);
    static void logSslErrors(const QList<QSslError> &errors);
    static bool isProtectedHost(const QString &host);

private slots:
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void onEncrypted(QNetworkReply *reply);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    bool checkPublicKeyPins(const QSslConfiguration &configuration, QList<QSslError> &errors);
    void readStoredCredentials();

    // Declared in this order so that destruction forgets the tried authenticators first,
    // then the credentials, then the dialog.
    bool m_quiet;
    std::unique_ptr<ProxyAuthDialog> m_proxyAuthDialog;
    std::unique_ptr<ProxyCredentials> m_proxyCredentials;
    std::set<const QAuthenticator *> m_triedAuthenticators;
};
