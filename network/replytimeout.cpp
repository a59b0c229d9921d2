#include "network/replytimeout.h"

#include <QNetworkReply>
#include <QTimer>

QReplyTimeout::QReplyTimeout(QNetworkReply *reply, int milliseconds) : QObject(reply)
{
    if (reply)
        QTimer::singleShot(milliseconds, this, &QReplyTimeout::timeout);
}

void QReplyTimeout::timeout()
{
    auto *reply = static_cast<QNetworkReply *>(parent());
    // Closing a running reply ends it with OperationCanceledError and emits errorOccurred
    // and finished; one that has finished is left as it is.
    if (reply->isRunning())
        reply->close();
}
