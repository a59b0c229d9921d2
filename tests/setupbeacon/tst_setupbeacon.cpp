// SetupBeacon against a recording web server on loopback. The same cases run twice:
// natively with SetupBeacon.so loaded into this process, and, when SETUPBEACON_PROBE
// names the 32-bit probe program, with SetupBeacon.dll loaded by that program under Wine
// (the Windows tests register that run, in their Wine prefix).

#include "setupbeacon/sendstatistics.h"
#include "tests/support/httpsserver.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One request as the server saw it.
struct SeenRequest
{
    // The request method as sent, compared with "GET" in faults().
    QByteArray method;
    QByteArray target;
    // Lists, not single values, so that a header sent twice or not at all shows up when faults()
    // compares each list with a one-element list.
    QByteArrayList userAgent;
    QByteArrayList pragma;
    QByteArrayList cacheControl;
    // True when the request had body bytes, a Transfer-Encoding header or a Content-Length other
    // than "0".
    bool carriesBody = false;
};

// Gathers every value of a possibly repeated header in the order received; an absent header gives
// an empty list.
QByteArrayList headerValues(const httplib::Request &request, const char *name)
{
    QByteArrayList values;
    for (size_t i = 0; i < request.get_header_value_count(name); ++i)
        values.append(QByteArray::fromStdString(request.get_header_value(name, i)));
    return values;
}

// SendStatistics as a test reaches it.
class Beacon
{
public:
    // The result of each call, in call order, plus an error that is non-empty when the calls could
    // not be run or their output could not be read.
    struct Outcome
    {
        QList<int> results;
        QString error;
    };

    virtual ~Beacon() = default;
    // Empty, or why the library cannot be used.
    virtual QString load() = 0;
    // A null url is passed as a null pointer. With a count above 1 the calls run at once,
    // each from a thread of its own.
    virtual Outcome send(const QByteArray &url, int count = 1) = 0;
    // The names that the library exports.
    virtual QStringList exportedNames(QString &error) = 0;
    virtual bool isWine() const = 0;
};

// Loads the shared library into this process and calls SendStatistics directly.
class NativeBeacon : public Beacon
{
public:
    ~NativeBeacon() override
    {
        // A load that failed leaves the handle null, so nothing is closed.
        if (m_library)
            dlclose(m_library);
    }

    QString load() override
    {
        // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here with
        // dlerror's text instead of during a case; RTLD_LOCAL keeps the library's symbols out of
        // the global namespace.
        m_library = dlopen(SETUPBEACON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
            return QString::fromLocal8Bit(dlerror());
        m_function = reinterpret_cast<SendStatisticsFunction>(dlsym(m_library, "SendStatistics"));
        return m_function ? QString() : QStringLiteral("SendStatistics is not exported");
    }

    // Every call gets a thread of its own, even when count is 1. Thread i writes only results[i],
    // so no lock is needed, and the join loop finishes all writes before the results are copied.
    // text points into url, which outlives the threads because they are joined here.
    Outcome send(const QByteArray &url, int count) override
    {
        const char *text = url.isNull() ? nullptr : url.constData();
        std::vector<int> results(static_cast<size_t>(count));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = m_function(text); });
        for (std::thread &thread : threads)
            thread.join();
        return {QList<int>(results.begin(), results.end()), {}};
    }

    // Asks nm for the dynamic symbols the library defines, with a 30-second limit. The name is the
    // last space-separated field of each line: "0000000000001139 T SendStatistics" gives
    // "SendStatistics". A timeout or a non-zero exit fills error and returns an empty list.
    QStringList exportedNames(QString &error) override
    {
        QProcess nm;
        nm.start(QStringLiteral("nm"),
                 {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(SETUPBEACON_LIBRARY)});
        if (!nm.waitForFinished(30000) || nm.exitCode() != 0) {
            error =
                QStringLiteral("nm failed: ") + nm.errorString() + QString::fromLocal8Bit(nm.readAllStandardError());
            return {};
        }
        QStringList names;
        const QStringList lines =
            QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines)
            names.append(line.section(QLatin1Char(' '), -1));
        return names;
    }

    bool isWine() const override { return false; }

