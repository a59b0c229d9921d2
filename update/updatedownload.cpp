#include "update/updatedownload.h"

#include "config/deployment.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "network/transfer.h"
#include "platform/executablename.h"
#include "update/installerwriter.h"
#include "update/updatehandover.h"
#include "update/updaterequest.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace {

constexpr qint64 progressInterval = 1000;
constexpr int md5Length = 16;
constexpr int signatureLength = crypto_sign_BYTES;
constexpr int publicKeyLength = crypto_sign_PUBLICKEYBYTES;

// Exactly 2 * length hexadecimal digits in either case as bytes, else empty.
QByteArray bytesFromHex(const QString &text, int length)
{
    static const QRegularExpression hexText(QStringLiteral("\\A[0-9A-Fa-f]*\\z"));
    if (text.size() != 2 * length || !hexText.match(text).hasMatch())
        return QByteArray();
    return QByteArray::fromHex(text.toLatin1());
}

QString invalidSignatureText()
{
    return UpdateDownload::tr("Die Signatur des Updates ist ungültig.");
}

} // namespace

std::optional<qint64> progressBandwidth(ProgressClock &clock, qint64 now, qint64 bytesReceived)
{
    if (clock.nextTime > 0 && now < clock.nextTime)
        return std::nullopt;
    qint64 bandwidth = 0;
    if (clock.firstTime == 0) {
        clock.firstTime = now;
    } else {
        const qint64 elapsed = now - clock.firstTime;
        if (elapsed >= progressInterval)
            bandwidth = bytesReceived / (elapsed / 1000);
    }
    clock.nextTime = now + progressInterval;
    return bandwidth;
}

QByteArray expectedDigest(const QString &checksum)
{
    return bytesFromHex(checksum, md5Length);
}

QByteArray expectedSignature(const QString &signature)
{
    return bytesFromHex(signature, signatureLength);
}

std::optional<qint64> continuedPackageSize(const QByteArray &contentRange, qint64 offset, qint64 knownSize)
{
    // Eighteen digits keep every number within qint64.
    static const QRegularExpression form(QStringLiteral("\\Abytes ([0-9]{1,18})-([0-9]{1,18})/([0-9]{1,18})\\z"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(contentRange));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 first = match.captured(1).toLongLong();
    const qint64 last = match.captured(2).toLongLong();
    const qint64 size = match.captured(3).toLongLong();
    if (first != offset || last + 1 != size || (knownSize >= 0 && size != knownSize))
        return std::nullopt;
    return size;
}

bool isBrokenConnection(QNetworkReply::NetworkError error)
{
    // Not among them: a transfer that timed out (reported as cancelled; a server that keeps
    // the connection and sends nothing), TLS and redirection refusals, and HTTP statuses.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

UpdateDownload::UpdateDownload(QNetworkAccessManager *networkManager, QObject *parent)
    : QObject(parent)
    , m_manager(networkManager)
    , m_signingKey(DeploymentSettings::current().updateSigningKey)
    , m_transferTimeoutMs(updateTransferTimeoutMs)
    , m_maximumInstallerSize(maximumInstallerSize)
{
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
        if (!request(m_resumeUrl, m_writer->packageBytes()))
            fail(tr("Der Download konnte nicht gestartet werden."));
    });
}

UpdateDownload::~UpdateDownload()
{
    discard();
}

bool UpdateDownload::start(const QUrl &url, const QString &checksum, const QString &signature, QString &errorString)
{
    discard();
    m_expectedDigest = expectedDigest(checksum);
    if (m_expectedDigest.isEmpty()) {
        qDebug() << "Refusing the update download: the checksum is not 32 hexadecimal digits:" << checksum;
        errorString = tr("Die Prüfsumme des Updates ist ungültig.");
        return false;
    }
    if (m_signingKey) {
        m_expectedSignature = expectedSignature(signature);
        if (m_signingKey->size() != publicKeyLength) {
            qDebug() << "Refusing the update download: the deployment settings' update signing key is not usable";
            errorString = invalidSignatureText();
            return false;
        }
        if (m_expectedSignature.isEmpty()) {
            qDebug() << "Refusing the update download: the signature is not 128 hexadecimal digits:" << signature;
            errorString = invalidSignatureText();
            return false;
        }
    }
    const QString folder = prepareUpdateFolder(errorString);
    if (folder.isEmpty())
        return false;
    m_file = std::make_unique<TransferFile>();
    if (!m_file->open(folder + QStringLiteral("/vlapp-update-XXXXXX") + platform::executableSuffix())) {
        m_file.reset();
        errorString = tr("Es konnte keine temporäre Downloaddatei angelegt werden.");
        return false;
    }
    // Asking for the name gives Qt's unnamed temporary file its name in the folder now, so
    // that the name reaches the disk with the data.
    static_cast<void>(m_file->fileName());
    openPackage();
    m_packageSize = -1;
    m_validator.clear();
    m_resumes = 0;
    m_redirects = 0;
    if (!request(url, 0)) {
        discard();
        errorString = tr("Der Download konnte nicht gestartet werden.");
        return false;
    }
    return true;
}

