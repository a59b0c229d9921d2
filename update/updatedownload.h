#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class InstallerWriter;
class QNetworkAccessManager;
class TransferFile;

// When the next progress report of a download is due, and the average bandwidth since
// the first one.
struct ProgressClock
{
    qint64 firstTime = 0; // ms since the epoch of the first report; 0 = none yet
    qint64 nextTime = 0;  // earliest time of the next report; 0 = at once
};

// The bandwidth (bytes per second over the whole seconds since the first report) to
// report for a progress signal at now, if a report is due: the first signal is reported with
// bandwidth 0, later ones at most once a second.
std::optional<qint64> progressBandwidth(ProgressClock &clock, qint64 now, qint64 bytesReceived);

// The expected MD5 digest for a checksum text: 16 bytes for exactly 32 hexadecimal digits
// in either case, else empty (and no digest matches it).
QByteArray expectedDigest(const QString &checksum);

// The Ed25519 signature for a signature text: 64 bytes for exactly 128 hexadecimal digits
// in either case, else empty.
QByteArray expectedSignature(const QString &signature);

// The size of the whole package when a 206 answer's Content-Range ("bytes first-last/size")
// continues it at offset to its end: first is offset, last is size - 1, and size is
// knownSize unless that is -1 (unknown). None when it does not.
std::optional<qint64> continuedPackageSize(const QByteArray &contentRange, qint64 offset, qint64 knownSize);

// Whether an error of a reply means that the connection broke off (or could not be made
// again), not that the server refused or the answer could not be trusted.
bool isBrokenConnection(QNetworkReply::NetworkError error);

// How often a download asks again after its connection broke off, and how long it waits first.
constexpr int maximumResumes = 3;
constexpr int resumePauseMs = 1000;

// Downloads an update's installer into the update folder (the file "vlapp-update-XXXXXX"
// with the platform's executable suffix), inflating a gzip-encoded package, and checks it
// against its MD5 checksum and, where the release names a signing key, its signature.
// Redirections follow the program's policy, counted over the whole download. When the
// connection breaks off after some bytes, the download asks again for the rest (up to
// maximumResumes times), or starts over when the server sends the whole package again.
// Exactly one of failed() and verified() ends a download that started.
class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    // Uses the program's interactive network manager unless given another.
    explicit UpdateDownload(QNetworkAccessManager *networkManager = nullptr, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // Opens a new installer file and sends the request on the interactive network manager.
    // A checksum that is not 32 hexadecimal digits, a signature that is not 128 where one is
    // required, or an update folder that cannot take the installer, is refused before
    // anything is fetched (prepareUpdateFolder). On failure nothing is left behind and
    // errorString holds the text for the page.
    [[nodiscard]] bool start(const QUrl &url, const QString &checksum, const QString &signature, QString &errorString);
    // Also while it waits to ask again.
    bool isRunning() const { return m_reply != nullptr || m_resumeTimer.isActive(); }
    // Ends the download in progress without a signal; its file goes.
    void cancel() { discard(); }
    // A download gives up after this long without data; for tests.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The largest installer a download takes; for tests.
    void setMaximumInstallerSize(qint64 bytes) { m_maximumInstallerSize = bytes; }
    // The public key that installers must be signed with (DeploymentSettings::updateSigningKey,
    // the release's by default); for tests.
    void setSigningKey(const std::optional<QByteArray> &publicKey) { m_signingKey = publicKey; }
    // The installer file of the download in progress.
    QString fileName() const;

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal, qint64 bandwidth);
    void failed(const QString &errorString);
    // The installer is whole, matches its checksum and lies on disk, closed, with read, write
    // and execute permission for its owner. The file is the receiver's now.
    void verified(const QString &installerPath);

private:
    // What the download makes of the answer in flight.
    enum class Answer {
        Pending,   // not there yet, or a redirection
        Whole,     // the package from its first byte
        Continued, // the rest of the package from m_offset on
        Refused    // no part of the package: its bytes are dropped, its end is a failure
    };

    // Asks for the package at url, from offset on (0: all of it).
    [[nodiscard]] bool request(const QUrl &url, qint64 offset);
    // Decides what the reply's answer is once its headers are there; false when the
    // download failed on it.
    [[nodiscard]] bool takeAnswer();
    [[nodiscard]] bool startOver();
    void openPackage();
    // Whether the answer in flight ended before the package did although some of it arrived
    // (its connection broke off), and why.
    [[nodiscard]] bool brokeOff(QString &reason) const;
    void resumeLater(const QString &reason);
    void readyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    [[nodiscard]] bool verify(QString &errorString);
    void fail(const QString &errorString);
    void discard();
    void releaseReply();

    QNetworkAccessManager *m_manager; // null: the program's interactive one
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<TransferFile> m_file;
    std::unique_ptr<InstallerWriter> m_writer;
    QByteArray m_expectedDigest;
    std::optional<QByteArray> m_signingKey;
    QByteArray m_expectedSignature;
    ProgressClock m_clock;
    int m_transferTimeoutMs;
    qint64 m_maximumInstallerSize;

    Answer m_answer = Answer::Pending;
    qint64 m_offset = 0;       // the package's bytes before the answer in flight
    qint64 m_packageSize = -1; // as the answer that began the package gave it; -1: unknown
    // The ETag or Last-Modified of the answer that began the package: a continuation must
    // come from the same file.
    QByteArray m_validator;
    QUrl m_resumeUrl; // where the last answer came from
    int m_resumes = 0;
    int m_redirects = 0;
    QTimer m_resumeTimer;
};
