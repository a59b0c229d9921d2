#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

class VidoraServiceCallback;

// Sends the page the event {"type": "error", "error": text} under the given name.
void sendErrorEvent(VidoraServiceCallback &callback, const QString &eventName, const QString &text);

// Opens the address in the browser with its query replaced by the parameters
// (NetworkManager::openExternalUrl). When the desktop opens nothing, the page hears it as an
// error event under the given name, and the result is false.
bool openInBrowser(VidoraServiceCallback &callback, const QString &eventName, const QUrl &url,
                   const QVariantMap &parameters);