private:
    void *m_library = nullptr;
    SendStatisticsFunction m_function = nullptr;
};

// The probe program (tests/windows/beacon_probe.cpp) run under Wine, one run per send.
class WineBeacon : public Beacon
{
public:
    // m_library is the path handed to the probe: "/tmp/b/SetupBeacon.dll" becomes
    // "Z:\tmp\b\SetupBeacon.dll". m_libraryFile keeps the Unix path for the existence check in
    // load().
    WineBeacon(const QString &probe, const QString &library)
        : m_probe(probe)
        // Wine's drive Z: is the Unix root.
        , m_library(QStringLiteral("Z:") + QString(library).replace(QLatin1Char('/'), QLatin1Char('\\')))
        , m_libraryFile(library)
    {
    }

    // Only checks that both files exist; the probe loads the DLL itself on every run.
    QString load() override
    {
        for (const QString &file : {m_probe, m_libraryFile}) {
            if (!QFileInfo(file).isFile())
                return file + QStringLiteral(" is missing");
        }
        return {};
    }

    // Chooses the probe's mode: "parallel <count> <url>" for several calls, "send-null" for a null
    // url, otherwise "send <url>".
    Outcome send(const QByteArray &url, int count) override
    {
        QStringList arguments;
        if (count > 1)
            arguments = QStringList{QStringLiteral("parallel"), QString::number(count), QString::fromUtf8(url)};
        else if (url.isNull())
            arguments = QStringList{QStringLiteral("send-null")};
        else
            arguments = QStringList{QStringLiteral("send"), QString::fromUtf8(url)};
        Outcome outcome;
        // When the run fails, no lines come back, so results stays empty and the error comes from
        // run().
        const QStringList lines = run(arguments, outcome.error);
        for (const QString &line : lines) {
            bool isNumber = false;
            // A line that is not a number still appends 0, toInt's failure value, so results keeps
            // one entry per printed line, and error names that line.
            outcome.results.append(line.toInt(&isNumber));
            if (!isNumber)
                outcome.error = QStringLiteral("the probe printed ") + line;
        }
        return outcome;
    }

    QStringList exportedNames(QString &error) override
    {
        QStringList names;
        // Runs the probe in its "exports" mode. A "functions" line other than "functions 1" sets
        // an error, and each "export <name>" line yields a name.
        const QStringList lines = run({QStringLiteral("exports")}, error);
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("functions ")) && line != QLatin1String("functions 1"))
                error = QStringLiteral("the export table holds ") + line;
            if (line.startsWith(QLatin1String("export ")))
                names.append(line.mid(7));
        }
        return names;
    }

    // "DLL!function" for every function that the library imports, the DLL in lower case.
    QStringList imports(QString &error)
    {
        QStringList entries;
        // Uses the same "exports" output as exportedNames(). For "import WININET.dll
        // InternetOpenA", mid(7) begins at the DLL name and section 0 cuts it off before the next
        // space; field 2 onward of the whole line is the function, giving
        // "wininet.dll!InternetOpenA".
        const QStringList lines = run({QStringLiteral("exports")}, error);
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("import ")))
                entries.append(line.mid(7).section(QLatin1Char(' '), 0, 0).toLower() + QLatin1Char('!')
                               + line.section(QLatin1Char(' '), 2));
        }
        return entries;
    }

    bool isWine() const override { return true; }

