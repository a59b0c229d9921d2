#pragma once

#include "update/updateinformation.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class UpdateChecker;
class UpdateDownload;

// The update side of the main window: runs the checks, downloads the update that the page
// accepts and hands it to the update launcher. Every report goes to the page as the payload
// of one "window-updatecheck.auto" event.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    using EventSink = std::function<void(const QVariantMap &payload)>;

    // version: the program's version, passed to every check.
    UpdateController(const QString &version, EventSink sendEvent, QObject *parent = nullptr);

    void checkUpdatesQuietly();
    // Starts no check while an update downloads.
    void checkUpdates();
    // Downloads the installer that the last check offered; url, checksum and notify URL must
    // be exactly those of that offer. True when the download started.
    bool downloadUpdate(const QString &version, const QString &url, const QString &checksum,
                        const QString &notifyUrl);
    bool isDownloading() const;
    // Ends the running update download, if any: the file goes and the page gets
    // "download-cancelled".
    void cancelDownload();

signals:
    // The launcher runs and waits for the program to end: quit now.
    void handedOver();

public slots:
    void updateCheckStarted(const QString &version, bool quiet);
    void updateCheckFinished(const UpdateInformation &update, bool quiet);
    void updateCheckError(QNetworkReply::NetworkError error, const QString &errorString, bool quiet);

private:
    void send(const QString &type, const QVariantMap &values = QVariantMap());
    void installerVerified(const QString &installer);

    QString m_version;
    EventSink m_sendEvent;
    UpdateChecker *m_checker;
    UpdateDownload *m_download;
    QString m_notifyUrl;
    bool m_handedOver = false;
};

// The payload of "window-updatecheck.auto" for a finished check.
QVariantMap checkFinishedEvent(const UpdateInformation &update);
