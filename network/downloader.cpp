#include "network/downloader.h"

#include "platform/filereplace.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "network/unbufferedtemporaryfile.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>

#include <cmath>

namespace {

constexpr qint64 chunkSize = 65536;
// Qt's network thread stops reading from the socket while this much lies unread in the reply
// and goes on as it is read. At 64 KiB the two threads took turns on every piece and a 1 GiB
// download over loopback ran at 0.4 of curl's speed; at 1 MiB it keeps pace with a few MiB held.
constexpr qint64 readBufferSize = 1 << 20;

} // namespace

bool writeAll(QFileDevice *file, const char *data, qint64 size)
{
    // A write that ends short (a full disk) sets no error, so the rest is written again, which
    // then fails with the reason.
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file->write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QString failureToReach(const QString &path)
{
    QFile named(path);
    if (named.open(QIODevice::ReadOnly))
        return QString();
    qDebug() << "Error reaching" << path << named.errorString();
    return named.errorString();
}

void limitReadBuffer(QNetworkReply *reply)
{
    reply->setReadBufferSize(readBufferSize);
    // Qt hands the bound to its network thread only once the request has started there, and a
    // request with a body starts on a later turn of the event loop: there the call above went
    // nowhere and the whole answer would pile up in memory. This one comes after the start.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(readBufferSize); }, Qt::QueuedConnection);
}

ReplyCopy copyAvailable(QNetworkReply *reply, QFileDevice *file)
{
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    while (reply->bytesAvailable() > 0) {
        const qint64 read = reply->read(buffer.data(), chunkSize);
        if (read <= 0) {
            qDebug() << "Network error occurred" << reply->error() << loggedErrorString(*reply);
            return ReplyCopy::ReadFailed;
        }
        if (!writeAll(file, buffer.constData(), read)) {
            qDebug() << "Error writing" << file->fileName() << file->errorString();
            return ReplyCopy::WriteFailed;
        }
    }
    return ReplyCopy::Complete;
}

bool endedEarly(const QNetworkReply *reply, qint64 bytesReceived)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() == bytesReceived)
        return false;
    qDebug() << "Network error occurred" << reply->error() << "answer ended early";
    return true;
}

namespace {

// Writes a finished file through to the disk before it is reported as stored; on failure
// logs and returns the reason.
QString syncToDisk(QTemporaryFile *file)
{
    QString failure;
    if (!platform::syncFile(*file, failure))
        qDebug() << "Error writing" << file->fileName() << failure;
    return failure;
}

} // namespace

QString putInPlace(QTemporaryFile *file, const QString &target)
{
    // Asking for the name gives Qt's unnamed temporary file a name in the folder.
    const QString temporaryName = file->fileName();
    QString failure = syncToDisk(file);
    if (!failure.isEmpty())
        return failure;
    file->close();
    if (platform::replaceFile(temporaryName, target, failure))
        file->setAutoRemove(false);
    else
        qDebug() << "Error renaming" << temporaryName << "to" << target;
    return failure;
}

QString keepInPlace(QTemporaryFile *file)
{
    const QString name = file->fileName();
    QString failure = syncToDisk(file);
    if (failure.isEmpty())
        failure = failureToReach(name);
    if (!failure.isEmpty())
        return failure;
    file->close();
    file->setAutoRemove(false);
    platform::syncFolder(QFileInfo(name).absolutePath());
    return failure;
}

bool openLocalFile(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

int progressPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 &nextProgressAt, int lastPercent)
{
    if (bytesTotal <= 0 || bytesReceived < nextProgressAt)
        return -1;
    if (bytesReceived > nextProgressAt)
        nextProgressAt = (bytesReceived + chunkSize - 1) / chunkSize * chunkSize;
    const int percent = static_cast<int>(std::ceil(double(bytesReceived) / double(bytesTotal) * 100.0));
    return percent == lastPercent ? -1 : percent;
}

Downloader::Downloader(QNetworkAccessManager *networkManager)
    : manager(networkManager ? networkManager : NetworkManager::instance(false))
{
    qRegisterMetaType<DownloadSettings>("DownloadSettings");
    qRegisterMetaType<DownloadReceiver::DownloadError>("DownloadReceiver::DownloadError");
}

bool Downloader::download(const QUrl &url, const DownloadSettings &settings)
{
    if (!url.isValid() || settings.filename.isEmpty())
        return false;
    QNetworkRequest request(url);
    NetworkManager::applyUserAgent(request);
    applyRedirectPolicy(request);
    QNetworkReply *reply = manager->get(request);
    if (!reply)
        return false;
    qDebug() << "Starting download" << url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) << "to"
             << settings.filename;
    auto *receiver = new DownloadReceiver(this, reply, settings);
    if (!receiver->openFile()) {
        reply->abort();
        delete reply;
        return false;
    }
    return true;
}

