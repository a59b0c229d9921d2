/*
 * Builds the translated page text for a finished reply without a whole document, naming its HTTP
 * status.
 */
#include "update/serveranswer.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

QString unexpectedStatusText(const QNetworkReply &reply)
{
    // A reply with no HTTP status attribute shows status 0.
    return QCoreApplication::translate("UpdateChecker", "Der Server hat mit dem Status %1 geantwortet.")
        .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}