private:
    QStringList run(const QStringList &arguments, QString &error) const
    {
        QProcess wine;
        // Wine's and the probe's stderr go to this process's stderr, so they appear in the test
        // log but never among the stdout lines parsed as results.
        wine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        wine.start(QStringLiteral("wine"), QStringList{m_probe, m_library} + arguments);
        // Closing stdin means the probe gets end of input instead of waiting on a pipe that nobody
        // writes to.
        wine.closeWriteChannel();
        // A run past 90 seconds, a crash or a non-zero exit fills error and returns no lines.
        if (!wine.waitForFinished(90000) || wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0) {
            error = QStringLiteral("beacon_probe %1 failed: exit code %2 %3")
                        .arg(arguments.join(QLatin1Char(' ')))
                        .arg(wine.exitCode())
                        .arg(wine.errorString());
            return {};
        }
        // Carriage returns are dropped so that CRLF line ends from the Windows program split into
        // the same lines as plain LF.
        return QString::fromLocal8Bit(wine.readAllStandardOutput())
            .remove(QLatin1Char('\r'))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString m_probe;
    QString m_library;
    QString m_libraryFile;
};

} // namespace

class TestSetupBeacon : public QObject
{
    Q_OBJECT

private:
    // Chosen in initTestCase: native unless SETUPBEACON_PROBE is set.
    std::unique_ptr<Beacon> m_beacon;
    QTemporaryDir m_folder;
    HttpsServer m_server;
    // Same routes as m_server, behind a self-signed certificate for 127.0.0.1.
    std::unique_ptr<HttpsServer> m_untrustedServer;
    // A loopback port that had a listener, which was then closed again.
    quint16 m_closedPort = 0;
    std::mutex m_seenMutex;
    // Filled by the servers' threads and emptied by the test thread through takeSeen(), both under
    // m_seenMutex.
    QList<SeenRequest> m_seen;
    enum class Stream { NotAsked, Cut, Complete };
    // Set by the /endless provider on a server thread and polled by readsNoBody(); the atomic
    // makes that hand-over well defined.
    std::atomic<Stream> m_endless{Stream::NotAsked};
    // A withheld body comes only when the test case is over.
    std::mutex m_withheldMutex;
    std::condition_variable m_withheldReleased;
    // While true, /withheld providers block; only releaseWithheldBodies() clears it.
    bool m_withheld = true;

    // The flag changes under the mutex before the notification, so a provider cannot check the
    // predicate, miss the change and then sleep for good. Called at the end of the run so that
    // blocked server threads can finish.
    void releaseWithheldBodies()
    {
        {
            const std::lock_guard<std::mutex> lock(m_withheldMutex);
            m_withheld = false;
        }
        m_withheldReleased.notify_all();
    }

