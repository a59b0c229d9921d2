#pragma once

#include <QString>

class QNetworkReply;

// The text for the page when a finished reply carries no whole document although the
// network stack saw no error (a 204, or a 3xx that was not followed).
QString unexpectedStatusText(const QNetworkReply &reply);
