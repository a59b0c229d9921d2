#include "update/updatechecker.h"

#include "config/deployment.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "update/updaterequest.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrlQuery>

namespace {

// Its address tags the requests of quiet checks; the tag travels with the request through
// redirections and comes back with the reply.
QObject *quietMarker()
{
    static QObject marker;
    return &marker;
}

const QByteArray expectedContentType = QByteArrayLiteral("text/plain");

} // namespace

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent), m_url(DeploymentSettings::current().updateCheckUrl), m_transferTimeoutMs(updateTransferTimeoutMs)
{
    qRegisterMetaType<UpdateInformation>("UpdateInformation");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
}

bool UpdateChecker::check(const QString &version, bool quiet)
{
    QUrl target(m_url);
    if (!m_checkMutex.tryLock()) {
        qDebug() << "Update check already running";
        return true;
    }
    qDebug() << "Checking for updates of version" << version;
    emit updateCheckStarted(version, quiet);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), version);
    target.setQuery(query);
    if (sendRequest(target, quiet ? quietMarker() : nullptr))
        return true;
    m_checkMutex.unlock();
    return false;
}

bool UpdateChecker::sendRequest(const QUrl &target, QObject *originatingObject)
{
    QNetworkRequest request = updateRequest(target, m_transferTimeoutMs);
    request.setOriginatingObject(originatingObject);
    NetworkManager *manager = NetworkManager::instance(originatingObject == quietMarker());
    QMutexLocker locker(&m_replyMutex);
    m_reply = manager->get(request);
    if (!m_reply)
        return false;
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::redirected, this,
            [](const QUrl &url) { qDebug() << "Redirect to" << loggedUrl(url); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
    return true;
}

void UpdateChecker::replyFinished(QNetworkReply *finished)
{
    m_replyMutex.lock();
    const bool quiet = finished->request().originatingObject() == quietMarker();
    m_reply = nullptr;
    m_replyMutex.unlock();
    finished->deleteLater();

    QNetworkReply::NetworkError error = finished->error();
    QString errorString = replyErrorText(*finished);
    if (error == QNetworkReply::NoError) {
        error = QNetworkReply::UnknownContentError;
        const QByteArray contentType = finished->rawHeader(QByteArrayLiteral("Content-Type"));
        if (!carriesDocument(*finished))
            errorString = unexpectedStatusText(*finished);
        else if (!finished->hasRawHeader(QByteArrayLiteral("Content-Type")))
            errorString = tr("Unbekannte Serverantwort (1)");
        else if (!contentType.startsWith(expectedContentType))
            errorString = tr("Unbekannte Serverantwort (2)");
        else if (parseAnswer(finished->readAll(), errorString))
            error = QNetworkReply::NoError;
    }

    // Idle again before the signal, so that a slot may start the next check at once.
    m_checkMutex.unlock();
    if (error == QNetworkReply::NoError)
        emit updateCheckFinished(m_information, quiet);
    else
        emit updateCheckError(error, errorString, quiet);
}

bool UpdateChecker::parseAnswer(const QByteArray &body, QString &errorString)
{
    // Qt's INI rules (lists from unquoted commas among them) are only to be had from a file.
    QTemporaryFile file;
    if (!file.open() || file.write(body) != body.size() || !file.flush()) {
        qDebug() << "Could not store the update answer:" << file.errorString();
        errorString = tr("Die Antwort des Update-Servers konnte nicht verarbeitet werden.");
        return false;
    }
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    UpdateInformation answer;
    answer.parse(settings);
    m_information = answer;
    return true;
}
