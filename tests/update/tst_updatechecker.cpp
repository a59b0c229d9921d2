/*
 * Tests UpdateChecker against a local HTTPS endpoint whose reply each test sets through setAnswer.
 * serve replays that shared Answer and records every request's path and query under a mutex. run
 * connects to the checker's three signals, starts one check and waits for a finish or an error,
 * collecting the signals into an Outcome. The data tables cover offer parsing and refused types,
 * statuses, sizes and typed INI values. Further tests cover redirects, one check at a time,
 * timeouts and destroying the checker mid-check. The endpoint URL reaches the checker through a
 * deployment file written beside the executable.
 */
#include "network/networkmanager.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "update/updatechecker.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// What the endpoint answers; null members are left out of the answer.
struct Answer
{
    // HTTP status sent when no redirect is taken; it is set even when no body follows.
    int status = 200;
    // A null type leaves out the Content-Type header and the body together, as serve shows.
    QByteArray contentType = "text/plain";
    // Sent once, or repeated without end when endless is set.
    QByteArray body;
    // Where /brevane sends the client instead, if anywhere.
    QByteArray location;
    // Pause in milliseconds before any answer, used to keep a check running or to outlast a
    // transfer timeout.
    int delayMs = 0;
    // The body sent again and again, without end.
    bool endless = false;
};

// One emitted signal of the checker, flattened for comparison.
struct Outcome
{
    // Each list gets one entry per emission, so its size tells how often that signal fired during
    // one run.
    QList<QPair<QString, bool>> started;
    QList<QPair<UpdateInformation, bool>> finished;
    QList<std::tuple<int, QString, bool>> errors;
};

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

private:
    // Holds the test certificates and, in answerThatCannotBeStored, a plain file placed where a
    // folder is expected.
    QTemporaryDir workFolder;
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<HttpsServer> server;
    // Built without a certificate; refusedRedirects sends the client here to test a redirect from
    // HTTPS to it.
    HttpsServer plainServer;
    // Guards answer and requests, which serve uses from the server's handler while the test sets
    // and reads them.
    std::mutex lock;
    Answer answer;
    QStringList requests; // path and query of every request to the TLS server

    // Clearing requests here means that takeRequests later sees only the requests made under this
    // answer.
    void setAnswer(const Answer &next)
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = next;
        requests.clear();
    }

    // Hands back the recorded requests and empties the list, so a later call sees only newer ones;
    // closedDuringACheck polls it this way.
    QStringList takeRequests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(requests, {});
    }

    // Records the request, then answers in this order: an optional delay, a redirect for /brevane,
    // an endless stream, or the status with an optional typed body.
    void serve(const httplib::Request &request, httplib::Response &response)
    {
        Answer current;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Rebuilds the query as name=value pairs joined by '&', in the iteration order of
            // params. For v=9.3.0 this gives "v=9.3.0&", then "/brevane?v=9.3.0" after chop; an
            // empty query leaves nothing to chop.
            QString query;
            for (const auto &item : request.params)
                query += QString::fromStdString(item.first) + QLatin1Char('=') + QString::fromStdString(item.second)
                    + QLatin1Char('&');
            query.chop(1);
            requests.append(QString::fromStdString(request.path) + QLatin1Char('?') + query);
            // The answer is copied under the lock so that the delay and the reply below run
            // without holding it; otherwise setAnswer would block for the whole delay.
            current = answer;
        }
        // A delay of 0 skips the sleep entirely.
        if (current.delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(current.delayMs));
        // Only the endpoint path redirects, so a target such as /moved gets the normal answer. In
        // the loop case the target is /brevane again, which redirects once more.
        if (request.path == "/brevane" && !current.location.isEmpty()) {
            response.set_redirect(current.location.toStdString());
            return;
        }
        // The status is set before the type check, so status-only rows such as 204 or 500 still
        // carry their code.
        response.status = current.status;
        // The provider writes the same body on every call and never calls done, so the stream ends
        // only when the client stops reading.
        if (current.endless) {
            const std::string body = current.body.toStdString();
            response.set_chunked_content_provider(
                current.contentType.toStdString(),
                [body](size_t, httplib::DataSink &sink) { return sink.write(body.data(), body.size()); });
            return;
        }
        // The server library gives a body without a type "text/plain": no type, no body.
        if (!current.contentType.isNull()) {
            response.body = current.body.toStdString();
            response.set_header("Content-Type", current.contentType.toStdString());
        }
    }

    // Runs one check and waits for its end.
    static Outcome run(UpdateChecker &checker, bool quiet, const QString &version = QStringLiteral("9.3.0"))
    {
        // The lambdas capture the local outcome by reference. That is why the connections are
        // removed before returning: a signal arriving later would write into a gone object.
        Outcome outcome;
        QMetaObject::Connection started =
            connect(&checker, &UpdateChecker::updateCheckStarted, [&](const QString &v, bool q) {
                outcome.started.append({v, q});
            });
        QMetaObject::Connection finished =
            connect(&checker, &UpdateChecker::updateCheckFinished, [&](const UpdateInformation &update, bool q) {
                outcome.finished.append({update, q});
            });
        QMetaObject::Connection failed = connect(&checker, &UpdateChecker::updateCheckError,
                                                 [&](QNetworkReply::NetworkError error, const QString &text, bool q) {
                                                     outcome.errors.append({int(error), text, q});
                                                 });
        // When check returns false nothing is awaited. The wait's own result is ignored, and a
        // timeout shows up as empty finished and errors lists in the caller's comparisons.
        if (checker.check(version, quiet))
            (void)QTest::qWaitFor([&] { return !outcome.finished.isEmpty() || !outcome.errors.isEmpty(); }, 20000);
        disconnect(started);
        disconnect(finished);
        disconnect(failed);
        return outcome;
    }

