#pragma once

#include "network/transfer.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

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

// One running download: follows its reply, whose child it is, into the file.
class DownloadReceiver : public QObject, private ReplyTransfer::Listener
{
    Q_OBJECT

public:
    // The values reach the pages.
    enum DownloadError { NetworkError = 0, SslError = 1, FileError = 2 };
    Q_ENUM(DownloadError)

    DownloadReceiver(QNetworkReply *networkReply, const DownloadSettings &downloadSettings);
    ~DownloadReceiver() override;

    // Opens the file the download writes; false, logged, when it cannot be made.
    [[nodiscard]] bool openFile();

signals:
    void downloadProgress(int percent);
    void downloadFinished(DownloadSettings settings);
    void downloadError(DownloadReceiver::DownloadError error, QString message);

private slots:
    // The reply's signals: progress is reported here, the rest goes on to the transfer.
    void finished();
    void error(QNetworkReply::NetworkError code);
    void sslErrors(const QList<QSslError> &errors);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void readyRead();

private:
    void transferStored(const QString &fileName) override;
    void transferFailed(ReplyTransfer::Fault fault, const QString &message) override;

    ReplyTransfer m_transfer;
    DownloadSettings m_settings;
    int m_lastPercent = -1;
    qint64 m_nextProgressAt = 0;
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
    QNetworkAccessManager *m_manager;
};

// The percentage to report for a progress signal, if one is due. Reports come at most once
// per 64 KiB received (nextProgressAt is advanced to the next mark) and per whole percent.
std::optional<int> progressPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 &nextProgressAt, int lastPercent);
