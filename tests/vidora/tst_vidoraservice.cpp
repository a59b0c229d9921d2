/*
 * Drives VidoraService logins and openVidoraRegistration against three kinds of server: a local
 * HTTPS endpoint whose answers each test row scripts, a TCP server that accepts connections but
 * never replies, and a reference service that checks credentials, tickets and signatures. Each
 * event the service raises reaches RecordingCallback as one text line in the shared sequence, and
 * each address handed to DesktopOpener is appended there as "open: ..."; runLogin waits for a
 * final line and returns that list for comparison. The answers map is filled by the test slots and
 * read by the endpoint's request handler, so both sides take the mutex. initTestCase must run
 * first: it clears proxy variables, routes every GET and POST to answer, starts the servers and
 * loads the deployment keys the later slots use. LogCapture lets the slots check that neither the
 * password nor a ticket ever reaches the log.
 */
#include "config/deployment.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "tests/support/desktopopener.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/programfolder.h"
#include "tests/support/vidorareference.h"
#include "vidora/registration.h"
#include "vidora/vidoraservice.h"
#include "vidora/vidoraservicecallback.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

#include <map>
#include <mutex>

namespace {

// Holds the characters XML must escape (&, <, >) and the sequence ]]> that closes a CDATA section,
// so the request has to escape it rather than wrap it; it is also anna's password at the reference
// service and is searched for in every captured log.
const QString password = QStringLiteral("Pa55&<wort>]]>");
// Placed in every scripted answer; a successful login must open an address carrying it as the t
// parameter, and the log must never contain it.
const QString ticket = QStringLiteral("TICKET-7f3a9c");
// Default login page for runLogin and the base of every web-form address the rows expect.
const QString loginUrl = QStringLiteral("https://vidora.test/login");

// Each event as one line: its type, and for an error its text.
class RecordingCallback : public VidoraServiceCallback
{
public:
    // Keeps a reference, so the list must outlive the callback; in TestVidoraService the sequence
    // member is declared before callback and is therefore constructed first.
    explicit RecordingCallback(QStringList &sequence) : m_sequence(sequence) {}

    // Events without a payload are marked, so an unexpected one shows up plainly in a comparison.
    void triggerApplicationEvent(const QString &name) override
    {
        m_sequence.append(QStringLiteral("no payload: ") + name);
    }
    // Builds one line from the payload's type. For example, a "vidora-register" event with {type:
    // "error", error: "E"} becomes "vidora-register error: E", while the same payload under
    // "vidora-login" becomes just "error: E".
    void triggerApplicationEvent(const QString &name, const QVariant &payload) override
    {
        const QVariantMap map = payload.toMap();
        QString line = map.value(QStringLiteral("type")).toString();
        if (name != QLatin1String("vidora-login"))
            line = name + QLatin1Char(' ') + line;
        if (map.contains(QStringLiteral("error")))
            line += QStringLiteral(": ") + map.value(QStringLiteral("error")).toString();
        // A payload may hold only type, plus error when it reports one; any further key marks the
        // line, so the expected lists fail when the service sends extra fields.
        if (map.size() != (map.contains(QStringLiteral("error")) ? 2 : 1))
            line += QStringLiteral(" (more keys)");
        m_sequence.append(line);
    }

private:
    QStringList &m_sequence;
};

// Accepts connections and never answers them.
class SilentServer : public QTcpServer
{
public:
    // Listens on a free local port and never accepts or answers, so a request sent here can only
    // end by the service's time limit; placeholders reads the port through serverPort.
    SilentServer() { listen(QHostAddress::LocalHost); }
};

// A scripted reply to one "METHOD /path": the login slot fills location only for a 3xx status and
// body otherwise.
struct Answer
{
    int status;
    std::string location;
    std::string body;
    bool endless = false; // the body in chunks, then blanks without end
};

// Wraps one value in an XML-RPC methodResponse envelope with a single param.
QString methodResponse(const QString &value)
{
    return QStringLiteral("<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n") + value
        + QStringLiteral("\n</param>\n</params>\n</methodResponse>\n");
}

// A successful login answer: status 0 and a result struct with both web addresses and the ticket.
// ticketLogin shows what the service builds from it: the accounting address plus /ts, with e the
// accounting address plus /enter/login, t the ticket and u the application address plus /my.
QString success(const QString &accounting)
{
    return methodResponse(
        QStringLiteral("<value><struct>\n<member>\n<name>status</name>\n<value><int>0</int></value>\n"
                       "</member>\n<member>\n<name>result</name>\n<value><struct>\n"
                       "<member><name>application_web_url</name><value><string>https://app.vidora.test"
                       "</string></value></member>\n<member><name>accounting_web_url</name><value>"
                       "<string>%1</string></value></member>\n<member><name>ticket</name><value>"
                       "<string>%2</string></value></member>\n</struct></value>\n</member>\n"
                       "</struct></value>")
            .arg(accounting, ticket));
}

// A refused login: status 1, an error struct made of the given members, and a result whose ticket
// value carries no type element, which XML-RPC reads as a string.
QString refusal(const QString &errorMembers)
{
    return methodResponse(
        QStringLiteral("<value><struct><member><name>status</name><value><int>1</int></value></member>"
                       "<member><name>error</name><value><struct>%1</struct></value></member>"
                       "<member><name>result</name><value><struct><member><name>ticket</name><value>%2"
                       "</value></member></struct></value></member></struct></value>")
            .arg(errorMembers, ticket));
}

// The opened address that signs the adviser in with the test's ticket.
const QString ticketLogin =
    QStringLiteral("open: https://acc.vidora.test/ts?e=https%3A%2F%2Facc.vidora.test%2Fenter%2Flogin&t=") + ticket
    + QStringLiteral("&u=https%3A%2F%2Fapp.vidora.test%2Fmy");

// The line RecordingCallback writes when the opener reports that no browser could be started.
const QString noBrowser = QStringLiteral("error: Der Browser konnte nicht geöffnet werden.");

} // namespace

