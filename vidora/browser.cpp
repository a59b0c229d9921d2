/*
 * Opens an address in the browser through NetworkManager::openExternalUrl and, when nothing opens,
 * sends the page a translated error event under the caller's name.
 */
#include "vidora/browser.h"

#include "network/networkmanager.h"
#include "vidora/vidoraservicecallback.h"

#include <QCoreApplication>

void sendErrorEvent(VidoraServiceCallback &callback, const QString &eventName, const QString &text)
{
    callback.triggerApplicationEvent(
        eventName, QVariantMap{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), text}});
}

bool openInBrowser(VidoraServiceCallback &callback, const QString &eventName, const QUrl &url,
                   const QVariantMap &parameters)
{
    if (NetworkManager::openExternalUrl(url, parameters))
        return true;
    // Translated in the VidoraService context, so this text shares that class's translations.
    sendErrorEvent(callback, eventName,
                   QCoreApplication::translate("VidoraService", "Der Browser konnte nicht geöffnet werden."));
    return false;
}
