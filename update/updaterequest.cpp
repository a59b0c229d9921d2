/*
 * Builds the GET request shared by the update check and the update download, and the page texts
 * for their failures.
 */
#include "update/updaterequest.h"

#include "network/networkmanager.h"
#include "network/redirectpolicy.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

QNetworkRequest updateRequest(const QUrl &url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    NetworkManager::applyUserAgent(request);
    applyRedirectPolicy(request);
    // The timer restarts with every piece of data; when it expires, Qt aborts the reply as
    // OperationCanceledError.
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

QString replyErrorText(const QNetworkReply &reply)
{
    // The update machinery never cancels a reply that it still listens to: only the
    // transfer timeout does.
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return QCoreApplication::translate("UpdateChecker", "Der Server hat zu lange nicht geantwortet.");
    return reply.errorString();
}

QString unexpectedStatusText(const QNetworkReply &reply)
{
    // A reply without an HTTP status gives 0 through toInt.
    return QCoreApplication::translate("UpdateChecker", "Der Server hat mit dem Status %1 geantwortet.")
        .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}
