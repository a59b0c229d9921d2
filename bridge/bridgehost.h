#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

// The update machinery that the page's commands drive. The shell's update controller
// implements it.
class UpdateService
{
public:
    virtual void checkUpdatesQuietly() = 0;
    // Starts no check while an update downloads.
    virtual void checkUpdates() = 0;
    // Downloads the installer that the last check offered; url, checksum and notify URL must be
    // exactly those of that offer. True when the download started; a refusal is logged, or told
    // to the page as "download-error".
    [[nodiscard]] virtual bool downloadUpdate(const QString &version, const QString &url, const QString &checksum,
                                              const QString &notifyUrl) = 0;
    // Ends the running update download, if any.
    virtual void cancelDownload() = 0;

protected:
    ~UpdateService() = default;
};

// What the bridge needs from the window that shows the pages: the module list, the window's
// position and modes, and the services that the window owns. The shell implements it; the
// bridge knows nothing else of the shell. Application events go to the page through
// PageEvents, which the view implements.
class BridgeHost
{
public:
    // Runs a script in the page: the page's own fill-out callback, or a load event written
    // straight into its script. The view's virtual functions are the page events alone, so
    // the window passes it on.
    virtual void evaluateScript(const QString &script) = 0;

    // One map per module: id, name, caption, priority and settings, in menu order.
    virtual QVariantList moduleEntries() const = 0;

    virtual QPoint windowPosition() const = 0;
    virtual void moveWindow(const QPoint &position) = 0;
    virtual void setWideMode(bool wide) = 0;
    virtual void minimizeWindow() = 0;
    virtual void setMenuDisabled(bool disabled) = 0;

    virtual UpdateService &updates() = 0;
    virtual void vidoraLogin(const QUrl &url, const QVariantMap &data) = 0;
    virtual void openVidoraRegistration(const QUrl &url, const QVariantMap &data) = 0;

protected:
    ~BridgeHost() = default;
};
