#pragma once

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>

class VidoraServiceCallback;

// Opens the Vidora registration page in the browser with the page's values and four more
// that identify and sign the request: "swid" (the software), "swidr" (32 random letters and
// digits), "swidt" (seconds since 1970) and "swidc", a SHA-1 over the shared key and the
// SHA-1 of the other three. They replace page values of the same names. Without a 32-byte
// shared key nothing opens. When the desktop opens no browser, the page hears the event
// "vidora-register" {"type": "error", "error": text}.
void openVidoraRegistration(const QUrl &url, const QVariantMap &data, const QByteArray &sharedKey,
                            VidoraServiceCallback &callback);