    // Installed on both servers so that they record and answer in the same way.
    void serve(httplib::Server &routes)
    {
        // Every path of the form .../status/<code>, .../redirect/<code> or .../endless, so
        // that a proxy's absolute request targets reach them as well.
        routes.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
            SeenRequest seen;
            seen.method = QByteArray::fromStdString(request.method);
            seen.target = QByteArray::fromStdString(request.target);
            seen.userAgent = headerValues(request, "User-Agent");
            seen.pragma = headerValues(request, "Pragma");
            seen.cacheControl = headerValues(request, "Cache-Control");
            seen.carriesBody = !request.body.empty() || request.has_header("Transfer-Encoding")
                || (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
            const std::lock_guard<std::mutex> lock(m_seenMutex);
            m_seen.append(seen);
            // Unhandled passes the request on to the routes below; the handler only records it.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        routes.Get(R"(.*/status/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            // The status comes from the path: /status/404 answers 404.
            response.status = std::stoi(request.matches[1].str());
            // A 204 answer carries no body, so no content is set for it.
            if (response.status != 204)
                response.set_content("answer\n", "text/plain");
        });
        routes.Get(R"(.*/redirect/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            // Sends /redirect/404 to /status/404 on the same server, so the server sees two
            // requests in a row.
            response.status = 302;
            response.set_header("Location", "/status/" + request.matches[1].str());
            response.set_content("moved\n", "text/plain");
        });
        // A 2xx whose headers promise a body that comes late or never.
        routes.Get(R"(.*/withheld)", [this](const httplib::Request &, httplib::Response &response) {
            // Announces 100 bytes and then blocks until release; returning false without writing
            // means the body never arrives during a case.
            response.set_content_provider(100, "text/plain", [this](size_t, size_t, httplib::DataSink &) {
                std::unique_lock<std::mutex> lock(m_withheldMutex);
                m_withheldReleased.wait(lock, [this] { return !m_withheld; });
                return false;
            });
        });
        routes.Get(R"(.*/cut)", [](const httplib::Request &, httplib::Response &response) {
            // Ending the provider with false closes the connection after the headers.
            response.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink &) { return false; });
        });
        // 256 MiB, far more than the connection's buffers hold: only a client that reads
        // the body lets the stream reach its end.
        routes.Get(R"(.*/endless)", [this](const httplib::Request &, httplib::Response &response) {
            // Writes 64 KiB pieces; offset is the count of bytes already sent, so the stream
            // completes after 4096 pieces. A failed write means the client has closed the
            // connection, which is recorded as Cut.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](size_t offset, httplib::DataSink &sink) {
                                                      static const std::string piece(65536, 'x');
                                                      if (offset >= 256u * 1024 * 1024) {
                                                          m_endless = Stream::Complete;
                                                          sink.done();
                                                          return true;
                                                      }
                                                      if (!sink.write(piece.data(), piece.size())) {
                                                          m_endless = Stream::Cut;
                                                          return false;
                                                      }
                                                      return true;
                                                  });
        });
    }

    // Returns what was recorded and leaves an empty list, both under the lock; calling it before a
    // send drops requests from earlier cases.
    QList<SeenRequest> takeSeen()
    {
        const std::lock_guard<std::mutex> lock(m_seenMutex);
        return std::exchange(m_seen, {});
    }

    // The server's root URL, to which the cases append paths such as "/status/200".
    QByteArray base() const { return m_server.url(QString()).toEncoded(); }

    // Each request must be one GET with the user agent, the no-cache directive and no
    // body. WinInet sends "Pragma: no-cache" for its no-cache flag; Wine's sends that
    // alone, the Linux library adds "Cache-Control: no-cache" as Windows' WinInet does.
    // Empty when the request is right, else what is wrong with it.
    QByteArray faults(const SeenRequest &seen) const
    {
        QByteArrayList faults;
        if (seen.method != "GET")
            faults.append("method " + seen.method);
        // The exact one-element lists reject a missing header as well as a duplicated one.
        if (seen.userAgent != QByteArrayList{"SetupBeacon/4597"})
            faults.append("User-Agent: " + seen.userAgent.join(", "));
        if (seen.pragma != QByteArrayList{"no-cache"})
            faults.append("Pragma: " + seen.pragma.join(", "));
        const bool cacheControlRight =
            seen.cacheControl == QByteArrayList{"no-cache"} || (m_beacon->isWine() && seen.cacheControl.isEmpty());
        if (!cacheControlRight)
            faults.append("Cache-Control: " + seen.cacheControl.join(", "));
        if (seen.carriesBody)
            faults.append("a body");
        // For example "/status/200: method POST; a body".
        return faults.isEmpty() ? QByteArray() : seen.target + ": " + faults.join("; ");
    }

