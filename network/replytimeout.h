#pragma once

#include <QObject>

class QNetworkReply;

// A watchdog that closes its reply when the reply is still running after the given time,
// so that the client's ordinary error and finished handling runs with the
// operation-cancelled error. It is a child of the reply: attach it with new right after
// the request is issued and keep no pointer; releasing the reply releases it and its timer.
// The time counts from construction; progress on the connection does not extend it.
class QReplyTimeout : public QObject
{
    Q_OBJECT

public:
    // With a null reply the watchdog has no parent and no timer, and does nothing.
    QReplyTimeout(QNetworkReply *reply, int milliseconds);

private slots:
    void timeout();
};
