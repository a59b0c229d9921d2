#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class InstallerWriter;
class QNetworkAccessManager;
class QNetworkReply;
class UnbufferedTemporaryFile;

// When the next progress report of a download is due, and the average bandwidth since
// the first one.
struct ProgressClock
{
    qint64 firstTime = 0; // ms since the epoch of the first report; 0 = none yet
    qint64 nextTime = 0;  // earliest time of the next report; 0 = at once
};

// The bandwidth (bytes per second over the whole seconds since the first report) to
// report for a progress signal at now, or -1 when no report is due: the first signal is
// reported with bandwidth 0, later ones at most once a second.
qint64 progressBandwidth(ProgressClock &clock, qint64 now, qint64 bytesReceived);

// The expected MD5 digest for a checksum text: 16 bytes for exactly 32 hexadecimal digits
// in either case, else empty (and no digest matches it).
QByteArray expectedDigest(const QString &checksum);

// Downloads an update's installer into the update folder (the file "vlapp-update-XXXXXX"
// with the platform's executable suffix), inflating a gzip-encoded package, and checks it
// against its MD5 checksum. Redirections follow the program's policy. Exactly one of
// failed() and verified() ends a download that started.
class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    // Uses the program's interactive network manager unless given another.
    explicit UpdateDownload(QNetworkAccessManager *networkManager = nullptr, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // Opens a new installer file and sends the request on the interactive network manager.
    // A checksum that is not 32 hexadecimal digits, or an update folder that cannot take
    // the installer, is refused before anything is fetched (prepareUpdateFolder).
    // On failure nothing is left behind and errorString holds the text for the page.
    [[nodiscard]] bool start(const QUrl &url, const QString &checksum, QString &errorString);
    bool isRunning() const { return m_reply != nullptr; }
    // Ends the download in progress without a signal; its file goes.
    void cancel() { discard(); }
    // A download gives up after this long without data; for tests.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The largest installer a download takes; for tests.
    void setMaximumInstallerSize(qint64 bytes) { m_maximumInstallerSize = bytes; }
    // The installer file of the download in progress.
    QString fileName() const;

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal, qint64 bandwidth);
    void failed(const QString &errorString);
    // The installer is whole, matches its checksum and lies on disk, closed, with read, write
    // and execute permission for its owner. The file is the receiver's now.
    void verified(const QString &installerPath);

private:
    void readyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void fail(const QString &errorString);
    void discard();

    QNetworkAccessManager *m_manager; // null: the program's interactive one
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<UnbufferedTemporaryFile> m_file;
    std::unique_ptr<InstallerWriter> m_writer;
    QByteArray m_expectedDigest;
    ProgressClock m_clock;
    int m_transferTimeoutMs;
    qint64 m_maximumInstallerSize;
};