private slots:
    void initTestCase()
    {
        // Only the proxy test asks for a proxy.
        for (const char *name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);

        // An empty SETUPBEACON_PROBE selects the in-process library; otherwise SETUPBEACON_DLL
        // names the DLL for the probe.
        const QString probe = qEnvironmentVariable("SETUPBEACON_PROBE");
        if (probe.isEmpty())
            m_beacon = std::make_unique<NativeBeacon>();
        else
            m_beacon = std::make_unique<WineBeacon>(probe, qEnvironmentVariable("SETUPBEACON_DLL"));
        const QString error = m_beacon->load();
        // A failed check in initTestCase stops every case, since none can run without the library.
        QVERIFY2(error.isEmpty(), qPrintable(error));

        serve(m_server.routes());
        QVERIFY(m_server.start());

        QVERIFY(m_folder.isValid());
        TestCertificates certificates(m_folder.path());
        const TestCertificates::Files untrusted =
            certificates.selfSigned(QStringLiteral("untrusted"), QStringLiteral("127.0.0.1"));
        QVERIFY2(untrusted.isValid(), qPrintable(certificates.errorString()));
        m_untrustedServer = std::make_unique<HttpsServer>(untrusted.certificate, untrusted.key);
        serve(m_untrustedServer->routes());
        QVERIFY(m_untrustedServer->start());

        // A port that was free a moment ago has nothing listening.
        QTcpServer closed;
        // closed is destroyed when this function returns, which leaves the recorded port with
        // nothing listening.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        m_closedPort = closed.serverPort();
    }

    // Lets /withheld providers that are still blocked end before the servers shut down.
    void cleanupTestCase() { releaseWithheldBodies(); }

    void answers_data()
    {
        // In the URL, {server} stands for the server, {untrusted} for the TLS server with
        // a certificate that nobody trusts and {closed} for a port with nothing listening.
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<int>("expected");
        // The targets the server must record, in order; an empty list means no request may reach
        // it.
        QTest::addColumn<QByteArrayList>("seenTargets");

        // Any 2xx answer gives 0.
        for (const int status : {200, 204}) {
            const QByteArray path = "/status/" + QByteArray::number(status);
            QTest::addRow("%d", status) << "{server}" + path << 0 << QByteArrayList{path};
        }
        // An HTTP answer outside 2xx gives -4; cases where no answer arrives expect -2.
        for (const int status : {404, 500}) {
            const QByteArray path = "/status/" + QByteArray::number(status);
            QTest::addRow("%d", status) << "{server}" + path << -4 << QByteArrayList{path};
        }
        // The answer decides at the end of its headers, whatever its body does.
        QTest::newRow("200, body withheld") << QByteArray("{server}/withheld") << 0 << QByteArrayList{"/withheld"};
        QTest::newRow("200, closed before the body") << QByteArray("{server}/cut") << 0 << QByteArrayList{"/cut"};
        QTest::newRow("redirect to 200") << QByteArray("{server}/redirect/200") << 0
                                         << QByteArrayList{"/redirect/200", "/status/200"};
        QTest::newRow("redirect to 404") << QByteArray("{server}/redirect/404") << -4
                                         << QByteArrayList{"/redirect/404", "/status/404"};
        // The caller's query reaches the server as it was written.
        const QByteArray reported = "/status/200?event=install&version=9.3.0&note=neue%20Installation";
        QTest::newRow("query as given") << "{server}" + reported << 0 << QByteArrayList{reported};
        QTest::newRow("unresolvable host")
            << QByteArray("http://setupbeacon.invalid/status/200") << -2 << QByteArrayList{};
        QTest::newRow("nothing listening")
            << QByteArray("http://127.0.0.1:{closed}/status/200") << -2 << QByteArrayList{};
        QTest::newRow("untrusted certificate") << QByteArray("{untrusted}/status/200") << -2 << QByteArrayList{};
        // An empty string, a null pointer and a file URL must all fail with -2 without sending any
        // request.
        QTest::newRow("empty") << QByteArray("") << -2 << QByteArrayList{};
        QTest::newRow("null") << QByteArray() << -2 << QByteArrayList{};
        QTest::newRow("no web address") << QByteArray("file:///etc/hostname") << -2 << QByteArrayList{};
    }

    void answers()
    {
        QFETCH(QByteArray, url);
        QFETCH(int, expected);
        QFETCH(QByteArrayList, seenTargets);
        // The null row stays untouched so that send() passes it on as a null pointer.
        if (!url.isNull()) {
            url.replace("{server}", base())
                .replace("{untrusted}", m_untrustedServer->url(QString()).toEncoded())
                .replace("{closed}", QByteArray::number(m_closedPort));
        }
        // Drops requests left over from earlier cases, so that only this send's requests are
        // compared.
        takeSeen();
        const Beacon::Outcome outcome = m_beacon->send(url);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results, QList<int>{expected});

        const QList<SeenRequest> seen = takeSeen();
        QByteArrayList targets;
        for (const SeenRequest &request : seen) {
            targets.append(request.target);
            // Each recorded request, the redirect's target included, must be a proper beacon
            // request.
            QVERIFY2(faults(request).isEmpty(), faults(request).constData());
        }
        QCOMPARE(targets, seenTargets);
    }

    void readsNoBody()
    {
        if (m_beacon->isWine())
            QSKIP("Wine's WinInet reads an unread body to its end itself when the handle closes; "
                  "the DLL's imports show that it reads none");
        // Reset so that the wait below sees only this send's stream.
        m_endless = Stream::NotAsked;
        const Beacon::Outcome outcome = m_beacon->send(base() + "/endless");
        QCOMPARE(outcome.results, QList<int>{0});
        // The stream stops once the client has closed the connection.
        QTRY_VERIFY_WITH_TIMEOUT(m_endless != Stream::NotAsked, 30000);
        QVERIFY2(m_endless == Stream::Cut, "the library read the whole body");
        takeSeen();
    }

    // Eight concurrent sends through a redirect to 204: every call must return 0, and each makes
    // two requests, 16 in all, whose order is not checked.
    void callsAtOnce()
    {
        takeSeen();
        const int count = 8;
        const Beacon::Outcome outcome = m_beacon->send(base() + "/redirect/204", count);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), count);
        QCOMPARE(outcome.results.count(0), count);
        const QList<SeenRequest> seen = takeSeen();
        QCOMPARE(seen.size(), 2 * count);
        for (const SeenRequest &request : seen)
            QVERIFY2(faults(request).isEmpty(), faults(request).constData());
    }

    void proxyFromEnvironment()
    {
        takeSeen();
        // The URL's host is never resolved; the request goes to the local server as a proxy, with
        // the absolute address as its target.
        qputenv("http_proxy", base());
        const Beacon::Outcome outcome = m_beacon->send("http://statistics.example/status/204?event=install");
        // Unset before the checks, so that a failing check cannot leave the proxy in place for
        // later cases.
        qunsetenv("http_proxy");
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results, QList<int>{0});
        const QList<SeenRequest> seen = takeSeen();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(faults(seen.first()).isEmpty(), faults(seen.first()).constData());
        // A proxy gets the absolute address; Wine names the default port in it.
        const QRegularExpression target(
            QStringLiteral(R"(^http://statistics\.example(:80)?/status/204\?event=install$)"));
        QVERIFY2(target.match(QString::fromLatin1(seen.first().target)).hasMatch(), seen.first().target.constData());
    }

    void exportTable()
    {
        QString error;
        const QStringList names = m_beacon->exportedNames(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Exactly one exported name, with nothing else beside SendStatistics.
        QCOMPARE(names, QStringList{QStringLiteral("SendStatistics")});
    }

    // The DLL needs nothing but Windows, and of WinInet only the four calls of its
    // request: it never reads an answer's body.
    void windowsImports()
    {
        // isWine() returns true only in WineBeacon, which the cast below relies on.
        if (!m_beacon->isWine())
            QSKIP("imports of the Windows DLL");
        QString error;
        const QStringList imports = static_cast<WineBeacon *>(m_beacon.get())->imports(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList wininet;
        for (const QString &entry : imports) {
            const QString library = entry.section(QLatin1Char('!'), 0, 0);
            // Each import must come from one of these three DLLs.
            QVERIFY2(library == QLatin1String("kernel32.dll") || library == QLatin1String("msvcrt.dll")
                         || library == QLatin1String("wininet.dll"),
                     qPrintable(entry));
            if (library == QLatin1String("wininet.dll"))
                wininet.append(entry.section(QLatin1Char('!'), 1));
        }
        // Sorted so that the order of the import table does not matter.
        wininet.sort();
        QCOMPARE(wininet,
                 (QStringList{QStringLiteral("HttpQueryInfoA"), QStringLiteral("InternetCloseHandle"),
                              QStringLiteral("InternetOpenA"), QStringLiteral("InternetOpenUrlA")}));
    }
};

// The test needs no GUI application object.
QTEST_GUILESS_MAIN(TestSetupBeacon)
#include "tst_setupbeacon.moc"