private slots:
    void initTestCase()
    {
        // Proxy variables are cleared so that no proxy from the environment sits between the
        // client and the local servers at 127.0.0.1.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        QVERIFY(workFolder.isValid());
        certificates = std::make_unique<TestCertificates>(workFolder.path());
        const TestCertificates::Files files =
            certificates->issue(QStringLiteral("update"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates->errorString()));
        QVERIFY(certificates->trustAuthority());

        server = std::make_unique<HttpsServer>(files.certificate, files.key);
        const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
            serve(request, response);
        };
        // One route catches every path, so both /brevane and redirect targets such as /moved reach
        // serve.
        server->routes().Get(".*", handler);
        QVERIFY(server->start());
        plainServer.routes().Get(".*", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("[update]\nversion=9.9.9\nurl=x\nchecksum=y\n", "text/plain");
        });
        QVERIFY(plainServer.start());
        // The endpoint is a deployment value, read once per process from beside the executable.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[keys]\nproxyPassword=0123456789abcdef\n[services]\nupdateCheck="
                                          + server->url(QStringLiteral("/brevane")).toEncoded() + "\n"));
    }

    void cleanupTestCase() { removeBesideExecutable(QStringLiteral("deployment.ini")); }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QStringList>("expectedFields"); // version, information, url, checksum, notifyUrl

        // Each row lists the five expected fields in the order of the column comment; an empty
        // string marks a field the checker leaves empty.
        const QByteArray offer = "[update]\nversion=9.4.0\ninformations=Neu\nurl=https://dl.example/setup.exe\n"
                                 "checksum=0123456789abcdef0123456789abcdef\nnotifyurl=https://n.example/?i=1\n";
        QTest::newRow("available") << QByteArray("text/plain") << offer << int(UpdateInformation::Available)
                                   << QStringList{"9.4.0", "Neu", "https://dl.example/setup.exe",
                                                  "0123456789abcdef0123456789abcdef", "https://n.example/?i=1"};
        QTest::newRow("charset parameter")
            << QByteArray("text/plain; charset=utf-8") << offer << int(UpdateInformation::Available)
            << QStringList{"9.4.0", "Neu", "https://dl.example/setup.exe", "0123456789abcdef0123456789abcdef",
                           "https://n.example/?i=1"};
        // Only the version is reported for NoUpdate, even though url and checksum are present in
        // the body.
        QTest::newRow("no update")
            << QByteArray("text/plain")
            << QByteArray("[update]\nversion=0.0.0\ninformations=no update available.\nurl=u\nchecksum=c\n")
            << int(UpdateInformation::NoUpdate) << QStringList{"0.0.0", "", "", "", ""};
        QTest::newRow("too old") << QByteArray("text/plain") << QByteArray("[update]\ninformations=client too old\n")
                                 << int(UpdateInformation::TooOld) << QStringList{"", "", "", "", ""};
        QTest::newRow("other message") << QByteArray("text/plain") << QByteArray("[update]\ninformations=Wartung\n")
                                       << int(UpdateInformation::Unrecognized) << QStringList{"", "", "", "", ""};
        QTest::newRow("no section") << QByteArray("text/plain") << QByteArray("<html>Wartung</html>")
                                    << int(UpdateInformation::Unrecognized) << QStringList{"", "", "", "", ""};
        // A missing checksum gives Incomplete, while the fields that were present are still
        // reported.
        QTest::newRow("no checksum") << QByteArray(
            "text/plain") << QByteArray("[update]\nversion=9.4.0\ninformations=Neu\nurl=https://dl.example/s.exe\n")
                                     << int(UpdateInformation::Incomplete)
                                     << QStringList{"9.4.0", "Neu", "https://dl.example/s.exe", "", ""};
        // Commas in informations split it into lines, so First,Second becomes First and Second
        // separated by a newline.
        QTest::newRow("lines from a comma list")
            << QByteArray("text/plain")
            << QByteArray("[update]\nversion=9.4.0\ninformations=First,Second\nurl=u\nchecksum=c\n")
            << int(UpdateInformation::Available) << QStringList{"9.4.0", "First\nSecond", "u", "c", ""};
        // An @ inside a value, not at its start, stays plain text and does not refuse the answer,
        // unlike the rows at the end of refusedAnswers_data; the comma split still applies.
        QTest::newRow("at signs inside values")
            << QByteArray("text/plain")
            << QByteArray(
                   "[update]\nversion=9.4.0\ninformations=Fragen an support@firma.example, bitte\nurl=https://a@dl.example/\nchecksum=c\n")
            << int(UpdateInformation::Available)
            << QStringList{"9.4.0", "Fragen an support@firma.example\nbitte", "https://a@dl.example/", "c", ""};
        // Quotes keep the comma from splitting the text, and the UTF-8 bytes must come back as one
        // ö.
        QTest::newRow("quoted comma and umlauts")
            << QByteArray("text/plain")
            << QByteArray("[update]\nversion=9.4.0\ninformations=\"Schneller, sch\xc3\xb6ner\"\nurl=u\nchecksum=c\n")
            << int(UpdateInformation::Available)
            << QStringList{"9.4.0", QStringLiteral("Schneller, sch\u00f6ner"), "u", "c", ""};
    }

    void answers()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedStatus);
        QFETCH(QStringList, expectedFields);

        // Aggregate order is status, contentType, body, location, delayMs; endless keeps its
        // default of false.
        setAnswer({200, contentType, body, {}, 0});
        UpdateChecker checker;
        const Outcome outcome = run(checker, false);
        QCOMPARE(outcome.started, (QList<QPair<QString, bool>>{{"9.3.0", false}}));
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.finished.size(), 1);
        const UpdateInformation &update = outcome.finished.first().first;
        QCOMPARE(update.status, expectedStatus);
        QCOMPARE((QStringList{update.version, update.information, update.url, update.checksum, update.notifyUrl}),
                 expectedFields);
        // lastAnswer carries the same status as the signal, so every finished check also stores
        // its answer.
        QCOMPARE(checker.lastAnswer().status, expectedStatus);
        // Exactly one request was made, with the version as v: there was no retry and no added
        // parameter.
        QCOMPARE(takeRequests(), QStringList{"/brevane?v=9.3.0"});
    }

    void offerIsLoggedOnOneLine()
    {
        setAnswer({200,
                   "text/plain",
                   "[update]\nversion=9.4.0\ninformations=Eins,Zwei\nurl=https://dl.example/s.exe?password=geheim\n"
                   "checksum=c\nnotifyurl=https://n.example/\n",
                   {},
                   0});
        LogCapture log;
        UpdateChecker checker;
        QCOMPARE(run(checker, true).finished.size(), 1);
        // Quiet mode still logs. The expected line shows the information's newline escaped with a
        // trailing [...] marker, and the value of the url's password parameter replaced by ***.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Checking")),
                 QStringList{"Checking for updates of version \"9.3.0\""});
        QCOMPARE(
            log.linesStartingWith(QStringLiteral("Version:")),
            QStringList{"Version: \"9.4.0\" Information: \"Eins\\nZwei [...]\" Url: "
                        "\"https://dl.example/s.exe?password=***\" Checksum: \"c\" NotifyUrl: \"https://n.example/\""});
    }

    void refusedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType"); // null: no header
        QTest::addColumn<QByteArray>("body");        // null: an offer
        QTest::addColumn<bool>("endless");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText"); // empty: the network stack's text

        const QByteArray text = "text/plain";
        // Both texts use error code 299. The number in parentheses tells a missing type (1) from a
        // refused type or refused content (2).
        const QString wrongType = QStringLiteral("Unbekannte Serverantwort (2)");
        QTest::newRow("no content type") << 200 << QByteArray() << QByteArray() << false << 299
                                         << QStringLiteral("Unbekannte Serverantwort (1)");
        // TEXT/PLAIN is refused, so the type comparison is case-sensitive.
        QTest::newRow("capitals") << 200 << QByteArray("TEXT/PLAIN") << QByteArray() << false << 299 << wrongType;
        QTest::newRow("html") << 200 << QByteArray("text/html") << QByteArray() << false << 299 << wrongType;
        // 404 and 500 keep the network stack's own codes, and their text is not checked. 204 and
        // 300, below, come back as 299 with a text naming the status.
        QTest::newRow("server error") << 500 << text << QByteArray() << false << int(QNetworkReply::InternalServerError)
                                      << QString();
        QTest::newRow("not found") << 404 << text << QByteArray() << false << int(QNetworkReply::ContentNotFoundError)
                                   << QString();
        QTest::newRow("no content") << 204 << text << QByteArray() << false << 299
                                    << QStringLiteral("Der Server hat mit dem Status 204 geantwortet.");
        QTest::newRow("redirect without target") << 300 << text << QByteArray() << false << 299
                                                 << QStringLiteral("Der Server hat mit dem Status 300 geantwortet.");

        // Refused when the headers arrive, not after the body.
        QTest::newRow("endless html") << 200 << QByteArray("text/html") << QByteArray(65536, 'x') << true << 299
                                      << wrongType;
        const QString tooLarge = QStringLiteral("Die Antwort des Update-Servers ist zu groß.");
        // text/plain passes the type check, so only the size limit ends this stream. The next row
        // shows that a finite body made large by 65536 x's is refused with the same text.
        QTest::newRow("endless text") << 200 << text << QByteArray("[update]\nversion=9.5.0\n") << true << 299
                                      << tooLarge;
        QTest::newRow("text beyond the limit")
            << 200 << text
            << "[update]\nversion=9.5.0\nurl=u\nchecksum=c\ninformations=" + QByteArray(65536, 'x') + '\n'
            << false << 299 << tooLarge;

        // Qt's INI reader would decode these values as the types they name.
        const QByteArray offer = "[update]\nversion=9.5.0\nurl=u\nchecksum=c\n";
        // Each body puts a typed-looking value behind a different form of spacing, quoting,
        // listing, continuation, escaping or a NUL byte. Every row expects 299 with the
        // wrong-answer text.
        const QList<QPair<const char *, QByteArray>> typedValues = {
            {"typed version", "[update]\nversion=@Rect(1 2 3 4)\nurl=u\nchecksum=c\n"},
            {"variant with spaces before", offer + "informations=  @Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x6QImage)\n"},
            {"quoted", offer + "informations=\"@Variant(\\0\\0\\0\\n)\"\n"},
            {"after empty quotes", offer + "informations=\"\" \"@ByteArray(x)\"\n"},
            {"list element", offer + "informations=Neu, @Size(1 2)\n"},
            {"after a line continuation", offer + "informations=\\\n@Rect(1 2 3 4)\n"},
            {"hexadecimal escape", "[update]\nversion=9.5.0\nurl=\\x40Rect(1 2 3 4)\nchecksum=c\n"},
            {"octal escape", "[update]\nversion=9.5.0\nurl=u\nchecksum=\\0100Size(1 2)\n"},
            {"after a NUL byte", offer + QByteArray("\0", 1) + "informations=@Rect(1 2 3 4)\n"},
        };
        for (const auto &typedValue : typedValues)
            QTest::newRow(typedValue.first) << 200 << text << typedValue.second << false << 299 << wrongType;
    }

    void refusedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, endless);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);

        // A first successful check stores 9.4.0, which lets the last comparison show that the
        // failing check did not replace it.
        UpdateChecker checker;
        setAnswer({200, "text/plain", "[update]\nversion=9.4.0\nurl=u\nchecksum=c\n", {}, 0});
        QCOMPARE(run(checker, false).finished.size(), 1);

        // A null body column stands for a valid offer, so only the status, type or endless flag
        // decides the outcome.
        if (body.isNull())
            body = "[update]\nversion=9.5.0\nurl=u\nchecksum=c\n";
        // This check runs quietly, and the error signal has to carry that flag back as its third
        // value.
        setAnswer({status, contentType, body, {}, 0, endless});
        const Outcome outcome = run(checker, true);
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(std::get<0>(outcome.errors.first()), expectedError);
        if (!expectedText.isEmpty())
            QCOMPARE(std::get<1>(outcome.errors.first()), expectedText);
        // Rows that leave the text unchecked still require a non-empty one.
        QVERIFY(!std::get<1>(outcome.errors.first()).isEmpty());
        QCOMPARE(std::get<2>(outcome.errors.first()), true);
        // An error leaves the last answer as it was.
        QCOMPARE(checker.lastAnswer().version, QStringLiteral("9.4.0"));
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("quiet") << true;
        QTest::newRow("interactive") << false;
    }

    void redirects()
    {
        QFETCH(bool, quiet);

        // The location makes /brevane redirect to /moved with the query shown. serve answers
        // /moved normally, because only /brevane redirects.
        setAnswer(
            {200, "text/plain", "[update]\nversion=9.4.0\nurl=u\nchecksum=c\n", "/moved?v=9.3.0&channel=beta", 0});
        int quietReplies = 0;
        int interactiveReplies = 0;
        // Counting finished replies on the quiet and the interactive manager shows which one the
        // check used, redirect included.
        QMetaObject::Connection quietCount =
            connect(NetworkManager::instance(true), &QNetworkAccessManager::finished, [&] { ++quietReplies; });
        QMetaObject::Connection interactiveCount =
            connect(NetworkManager::instance(false), &QNetworkAccessManager::finished, [&] { ++interactiveReplies; });
        LogCapture log;
        UpdateChecker checker;
        const Outcome outcome = run(checker, quiet);
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(outcome.finished.first().second, quiet);
        QCOMPARE(outcome.finished.first().first.version, QStringLiteral("9.4.0"));
        // The second request's query is listed in serve's rebuilt order, channel before v, while
        // the log line below keeps the location's own order.
        QCOMPARE(takeRequests(), (QStringList{"/brevane?v=9.3.0", "/moved?channel=beta&v=9.3.0"}));
        disconnect(quietCount);
        disconnect(interactiveCount);
        // One finished reply on the matching manager and none on the other, although the server
        // saw two requests.
        QCOMPARE(quietReplies, quiet ? 1 : 0);
        QCOMPARE(interactiveReplies, quiet ? 0 : 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Redirect to")),
                 QStringList{"Redirect to QUrl(\"" + server->url(QStringLiteral("/moved")).toString()
                             + "?v=9.3.0&channel=beta\")"});
    }

    void refusedRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("expectedError");

        // The location points back at the endpoint with the same query, so every answer redirects
        // again until the network stack stops.
        QTest::newRow("loop") << QByteArray("/brevane?v=9.3.0") << int(QNetworkReply::TooManyRedirectsError);
        // An empty location is replaced in refusedRedirects by the plain server's /brevane URL.
        QTest::newRow("https to http") << QByteArray() << int(QNetworkReply::InsecureRedirectError);
    }

    void refusedRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, expectedError);

        if (location.isEmpty())
            location = plainServer.url(QStringLiteral("/brevane")).toEncoded();
        setAnswer({200, "text/plain", "", location, 0});
        UpdateChecker checker;
        const Outcome outcome = run(checker, false);
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(std::get<0>(outcome.errors.first()), expectedError);
        // At most 21 requests: the first one plus up to 20 redirections.
        QVERIFY(takeRequests().size() <= 21);
    }

    void oneCheckAtATime()
    {
        // The 300 ms delay keeps the first check running while the second call arrives.
        setAnswer({200, "text/plain", "[update]\nversion=0.0.0\ninformations=no update available.\n", {}, 300});
        UpdateChecker checker;
        QSignalSpy started(&checker, &UpdateChecker::updateCheckStarted);
        QSignalSpy finished(&checker, &UpdateChecker::updateCheckFinished);
        LogCapture log;
        QVERIFY(checker.check(QStringLiteral("9.3.0"), true));
        // The second call still returns true, but it only logs that a check is already running;
        // started stays at one.
        QVERIFY(checker.check(QStringLiteral("9.3.0"), false));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Update check already running")).size(), 1);
        QCOMPARE(started.size(), 1);

        // Idle again when the signal comes: a slot may start the next check at once.
        bool restarted = false;
        // The slot acts on the first finish only and starts a new check from inside the signal.
        // restarted being true shows the running flag was released before the signal was emitted.
        connect(&checker, &UpdateChecker::updateCheckFinished, this, [&] {
            if (finished.size() == 1)
                restarted = checker.check(QStringLiteral("9.3.0"), false);
        });
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 20000));
        QVERIFY(restarted);
        QCOMPARE(started.size(), 2);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Update check already running")).size(), 1);
    }

    // A server that never answers must not keep the check running.
    void stalledServer()
    {
        // The server sleeps 2000 ms, well past the 300 ms transfer timeout, so the timeout fires
        // first.
        setAnswer({200, "text/plain", "[update]\nversion=9.4.0\nurl=u\nchecksum=c\n", {}, 2000});
        UpdateChecker checker;
        checker.setTransferTimeout(300);
        const Outcome outcome = run(checker, true);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(std::get<1>(outcome.errors.first()), QStringLiteral("Der Server hat zu lange nicht geantwortet."));
        // This check starts at once, which shows the timeout released the running flag.
        QVERIFY(checker.check(QStringLiteral("9.3.0"), false)); // idle again
    }

    // The window closes while a check waits for its answer: the check ends with the checker,
    // its running flag released, and nothing reaches the gone checker afterwards.
    void closedDuringACheck()
    {
        setAnswer({200, "text/plain", "[update]\nversion=9.4.0\nurl=u\nchecksum=c\n", {}, 2000});
        LogCapture log;
        auto checker = std::make_unique<UpdateChecker>();
        QVERIFY(checker->check(QStringLiteral("9.3.0"), false));
        // Waits until the server has the request, so the check is in flight when the checker is
        // destroyed.
        QVERIFY(QTest::qWaitFor([&] { return !takeRequests().isEmpty(); }, 10000));
        // Destroying the checker during the request has to log that the check was aborted.
        checker.reset();
        QVERIFY(log.contains(QStringLiteral("Update check aborted")));
        // qWait(0) lets queued events run, so any late delivery to the destroyed checker would
        // leave a line starting with QMutex in the log.
        QTest::qWait(0);
        QCOMPARE(log.linesStartingWith(QStringLiteral("QMutex")), QStringList());
    }

    // An answer that cannot be parsed is an error of this check, never the last one's result.
    void answerThatCannotBeStored()
    {
        UpdateChecker checker;
        setAnswer({200, "text/plain", "[update]\nversion=9.4.0\nurl=u\nchecksum=c\n", {}, 0});
        QCOMPARE(run(checker, false).finished.size(), 1);

        // A file where the temporary folder should be: nothing can be created there, not even by root.
        const QString notAFolder = workFolder.filePath(QStringLiteral("not-a-folder"));
        // A file at this path makes TMPDIR name something that is not a folder, so the checker
        // cannot create its temporary file there.
        QVERIFY(QFile(notAFolder).open(QIODevice::WriteOnly));
        const QByteArray temporaryFolder = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
        const Outcome outcome = run(checker, false);
        // TMPDIR is restored before any QCOMPARE can return early, so later tests get the real
        // folder back.
        qputenv("TMPDIR", temporaryFolder);
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(std::get<1>(outcome.errors.first()),
                 QStringLiteral("Die Antwort des Update-Servers konnte nicht verarbeitet werden."));
    }
};

QTEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
