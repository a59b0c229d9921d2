#include "network/xmlrpcclient.h"

#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/postonce.h"
#include "network/replytimeout.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTime>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString dateTimeFormat = QStringLiteral("yyyyMMdd'T'HH:mm:ss");
const QString dateFormat = QStringLiteral("yyyyMMdd");
const QString timeFormat = QStringLiteral("HH:mm:ss");

// Arrays and structs nested deeper than this end the parse with an error. A value nests in
// the one above it through three elements (value, array or struct, data or member), below
// methodResponse, params and param; the innermost level may hold its type and data elements.
constexpr int maximumValueNesting = 256;
constexpr int maximumElementDepth = 3 * maximumValueNesting + 3;

// A request to the service that carries its name and map back to whoever reads the reply.
QNetworkRequest taggedRequest(const QUrl &url, const QString &name, const QVariantMap &context)
{
    QNetworkRequest request(url);
    request.setAttribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + XmlRpcClient::nameAttribute),
                         name);
    request.setAttribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + XmlRpcClient::contextAttribute),
                         context);
    // The video service follows redirects itself, within the program's limits.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    NetworkManager::applyUserAgent(request);
    return request;
}

// "]]>" may not stand in character data, so ">" is escaped along with "&" and "<".
QByteArray escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            result += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else
            result += c;
    }
    return result.toUtf8();
}

QByteArray typed(const char *type, const QByteArray &content)
{
    return QByteArrayLiteral("<value><") + type + '>' + content + "</" + type + "></value>";
}

// Qt's DOM builds, walks and frees its tree recursively, so a hostile answer could
// exhaust the stack there; the stream reader measures the nesting first, without a tree.
// Returns the reader's own message for text that is not well-formed.
QString structureError(const QString &text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maximumElementDepth)
            return QStringLiteral("Response nests values deeper than %1 levels").arg(maximumValueNesting);
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return reader.hasError() ? reader.errorString() : QString();
}

QVariant parseValue(const QDomElement &value, QString &error);

QVariantList parseArray(const QDomElement &data, QString &error)
{
    QVariantList list;
    if (data.tagName() != QLatin1String("data")) {
        error = QStringLiteral("no data tag in array, tag ") + data.tagName();
        return list;
    }
    for (QDomElement element = data.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        list.append(parseValue(element, error));
        if (!error.isEmpty())
            break;
    }
    return list;
}

QVariantMap parseStruct(const QDomElement &firstMember, QString &error)
{
    QVariantMap map;
    for (QDomElement member = firstMember; !member.isNull(); member = member.nextSiblingElement()) {
        if (member.tagName() != QLatin1String("member")) {
            error = QStringLiteral("no member tag in struct, tag ") + member.tagName();
            return map;
        }
        const QDomElement name = member.firstChild().toElement();
        if (name.tagName() != QLatin1String("name")) {
            error = QStringLiteral("no name tag in member struct, tag ") + name.tagName();
            return map;
        }
        map.insert(name.text(), parseValue(name.nextSibling().toElement(), error));
        if (!error.isEmpty())
            return map;
    }
    return map;
}

QVariant parseValue(const QDomElement &value, QString &error)
{
    if (value.tagName() != QLatin1String("value")) {
        error = QStringLiteral("first param tag is not value");
        return QVariant();
    }
    const QDomNode first = value.firstChild();
    // A value without a type element is a string, the empty one when it holds nothing.
    if (first.isNull() || first.isText())
        return value.text();
    const QDomElement type = first.toElement();
    const QString name = type.tagName();
    if (name == QLatin1String("struct"))
        return parseStruct(type.firstChild().toElement(), error);
    if (name == QLatin1String("array"))
        return parseArray(type.firstChild().toElement(), error);
    if (name == QLatin1String("invalid") || name == QLatin1String("nil"))
        return QVariant();

    // The whole text, so that text and CDATA sections that follow each other read as one.
    const QString text = type.text();
    // A number that does not convert reads as 0, with the error.
    const auto number = [&text, &error](const char *typeName, auto convert) -> QVariant {
        bool ok = false;
        const auto result = convert(&ok);
        if (!ok)
            error = QStringLiteral("Can't convert %1 text '%2' to number").arg(QLatin1String(typeName), text);
        return result;
    };
    if (name == QLatin1String("int") || name == QLatin1String("i4"))
        return number("int", [&text](bool *ok) { return text.toInt(ok); });
    if (name == QLatin1String("longlong"))
        return number("longlong", [&text](bool *ok) { return text.toLongLong(ok); });
    if (name == QLatin1String("ulonglong"))
        return number("ulonglong", [&text](bool *ok) { return text.toULongLong(ok); });
    if (name == QLatin1String("double"))
        return number("double", [&text](bool *ok) { return text.toDouble(ok); });
    if (name == QLatin1String("boolean"))
        return text == QLatin1String("1");
    if (name == QLatin1String("string"))
        return text;
    if (name == QLatin1String("dateTime.iso8601"))
        return QDateTime::fromString(text, dateTimeFormat);
    if (name == QLatin1String("date.iso8601"))
        return QDate::fromString(text, dateFormat);
    if (name == QLatin1String("time.iso8601"))
        return QTime::fromString(text, timeFormat);
    if (name == QLatin1String("base64"))
        return QByteArray::fromBase64(text.toLatin1());
    error = QStringLiteral("unknown type: '") + name + QLatin1Char('\'');
    return QVariant();
}

