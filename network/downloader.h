#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QFileDevice;
class QTemporaryFile;
class Downloader;

struct DownloadSettings
{
    // The target path; with filenameIsTemplate a template whose six X are made unique, and
    // after success the path actually written.
    QString filename;
    bool openWhenFinished = false;
    // True: write straight into a unique file made from the template, which stays as the
    // result. False: write into a temporary file beside the target and put it in place at the end.
    bool filenameIsTemplate = false;
};
Q_DECLARE_METATYPE(DownloadSettings)

// One running download: owns the temporary file and follows its reply, whose child it is.
class DownloadReceiver : public QObject
{
    Q_OBJECT

public:
    // The values reach the pages.
    enum DownloadError { NetworkError = 0, SslError = 1, FileError = 2 };
    Q_ENUM(DownloadError)

    DownloadReceiver(Downloader *owner, QNetworkReply *networkReply, const DownloadSettings &downloadSettings);
    ~DownloadReceiver() override;

    bool openFile();

signals:
    void downloadProgress(int percent);
    void downloadFinished(DownloadSettings settings);
    void downloadError(DownloadReceiver::DownloadError error, QString message);

private slots:
    void finished();
    void error(QNetworkReply::NetworkError code);
    void sslErrors(const QList<QSslError> &errors);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void readyRead();

private:
    void reportError(DownloadError error, const QString &message);

    QPointer<Downloader> downloader;
    QNetworkReply *reply;
    DownloadSettings settings;
    bool done = true;
    int lastPercent = -1;
    qint64 nextProgressAt = 0;
    QTemporaryFile *file = nullptr;
};

// Fetches files with GET into temporary files that become visible under their final name
// only when the transfer succeeded.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Uses the program's interactive network manager unless given another.
    explicit Downloader(QNetworkAccessManager *networkManager = nullptr);

    // True when the request went out and the temporary file is open: exactly one of
    // downloadFinished or downloadError follows.
    bool download(const QUrl &url, const DownloadSettings &settings);

signals:
    void downloadProgress(DownloadReceiver *receiver, int percent);
    void downloadFinished(DownloadReceiver *receiver, const DownloadSettings &settings);
    void downloadError(DownloadReceiver *receiver, DownloadReceiver::DownloadError error, const QString &message);

private:
    QNetworkAccessManager *manager;
};

// True, and logged, when the reply announced a length and delivered less. Qt ends some
// replies whose connection dropped in the middle of the body (POST among them) without an error.
bool endedEarly(const QNetworkReply *reply, qint64 bytesReceived);

// Puts a finished temporary file, written through to the disk, in place of the target in one
// step and keeps it; on failure logs and returns the reason, and the temporary file goes with
// its object.
QString putInPlace(QTemporaryFile *file, const QString &target);
// The same for a file that keeps its own name.
QString keepInPlace(QTemporaryFile *file);

// Opens a local file with the desktop's default application; true when the desktop took it.
bool openLocalFile(const QString &path);

// The percentage reported for a progress signal, or -1 for none. Reports come at most once
// per 64 KiB received (nextProgressAt is advanced to the next mark) and per whole percent.
int progressPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 &nextProgressAt, int lastPercent);

// Writes all bytes; false with the file's error string set to the system's reason.
bool writeAll(QFileDevice *file, const char *data, qint64 size);

// Empty when the path leads to a file that can be read; else logs and returns the system's
// reason. A finished file is handed on by its name (to the desktop, to the update launcher):
// one whose folder went away during the transfer was written in vain.
QString failureToReach(const QString &path);

enum class ReplyCopy { Complete, ReadFailed, WriteFailed };
// Moves what the reply holds into the file in pieces of at most 64 KiB and logs a failure.
// A short write (a full disk) is a failure: it would leave a truncated file.
ReplyCopy copyAvailable(QNetworkReply *reply, QFileDevice *file);

// Bounds what a reply holds unread, so that a large answer streams to disk through little
// memory, for downloads and fill-out answers alike.
void limitReadBuffer(QNetworkReply *reply);
