#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// What the bridge needs from the window that shows the pages: delivering results to the
// page, the module list, the window's position and modes, and the update and video
// service operations that the window owns. The shell implements it; the bridge knows
// nothing else of the shell.
class BridgeHost
{
public:
    virtual void evaluateScript(const QString &script) = 0;
    virtual void triggerApplicationEvent(const QString &name, const QVariant &payload) = 0;

    // One map per module: id, name, caption, priority and settings, in menu order.
    virtual QVariantList moduleEntries() const = 0;

    virtual QPoint windowPosition() const = 0;
    virtual void moveWindow(const QPoint &position) = 0;
    virtual void setWideMode(bool wide) = 0;
    virtual void minimizeWindow() = 0;
    virtual void setMenuDisabled(bool disabled) = 0;

    virtual void checkUpdatesQuietly() = 0;
    virtual void checkUpdates() = 0;
    virtual void downloadUpdate(const QString &version, const QString &url, const QString &checksum,
                                const QString &notifyUrl) = 0;
    virtual void cancelUpdateDownload() = 0;

    virtual void vidoraLogin(const QUrl &url, const QVariantMap &data) = 0;
    virtual void openVidoraRegistration(const QUrl &url, const QVariantMap &data) = 0;

protected:
    ~BridgeHost() = default;
};