QVariant parseDocument(const QString &text, QString &error)
{
    error = structureError(text);
    if (!error.isEmpty())
        return QVariant();
    QXmlStreamReader reader(text);
    QDomDocument document;
    if (!document.setContent(&reader, false, &error))
        return QVariant();
    const QDomElement response = document.firstChildElement(QStringLiteral("methodResponse"));
    if (response.isNull()) {
        error = QStringLiteral("Element 'methodResponse' is absent in response");
        return QVariant();
    }
    const QDomElement params = response.firstChildElement();
    if (params.tagName() != QLatin1String("params")) {
        // A fault: its member names and values run together.
        error = params.text();
        // An empty element still is no answer.
        if (error.isEmpty())
            error = QStringLiteral("Element 'params' is absent in response");
        return QVariant();
    }
    return parseValue(params.firstChild().firstChild().toElement(), error);
}

} // namespace

QByteArray toXmlRpcValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QByteArrayLiteral("<value><invalid/></value>");
    case QMetaType::Bool:
        return typed("boolean", value.toBool() ? "1" : "0");
    case QMetaType::Int:
        return typed("int", QByteArray::number(value.toInt()));
    case QMetaType::LongLong:
        return typed("longlong", QByteArray::number(value.toLongLong()));
    case QMetaType::ULongLong:
        return typed("ulonglong", QByteArray::number(value.toULongLong()));
    case QMetaType::Double:
        return typed("double", QString::number(value.toDouble(), 'g', 6).toUtf8());
    case QMetaType::QString:
        return typed("string", escaped(value.toString()));
    case QMetaType::QVariantMap: {
        QByteArray members;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members += "<member><name>" + escaped(it.key()) + "</name>" + toXmlRpcValue(it.value()) + "</member>";
        return typed("struct", members);
    }
    case QMetaType::QVariantList: {
        QByteArray values;
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            values += toXmlRpcValue(item);
        return QByteArrayLiteral("<value><array><data>") + values + "</data></array></value>";
    }
    case QMetaType::QByteArray:
        return typed("base64", value.toByteArray().toBase64());
    case QMetaType::QDate:
        return typed("date.iso8601", value.toDate().toString(dateFormat).toUtf8());
    case QMetaType::QTime:
        return typed("time.iso8601", value.toTime().toString(timeFormat).toUtf8());
    case QMetaType::QDateTime:
        return typed("dateTime.iso8601", value.toDateTime().toString(dateTimeFormat).toUtf8());
    default:
        // Callers convert their values first; no outside input reaches this.
        qCritical() << "toXmlRpcValue(): unknown return xmlrpc type" << value.typeName() << value;
        qFatal("programming error");
    }
}

QByteArray xmlRpcMethodCall(const QString &method, const QVariantList &params)
{
    QByteArray document = "<?xml version=\"1.0\"?><methodCall><methodName>" + method.toUtf8() + "</methodName><params>";
    for (const QVariant &param : params)
        document += "<param>" + toXmlRpcValue(param) + "</param>";
    return document + "</params></methodCall>";
}

XmlRpcClient::XmlRpcClient(QObject *parent, const QString &authKey, int timeout)
    : QObject(parent), m_manager(NetworkManager::instance(false)), m_authKey(authKey), m_timeout(timeout)
{
}

QNetworkReply *XmlRpcClient::call(const QUrl &url, const QString &method, const QVariantMap &params)
{
    QNetworkRequest request = taggedRequest(url, method, params);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/xml; charset=utf-8"));
    const QVariantMap envelope{{QStringLiteral("auth"), m_authKey},
                               {QStringLiteral("id"), static_cast<int>(QRandomGenerator::global()->bounded(1000)) + 1},
                               {QStringLiteral("method"), QStringLiteral("login")},
                               {QStringLiteral("params"), params},
                               {QStringLiteral("version"), QStringLiteral("1.0")}};
    const QByteArray document = xmlRpcMethodCall(method, {envelope});
    qDebug() << "POST to" << loggedUrl(url);
    QNetworkReply *reply = postOnce(m_manager, request, document);
    attachTimeout(reply);
    return reply;
}

QNetworkReply *XmlRpcClient::get(const QUrl &url, const QString &type, const QVariantMap &context)
{
    qDebug() << "GET to" << loggedUrl(url);
    QNetworkReply *reply = m_manager->get(taggedRequest(url, type, context));
    attachTimeout(reply);
    return reply;
}

void XmlRpcClient::attachTimeout(QNetworkReply *reply) const
{
    if (reply && m_timeout > 0)
        new QReplyTimeout(reply, m_timeout);
}

QVariant XmlRpcClient::parseResponse(const QString &text, QString *error)
{
    QString failure;
    const QVariant value = parseDocument(text, failure);
    if (!failure.isEmpty() && error)
        *error = failure;
    return value;
}
