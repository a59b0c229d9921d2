#pragma once

#include <QByteArray>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Posts a body that reaches the service once. Qt sends a request again by itself when its
// connection closes before an answer, although the service may have acted on it; a POST
// need not be safe to repeat (HTTP forbids a client to retry one on its own), so there the
// reply ends with ContentReSendError instead. The body still goes again where an answer asks
// for it: a 307 or 308 redirection, or a login challenge of the service or the proxy.
[[nodiscard]] QNetworkReply *postOnce(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                      const QByteArray &body);
