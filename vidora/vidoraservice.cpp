#include "vidora/vidoraservice.h"

#include "logging/secretmask.h"
#include "network/loggedurl.h"
#include "network/redirectpolicy.h"
#include "vidora/browser.h"
#include "vidora/vidoraservicecallback.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const QString eventName = QStringLiteral("vidora-login");
const QString loginMethod = QStringLiteral("vidora.login.login");
// How many redirects a login has followed so far, the POST's among them; it travels with
// the reply in flight.
const char redirectsProperty[] = "vidoraRedirects";

QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QVariant requestAttribute(const QNetworkReply *reply, int offset)
{
    return reply->request().attribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + offset));
}

// The browser gets only web addresses from the service's answer.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace

VidoraService::VidoraService(VidoraServiceCallback *callback, const QString &clientKey, int timeout, QObject *parent)
    : QObject(parent), m_callback(callback), m_client(this, clientKey, timeout)
{
}

void VidoraService::login(const QUrl &url, const QVariantMap &data)
{
    const QString username = text(data, "username");
    const QString password = text(data, "password");
    const QString redirect = text(data, "redirect");
    if (username.isEmpty() || password.isEmpty()) {
        openInBrowser(*m_callback, eventName, redirect.isEmpty() ? url : QUrl(redirect, QUrl::TolerantMode), {});
        return;
    }
    const QString xmlrpc = text(data, "xmlrpc");
    const QUrl endpoint(xmlrpc, QUrl::TolerantMode);
    if (!xmlrpc.isEmpty() && endpoint.isValid()) {
        const QVariantMap credentials{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
        QString unwritable;
        if (!m_client.canCall(loginMethod, credentials, unwritable)) {
            qDebug() << "Login not sent:" << unwritable;
            sendError(tr("Die Anmeldedaten enthalten ein Zeichen, das nicht übertragen werden kann."));
            return;
        }
        // The endpoint takes the call as a POST; the GET first finds out where it lives.
        watch(m_client.get(endpoint, loginMethod, credentials), 0);
        sendEvent({{QStringLiteral("type"), QStringLiteral("start")}});
        return;
    }
    QVariantMap form{{QStringLiteral("field_w_un"), username}, {QStringLiteral("field_w_pw"), password}};
    if (!redirect.isEmpty())
        form.insert(QStringLiteral("came_from"), redirect);
    openInBrowser(*m_callback, eventName, url, form);
}

void VidoraService::watch(QNetworkReply *reply, int redirects)
{
    reply->setProperty(redirectsProperty, redirects);
    connect(reply, &QNetworkReply::finished, this, &VidoraService::loginFinished);
}

void VidoraService::loginFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Released whatever the outcome, after a time-out or cancellation as well.
    reply->deleteLater();
    if (XmlRpcClient::exceededAnswerSize(*reply)) {
        sendError(tr("Die Serverantwort konnte nicht verarbeitet werden:\n%1.")
                      .arg(QStringLiteral("Response exceeds %1 bytes").arg(XmlRpcClient::maximumAnswerSize)));
        return;
    }
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError) {
        sendError(tr("Zeitüberschreitung bei der Verbindung mit dem Server."));
        return;
    }
    // An endpoint that takes only POST answers the GET with 404; a POST that finds nothing
    // has no answer to read.
    const bool isGet = reply->operation() == QNetworkAccessManager::GetOperation;
    if (code != QNetworkReply::NoError && !(code == QNetworkReply::ContentNotFoundError && isGet)) {
        sendError(tr("Der Server hat einen Fehler zurückgeliefert:\n%1 (%2).")
                      .arg(reply->errorString(), QString::number(code)));
        return;
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid()) {
        followRedirect(reply, reply->url().resolved(target.toUrl()));
        return;
    }
    if (isGet) {
        QNetworkReply *post =
            m_client.call(reply->request().url(), requestAttribute(reply, XmlRpcClient::nameAttribute).toString(),
                          requestAttribute(reply, XmlRpcClient::contextAttribute).toMap());
        if (!post) {
            sendError(tr("Die Anmeldung konnte nicht durchgeführt werden (2)."));
            return;
        }
        // The redirects of a login count together, so that a POST redirected back to a GET
        // does not start the count again.
        watch(post, reply->property(redirectsProperty).toInt());
        return;
    }
    readAnswer(reply);
}

