/*
 * Tests the XML-RPC layer: how toXmlRpcValue writes each supported QVariant type, how
 * XmlRpcClient::parseResponse reads well-formed, faulty and hostile answers, which HTTP requests
 * call() and get() send, and the QReplyTimeout watchdog. An HttpsServer started in initTestCase
 * records every request to /rpc under a mutex. It answers POSTs with a fixed status struct and
 * GETs with 404. Tests empty the record with takeReceived, so each one counts only its own
 * requests. PostCounter checks that calls are not sent twice, and SilentServer, which never
 * answers, drives the time-limit cases.
 */
#include "network/replytimeout.h"
#include "network/xmlrpcclient.h"
#include "tests/support/httpsserver.h"
#include "tests/support/postcounter.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <mutex>

namespace {

// Wraps one value's XML in a methodResponse with a single param, the shape parseResponse reads.
QString response(const QString &value)
{
    return QStringLiteral("<?xml version=\"1.0\"?><methodResponse><params><param>") + value
        + QStringLiteral("</param></params></methodResponse>");
}

// For example nested("<a>", "</a>", 2, "x") gives "<a><a>x</a></a>".
QString nested(const QString &open, const QString &close, int levels, const QString &inner)
{
    return open.repeated(levels) + inner + close.repeated(levels);
}

// Accepts connections and never answers them.
class SilentServer : public QTcpServer
{
public:
    // Listens on a free local port. Nothing ever reads or writes on its connections, so a request
    // to url() stays unanswered until the client gives up.
    SilentServer() { listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(serverPort())); }
};

// The answer of the test's endpoint, as Python's xmlrpc.server writes it.
const char statusAnswer[] = "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><struct>\n<member>\n"
                            "<name>status</name>\n<value><int>0</int></value>\n</member>\n</struct></value>\n</param>\n"
                            "</params>\n</methodResponse>\n";

// The parts of one request the tests compare, copied as plain strings from httplib's request so
// they outlive the server's handler.
struct Received
{
    std::string method;
    std::string body;
    std::string contentType;
    std::string contentLength;
    std::string userAgent;
};

} // namespace

class TestXmlRpcClient : public QObject
{
    Q_OBJECT

private:
    HttpsServer server;
    // Guards received, which the server's handler appends to and takeReceived empties.
    std::mutex lock;
    QList<Received> received;

    QList<Received> takeReceived()
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Returns every record and leaves an empty list, in one step under the lock, so no request
        // recorded in between is lost.
        return std::exchange(received, {});
    }

    // Waits up to ten seconds unless the reply has already finished, then returns it either way;
    // callers check its state and own it.
    static QNetworkReply *finished(QNetworkReply *reply)
    {
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
        return reply;
    }

