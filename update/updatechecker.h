#pragma once

#include "update/updateinformation.h"

#include <QByteArray>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

// Reads the body of an update answer into answer; false, with the text for the page, when the
// answer is refused (it holds a value that Qt's INI reader would decode as a typed value) or
// cannot be read.
[[nodiscard]] bool readUpdateAnswer(const QByteArray &body, UpdateInformation &answer, QString &errorString);

// Asks the update endpoint of the deployment settings whether a newer version exists. A quiet
// check goes through the quiet network manager, which never asks for a proxy login; the flag
// comes back with every signal. The checker knows nothing of the user interface.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);
    // Ends a check in flight (the window closes during it) without a signal.
    ~UpdateChecker() override;

    // True when a check was already running (nothing else happens) or the request went out;
    // false when no request could be issued.
    bool check(const QString &version, bool quiet);

    // A check gives up after this long without data; for tests.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    // The answer of the last check that was parsed; errors leave it as it was.
    const UpdateInformation &lastAnswer() const { return m_information; }

signals:
    void updateCheckStarted(const QString &version, bool quiet);
    void updateCheckFinished(const UpdateInformation &update, bool quiet);
    void updateCheckError(QNetworkReply::NetworkError error, const QString &errorString, bool quiet);

private:
    bool sendRequest(const QUrl &target, QObject *originatingObject);
    void headersArrived(QNetworkReply *reply);
    void bodyArrived(QNetworkReply *reply);
    // Ends the check with this error text once the reply has finished.
    void refuse(QNetworkReply *reply, const QString &reason);
    void replyFinished(QNetworkReply *finished);
    // The error text for an answer of the wrong type, or empty.
    static QString contentTypeRefusal(const QNetworkReply &reply);

    QNetworkReply *m_reply = nullptr;
    // The answer of the check in flight as far as it has arrived, and why it was refused.
    QByteArray m_answer;
    QString m_refusal;
    QUrl m_url;
    // Held from the start of a check until its outcome is known: the running flag.
    QMutex m_checkMutex;
    // Guards m_reply.
    QMutex m_replyMutex;
    UpdateInformation m_information;
    int m_transferTimeoutMs;
};