void VidoraService::followRedirect(QNetworkReply *reply, const QUrl &target)
{
    const int followed = reply->property(redirectsProperty).toInt();
    const QNetworkReply::NetworkError refusal = redirectRefusal(reply->url(), target, followed);
    if (refusal != QNetworkReply::NoError) {
        qDebug() << "Redirect refused" << refusal << "to" << loggedUrl(target);
        sendError(tr("Die Anmeldung konnte nicht durchgeführt werden (1)."));
        return;
    }
    qDebug() << "Redirect to" << loggedUrl(target);
    watch(m_client.get(target, requestAttribute(reply, XmlRpcClient::nameAttribute).toString(),
                       requestAttribute(reply, XmlRpcClient::contextAttribute).toMap()),
          followed + 1);
}

void VidoraService::readAnswer(QNetworkReply *reply)
{
    if (!carriesDocument(*reply)) {
        qDebug() << "Invalid response status" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        sendError(tr("Die Serverantwort konnte nicht verarbeitet werden (2)."));
        return;
    }
    const QByteArray body = reply->readAll();
    QString error;
    QString loggedError;
    const QVariant answer = XmlRpcClient::parseResponse(QString::fromUtf8(body), &error, &loggedError);
    if (!error.isEmpty()) {
        // Neither the body nor the error's text of it: an answer that is nearly right may hold a ticket.
        qDebug() << "Could not parse response" << loggedError << "in" << body.size() << "bytes";
        sendError(tr("Die Serverantwort konnte nicht verarbeitet werden:\n%1.").arg(error));
        return;
    }
    if (answer.userType() != QMetaType::QVariantMap) {
        // Only the kind: a text or a list may be the ticket itself.
        qDebug() << "Invalid response: a" << answer.typeName() << "in" << body.size() << "bytes";
        sendError(tr("Die Serverantwort konnte nicht verarbeitet werden (2)."));
        return;
    }
    const QVariantMap map = answer.toMap();
    if (map.value(QStringLiteral("status")) != QVariant(0)) {
        const QString msgid = text(map.value(QStringLiteral("error")).toMap(), "msgid");
        if (msgid == QLatin1String("loginFailed")) {
            sendError(tr("Benutzername und/oder Passwort ungültig."));
        } else if (msgid.isEmpty()) {
            qDebug() << "Got unknown error" << maskSecrets(map);
            sendError(tr("Die Anmeldung konnte nicht durchgeführt werden (3)."));
        } else {
            sendError(tr("Die Anmeldung konnte nicht durchgeführt werden:\n%1.").arg(msgid));
        }
        return;
    }
    const QVariantMap result = map.value(QStringLiteral("result")).toMap();
    const QString application = text(result, "application_web_url");
    const QString accounting = text(result, "accounting_web_url");
    const QString ticket = text(result, "ticket");
    const QUrl ticketLogin(accounting + QStringLiteral("/ts"), QUrl::TolerantMode);
    // A success without a ticket or a web address to use it at signs nobody in.
    if (ticket.isEmpty() || !isWebAddress(ticketLogin)) {
        qDebug() << "Invalid response" << maskSecrets(map);
        sendError(tr("Die Serverantwort konnte nicht verarbeitet werden (2)."));
        return;
    }
    // "finished" tells the page that the browser shows the service, so only once it does.
    if (openInBrowser(*m_callback, eventName, ticketLogin,
                      {{QStringLiteral("e"), QString(accounting + QStringLiteral("/enter/login"))},
                       {QStringLiteral("t"), ticket},
                       {QStringLiteral("u"), QString(application + QStringLiteral("/my"))}}))
        sendEvent({{QStringLiteral("type"), QStringLiteral("finished")}});
}

void VidoraService::sendEvent(const QVariantMap &payload)
{
    m_callback->triggerApplicationEvent(eventName, payload);
}

void VidoraService::sendError(const QString &message)
{
    sendErrorEvent(*m_callback, eventName, message);
}
