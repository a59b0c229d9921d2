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

#include <algorithm>

namespace {

const QString dateTimeFormat = QStringLiteral("yyyyMMdd'T'HH:mm:ss");
const QString dateFormat = QStringLiteral("yyyyMMdd");
const QString timeFormat = QStringLiteral("HH:mm:ss");

// Arrays and structs nested deeper than this end the parse with an error. A value nests in
// the one above it through three elements (value, array or struct, data or member), below
// methodResponse, params and param; the innermost level may hold its type and data elements.
constexpr int maximumValueNesting = 256;
constexpr int maximumElementDepth = 3 * maximumValueNesting + 3;

// Set on a reply that was closed because its answer grew beyond the limit.
const char answerTooLargeProperty[] = "xmlRpcAnswerTooLarge";

// What went wrong in a parse: the message the caller reports, and the same for the debug log
// without the answer's own text, which in a nearly right answer may be a ticket.
struct ParseError
{
    QString message;
    QString logged;

    bool failed() const { return !message.isEmpty(); }
    void set(const QString &text) { message = logged = text; }
};

// A request to the service that carries its name and map back to whoever reads the reply.
QNetworkRequest taggedRequest(const QUrl &url, const QString &name, const QVariantMap &context)
{
    QNetworkRequest request(url);
    request.setAttribute(static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + XmlRpcClient::nameAttribute),
                         name);
    request.setAttribute(
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + XmlRpcClient::contextAttribute), context);
    // The video service follows redirects itself, within the program's limits.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    NetworkManager::applyUserAgent(request);
    return request;
}

// XML 1.0 carries tab, line feed, carriage return and, from the blank on, every character
// but U+FFFE and U+FFFF; surrogates only in pairs.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// "]]>" may not stand in character data, so ">" is escaped along with "&" and "<". A carriage
// return is written as a reference, as a reader turns a literal one into a line feed.
bool appendEscaped(const QString &text, QByteArray &xml, QString &errorString)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
        if (!isXmlCharacter(code)) {
            // The character itself stays out of the message: the text may be a password.
            errorString = QStringLiteral("Text holds a character that XML 1.0 cannot carry");
            return false;
        }
        if (code > 0xFFFF) {
            result += c;
            result += text.at(++i);
        } else if (c == QLatin1Char('&')) {
            result += QLatin1String("&amp;");
        } else if (c == QLatin1Char('<')) {
            result += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            result += QLatin1String("&gt;");
        } else if (c == QLatin1Char('\r')) {
            result += QLatin1String("&#13;");
        } else {
            result += c;
        }
    }
    xml += result.toUtf8();
    return true;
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
        // Entities of a DTD expand without a bound on the total and may even carry markup;
        // XML-RPC has no use for one.
        if (token == QXmlStreamReader::DTD)
            return QStringLiteral("Document type declaration is not allowed in response");
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return reader.hasError() ? reader.errorString() : QString();
}

QVariant parseValue(const QDomElement &value, ParseError &error);

QVariantList parseArray(const QDomElement &data, ParseError &error)
{
    QVariantList list;
    if (data.tagName() != QLatin1String("data")) {
        error.set(QStringLiteral("no data tag in array, tag ") + data.tagName());
        return list;
    }
    for (QDomElement element = data.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        list.append(parseValue(element, error));
        if (error.failed())
            break;
    }
    return list;
}

QVariantMap parseStruct(const QDomElement &firstMember, ParseError &error)
{
    QVariantMap map;
    for (QDomElement member = firstMember; !member.isNull(); member = member.nextSiblingElement()) {
        if (member.tagName() != QLatin1String("member")) {
            error.set(QStringLiteral("no member tag in struct, tag ") + member.tagName());
            return map;
        }
        const QDomElement name = member.firstChild().toElement();
        if (name.tagName() != QLatin1String("name")) {
            error.set(QStringLiteral("no name tag in member struct, tag ") + name.tagName());
            return map;
        }
        map.insert(name.text(), parseValue(name.nextSibling().toElement(), error));
        if (error.failed())
            return map;
    }
    return map;
}