private slots:
    void initTestCase()
    {
        // Cleared so that no proxy from the environment comes between the client and the local
        // test servers.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        const auto record = [this](const httplib::Request &request, httplib::Response &response) {
            const std::lock_guard<std::mutex> guard(lock);
            received.append({request.method, request.body, request.get_header_value("Content-Type"),
                             request.get_header_value("Content-Length"), request.get_header_value("User-Agent")});
            // getIsTagged expects this 404, and unwritableTexts' probe only needs some answer to
            // arrive.
            if (request.method == "GET") {
                response.status = 404;
                return;
            }
            response.set_content(statusAnswer, "text/xml");
        };
        server.routes().Get("/rpc", record);
        server.routes().Post("/rpc", record);
        QVERIFY(server.start());
    }

    // Each supported type written as the service expects it, and read back again.
    void values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QVariant>("readBack");

        // Each row gives the value to write, the exact XML expected, and the value expected when
        // that XML is read back.
        const auto row = [](const char *name, const QVariant &value, const QString &xml, const QVariant &readBack) {
            QTest::newRow(name) << value << xml << readBack;
        };
        row("invalid", QVariant(), "<value><invalid/></value>", QVariant());
        row("true", true, "<value><boolean>1</boolean></value>", true);
        row("false", false, "<value><boolean>0</boolean></value>", false);
        row("int", -42, "<value><int>-42</int></value>", -42);
        row("longlong", Q_INT64_C(-9000000000), "<value><longlong>-9000000000</longlong></value>",
            Q_INT64_C(-9000000000));
        row("ulonglong", Q_UINT64_C(18000000000000000000), "<value><ulonglong>18000000000000000000</ulonglong></value>",
            Q_UINT64_C(18000000000000000000));
        // Doubles are written with six significant digits, so 3.14159265 comes back as 3.14159,
        // not as the original.
        row("double, six digits", 3.14159265, "<value><double>3.14159</double></value>", 3.14159);
        // Large doubles use exponent form: 1.5e20 is written 1.5e+20.
        row("double, large", 1.5e20, "<value><double>1.5e+20</double></value>", 1.5e20);
        // '&', '<' and '>' are all escaped, so "]]>" appears as "]]&gt;" and the rest of the text
        // passes unchanged.
        row("string, escaped", QStringLiteral("a&b<c>]]>ü"), "<value><string>a&amp;b&lt;c&gt;]]&gt;ü</string></value>",
            QStringLiteral("a&b<c>]]>ü"));
        row("empty string", QString(""), "<value><string></string></value>", QString(""));
        // A reader turns a literal carriage return into a line feed.
        row("line breaks and tab", QStringLiteral("a\rb\r\nc\td\n"),
            "<value><string>a&#13;b&#13;\nc\td\n</string></value>", QStringLiteral("a\rb\r\nc\td\n"));
        // Characters outside the basic plane, U+FFFD and a private-use character are allowed in
        // XML 1.0, so they are written as they are, without escapes.
        row("beyond the basic plane", QStringLiteral("\U0001F600\uFFFD\uE000"),
            "<value><string>\U0001F600\uFFFD\uE000</string></value>", QStringLiteral("\U0001F600\uFFFD\uE000"));
        // Members come out sorted by key, "a&" before "b", and the key is escaped like any text.
        row("struct, keys ascending and escaped", QVariantMap{{"b", 1}, {"a&", QVariantMap()}},
            "<value><struct><member><name>a&amp;</name><value><struct></struct></value></member>"
            "<member><name>b</name><value><int>1</int></value></member></struct></value>",
            QVariantMap{{"b", 1}, {"a&", QVariantMap()}});
        row("array", QVariantList{1, "x", QVariantList()},
            "<value><array><data><value><int>1</int></value><value><string>x</string></value>"
            "<value><array><data></data></array></value></data></array></value>",
            QVariantList{1, "x", QVariantList()});
        // The two bytes 00 and FF are written as base64, AP8=.
        row("base64", QByteArray("\x00\xff", 2), "<value><base64>AP8=</base64></value>", QByteArray("\x00\xff", 2));
        // Dates are written without separators, yyyymmdd; times keep their colons, and a dateTime
        // joins the two with a T.
        row("date", QDate(2024, 2, 29), "<value><date.iso8601>20240229</date.iso8601></value>", QDate(2024, 2, 29));
        row("time", QTime(7, 5, 9), "<value><time.iso8601>07:05:09</time.iso8601></value>", QTime(7, 5, 9));
        row("dateTime", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 1)),
            "<value><dateTime.iso8601>20240229T23:59:01</dateTime.iso8601></value>",
            QDateTime(QDate(2024, 2, 29), QTime(23, 59, 1)));
    }

    // A round trip: the value is written, the XML must match exactly, then it is wrapped in a
    // response and parsed back. The type is compared on its own because QVariant equality can
    // treat numbers of different types as equal.
    void values()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, xml);
        QFETCH(QVariant, readBack);

        QByteArray written;
        QString error;
        QVERIFY(toXmlRpcValue(value, written, error));
        QCOMPARE(QString::fromUtf8(written), xml);
        const QVariant read = XmlRpcClient::parseResponse(response(xml), &error);
        QCOMPARE(error, QString());
        QCOMPARE(read.userType(), readBack.userType());
        QCOMPARE(read, readBack);
    }

    // A text XML 1.0 cannot carry is refused wherever it stands, and the call sends nothing.
    void unwritableTexts_data()
    {
        QTest::addColumn<QVariantMap>("params");
        QTest::newRow("control character") << QVariantMap{{"password", QStringLiteral("a\u0001b")}};
        QTest::newRow("NUL") << QVariantMap{{"password", QString(QChar(0))}};
        QTest::newRow("escape in a key") << QVariantMap{{"pass\u001bword", "x"}};
        QTest::newRow("U+FFFE in a list") << QVariantMap{{"list", QVariantList{1, QStringLiteral("\uFFFE")}}};
        QTest::newRow("U+FFFF") << QVariantMap{{"password", QStringLiteral("\uFFFF")}};
        QTest::newRow("lone high surrogate")
            << QVariantMap{{"password", QString(QLatin1Char('a') + QChar(0xD800) + QLatin1Char('b'))}};
        QTest::newRow("lone low surrogate at the end")
            << QVariantMap{{"nested", QVariantMap{{"password", QString(QChar(0xDC00))}}}};
    }

    // toXmlRpcValue and canCall must give the same message, and call must return null instead of a
    // reply.
    void unwritableTexts()
    {
        QFETCH(QVariantMap, params);
        const QString expectedError = QStringLiteral("Text holds a character that XML 1.0 cannot carry");

        QByteArray written;
        QString error;
        QVERIFY(!toXmlRpcValue(params, written, error));
        QCOMPARE(error, expectedError);

        // The time limit here is 10000 ms, the same as in the other calls.
        XmlRpcClient client(nullptr, QStringLiteral("key"), 10000);
        error.clear();
        QVERIFY(!client.canCall(QStringLiteral("vidora.login.login"), params, error));
        QCOMPARE(error, expectedError);
        QCOMPARE(client.call(server.url(QStringLiteral("/rpc")), QStringLiteral("vidora.login.login"), params),
                 nullptr);
        // Anything sent would have arrived by the time a later request has been answered.
        delete finished(client.get(server.url(QStringLiteral("/rpc")), QStringLiteral("probe"), {}));
        // One recorded request, the GET probe, shows that the refused call never reached the
        // server.
        const QList<Received> requests = takeReceived();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, std::string("GET"));
    }

    // Each row gives the answer's text, the value expected back and the exact error text; an empty
    // error means success.
    void parseResponse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("expectedError");

        // As Python's xmlrpc.server writes it: line breaks between elements.
        QTest::newRow("whitespace between elements")
            << "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><struct>\n<member>\n<name>status</name>\n"
               "<value><i4>0</i4></value>\n</member>\n<member>\n<name>list</name>\n<value><array><data>\n"
               "<value><boolean>1</boolean></value>\n<value><double>0.5</double></value>\n</data></array></value>\n"
               "</member>\n</struct></value>\n</param>\n</params>\n</methodResponse>\n"
            << QVariant(QVariantMap{{"status", 0}, {"list", QVariantList{true, 0.5}}}) << QString();
        // A value without a type element is read as a string, and an empty value as an empty
        // string that is not null.
        QTest::newRow("value without type")
            << response("<value>plain text</value>") << QVariant("plain text") << QString();
        QTest::newRow("empty value") << response("<value/>") << QVariant(QString("")) << QString();
        QTest::newRow("entities and CDATA") << response("<value><string>a &amp; b<![CDATA[<c>]]></string></value>")
                                            << QVariant("a & b<c>") << QString();
        QTest::newRow("nil") << response("<value><nil/></value>") << QVariant() << QString();
        QTest::newRow("boolean word true")
            << response("<value><boolean>true</boolean></value>") << QVariant(false) << QString();
        // When a name repeats, the later member replaces the earlier one in the map.
        QTest::newRow("later member replaces earlier")
            << response("<value><struct><member><name>k</name><value>1</value></member>"
                        "<member><name>k</name><value>2</value></member></struct></value>")
            << QVariant(QVariantMap{{"k", "2"}}) << QString();
        // Only the first param is read; the others are ignored without an error.
        QTest::newRow("further params ignored")
            << "<methodResponse><params><param><value>1</value></param><param><value>2</value></param></params>"
               "</methodResponse>"
            << QVariant("1") << QString();

        // Parser errors pass on the XML reader's own message.
        QTest::newRow("not well-formed") << "<methodResponse><params></methodResponse>" << QVariant()
                                         << "Opening and ending tag mismatch.";
        QTest::newRow("empty text") << "" << QVariant() << "Premature end of document.";
        QTest::newRow("no methodResponse")
            << "<methodCall/>" << QVariant() << "Element 'methodResponse' is absent in response";
        QTest::newRow("empty methodResponse")
            << "<methodResponse/>" << QVariant() << "Element 'params' is absent in response";
        // The fault's names and values are joined with no separator: faultCode, 4, faultString and
        // the text give the message shown.
        QTest::newRow("fault")
            << "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
               "<member><name>faultString</name><value><string>Too many parameters.</string></value></member>"
               "</struct></value></fault></methodResponse>"
            << QVariant() << "faultCode4faultStringToo many parameters.";
        // A fault with no content is reported as a missing params element, not as a fault.
        QTest::newRow("empty fault") << "<methodResponse><fault/></methodResponse>" << QVariant()
                                     << "Element 'params' is absent in response";
        QTest::newRow("param without value")
            << response("<int>1</int>") << QVariant() << "first param tag is not value";
        // A number that fails to convert gives a zero of the requested type together with the
        // error.
        QTest::newRow("int not a number")
            << response("<value><int>12a</int></value>") << QVariant(0) << "Can't convert int text '12a' to number";
        QTest::newRow("longlong not a number") << response("<value><longlong>x</longlong></value>")
                                               << QVariant(qlonglong(0)) << "Can't convert longlong text 'x' to number";
        QTest::newRow("ulonglong negative") << response("<value><ulonglong>-1</ulonglong></value>")
                                            << QVariant(qulonglong(0)) << "Can't convert ulonglong text '-1' to number";
        QTest::newRow("double not a number") << response("<value><double>1,5</double></value>") << QVariant(0.0)
                                             << "Can't convert double text '1,5' to number";
        QTest::newRow("unknown type") << response("<value><i8>1</i8></value>") << QVariant() << "unknown type: 'i8'";
        QTest::newRow("array without data") << response("<value><array><value>1</value></array></value>")
                                            << QVariant(QVariantList()) << "no data tag in array, tag value";
        // Reading stops at the first bad value: "a" and the zero from the failed int are kept, and
        // "c" is never read.
        QTest::newRow("array stops at a bad value") << response(
            "<value><array><data><value>a</value><value><int>b</int></value><value>c</value></data></array></value>")
                                                    << QVariant(QVariantList{"a", 0})
                                                    << "Can't convert int text 'b' to number";
        // Members read before the stray element stay in the map that is returned with the error.
        QTest::newRow("struct with a stray element")
            << response("<value><struct><member><name>a</name><value>1</value></member><foo/></struct></value>")
            << QVariant(QVariantMap{{"a", "1"}}) << "no member tag in struct, tag foo";
        QTest::newRow("member without name")
            << response("<value><struct><member><value>1</value></member></struct></value>") << QVariant(QVariantMap())
            << "no name tag in member struct, tag value";

        // Entities of a DTD expand without a bound on the total, and may carry markup.
        const QString noDtd = QStringLiteral("Document type declaration is not allowed in response");
        // Any document type declaration is refused before its entities are used, even one with no
        // entities at all.
        QTest::newRow("DTD with nested entities")
            << "<?xml version=\"1.0\"?><!DOCTYPE methodResponse [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
               "<methodResponse><params><param><value>&b;&b;</value></param></params></methodResponse>"
            << QVariant() << noDtd;
        QTest::newRow("entity carrying a struct")
            << "<!DOCTYPE methodResponse [<!ENTITY s \"<struct><member><name>status</name><value><int>0</int></value>"
               "</member></struct>\">]>"
                + response("<value>&s;</value>")
            << QVariant() << noDtd;
        QTest::newRow("DTD without entities")
            << "<!DOCTYPE methodResponse>" + response("<value>1</value>") << QVariant() << noDtd;
        QTest::newRow("external entity") << "<!DOCTYPE methodResponse [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                + response("<value>&x;</value>")
                                         << QVariant() << noDtd;
    }

    void parseResponse()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, expected);
        QFETCH(QString, expectedError);

        QString error;
        const QVariant value = XmlRpcClient::parseResponse(text, &error);
        QCOMPARE(error, expectedError);
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
        // On success parseResponse never writes the error, so the caller's text stays as it was.
        if (expectedError.isEmpty()) {
            // A success leaves the caller's text alone.
            error = QStringLiteral("untouched");
            XmlRpcClient::parseResponse(text, &error);
            QCOMPARE(error, QStringLiteral("untouched"));
        }
    }

    // What the debug log may show of an error: never the answer's text.
    void loggedError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedLogged");

        QTest::newRow("fault")
            << "<methodResponse><fault><value><string>ticket SECRET</string></value></fault></methodResponse>"
            << "Element 'fault' in place of 'params' in response";
        QTest::newRow("params misspelled")
            << "<methodResponse><parms><param><value>SECRET</value></param></parms></methodResponse>"
            << "Element 'parms' in place of 'params' in response";
        // Unlike the full error, the logged form leaves out the text that failed to convert.
        QTest::newRow("number") << response("<value><int>SECRET</int></value>") << "Can't convert int text to number";
        QTest::newRow("no answer text in the message") << "<methodResponse/>"
                                                       << "Element 'params' is absent in response";
    }

    void loggedError()
    {
        QFETCH(QString, text);
        QFETCH(QString, expectedLogged);
        QString error;
        QString logged;
        XmlRpcClient::parseResponse(text, &error, &logged);
        QVERIFY(!error.isEmpty());
        QCOMPARE(logged, expectedLogged);
    }

    // A hostile answer nests arrays without end; the parse stops with an error instead of
    // exhausting the stack.
    void nestingLimit()
    {
        const QString array = QStringLiteral("<value><array><data>");
        const QString arrayEnd = QStringLiteral("</data></array></value>");
        const QString limitError = QStringLiteral("Response nests values deeper than 256 levels");

        QString error;
        QVariant inner = XmlRpcClient::parseResponse(response(nested(array, arrayEnd, 256, QString())), &error);
        QCOMPARE(error, QString());
        // Goes down the 255 outer arrays through their first element; the innermost, 256th array
        // must be empty.
        for (int level = 1; level < 256; ++level)
            inner = inner.toList().value(0);
        QCOMPARE(inner, QVariant(QVariantList()));

        QCOMPARE(XmlRpcClient::parseResponse(response(nested(array, arrayEnd, 257, QString())), &error), QVariant());
        QCOMPARE(error, limitError);
        error.clear();
        // Bare values nested 200000 deep hit the same limit, so the depth is counted on values and
        // not only on arrays.
        QCOMPARE(XmlRpcClient::parseResponse(response(nested("<value>", "</value>", 200000, QString())), &error),
                 QVariant());
        QCOMPARE(error, limitError);
    }

    // The client is built with the auth key that must come back in the auth member, and a 10000 ms
    // limit.
    void callSendsTheEnvelope()
    {
        XmlRpcClient client(nullptr, QStringLiteral("3f6c2a1e-8b4d-4e7a-9c15-d02b7e6a4f91"), 10000);
        const QVariantMap params{{"password", "a&b<c"}, {"username", "anna"}};
        QNetworkReply *reply =
            finished(client.call(server.url(QStringLiteral("/rpc")), QStringLiteral("vidora.login.login"), params));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The reply's request carries the method name under User+1 and the params under User+2.
        QCOMPARE(reply->request().attribute(QNetworkRequest::Attribute(QNetworkRequest::User + 1)),
                 QVariant("vidora.login.login"));
        QCOMPARE(reply->request().attribute(QNetworkRequest::Attribute(QNetworkRequest::User + 2)), QVariant(params));
        QString error;
        QCOMPARE(XmlRpcClient::parseResponse(QString::fromUtf8(reply->readAll()), &error),
                 QVariant(QVariantMap{{"status", 0}}));
        delete reply;

        const QList<Received> requests = takeReceived();
        QCOMPARE(requests.size(), 1);
        const Received &post = requests.first();
        QCOMPARE(post.method, std::string("POST"));
        QCOMPARE(post.contentType, std::string("text/xml; charset=utf-8"));
        // Content-Length must equal the body's byte count.
        QCOMPARE(post.contentLength, std::to_string(post.body.size()));
        QCOMPARE(post.userAgent, std::string("vlapp/9.3.0"));
        // The call goes out as one struct param with the members auth, id, method, params and
        // version, in key order. The real params are nested inside it, with their text escaped.
        const QRegularExpression document(QRegularExpression::anchoredPattern(
            "<\\?xml version=\"1.0\"\\?><methodCall><methodName>vidora.login.login</methodName><params><param>"
            "<value><struct>"
            "<member><name>auth</name><value><string>3f6c2a1e-8b4d-4e7a-9c15-d02b7e6a4f91</string></value></member>"
            "<member><name>id</name><value><int>(\\d+)</int></value></member>"
            "<member><name>method</name><value><string>login</string></value></member>"
            "<member><name>params</name><value><struct>"
            "<member><name>password</name><value><string>a&amp;b&lt;c</string></value></member>"
            "<member><name>username</name><value><string>anna</string></value></member>"
            "</struct></value></member>"
            "<member><name>version</name><value><string>1.0</string></value></member>"
            "</struct></value></param></params></methodCall>"));
        const QRegularExpressionMatch match = document.match(QString::fromStdString(post.body));
        QVERIFY2(match.hasMatch(), post.body.c_str());
        // The id differs from call to call, so only its range is checked.
        const int id = match.captured(1).toInt();
        QVERIFY(id >= 1 && id <= 1000);
    }

    // The login may have reached the service whenever its connection closes unanswered: Qt
    // must not send it again by itself. An answer that asks for it again still arrives.
    void callSentOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("keptAlive"); // sent on the connection of an earlier call
        QTest::addColumn<int>("status");     // 0: no answer, an error

        QTest::newRow("dropped unanswered") << "/drop" << false << 0;
        QTest::newRow("dropped unanswered, connection kept alive") << "/drop" << true << 0;
        QTest::newRow("307") << "/moved/307/relative" << false << 307;
        QTest::newRow("308") << "/moved/308/absolute" << false << 308;
    }

    // PostCounter lists request lines, so exactly one "POST path" entry shows the call was sent
    // once. With 307 and 308, the redirect status reaches the caller and is not followed.
    void callSentOnce()
    {
        QFETCH(QString, path);
        QFETCH(bool, keptAlive);
        QFETCH(int, status);

        PostCounter counter;
        QVERIFY(counter.start());
        XmlRpcClient client(nullptr, QStringLiteral("key"), 10000);
        const QVariantMap params{{"username", "anna"}};
        if (keptAlive) {
            // The earlier call to /document leaves a live connection, and clear() then drops its
            // counts so only the tested call is counted.
            std::unique_ptr<QNetworkReply> earlier(
                finished(client.call(counter.url(QStringLiteral("/document")), QStringLiteral("m"), params)));
            QCOMPARE(earlier->error(), QNetworkReply::NoError);
            counter.clear();
        }
        const std::unique_ptr<QNetworkReply> reply(
            finished(client.call(counter.url(path), QStringLiteral("m"), params)));
        QVERIFY(reply->isFinished());
        if (status == 0) {
            QVERIFY(reply->error() != QNetworkReply::NoError);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        }
        QCOMPARE(counter.requests(), QByteArrayList{"POST " + path.toLatin1()});
        // No new connection since clear() means the dropped call used the kept-alive connection of
        // the earlier call.
        if (keptAlive)
            QCOMPARE(counter.connections(), 0);
    }

    // A GET is tagged like a POST, has no body and sends the same User-Agent.
    void getIsTagged()
    {
        XmlRpcClient client(nullptr, QStringLiteral("key"), 10000);
        const QVariantMap context{{"username", "anna"}};
        QNetworkReply *reply =
            finished(client.get(server.url(QStringLiteral("/rpc")), QStringLiteral("vidora.login.login"), context));
        QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
        QCOMPARE(reply->request().attribute(QNetworkRequest::Attribute(QNetworkRequest::User + 1)),
                 QVariant("vidora.login.login"));
        QCOMPARE(reply->request().attribute(QNetworkRequest::Attribute(QNetworkRequest::User + 2)), QVariant(context));
        delete reply;
        const QList<Received> requests = takeReceived();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, std::string("GET"));
        QVERIFY(requests.first().body.empty());
        QCOMPARE(requests.first().userAgent, std::string("vlapp/9.3.0"));
    }

    // The client's limit: a silent server's reply is closed after the time, and with a
    // limit of 0 it may run on.
    void clientTimeout_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::newRow("limit") << 300;
        QTest::newRow("no limit") << 0;
    }

    // The client adds a QReplyTimeout child to the reply only when the limit is above 0.
    void clientTimeout()
    {
        QFETCH(int, timeout);
        SilentServer silent;
        XmlRpcClient client(nullptr, QStringLiteral("key"), timeout);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> reply(client.call(silent.url(), QStringLiteral("m"), {}));
        QSignalSpy finishedSpy(reply.get(), &QNetworkReply::finished);
        QCOMPARE(reply->findChildren<QReplyTimeout *>().size(), timeout > 0 ? 1 : 0);
        if (timeout == 0) {
            // With no limit, the reply is still running after a second with no answer.
            QVERIFY(!finishedSpy.wait(1000));
            QVERIFY(reply->isRunning());
            return;
        }
        QVERIFY(finishedSpy.wait(5000));
        // The cancel must not come before the limit; waiting 100 ms more shows finished is not
        // emitted a second time.
        QVERIFY(clock.elapsed() >= timeout);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QTest::qWait(100);
        QCOMPARE(finishedSpy.size(), 1);
    }

    // The watchdog on its own: it acts only on a reply that is still running, and goes with it.
    void watchdog_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("releaseInTime");
        QTest::addColumn<QNetworkReply::NetworkError>("expectedError");
        QTest::newRow("answered and released in time") << false << true << QNetworkReply::ContentNotFoundError;
        QTest::newRow("answered, released late") << false << false << QNetworkReply::ContentNotFoundError;
        QTest::newRow("still running") << true << false << QNetworkReply::OperationCanceledError;
    }

    // Each row sets whether the server stays silent and whether the reply is still alive when the
    // 400 ms pass; the expected error shows whether the watchdog acted.
    void watchdog()
    {
        QFETCH(bool, silent);
        QFETCH(bool, releaseInTime);
        QFETCH(QNetworkReply::NetworkError, expectedError);

        const int milliseconds = 400;
        SilentServer silentServer;
        QNetworkAccessManager manager;
        QNetworkReply *reply =
            manager.get(QNetworkRequest(silent ? silentServer.url() : server.url(QStringLiteral("/rpc"))));
        // The QPointer turns null when the watchdog is destroyed. Deleting the reply destroys it,
        // since the watchdog is the reply's child.
        QPointer<QReplyTimeout> watchdog = new QReplyTimeout(reply, milliseconds);
        QSignalSpy finishedSpy(reply, &QNetworkReply::finished);
        QVERIFY(finishedSpy.wait(5000));
        // After an answer, waiting past the limit shows the watchdog leaves a finished reply's
        // error alone.
        if (!releaseInTime)
            QTest::qWait(milliseconds + 200);
        QCOMPARE(reply->error(), expectedError);
        QCOMPARE(finishedSpy.size(), 1);
        QVERIFY(watchdog);
        delete reply;
        QVERIFY(!watchdog);
        // The time of a released watchdog passes without effect.
        QTest::qWait(milliseconds);
        // Drops the GET that the server recorded, so later tests start with an empty list.
        takeReceived();
    }
};

QTEST_MAIN(TestXmlRpcClient)
#include "tst_xmlrpcclient.moc"
