#include "update/updatechecker.h"

#include "config/deployment.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "update/updaterequest.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <utility>

namespace {

// Its address tags the requests of quiet checks; the tag travels with the request through
// redirections and comes back with the reply.
QObject *quietMarker()
{
    static QObject marker;
    return &marker;
}

const QByteArray expectedContentType = QByteArrayLiteral("text/plain");
// An offer is a few hundred bytes; release notes make it a few kilobytes.
constexpr int maximumAnswerSize = 64 * 1024;

// Qt's INI reader makes a value or list element that begins with "@" a value of the type its
// text names: "@Variant(...)" runs Qt's stream decoding (of images, among others) on the
// server's bytes. Blanks, quotes, line continuations and list commas may stand before that
// "@", and escapes can write it. So any "@" after a "=" or "," with only such characters
// between, and any escaped "@", marks the answer; no offer needs one.
bool holdsTypedValue(const QByteArray &body)
{
    static const QRegularExpression typedValue(QStringLiteral(R"([=,][\s"\\]*@|\\x0*40|\\0*100)"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The whole body: the INI reader reads on past a NUL byte, where Qt's conversion of a
    // byte array would stop.
    return typedValue.match(QString::fromLatin1(body.constData(), body.size())).hasMatch();
}

} // namespace

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent), m_url(DeploymentSettings::current().updateCheckUrl), m_transferTimeoutMs(updateTransferTimeoutMs)
{
    qRegisterMetaType<UpdateInformation>("UpdateInformation");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
}

UpdateChecker::~UpdateChecker()
{
    QNetworkReply *reply = nullptr;
    {
        QMutexLocker locker(&m_replyMutex);
        reply = std::exchange(m_reply, nullptr);
    }
    if (!reply)
        return;
    // The reply belongs to the program-wide manager and outlives this object: it must not
    // come back here when the abort finishes it.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    qDebug() << "Update check aborted";
    // A reply in flight means a check holds the running flag.
    m_checkMutex.unlock();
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
    m_answer.clear();
    m_refusal.clear();
    connect(reply, &QNetworkReply::redirected, this,
            [](const QUrl &url) { qDebug() << "Redirect to" << loggedUrl(url); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { headersArrived(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { bodyArrived(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
    return true;
}

QString UpdateChecker::contentTypeRefusal(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader(QByteArrayLiteral("Content-Type")))
        return tr("Unbekannte Serverantwort (1)");
    if (!reply.rawHeader(QByteArrayLiteral("Content-Type")).startsWith(expectedContentType))
        return tr("Unbekannte Serverantwort (2)");
    return QString();
}

void UpdateChecker::headersArrived(QNetworkReply *reply)
{
    // An answer of the wrong type is refused before its body arrives. (Redirects and error
    // statuses have their own outcome.)
    if (carriesDocument(*reply))
        refuse(reply, contentTypeRefusal(*reply));
}

void UpdateChecker::bodyArrived(QNetworkReply *reply)
{
    const QByteArray piece = reply->readAll();
    // The body of an error status is not kept.
    if (!m_refusal.isEmpty() || !carriesDocument(*reply))
        return;
    m_answer += piece;
    if (m_answer.size() > maximumAnswerSize)
        refuse(reply, tr("Die Antwort des Update-Servers ist zu groß."));
}

void UpdateChecker::refuse(QNetworkReply *reply, const QString &reason)
{
    if (reason.isEmpty() || !m_refusal.isEmpty())
        return;
    qDebug() << "Update answer refused:" << reason;
    m_refusal = reason;
    m_answer.clear();
    reply->abort();
}

void UpdateChecker::replyFinished(QNetworkReply *finished)
{
    m_replyMutex.lock();
    const bool quiet = finished->request().originatingObject() == quietMarker();
    m_reply = nullptr;
    m_replyMutex.unlock();
    finished->deleteLater();

    bodyArrived(finished);
    QNetworkReply::NetworkError error = finished->error();
    QString errorString = replyErrorText(*finished);
    if (!m_refusal.isEmpty()) {
        error = QNetworkReply::UnknownContentError;
        errorString = m_refusal;
    } else if (error == QNetworkReply::NoError) {
        error = QNetworkReply::UnknownContentError;
        if (!carriesDocument(*finished))
            errorString = unexpectedStatusText(*finished);
        else
            errorString = contentTypeRefusal(*finished);
        UpdateInformation answer;
        if (errorString.isEmpty() && readUpdateAnswer(m_answer, answer, errorString)) {
            m_information = answer;
            error = QNetworkReply::NoError;
        }
    }
    m_answer.clear();
    m_refusal.clear();

    // Idle again before the signal, so that a slot may start the next check at once.
    m_checkMutex.unlock();
    if (error == QNetworkReply::NoError)
        emit updateCheckFinished(m_information, quiet);
    else
        emit updateCheckError(error, errorString, quiet);
}

bool readUpdateAnswer(const QByteArray &body, UpdateInformation &answer, QString &errorString)
{
    if (holdsTypedValue(body)) {
        qDebug() << "Update answer with a typed value refused";
        errorString = UpdateChecker::tr("Unbekannte Serverantwort (2)");
        return false;
    }
    // Qt's INI rules (lists from unquoted commas among them) are only to be had from a file.
    QTemporaryFile file;
    if (!file.open() || file.write(body) != body.size() || !file.flush()) {
        qDebug() << "Could not store the update answer:" << file.errorString();
        errorString = UpdateChecker::tr("Die Antwort des Update-Servers konnte nicht verarbeitet werden.");
        return false;
    }
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    answer = UpdateInformation();
    answer.parse(settings);
    return true;
}