QVariant parseValue(const QDomElement &value, ParseError &error)
{
    if (value.tagName() != QLatin1String("value")) {
        error.set(QStringLiteral("first param tag is not value"));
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
        if (!ok) {
            error.message = QStringLiteral("Can't convert %1 text '%2' to number").arg(QLatin1String(typeName), text);
            error.logged = QStringLiteral("Can't convert %1 text to number").arg(QLatin1String(typeName));
        }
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
    error.set(QStringLiteral("unknown type: '") + name + QLatin1Char('\''));
    return QVariant();
}

QVariant parseDocument(const QString &text, ParseError &error)
{
    error.set(structureError(text));
    if (error.failed())
        return QVariant();
    QXmlStreamReader reader(text);
    QDomDocument document;
    QString readerError;
    if (!document.setContent(&reader, false, &readerError)) {
        error.set(readerError);
        return QVariant();
    }
    const QDomElement response = document.firstChildElement(QStringLiteral("methodResponse"));
    if (response.isNull()) {
        error.set(QStringLiteral("Element 'methodResponse' is absent in response"));
        return QVariant();
    }
    const QDomElement params = response.firstChildElement();
    if (params.tagName() != QLatin1String("params")) {
        // A fault: its member names and values run together.
        error.message = params.text();
        error.logged = QStringLiteral("Element '%1' in place of 'params' in response").arg(params.tagName());
        // An empty element still is no answer.
        if (error.message.isEmpty())
            error.set(QStringLiteral("Element 'params' is absent in response"));
        return QVariant();
    }
    return parseValue(params.firstChild().firstChild().toElement(), error);
}

bool appendValue(const QVariant &value, QByteArray &xml, QString &errorString)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        xml += QByteArrayLiteral("<value><invalid/></value>");
        return true;
    case QMetaType::Bool:
        xml += typed("boolean", value.toBool() ? "1" : "0");
        return true;
    case QMetaType::Int:
        xml += typed("int", QByteArray::number(value.toInt()));
        return true;
    case QMetaType::LongLong:
        xml += typed("longlong", QByteArray::number(value.toLongLong()));
        return true;
    case QMetaType::ULongLong:
        xml += typed("ulonglong", QByteArray::number(value.toULongLong()));
        return true;
    case QMetaType::Double:
        xml += typed("double", QString::number(value.toDouble(), 'g', 6).toUtf8());
        return true;
    case QMetaType::QString:
        xml += QByteArrayLiteral("<value><string>");
        if (!appendEscaped(value.toString(), xml, errorString))
            return false;
        xml += QByteArrayLiteral("</string></value>");
        return true;
    case QMetaType::QVariantMap: {
        xml += QByteArrayLiteral("<value><struct>");
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            xml += QByteArrayLiteral("<member><name>");
            if (!appendEscaped(it.key(), xml, errorString))
                return false;
            xml += QByteArrayLiteral("</name>");
            if (!appendValue(it.value(), xml, errorString))
                return false;
            xml += QByteArrayLiteral("</member>");
        }
        xml += QByteArrayLiteral("</struct></value>");
        return true;
    }
    case QMetaType::QVariantList: {
        xml += QByteArrayLiteral("<value><array><data>");
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!appendValue(item, xml, errorString))
                return false;
        }
        xml += QByteArrayLiteral("</data></array></value>");
        return true;
    }
    case QMetaType::QByteArray:
        xml += typed("base64", value.toByteArray().toBase64());
        return true;
    case QMetaType::QDate:
        xml += typed("date.iso8601", value.toDate().toString(dateFormat).toUtf8());
        return true;
    case QMetaType::QTime:
        xml += typed("time.iso8601", value.toTime().toString(timeFormat).toUtf8());
        return true;
    case QMetaType::QDateTime:
        xml += typed("dateTime.iso8601", value.toDateTime().toString(dateTimeFormat).toUtf8());
        return true;
    default:
        // Callers convert their values first; no outside input reaches this.
        qCritical() << "toXmlRpcValue(): unknown return xmlrpc type" << value.typeName() << value;
        qFatal("programming error");
    }
}

} // namespace

