#pragma once

#include "bridge/bridgehost.h"
#include "update/updateinformation.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PageEvents;
class UpdateChecker;
class UpdateDownload;

// The update side of the main window: runs the checks, downloads the update that the page
// accepts and hands it to the update launcher. Every report goes to the page as the payload
// of one "window-updatecheck.auto" event.
class UpdateController : public QObject, public UpdateService
{
    Q_OBJECT

public:
    // version: the program's version, passed to every check. page: where the events go; it
    // outlives the controller.
    UpdateController(const QString &version, PageEvents *page, QObject *parent = nullptr);

    void checkUpdatesQuietly() override;
    void checkUpdates() override;
    [[nodiscard]] bool downloadUpdate(const QString &version, const QString &url, const QString &checksum,
                                      const QString &notifyUrl) override;
    bool isDownloading() const;
    // The file goes and the page gets "download-cancelled".
    void cancelDownload() override;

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
    PageEvents *m_page;
    UpdateChecker *m_updateChecker;
    UpdateDownload *m_download;
    QString m_notifyUrl;
    bool m_handedOver = false;
};

// The payload of "window-updatecheck.auto" for a finished check.
QVariantMap checkFinishedEvent(const UpdateInformation &update);