QString UpdateDownload::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void UpdateDownload::openPackage()
{
    m_writer = std::make_unique<InstallerWriter>(m_file->device(), m_maximumInstallerSize);
    if (m_signingKey)
        m_writer->hashForSignature();
    m_clock = ProgressClock();
}

bool UpdateDownload::request(const QUrl &url, qint64 offset)
{
    QNetworkRequest request = updateRequest(url, m_transferTimeoutMs);
    // Redirections count over the whole download, the requests for the rest included.
    request.setMaximumRedirectsAllowed(maximumRedirects - m_redirects);
    // Named here, so the network stack hands over the bytes as sent; InstallerWriter inflates.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip"));
    if (offset > 0) {
        // The range counts the bytes as sent; a server whose file changed sends all of it.
        request.setRawHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset) + '-');
        if (!m_validator.isEmpty())
            request.setRawHeader(QByteArrayLiteral("If-Range"), m_validator);
    }
    // The program's manager is made on first use, not with the window.
    m_reply = (m_manager ? m_manager : NetworkManager::instance(false))->get(request);
    if (!m_reply)
        return false;
    m_offset = offset;
    m_answer = Answer::Pending;
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::readyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &UpdateDownload::downloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::downloadFinished);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        ++m_redirects;
        qDebug() << "Redirect download to" << loggedUrl(target);
    });
    limitReadBuffer(m_reply);
    return true;
}

bool UpdateDownload::takeAnswer()
{
    if (m_answer != Answer::Pending)
        return true;
    // The network stack follows redirections itself: their bytes are none of the package's.
    if (m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No answer came at all (a refused connection).
    if (!status.isValid() && m_reply->error() != QNetworkReply::NoError)
        return true;
    if (m_offset > 0 && status.toInt() == 206) {
        const QByteArray range = m_reply->rawHeader(QByteArrayLiteral("Content-Range"));
        const std::optional<qint64> size = continuedPackageSize(range, m_offset, m_packageSize);
        if (!size) {
            qDebug() << "Update download: the answer does not continue at byte" << m_offset << range;
            m_answer = Answer::Refused;
            return true;
        }
        m_packageSize = *size;
        m_writer->limitPackageSize(*size);
        m_answer = Answer::Continued;
        return true;
    }
    if (!carriesDocument(*m_reply)) {
        m_answer = Answer::Refused;
        return true;
    }
    // The whole package again (the server ignored the range, or its file changed).
    if (m_offset > 0 && !startOver())
        return false;
    m_answer = Answer::Whole;
    // Qt takes a chunked body whole even when a Content-Length says otherwise.
    const QVariant announcedSize = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_packageSize = announcedSize.isValid() ? announcedSize.toLongLong() : -1;
    if (m_packageSize >= 0)
        m_writer->limitPackageSize(m_packageSize);
    // If-Range takes a strong validator only: a weak ETag cannot tell that the bytes are equal.
    const QByteArray etag = m_reply->rawHeader(QByteArrayLiteral("ETag"));
    m_validator =
        !etag.isEmpty() && !etag.startsWith("W/") ? etag : m_reply->rawHeader(QByteArrayLiteral("Last-Modified"));
    return true;
}

bool UpdateDownload::startOver()
{
    // The file, the inflater and the digests begin again with the answer's first byte.
    QFileDevice *file = m_file->device();
    if (!file->resize(0) || !file->seek(0)) {
        qDebug() << "Could not empty" << file->fileName() << file->errorString();
        fail(tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(file->errorString()));
        return false;
    }
    m_offset = 0;
    openPackage();
    return true;
}

void UpdateDownload::readyRead()
{
    if (!m_reply || !takeAnswer())
        return;
    if (m_answer == Answer::Refused) {
        // No part of the package; read all the same, so that the reply comes to its end.
        m_reply->readAll();
        return;
    }
    if (m_answer == Answer::Pending)
        return;
    if (m_writer->write(m_reply->readAll()) != InstallerWriter::Written)
        fail(m_writer->errorString());
}

void UpdateDownload::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (!m_reply || (m_answer != Answer::Whole && m_answer != Answer::Continued))
        return;
    // The page hears of the package, not of this answer's part of it.
    const qint64 current = m_offset + bytesReceived;
    const std::optional<qint64> bandwidth = progressBandwidth(m_clock, QDateTime::currentMSecsSinceEpoch(), current);
    if (bandwidth)
        emit progress(current, bytesTotal < 0 ? -1 : m_offset + bytesTotal, *bandwidth);
}

