#pragma once

#include <QString>

class QNetworkReply;
class QNetworkRequest;
class QUrl;

// What the update check and the update download share.

// Time without any data after which an update request gives up: a server that stalls must
// neither keep a check running for ever nor keep the window from closing.
constexpr int updateTransferTimeoutMs = 60000;

// A GET request for the update machinery: the program's user agent, its redirect policy and
// a transfer timeout.
QNetworkRequest updateRequest(const QUrl &url, int transferTimeoutMs);

// The text for the page about a failed reply: the network stack's, or for a transfer that
// timed out (which the stack reports as cancelled) a text that says so.
QString replyErrorText(const QNetworkReply &reply);

// The text for the page when a finished reply carries no whole document although the
// network stack saw no error (a 204, or a 3xx that was not followed).
QString unexpectedStatusText(const QNetworkReply &reply);