bool toXmlRpcValue(const QVariant &value, QByteArray &xml, QString &errorString)
{
    xml.clear();
    return appendValue(value, xml, errorString);
}

bool xmlRpcMethodCall(const QString &method, const QVariantList &params, QByteArray &document, QString &errorString)
{
    document = QByteArrayLiteral("<?xml version=\"1.0\"?><methodCall><methodName>");
    if (!appendEscaped(method, document, errorString))
        return false;
    document += QByteArrayLiteral("</methodName><params>");
    for (const QVariant &param : params) {
        document += QByteArrayLiteral("<param>");
        if (!appendValue(param, document, errorString))
            return false;
        document += QByteArrayLiteral("</param>");
    }
    document += QByteArrayLiteral("</params></methodCall>");
    return true;
}

XmlRpcClient::XmlRpcClient(QObject *parent, const QString &authKey, int timeout)
    : QObject(parent), m_manager(NetworkManager::instance(false)), m_authKey(authKey), m_timeout(timeout)
{
}

bool XmlRpcClient::callDocument(const QString &method, const QVariantMap &params, QByteArray &document,
                                QString &errorString) const
{
    const QVariantMap envelope{{QStringLiteral("auth"), m_authKey},
                               {QStringLiteral("id"), static_cast<int>(QRandomGenerator::global()->bounded(1000)) + 1},
                               {QStringLiteral("method"), QStringLiteral("login")},
                               {QStringLiteral("params"), params},
                               {QStringLiteral("version"), QStringLiteral("1.0")}};
    return xmlRpcMethodCall(method, {envelope}, document, errorString);
}

bool XmlRpcClient::canCall(const QString &method, const QVariantMap &params, QString &errorString) const
{
    QByteArray document;
    return callDocument(method, params, document, errorString);
}

QNetworkReply *XmlRpcClient::call(const QUrl &url, const QString &method, const QVariantMap &params)
{
    QByteArray document;
    QString errorString;
    if (!callDocument(method, params, document, errorString)) {
        qDebug() << "Call not sent to" << loggedUrl(url) << ":" << errorString;
        return nullptr;
    }
    QNetworkRequest request = taggedRequest(url, method, params);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/xml; charset=utf-8"));
    qDebug() << "POST to" << loggedUrl(url);
    QNetworkReply *reply = postOnce(m_manager, request, document);
    attachLimits(reply);
    return reply;
}

QNetworkReply *XmlRpcClient::get(const QUrl &url, const QString &type, const QVariantMap &context)
{
    qDebug() << "GET to" << loggedUrl(url);
    QNetworkReply *reply = m_manager->get(taggedRequest(url, type, context));
    attachLimits(reply);
    return reply;
}

void XmlRpcClient::attachLimits(QNetworkReply *reply) const
{
    if (!reply)
        return;
    if (m_timeout > 0)
        new QReplyTimeout(reply, m_timeout);
    // Checked as the answer arrives: Qt would otherwise keep all of it in memory until the end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (std::max(received, total) <= maximumAnswerSize || exceededAnswerSize(*reply))
            return;
        reply->setProperty(answerTooLargeProperty, true);
        qDebug() << "Answer of more than" << maximumAnswerSize << "bytes from" << loggedUrl(reply->url());
        reply->abort();
    });
}

bool XmlRpcClient::exceededAnswerSize(const QNetworkReply &reply)
{
    return reply.property(answerTooLargeProperty).toBool();
}

QVariant XmlRpcClient::parseResponse(const QString &text, QString *error, QString *loggedError)
{
    ParseError failure;
    const QVariant value = parseDocument(text, failure);
    if (failure.failed()) {
        if (error)
            *error = failure.message;
        if (loggedError)
            *loggedError = failure.logged;
    }
    return value;
}