DownloadReceiver::DownloadReceiver(Downloader *owner, QNetworkReply *networkReply, const DownloadSettings &downloadSettings)
    : QObject(networkReply), downloader(owner), reply(networkReply), settings(downloadSettings)
{
    connect(reply, &QNetworkReply::finished, this, &DownloadReceiver::finished);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadReceiver::error);
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadReceiver::sslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this,
            qOverload<qint64, qint64>(&DownloadReceiver::downloadProgress));
    connect(reply, &QNetworkReply::readyRead, this, &DownloadReceiver::readyRead);
    limitReadBuffer(reply);
}

DownloadReceiver::~DownloadReceiver()
{
    // A download that ends with its reply still running was cancelled: say so, never "finished".
    if (!done) {
        done = true;
        const QString message = tr("Operation canceled");
        emit downloadError(NetworkError, message);
        if (downloader)
            emit downloader->downloadError(this, NetworkError, message);
    }
    delete file;
}

bool DownloadReceiver::openFile()
{
    QString folder;
    if (settings.filename.isEmpty())
        return false;
    UnbufferedTemporaryFile *temporary = nullptr;
    if (settings.filenameIsTemplate) {
        temporary = new UnbufferedTemporaryFile(settings.filename);
        folder = QDir::current().canonicalPath();
    } else {
        folder = QDir(QFileInfo(settings.filename).absolutePath()).canonicalPath();
        // A missing folder has no canonical path; the file must not land in the root instead.
        temporary = new UnbufferedTemporaryFile(folder.isEmpty() ? QString()
                                                                 : folder + QStringLiteral("/downloader.XXXXXX"));
    }
    file = temporary;
    if (!folder.isEmpty() && temporary->openUnbuffered()) {
        done = false;
        return true;
    }
    qDebug() << "Error opening temporary file in" << folder << file->errorString();
    delete file;
    file = nullptr;
    return false;
}

void DownloadReceiver::readyRead()
{
    if (done)
        return;
    switch (copyAvailable(reply, file)) {
    case ReplyCopy::Complete: break;
    case ReplyCopy::ReadFailed: reportError(NetworkError, reply->errorString()); break;
    case ReplyCopy::WriteFailed: reportError(FileError, file->errorString()); break;
    }
}

void DownloadReceiver::reportError(DownloadError error, const QString &message)
{
    done = true;
    emit downloadError(error, message);
    if (downloader)
        emit downloader->downloadError(this, error, message);
    reply->deleteLater();
}

void DownloadReceiver::error(QNetworkReply::NetworkError code)
{
    if (done)
        return;
    qDebug() << "Error" << code;
    reportError(NetworkError, reply->errorString());
}

void DownloadReceiver::sslErrors(const QList<QSslError> &errors)
{
    NetworkManager::logSslErrors(errors);
    if (done)
        return;
    reportError(SslError, reply->errorString());
}

void DownloadReceiver::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (done)
        return;
    const int percent = progressPercent(bytesReceived, bytesTotal, nextProgressAt, lastPercent);
    if (percent < 0)
        return;
    lastPercent = percent;
    qDebug() << "Download" << bytesReceived << bytesTotal << percent;
    emit downloadProgress(percent);
    if (downloader)
        emit downloader->downloadProgress(this, percent);
}

void DownloadReceiver::finished()
{
    readyRead();
    if (done)
        return;
    if (!carriesDocument(*reply)) {
        const QString status = statusText(*reply);
        qDebug() << "Error" << "HTTP status" << status;
        reportError(NetworkError, tr("Server replied: %1").arg(status));
        return;
    }
    if (endedEarly(reply, file->size())) {
        reportError(NetworkError, tr("The connection ended before the whole file arrived"));
        return;
    }
    const QString failure = settings.filenameIsTemplate ? keepInPlace(file) : putInPlace(file, settings.filename);
    if (!failure.isEmpty()) {
        reportError(FileError, failure);
        return;
    }
    if (settings.filenameIsTemplate)
        settings.filename = file->fileName();
    delete file;
    file = nullptr;
    // "Finished" tells that the document is with the desktop, so it follows the hand-over.
    if (settings.openWhenFinished) {
        qDebug() << "Opening file" << settings.filename;
        if (!openLocalFile(settings.filename)) {
            qDebug() << "The desktop did not open" << settings.filename;
            reportError(FileError, tr("Das Dokument konnte nicht geöffnet werden."));
            return;
        }
    }
    done = true;
    emit downloadFinished(settings);
    if (downloader)
        emit downloader->downloadFinished(this, settings);
    reply->deleteLater();
}