// Each private slot below is one test; the members keep the servers, the scripted answers and the
// recorded events shared between them.
class TestVidoraService : public QObject
{
    Q_OBJECT

private:
    // Local HTTPS server whose every request is answered by answer().
    HttpsServer endpoint;
    SilentServer silent;
    // Guards answers, which the endpoint's handler reads while the slots rewrite it.
    std::mutex lock;
    std::map<std::string, Answer> answers; // "GET /path" -> answer
    QStringList sequence;
    // Records every address it is asked to open and can act as if no browser were installed.
    DesktopOpener opener;
    RecordingCallback callback{sequence};
    // Started once in initTestCase with three accounts; referenceUrl keeps its base address for
    // the placeholders.
    VidoraReference reference;
    QString referenceUrl;
    DeploymentSettings deployment;

    // Looks up "METHOD /path" in answers; a request no row scripted gets 500, so it shows up as a
    // server error rather than a hang.
    void answer(const httplib::Request &request, httplib::Response &response)
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = answers.find(request.method + ' ' + request.path);
        if (found == answers.end()) {
            response.status = 500;
            return;
        }
        response.status = found->second.status;
        if (!found->second.location.empty())
            response.set_header("Location", found->second.location);
        // A finite body is sent with its length, so the client knows its size in advance.
        if (!found->second.endless) {
            response.set_content(found->second.body, "text/xml");
            return;
        }
        // An endless answer is chunked and has no length: the client can only stop it by counting
        // bytes as they arrive.
        response.set_chunked_content_provider(
            "text/xml", [body = found->second.body](size_t offset, httplib::DataSink &sink) {
                // offset is 0 only on the first call, which sends the real body; each later call
                // adds 64 KiB of blanks until the write fails.
                const std::string chunk = offset == 0 ? body : std::string(64 * 1024, ' ');
                return sink.write(chunk.data(), chunk.size()); // false once the client has gone
            });
    }

    QString placeholders(QString text) const
    {
        const QString base = endpoint.url(QString()).toString();
        return text.replace(QStringLiteral("%endpoint"), base)
            .replace(QStringLiteral("%silent"), QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))
            .replace(QStringLiteral("%reference"), referenceUrl);
    }

    // Runs a login to its end, an error or the browser, and a moment beyond for anything
    // that should not come.
    QStringList runLogin(VidoraService &service, const QVariantMap &data, const QUrl &url = QUrl(loginUrl))
    {
        // Cleared first so the returned list holds only this run's events.
        sequence.clear();
        service.login(url, data);
        // "start" is not an end; the run ends on an error, an opened address or "finished",
        // waiting up to 10 seconds while the event loop runs.
        const bool ended = QTest::qWaitFor(
            [this] {
                return !sequence.isEmpty()
                    && (sequence.last().startsWith(QLatin1String("error"))
                        || sequence.last().startsWith(QLatin1String("open"))
                        || sequence.last() == QLatin1String("finished"));
            },
            10000);
        // A successful login writes "open: ..." and then "finished", and only this extra pause
        // catches the second line; it also catches any event that should not follow an error.
        QTest::qWait(50);
        // A run that never ended gets a visible marker, so the comparison fails instead of passing
        // on a partial list.
        return ended ? sequence : sequence + QStringList{"(no end)"};
    }

    // Polls up to 2 seconds until the network manager has no QNetworkReply children left, which
    // only shows replies that were parented to that manager.
    static bool releasedAllReplies()
    {
        return QTest::qWaitFor(
            [] { return NetworkManager::instance(false)->findChildren<QNetworkReply *>().isEmpty(); }, 2000);
    }

    // Fails on the first line containing the secret and prints that line.
    static void verifyNoSecrets(const QStringList &lines, const QString &secret)
    {
        for (const QString &line : lines)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

private slots:
    // Runs before every other slot and prepares what all of them share.
    void initTestCase()
    {
        // Cleared so requests to the local servers go direct rather than through a proxy named in
        // the environment.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // Opened addresses land in the same list as callback events, so their order relative to
        // "start" and "finished" is checked too.
        connect(&opener, &DesktopOpener::urlOpened, this, [this](const QUrl &url) {
            sequence.append(QStringLiteral("open: ") + url.toString(QUrl::FullyEncoded));
        });
        const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
            answer(request, response);
        };
        // The pattern matches any path; answer() alone decides what each request gets.
        endpoint.routes().Get(".*", handler);
        endpoint.routes().Post(".*", handler);
        QVERIFY(endpoint.start());
        QVERIFY(silent.isListening());

        const QString deploymentFile = ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini");
        deployment = DeploymentSettings::load(deploymentFile);
        // The client key must be set, because valuesArriveIntact and againstPythonService log in
        // with it.
        QVERIFY(!deployment.vidoraClientKey.isEmpty());
        // Each account is "user:password"; the third password holds CR LF, a lone CR and a tab, so
        // a client that changes line endings cannot sign in as carla.
        QVERIFY2(reference.start(deploymentFile,
                                 {QStringLiteral("anna:") + password, QStringLiteral("jörg:passwört"),
                                  QStringLiteral("carla:Zeile 1\r\nZeile 2\rEnde\t")}),
                 qPrintable(reference.errorString()));
        referenceUrl = reference.baseUrl();
    }

    // One row per login outcome; redirects is the number of "Redirect to" lines the log must hold.
    void login_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QStringList>("routes"); // "METHOD /path status [location or body]"
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("redirects");

        // Baseline input: anna's password and an XML-RPC address on the scripted endpoint.
        const QVariantMap credentials{{"username", "anna"}, {"password", password}, {"xmlrpc", "%endpoint/rpc"}};
        // Copies the baseline with one key replaced.
        const auto with = [&credentials](const QString &key, const QVariant &value) {
            QVariantMap data = credentials;
            data.insert(key, value);
            return data;
        };
        // The service sends a GET to the XML-RPC address before the POST; a 404 or a 200 there
        // leads on to the POST, and a 405 ends the login.
        const QString rpc404 = QStringLiteral("GET /rpc 404");
        const auto post = [](const QString &body) -> QString { return QStringLiteral("POST /rpc 200 ") + body; };
        const QString start = QStringLiteral("start");
        const QString serverError = QStringLiteral("error: Der Server hat einen Fehler zurückgeliefert:\n");
        const QString unreadable = QStringLiteral("error: Die Serverantwort konnte nicht verarbeitet werden");

        QTest::newRow("404 on the GET, then the answer")
            << credentials << QStringList{rpc404, post(success("https://acc.vidora.test"))}
            << QStringList{start, ticketLogin, "finished"} << 0;
        QTest::newRow("200 on the GET too")
            << credentials << QStringList{"GET /rpc 200", post(success("https://acc.vidora.test"))}
            << QStringList{start, ticketLogin, "finished"} << 0;
        // /old answers 302 to /rpc, so exactly one redirect is logged before the normal exchange.
        QTest::newRow("redirect, then the answer")
            << with("xmlrpc", "%endpoint/old")
            << QStringList{"GET /old 302 /rpc", rpc404, post(success("https://acc.vidora.test"))}
            << QStringList{start, ticketLogin, "finished"} << 1;
        // A path that redirects to itself is followed 20 times, each logged, and then fails with
        // the generic error (1).
        QTest::newRow("redirect loop") << with("xmlrpc", "%endpoint/loop") << QStringList{"GET /loop 302 /loop"}
                                       << QStringList{start,
                                                      "error: Die Anmeldung konnte nicht durchgeführt werden (1)."}
                                       << 20;
        // Each POST is redirected back to a GET that finds nothing: the count goes on.
        QTest::newRow("redirect loop through the POST")
            << with("xmlrpc", "%endpoint/turn") << QStringList{"GET /turn 404", "POST /turn 302 /turn"}
            << QStringList{start, "error: Die Anmeldung konnte nicht durchgeführt werden (1)."} << 20;
        // U+0001 cannot appear in XML 1.0, so the login fails before "start" and no request is
        // sent.
        QTest::newRow("credentials XML cannot carry")
            << with("password", QStringLiteral("Pa55\u0001wort"))
            << QStringList{rpc404, post(success("https://acc.vidora.test"))}
            << QStringList{"error: Die Anmeldedaten enthalten ein Zeichen, das nicht übertragen werden kann."} << 0;
        // The parenthesised number is Qt's QNetworkReply error code: 202 for Method Not Allowed
        // here, 203 for Not Found below.
        QTest::newRow("405 on the GET")
            << credentials << QStringList{"GET /rpc 405"}
            << QStringList{start,
                           serverError + "Error transferring %endpoint/rpc - server replied: Method Not Allowed (202)."}
            << 0;
        QTest::newRow("404 on the POST")
            << credentials << QStringList{rpc404, "POST /rpc 404 " + success("https://acc.vidora.test")}
            << QStringList{start, serverError + "Error transferring %endpoint/rpc - server replied: Not Found (203)."}
            << 0;
        // Uses the silent server; with login's 1500 ms limit this ends well inside runLogin's
        // wait.
        QTest::newRow("no answer in time")
            << with("xmlrpc", "%silent/rpc") << QStringList()
            << QStringList{start, "error: Zeitüberschreitung bei der Verbindung mit dem Server."} << 0;
        // Only the msgid loginFailed gets its own text; another msgid is shown after the generic
        // message, and a missing one gives code (3).
        QTest::newRow("loginFailed")
            << credentials
            << QStringList{rpc404, post(refusal("<member><name>msgid</name><value>loginFailed</value></member>"))}
            << QStringList{start, "error: Benutzername und/oder Passwort ungültig."} << 0;
        QTest::newRow("another msgid")
            << credentials
            << QStringList{rpc404, post(refusal("<member><name>msgid</name><value>accountLocked</value></member>"))}
            << QStringList{start, "error: Die Anmeldung konnte nicht durchgeführt werden:\naccountLocked."} << 0;
        QTest::newRow("no msgid") << credentials << QStringList{rpc404, post(refusal(QString()))}
                                  << QStringList{start, "error: Die Anmeldung konnte nicht durchgeführt werden (3)."}
                                  << 0;
        // A status sent as the string "0" still counts as success.
        QTest::newRow("status as text") << credentials
                                        << QStringList{rpc404,
                                                       post(QString(success("https://acc.vidora.test"))
                                                                .replace("<int>0</int>", "<string>0</string>"))}
                                        << QStringList{start, ticketLogin, "finished"} << 0;
        // A methodResponse holding a fault element cannot be read, and the error shows the element
        // texts run together.
        QTest::newRow("fault")
            << credentials
            << QStringList{rpc404,
                           post(QStringLiteral(
                               "<methodResponse><fault><value><struct><member><name>faultCode</name>"
                               "<value><int>1</int></value></member><member><name>faultString</name>"
                               "<value>kaputt</value></member></struct></value></fault></methodResponse>"))}
            << QStringList{start, unreadable + ":\nfaultCode1faultStringkaputt."} << 0;
        // The parser's own message ends with a full stop, and the service adds a second one.
        QTest::newRow("not well-formed") << credentials << QStringList{rpc404, post("<methodResponse><params>")}
                                         << QStringList{start, unreadable + ":\nPremature end of document.."} << 0;
        // An array where the struct belongs gives code (2), as do the next row and the file
        // address row.
        QTest::newRow("not a struct") << credentials
                                      << QStringList{rpc404,
                                                     post(methodResponse("<value><array><data/></array></value>"))}
                                      << QStringList{start, unreadable + " (2)."} << 0;
        // Answers that are nearly right, with the ticket where the log might show it.
        QTest::newRow("a text, not a struct")
            << credentials << QStringList{rpc404, post(methodResponse("<value>" + ticket + "</value>"))}
            << QStringList{start, unreadable + " (2)."} << 0;
        // The error text shown to the page contains the ticket, yet login still requires the
        // captured log to hold none of it.
        QTest::newRow("params misspelled")
            << credentials
            << QStringList{rpc404,
                           post("<methodResponse><parms><param><value><struct><member><name>status</name><value>"
                                "<int>0</int></value></member><member><name>ticket</name><value>"
                                + ticket + "</value></member></struct></value></param></parms></methodResponse>")}
            << QStringList{start, unreadable + ":\nstatus0ticket" + ticket + "."} << 0;
        // The DTD is refused outright, so the entity it declares is never expanded.
        QTest::newRow("a DTD")
            << credentials
            << QStringList{rpc404,
                           post("<?xml version=\"1.0\"?><!DOCTYPE methodResponse [<!ENTITY s \"<struct/>\">]>"
                                "<methodResponse><params><param><value>&s;</value></param></params></methodResponse>")}
            << QStringList{start, unreadable + ":\nDocument type declaration is not allowed in response."} << 0;
        // The accounting address uses the file scheme; a success answer with it is rejected with
        // code (2).
        QTest::newRow("success without a web address")
            << credentials << QStringList{rpc404, post(success("file:///tmp"))}
            << QStringList{start, unreadable + " (2)."} << 0;

        // Without an XML-RPC address the login page opens with the credentials as form fields, and
        // redirect becomes came_from with its slash percent-encoded.
        QTest::newRow("no xmlrpc: the web form")
            << QVariantMap{{"username", "anna"}, {"password", "pw"}, {"redirect", "/my"}} << QStringList()
            << QStringList{"open: " + loginUrl + "?came_from=%2Fmy&field_w_pw=pw&field_w_un=anna"} << 0;
        // A host with a blank and a port above 65535 is not used; the form is opened instead,
        // without came_from since no redirect is given.
        QTest::newRow("invalid xmlrpc: the web form")
            << QVariantMap{{"username", "anna"}, {"password", "pw"}, {"xmlrpc", "http://exa mple:99999/"}}
            << QStringList() << QStringList{"open: " + loginUrl + "?field_w_pw=pw&field_w_un=anna"} << 0;
        // Without a password the redirect address is opened with its query dropped, and no request
        // is made.
        QTest::newRow("no password: the redirect address")
            << QVariantMap{{"username", "anna"},
                           {"redirect", "https://app.vidora.test/my?x=1"},
                           {"xmlrpc", "%endpoint/rpc"}}
            << QStringList() << QStringList{"open: https://app.vidora.test/my"} << 0;
        // Without a user name only the plain login page is opened.
        QTest::newRow("no user name: the login address")
            << QVariantMap{{"password", password}} << QStringList() << QStringList{"open: " + loginUrl} << 0;
    }

    void login()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QStringList, routes);
        QFETCH(QStringList, expected);
        QFETCH(int, redirects);

        {
            const std::lock_guard<std::mutex> guard(lock);
            answers.clear();
            // Splits each route on blanks; section 3 keeps the remainder whole even when it holds
            // blanks. For example, "GET /old 302 /rpc" becomes key "GET /old" with Answer{302,
            // "/rpc", ""}, and "GET /rpc 404" gets an empty body.
            for (const QString &route : qAsConst(routes)) {
                const QStringList parts = route.split(QLatin1Char(' '));
                const std::string rest = route.section(QLatin1Char(' '), 3).toStdString();
                const bool isRedirect = parts.at(2).startsWith(QLatin1Char('3'));
                answers[parts.at(0).toStdString() + ' ' + parts.at(1).toStdString()] =
                    Answer{parts.at(2).toInt(), isRedirect ? rest : std::string(), isRedirect ? std::string() : rest};
            }
        }
        // Every value is turned into a string; the rows pass only strings.
        for (auto it = data.begin(); it != data.end(); ++it)
            it.value() = placeholders(it.value().toString());
        for (QString &line : expected)
            line = placeholders(line);

        LogCapture log;
        // The short 1500 ms limit makes the silent-server row end quickly.
        VidoraService service(&callback, QStringLiteral("client-key"), 1500);
        QCOMPARE(runLogin(service, data), expected);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Redirect to")).size(), redirects);
        // Checks the whole captured log, whatever the row's outcome.
        verifyNoSecrets(log.lines(), password);
        verifyNoSecrets(log.lines(), ticket);
        // Every reply is released, whatever the outcome.
        QVERIFY(releasedAllReplies());
    }

    // An answer larger than the client takes is cut off while it arrives, whether its size is
    // declared or not; one of exactly the limit is read.
    void answerSizeLimit_data()
    {
        QTest::addColumn<qint64>("size"); // the answer padded with blanks to this size; 0: without end
        QTest::addColumn<QStringList>("expected");

        // The message the service gives when an answer grows past its limit.
        const QString tooLarge = QStringLiteral(
            "error: Die Serverantwort konnte nicht verarbeitet werden:\nResponse exceeds 4194304 bytes.");
        // An answer of exactly the limit is the XML followed by blanks, which still parses and
        // signs in.
        QTest::newRow("at the limit") << XmlRpcClient::maximumAnswerSize
                                      << QStringList{"start", ticketLogin, "finished"};
        QTest::newRow("one byte more") << XmlRpcClient::maximumAnswerSize + 1 << QStringList{"start", tooLarge};
        QTest::newRow("without end, no length") << qint64(0) << QStringList{"start", tooLarge};
    }

    void answerSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(QStringList, expected);

        // Padding goes after the closing tag, where XML allows whitespace.
        std::string body = success(QStringLiteral("https://acc.vidora.test")).toStdString();
        if (size > 0)
            body.resize(size_t(size), ' ');
        {
            const std::lock_guard<std::mutex> guard(lock);
            answers.clear();
            answers["GET /rpc"] = Answer{404, {}, {}};
            // size 0 selects the endless chunked answer, which has no length.
            answers["POST /rpc"] = Answer{200, {}, body, size == 0};
        }
        // Well within the time limit: the answer is not read to its end first.
        VidoraService service(&callback, QStringLiteral("client-key"), 60000);
        QCOMPARE(runLogin(service,
                          {{"username", "anna"},
                           {"password", password},
                           {"xmlrpc", endpoint.url(QStringLiteral("/rpc")).toString()}}),
                 expected);
        QVERIFY(releasedAllReplies());
    }

    // Without a browser the page hears so instead of "finished", and nothing claims success.
    void withoutBrowser_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QStringList>("expected");

        // The RPC login still reports "start", and the missing browser replaces "finished"; the
        // other rows open an address at once and report only the error.
        QTest::newRow("signed in") << QVariantMap{{"username", "anna"},
                                                  {"password", password},
                                                  {"xmlrpc", "%endpoint/rpc"}}
                                   << QStringList{"start", noBrowser};
        QTest::newRow("the web form") << QVariantMap{{"username", "anna"}, {"password", password}}
                                      << QStringList{noBrowser};
        QTest::newRow("no password: the login address") << QVariantMap{{"username", "anna"}} << QStringList{noBrowser};
    }

    void withoutBrowser()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QStringList, expected);

        {
            const std::lock_guard<std::mutex> guard(lock);
            answers.clear();
            answers["GET /rpc"] = Answer{404, {}, {}};
            answers["POST /rpc"] = Answer{200, {}, success(QStringLiteral("https://acc.vidora.test")).toStdString()};
        }
        for (auto it = data.begin(); it != data.end(); ++it)
            it.value() = placeholders(it.value().toString());
        // Switched back before any comparison, so a failed check cannot leave later slots without
        // a browser.
        opener.setBrowserMissing(true);
        LogCapture log;
        VidoraService service(&callback, QStringLiteral("client-key"));
        const QStringList events = runLogin(service, data);
        opener.setBrowserMissing(false);
        QCOMPARE(events, expected);
        // The failure must be logged, but its log lines may hold neither the password nor the
        // ticket.
        QVERIFY(!log.linesStartingWith(QStringLiteral("Could not open url")).isEmpty());
        verifyNoSecrets(log.linesStartingWith(QStringLiteral("Could not open url")), password);
        verifyNoSecrets(log.linesStartingWith(QStringLiteral("Could not open url")), ticket);
    }

    // Registration reports through the same callback under its own event name, hence the prefix.
    void registrationWithoutBrowser()
    {
        opener.setBrowserMissing(true);
        sequence.clear();
        // Empty data and the deployment's shared key; only the missing browser decides the
        // outcome.
        openVidoraRegistration(QUrl(referenceUrl + QStringLiteral("/register")), {}, deployment.vidoraSharedKey,
                               callback);
        opener.setBrowserMissing(false);
        QCOMPARE(sequence, QStringList{"vidora-register " + noBrowser});
    }

    // Every value reaches the service as the page gave it: through the web form (the
    // password), the ticket login (the ticket) and the registration link (the e-mail
    // address), each read back by the reference service.
    void valuesArriveIntact_data()
    {
        // Each value holds characters a query could alter: '+' read as a blank, "%41" read as an
        // escape, or &, =, # and ? splitting the query.
        QTest::addColumn<QString>("value");
        QTest::newRow("plus and percent escape") << QStringLiteral("a+b%41c");
        QTest::newRow("query delimiters") << QStringLiteral("x&y=z#w?v/u;t");
        QTest::newRow("blank and umlaut") << QStringLiteral("pass wört ä");
        QTest::newRow("all of them") << QStringLiteral("+ % & = # ä%2B==");
    }

    void valuesArriveIntact()
    {
        QFETCH(QString, value);
        const QString user = QStringLiteral("jörg");
        // A separate reference service whose only account is jörg with the row's value as
        // password; the value is also passed as a third argument.
        VidoraReference service;
        QVERIFY2(service.start(ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini"),
                               {user + ':' + value}, value),
                 qPrintable(service.errorString()));
        // Fetches with its own manager, waits up to 10 seconds and returns the body only on the
        // expected status, otherwise "status N", so a mismatch shows in the failure.
        const auto fetch = [](const QUrl &url, int expectedStatus) -> QString {
            QNetworkAccessManager browser;
            std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(url)));
            if (!QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000))
                return QStringLiteral("(no answer)");
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return status == expectedStatus ? QString::fromUtf8(reply->readAll())
                                            : QStringLiteral("status %1").arg(status);
        };
        VidoraService vidora(&callback, deployment.vidoraClientKey);

        // The web form login reports just the opened address; fetching it must show the user as
        // signed in.
        QCOMPARE(runLogin(vidora, {{"username", user}, {"password", value}},
                          QUrl(service.baseUrl() + QStringLiteral("/login")))
                     .size(),
                 1);
        QVERIFY(fetch(opener.openedUrls.last(), 200).contains(QStringLiteral("Angemeldet als ") + user));

        const QStringList events = runLogin(vidora,
                                            {{"username", user},
                                             {"password", value},
                                             {"xmlrpc", QString(service.baseUrl() + QStringLiteral("/RPC2"))}});
        // start, the ticket address and finished.
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.last(), QStringLiteral("finished"));
        // The t parameter must decode back to exactly the row's value.
        QCOMPARE(QUrlQuery(opener.openedUrls.last()).queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded), value);
        QVERIFY(fetch(opener.openedUrls.last(), 200).contains(QStringLiteral("Angemeldet als ") + user));

        openVidoraRegistration(QUrl(service.baseUrl() + QStringLiteral("/register")), {{"email", value}},
                               deployment.vidoraSharedKey, callback);
        const QString page = fetch(opener.openedUrls.last(), 200);
        // The page shows the e-mail address HTML-escaped, so the value is escaped before
        // searching.
        QVERIFY2(page.contains(QStringLiteral("E-Mail: ") + value.toHtmlEscaped()), qPrintable(page));
    }

    // The client speaks with an independent XML-RPC implementation: Python's xmlrpc.server
    // reads the call, and what it writes is read.
    void againstPythonService_data()
    {
        QTest::addColumn<QString>("clientKey");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("userPassword");
        // An empty expectedError means the login must succeed.
        QTest::addColumn<QString>("expectedError"); // empty: signed in

        QTest::newRow("signed in") << deployment.vidoraClientKey << "anna" << password << QString();
        QTest::newRow("non-ASCII credentials") << deployment.vidoraClientKey << "jörg"
                                               << "passwört" << QString();
        // A carriage return that arrived as a line feed would be another password.
        QTest::newRow("line breaks and tab") << deployment.vidoraClientKey << "carla"
                                             << "Zeile 1\r\nZeile 2\rEnde\t" << QString();
        // The password lacks the final '>' and is refused.
        QTest::newRow("wrong password") << deployment.vidoraClientKey << "anna" << QStringLiteral("Pa55&<wort>]]")
                                        << "Benutzername und/oder Passwort ungültig.";
        QTest::newRow("wrong non-ASCII password") << deployment.vidoraClientKey << "jörg"
                                                  << "passwort"
                                                  << "Benutzername und/oder Passwort ungültig.";
        QTest::newRow("unknown client") << QStringLiteral("00000000-0000-0000-0000-000000000000") << "anna" << password
                                        << "Die Anmeldung konnte nicht durchgeführt werden:\nunknownClient.";
    }

    void againstPythonService()
    {
        QFETCH(QString, clientKey);
        QFETCH(QString, user);
        QFETCH(QString, userPassword);
        QFETCH(QString, expectedError);

        LogCapture log;
        VidoraService service(&callback, clientKey);
        const QStringList events = runLogin(service,
                                            {{"username", user},
                                             {"password", userPassword},
                                             {"xmlrpc", QString(referenceUrl + QStringLiteral("/RPC2"))}});
        // A refused login must end right after "start" with that exact text.
        if (!expectedError.isEmpty()) {
            QCOMPARE(events, (QStringList{"start", "error: " + expectedError}));
            return;
        }
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.first(), QStringLiteral("start"));
        QCOMPARE(events.last(), QStringLiteral("finished"));
        const QUrl opened = opener.openedUrls.last();
        // The ticket address lies under the reference service's /acc/ts, and its decoded query
        // must be e, t and u in that order.
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), QUrl(referenceUrl + QStringLiteral("/acc/ts")));
        const QUrlQuery query(opened);
        const QString ticketText = query.queryItemValue(QStringLiteral("t"));
        QCOMPARE(query.toString(QUrl::FullyDecoded),
                 QStringLiteral("e=%1/acc/enter/login&t=%2&u=%1/app/my").arg(referenceUrl, ticketText));
        verifyNoSecrets(log.lines(), password);
        // The ticket is read from the opened address, since the reference service issues it.
        verifyNoSecrets(log.lines(), ticketText);

        // The service takes the ticket that the browser received, once.
        QNetworkAccessManager browser;
        // The first visit signs in with 200; the second with the same ticket gets 403.
        for (const int expectedStatus : {200, 403}) {
            std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(opened)));
            QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), expectedStatus);
        }
    }

    // The rule for redirects the login follows itself.
    void redirectRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("followed");
        QTest::addColumn<QNetworkReply::NetworkError>("expected");

        // http to https is allowed.
        QTest::newRow("http to https") << "http://a.test/"
                                       << "https://b.test/" << 0 << QNetworkReply::NoError;
        // With 19 already followed one more is allowed, and a 20th is refused.
        QTest::newRow("https to https, the last one") << "https://a.test/"
                                                      << "https://b.test/" << 19 << QNetworkReply::NoError;
        QTest::newRow("one too many") << "https://a.test/"
                                      << "https://b.test/" << 20 << QNetworkReply::TooManyRedirectsError;
        // The scheme is compared without regard to case, so uppercase HTTP still counts as a
        // downgrade.
        QTest::newRow("https to http") << "https://a.test/"
                                       << "HTTP://a.test/" << 0 << QNetworkReply::InsecureRedirectError;
        // A file address is refused even from plain http.
        QTest::newRow("to a file") << "http://a.test/"
                                   << "file:///etc/passwd" << 0 << QNetworkReply::InsecureRedirectError;
    }

    void redirectRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, followed);
        QFETCH(QNetworkReply::NetworkError, expected);
        QCOMPARE(redirectRefusal(QUrl(from), QUrl(to), followed), expected);
    }

    // Opens the registration twice with the same input to check the fields, the signature and that
    // each call gets a new random value.
    void registration()
    {
        // The old query is not kept: the opened address gets a query built from data alone.
        const QUrl page(referenceUrl + QStringLiteral("/register?old=1"));
        const QVariantMap data{{"email", "anna@example.test"}, {"swid", "fremd"}, {"zeta", 7}};
        opener.openedUrls.clear();
        LogCapture log;
        // before and after bracket both calls, so each swidt must lie between them.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        openVidoraRegistration(page, data, deployment.vidoraSharedKey, callback);
        openVidoraRegistration(page, data, deployment.vidoraSharedKey, callback);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(opener.openedUrls.size(), 2);
        verifyNoSecrets(log.lines(), QString::fromLatin1(deployment.vidoraSharedKey));

        QStringList randoms;
        QStringList signatures;
        for (const QUrl &opened : qAsConst(opener.openedUrls)) {
            QCOMPARE(opened.adjusted(QUrl::RemoveQuery), page.adjusted(QUrl::RemoveQuery));
            const QList<QPair<QString, QString>> items = QUrlQuery(opened).queryItems(QUrl::FullyDecoded);
            QStringList keys;
            for (const auto &item : items)
                keys.append(item.first);
            // old is gone and the swid value given in data is replaced, with swidc, swidr and
            // swidt added.
            QCOMPARE(keys, (QStringList{"email", "swid", "swidc", "swidr", "swidt", "zeta"}));
            const QUrlQuery query(opened);
            QCOMPARE(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
                     QStringLiteral("anna@example.test"));
            QCOMPARE(query.queryItemValue(QStringLiteral("zeta")), QStringLiteral("7"));
            QCOMPARE(query.queryItemValue(QStringLiteral("swid")), QStringLiteral("brevane"));
            const QString random = query.queryItemValue(QStringLiteral("swidr"));
            // swidr must be exactly 32 ASCII letters or digits.
            QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{32}$")).match(random).hasMatch(),
                     qPrintable(random));
            const qint64 seconds = query.queryItemValue(QStringLiteral("swidt")).toLongLong();
            QVERIFY(seconds >= before && seconds <= after);

            // The signature as the service recomputes it, by openssl alone.
            QProcess shell;
            // "sh" fills $0, so $1 to $4 are random, time, swid and shared key. inner is the hex
            // SHA-1 of random, time and swid joined; the signature is the hex SHA-1 of the key
            // followed by inner. printf '%s' adds no newline, which would change the digest, and
            // cut keeps the hex before the blank that -r output puts after it.
            shell.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("inner=$(printf '%s' \"$1$2$3\" | openssl dgst -sha1 -r | cut -d' ' -f1) && "
                                        "printf '%s%s' \"$4\" \"$inner\" | openssl dgst -sha1 -r | cut -d' ' -f1"),
                         QStringLiteral("sh"), random, query.queryItemValue(QStringLiteral("swidt")),
                         QStringLiteral("brevane"), QString::fromLatin1(deployment.vidoraSharedKey)});
            QVERIFY(shell.waitForFinished(10000));
            const QString signature = query.queryItemValue(QStringLiteral("swidc"));
            QCOMPARE(signature, QString::fromLatin1(shell.readAllStandardOutput().trimmed()));
            randoms.append(random);
            signatures.append(signature);
        }
        // Each call draws a new random value, so the signature differs too.
        QVERIFY(randoms.at(0) != randoms.at(1));
        QVERIFY(signatures.at(0) != signatures.at(1));

        // The reference service accepts the signed address and refuses a changed one.
        QNetworkAccessManager browser;
        QUrl changed = opener.openedUrls.first();
        // Prefixing the random value with X leaves the signature stale, so the reference service
        // must answer 403.
        changed.setQuery(changed.query().replace(QStringLiteral("swidr="), QStringLiteral("swidr=X")));
        const std::pair<QUrl, int> checks[] = {{opener.openedUrls.first(), 200}, {changed, 403}};
        for (const auto &[url, expectedStatus] : checks) {
            std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(url)));
            QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), expectedStatus);
        }
    }

    // With an empty shared key nothing is opened and the log holds exactly one line.
    void registrationWithoutSharedKey()
    {
        opener.openedUrls.clear();
        LogCapture log;
        openVidoraRegistration(QUrl(referenceUrl + QStringLiteral("/register")), {}, QByteArray(), callback);
        QVERIFY(opener.openedUrls.isEmpty());
        QCOMPARE(log.lines(), QStringList{"Vidora registration not possible: the shared key is missing"});
    }
};

// Runs initTestCase first and then each private slot in declaration order; the moc include is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestVidoraService)
#include "tst_vidoraservice.moc"
