#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class NetworkManager;
class QNetworkReply;
class QUrl;

// XML-RPC over the program's interactive network manager, as the video service speaks it:
// every call carries one parameter, an envelope with the client key, and plain GETs to the
// same service travel with the same tags. The caller connects to each returned reply and
// releases it; every request is limited by a QReplyTimeout.
class XmlRpcClient : public QObject
{
    Q_OBJECT

public:
    // The request attributes that carry a request's name (the method of a call, the
    // caller's type word of a GET) and its map (the call's parameters, the GET's context).
    static constexpr int nameAttribute = 1;    // QNetworkRequest::User + 1
    static constexpr int contextAttribute = 2; // QNetworkRequest::User + 2

    // An answer that grows beyond this closes its reply while it arrives; the service's
    // answers are a few hundred bytes.
    static constexpr qint64 maximumAnswerSize = 4 * 1024 * 1024;

    // timeout: milliseconds after which a running reply is closed; 0 or less for no limit.
    XmlRpcClient(QObject *parent, const QString &authKey, int timeout);

    // Posts the method call with the envelope {auth, id, method "login", params, version "1.0"}.
    // Sends nothing and returns null when canCall refuses the call.
    QNetworkReply *call(const QUrl &url, const QString &method, const QVariantMap &params);
    // False, with the reason, when a text of the call holds a character that XML 1.0 cannot carry.
    [[nodiscard]] bool canCall(const QString &method, const QVariantMap &params, QString &errorString) const;
    // A GET without body, tagged with type and context.
    QNetworkReply *get(const QUrl &url, const QString &type, const QVariantMap &context);

    // Whether the reply was closed because its answer grew beyond maximumAnswerSize; it then
    // ends with the operation-cancelled error.
    static bool exceededAnswerSize(const QNetworkReply &reply);

    // The value of a method response. Errors are reported only through error, which stays
    // untouched on success; after an error the result is invalid or what was read up to it.
    // loggedError receives the same error without any text of the answer (a fault's content,
    // a number's text), for the debug log.
    static QVariant parseResponse(const QString &text, QString *error, QString *loggedError = nullptr);

private:
    [[nodiscard]] bool callDocument(const QString &method, const QVariantMap &params, QByteArray &document,
                                    QString &errorString) const;
    void attachLimits(QNetworkReply *reply) const;

    NetworkManager *m_manager;
    QString m_authKey;
    int m_timeout;
};

// The XML-RPC form of a value: "<value>", the typed element, "</value>", as UTF-8 without
// any whitespace. A type outside the mapping is a programming error and stops the program.
// False, with the reason, when a text holds a character that XML 1.0 cannot carry (a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF, a lone surrogate).
[[nodiscard]] bool toXmlRpcValue(const QVariant &value, QByteArray &xml, QString &errorString);
// The method call document with one <param> per parameter; false as toXmlRpcValue.
[[nodiscard]] bool xmlRpcMethodCall(const QString &method, const QVariantList &params, QByteArray &document,
                                    QString &errorString);
