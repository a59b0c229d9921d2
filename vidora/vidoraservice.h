#pragma once

#include "network/xmlrpcclient.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QNetworkReply;
class VidoraServiceCallback;

// Each request of a login may take this long before it is given up.
constexpr int vidoraLoginTimeout = 30000;

// Signs the adviser in to the Vidora video service: checks the credentials at the service's
// XML-RPC endpoint and opens the signed-in web application in the browser, or hands the
// credentials to the web login form there. The page hears how it went through
// "vidora-login" events. Every step travels with its reply; the service keeps no state.
class VidoraService : public QObject
{
    Q_OBJECT

public:
    // clientKey: the text by which the service knows this program, sent with every call.
    // timeout: milliseconds per request.
    VidoraService(VidoraServiceCallback *callback, const QString &clientKey, int timeout = vidoraLoginTimeout,
                  QObject *parent = nullptr);

    // url: the web login form. data: "username", "password", and optionally "redirect"
    // (where the web login continues) and "xmlrpc" (the endpoint).
    void login(const QUrl &url, const QVariantMap &data);

private slots:
    void loginFinished();

private:
    void followRedirect(QNetworkReply *reply, const QUrl &target);
    void readAnswer(QNetworkReply *reply);
    // redirects: how many the login has followed before this reply.
    void watch(QNetworkReply *reply, int redirects);
    void sendEvent(const QVariantMap &payload);
    void sendError(const QString &text);

    VidoraServiceCallback *m_callback;
    XmlRpcClient m_client;
};
