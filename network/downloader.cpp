/*
 * Starts file downloads and passes on their progress and results. Downloader::download builds a
 * request with the user agent and the redirect policy, then opens the target file through a
 * DownloadReceiver that is a child of the reply, and emits the receiver's signals again with the
 * receiver attached. DownloadReceiver forwards the reply's signals to its ReplyTransfer member,
 * and transferFailed and transferStored turn the outcome into the receiver's error or finished
 * signal. progressPercent thins the progress reports to steps of received bytes and to changed
 * percents.
 */
#include "network/downloader.h"

#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "network/systemopen.h"

#include <QDebug>
#include <QNetworkRequest>

#include <cmath>

namespace {

// A progress report is only considered once the received bytes reach the next multiple of this
// step (64 KiB).
constexpr qint64 progressStep = 65536;

} // namespace

// Example: with a total of 1,000,000, nextProgressAt at 65536 and 70000 bytes received, the
// threshold moves up to 131072 and ceil(7.0) gives 7, which is returned unless lastPercent is
// already 7.
std::optional<int> progressPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 &nextProgressAt, int lastPercent)
{
    // An unknown or zero total (bytesTotal <= 0) never yields a percent.
    if (bytesTotal <= 0 || bytesReceived < nextProgressAt)
        return std::nullopt;
    if (bytesReceived > nextProgressAt)
        nextProgressAt = (bytesReceived + progressStep - 1) / progressStep * progressStep;
    // ceil rounds up, so 0.1 % is reported as 1 rather than 0.
    const int percent = static_cast<int>(std::ceil(double(bytesReceived) / double(bytesTotal) * 100.0));
    if (percent == lastPercent)
        return std::nullopt;
    return percent;
}

Downloader::Downloader(QNetworkAccessManager *networkManager)
    : m_manager(networkManager ? networkManager : NetworkManager::instance(false))
{
    // Registered so these types can travel in queued signal connections.
    qRegisterMetaType<DownloadSettings>("DownloadSettings");
    qRegisterMetaType<DownloadReceiver::DownloadError>("DownloadReceiver::DownloadError");
}

bool Downloader::download(const QUrl &url, const DownloadSettings &settings)
{
    // An invalid URL or an empty file name is refused before any request is made.
    if (!url.isValid() || settings.filename.isEmpty())
        return false;
    QNetworkRequest request(url);
    NetworkManager::applyUserAgent(request);
    applyRedirectPolicy(request);
    QNetworkReply *reply = m_manager->get(request);
    if (!reply)
        return false;
    // The log shows the URL without its query and user info, which can carry secrets.
    qDebug() << "Starting download" << url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) << "to"
             << settings.filename;
    // The receiver is a child of the reply and is deleted along with it, so when the file fails to
    // open, deleting the reply here cleans up both, and false tells the caller that nothing
    // started.
    auto *receiver = new DownloadReceiver(reply, settings);
    if (!receiver->openFile()) {
        reply->abort();
        delete reply;
        return false;
    }
    // The connections go with the downloader: a receiver never reports to one that is gone.
    connect(receiver, qOverload<int>(&DownloadReceiver::downloadProgress), this,
            [this, receiver](int percent) { emit downloadProgress(receiver, percent); });
    connect(receiver, &DownloadReceiver::downloadFinished, this,
            [this, receiver](const DownloadSettings &result) { emit downloadFinished(receiver, result); });
    connect(receiver, &DownloadReceiver::downloadError, this,
            [this, receiver](DownloadReceiver::DownloadError error, const QString &message) {
                emit downloadError(receiver, error, message);
            });
    return true;
}

DownloadReceiver::DownloadReceiver(QNetworkReply *networkReply, const DownloadSettings &downloadSettings)
    : QObject(networkReply), m_transfer(networkReply, this), m_settings(downloadSettings)
{
    connect(networkReply, &QNetworkReply::finished, this, &DownloadReceiver::finished);
    connect(networkReply, &QNetworkReply::errorOccurred, this, &DownloadReceiver::error);
    connect(networkReply, &QNetworkReply::sslErrors, this, &DownloadReceiver::sslErrors);
    // The progress signal goes to the overloaded slot, which filters it before emitting the int
    // overload.
    connect(networkReply, &QNetworkReply::downloadProgress, this,
            qOverload<qint64, qint64>(&DownloadReceiver::downloadProgress));
    connect(networkReply, &QNetworkReply::readyRead, this, &DownloadReceiver::readyRead);
}

DownloadReceiver::~DownloadReceiver()
{
    // A download that ends with its reply still running was cancelled: say so, never "finished".
    if (m_transfer.isRunning())
        emit downloadError(NetworkError, tr("Operation canceled"));
}

bool DownloadReceiver::openFile()
{
    return m_settings.filenameIsTemplate ? m_transfer.openFromTemplate(m_settings.filename)
                                         : m_transfer.openBeside(m_settings.filename, QStringLiteral("downloader."));
}

void DownloadReceiver::finished()
{
    m_transfer.onFinished();
}

void DownloadReceiver::error(QNetworkReply::NetworkError code)
{
    m_transfer.onError(code);
}

void DownloadReceiver::sslErrors(const QList<QSslError> &errors)
{
    m_transfer.onSslErrors(errors);
}

void DownloadReceiver::readyRead()
{
    m_transfer.onReadyRead();
}

void DownloadReceiver::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // After the transfer has stopped, no more progress is reported.
    if (!m_transfer.isRunning())
        return;
    const std::optional<int> percent = progressPercent(bytesReceived, bytesTotal, m_nextProgressAt, m_lastPercent);
    if (!percent)
        return;
    // The percent is kept so that the same value is not emitted twice.
    m_lastPercent = *percent;
    qDebug() << "Download" << bytesReceived << bytesTotal << *percent;
    emit downloadProgress(*percent);
}

void DownloadReceiver::transferFailed(ReplyTransfer::Fault fault, const QString &message)
{
    // Maps each fault kind of the transfer onto the receiver's matching error code.
    switch (fault) {
    case ReplyTransfer::NetworkFault:
        emit downloadError(NetworkError, message);
        break;
    case ReplyTransfer::TlsFault:
        emit downloadError(SslError, message);
        break;
    case ReplyTransfer::FileFault:
        emit downloadError(FileError, message);
        break;
    }
}

void DownloadReceiver::transferStored(const QString &fileName)
{
    // The name the transfer stored under replaces the requested one, so the finished signal
    // reports where the file really is.
    m_settings.filename = fileName;
    // "Finished" tells that the document is with the desktop, so it follows the hand-over.
    if (m_settings.openWhenFinished) {
        qDebug() << "Opening file" << m_settings.filename;
        if (!openLocalFile(m_settings.filename)) {
            qDebug() << "The desktop did not open" << m_settings.filename;
            // When the open fails, only an error is emitted and the finished signal never comes.
            emit downloadError(FileError, tr("Das Dokument konnte nicht geöffnet werden."));
            return;
        }
    }
    emit downloadFinished(m_settings);
}
