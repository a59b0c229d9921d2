#include "update/updatedownload.h"

#include "network/downloader.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "network/unbufferedtemporaryfile.h"
#include "platform/executablename.h"
#include "platform/filereplace.h"
#include "update/installerwriter.h"
#include "update/updatehandover.h"
#include "update/updaterequest.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace {

constexpr qint64 progressInterval = 1000;
constexpr int md5Length = 16;

} // namespace

qint64 progressBandwidth(ProgressClock &clock, qint64 now, qint64 bytesReceived)
{
    if (clock.nextTime > 0 && now < clock.nextTime)
        return -1;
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
    static const QRegularExpression md5Text(QStringLiteral("\\A[0-9A-Fa-f]{32}\\z"));
    if (!md5Text.match(checksum).hasMatch())
        return QByteArray();
    return QByteArray::fromHex(checksum.toLatin1());
}

UpdateDownload::UpdateDownload(QNetworkAccessManager *networkManager, QObject *parent)
    : QObject(parent)
    , m_manager(networkManager)
    , m_transferTimeoutMs(updateTransferTimeoutMs)
    , m_maximumInstallerSize(maximumInstallerSize)
{
}

UpdateDownload::~UpdateDownload()
{
    discard();
}

bool UpdateDownload::start(const QUrl &url, const QString &checksum, QString &errorString)
{
    discard();
    m_expectedDigest = expectedDigest(checksum);
    if (m_expectedDigest.isEmpty()) {
        qDebug() << "Refusing the update download: the checksum is not 32 hexadecimal digits:" << checksum;
        errorString = tr("Die Prüfsumme des Updates ist ungültig.");
        return false;
    }
    const QString folder = prepareUpdateFolder(errorString);
    if (folder.isEmpty())
        return false;
    m_file = std::make_unique<UnbufferedTemporaryFile>(folder + QStringLiteral("/vlapp-update-XXXXXX")
                                                       + platform::executableSuffix());
    if (!m_file->openUnbuffered()) {
        qDebug() << "Could not create the update file:" << m_file->errorString();
        m_file.reset();
        errorString = tr("Es konnte keine temporäre Downloaddatei angelegt werden.");
        return false;
    }
    // Asking for the name gives Qt's unnamed temporary file its name in the folder now, so
    // that the name reaches the disk with the data.
    static_cast<void>(m_file->fileName());
    m_writer = std::make_unique<InstallerWriter>(m_file.get(), m_maximumInstallerSize);
    m_clock = ProgressClock();

    QNetworkRequest request = updateRequest(url, m_transferTimeoutMs);
    // Named here, so the network stack hands over the bytes as sent; InstallerWriter inflates.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip"));
    // The program's manager is made on first use, not with the window.
    m_reply = (m_manager ? m_manager : NetworkManager::instance(false))->get(request);
    if (!m_reply) {
        discard();
        errorString = tr("Der Download konnte nicht gestartet werden.");
        return false;
    }
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::readyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &UpdateDownload::downloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::downloadFinished);
    connect(m_reply, &QNetworkReply::redirected, this,
            [](const QUrl &target) { qDebug() << "Redirect download to" << loggedUrl(target); });
    limitReadBuffer(m_reply);
    return true;
}

QString UpdateDownload::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void UpdateDownload::readyRead()
{
    if (!m_reply)
        return;
    // Qt takes a chunked body whole even when a Content-Length says otherwise.
    const QVariant announcedSize = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (announcedSize.isValid())
        m_writer->limitPackageSize(announcedSize.toLongLong());
    if (m_writer->write(m_reply->readAll()) != InstallerWriter::Written)
        fail(m_writer->errorString());
}

void UpdateDownload::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (!m_reply)
        return;
    const qint64 bandwidth = progressBandwidth(m_clock, QDateTime::currentMSecsSinceEpoch(), bytesReceived);
    if (bandwidth >= 0)
        emit progress(bytesReceived, bytesTotal, bandwidth);
}

void UpdateDownload::downloadFinished()
{
    readyRead();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Update download failed:" << reply->error() << loggedErrorString(*reply);
        fail(replyErrorText(*reply));
        return;
    }
    if (!carriesDocument(*reply)) {
        fail(unexpectedStatusText(*reply));
        return;
    }
    if (m_writer->finish() != InstallerWriter::Written) {
        fail(m_writer->errorString());
        return;
    }
    m_reply = nullptr;
    reply->deleteLater();
    if (m_expectedDigest.size() != md5Length || m_writer->digest() != m_expectedDigest) {
        qDebug() << "Update digest" << m_writer->digest().toHex() << "does not match" << m_expectedDigest.toHex();
        fail(tr("Die heruntergeladene Datei ist defekt."));
        return;
    }
    // The launcher runs the file as soon as this program has quit: it must be on the disk whole.
    QString syncError;
    if (!platform::syncFile(*m_file, syncError)) {
        qDebug() << "Could not write" << m_file->fileName() << "to the disk:" << syncError;
        fail(tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(syncError));
        return;
    }
    platform::syncFolder(QFileInfo(m_file->fileName()).absolutePath());
    const QString unreachable = failureToReach(m_file->fileName());
    if (!unreachable.isEmpty()) {
        fail(tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(unreachable));
        return;
    }
    if (!m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qDebug() << "Could not make" << m_file->fileName() << "executable:" << m_file->errorString();
        fail(tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(m_file->errorString()));
        return;
    }
    m_file->close();
    m_file->setAutoRemove(false);
    const QString installer = m_file->fileName();
    m_file.reset();
    m_writer.reset();
    qDebug() << "Download finished";
    emit verified(installer);
}

void UpdateDownload::fail(const QString &errorString)
{
    discard();
    emit failed(errorString);
}

void UpdateDownload::discard()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // The temporary file removes itself.
    m_writer.reset();
    m_file.reset();
}