void UpdateDownload::resumeLater(const QString &reason)
{
    ++m_resumes;
    m_resumeUrl = m_reply->url();
    qDebug() << "Update download broke off after" << m_writer->packageBytes() << "bytes:" << reason
             << "- asking for the rest in" << resumePauseMs << "ms, attempt" << m_resumes << "of" << maximumResumes;
    releaseReply();
    m_resumeTimer.start(resumePauseMs);
}

bool UpdateDownload::brokeOff(QString &reason) const
{
    if (m_answer == Answer::Refused || m_writer->packageBytes() == 0)
        return false;
    if (m_reply->error() != QNetworkReply::NoError) {
        if (!isBrokenConnection(m_reply->error()))
            return false;
        reason = QLatin1String(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(m_reply->error()))
            + QLatin1Char(' ') + loggedErrorString(*m_reply);
        return true;
    }
    // The network stack may end an answer whose connection closed early as if it were whole.
    if (m_answer == Answer::Pending || m_packageSize < 0 || m_writer->packageBytes() >= m_packageSize)
        return false;
    reason = QStringLiteral("the answer ended before byte %1").arg(m_packageSize);
    return true;
}

void UpdateDownload::downloadFinished()
{
    readyRead();
    if (!m_reply || !takeAnswer())
        return;
    QNetworkReply *reply = m_reply;
    QString brokenOff;
    if (brokeOff(brokenOff) && m_resumes < maximumResumes) {
        resumeLater(brokenOff);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Update download failed:" << reply->error() << loggedErrorString(*reply);
        fail(replyErrorText(*reply));
        return;
    }
    if (m_answer != Answer::Whole && m_answer != Answer::Continued) {
        fail(unexpectedStatusText(*reply));
        return;
    }
    if (m_writer->finish() != InstallerWriter::Written) {
        fail(m_writer->errorString());
        return;
    }
    releaseReply();
    QString failure;
    if (!verify(failure)) {
        fail(failure);
        return;
    }
    // The writer points at the file, which keep() lets go.
    m_writer.reset();
    // The launcher runs the file as soon as this program has quit: it must be on the disk
    // whole, under its name, and executable.
    if (!m_file->keep(failure, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        fail(tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(failure));
        return;
    }
    const QString installer = m_file->fileName();
    m_file.reset();
    qDebug() << "Download finished";
    emit verified(installer);
}

bool UpdateDownload::verify(QString &errorString)
{
    // The digest tells a damaged transfer; the signature, an installer that the release's
    // key did not sign, whatever the update host says of it.
    if (m_expectedDigest.size() != md5Length || m_writer->digest() != m_expectedDigest) {
        qDebug() << "Update digest" << m_writer->digest().toHex() << "does not match" << m_expectedDigest.toHex();
        errorString = tr("Die heruntergeladene Datei ist defekt.");
        return false;
    }
    if (m_signingKey && !m_writer->signatureVerifies(m_expectedSignature, *m_signingKey)) {
        qDebug() << "The update's signature does not verify with the update signing key";
        errorString = invalidSignatureText();
        return false;
    }
    return true;
}

void UpdateDownload::fail(const QString &errorString)
{
    discard();
    emit failed(errorString);
}

void UpdateDownload::releaseReply()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void UpdateDownload::discard()
{
    if (m_reply)
        releaseReply();
    m_resumeTimer.stop();
    // The temporary file removes itself.
    m_writer.reset();
    m_file.reset();
}
