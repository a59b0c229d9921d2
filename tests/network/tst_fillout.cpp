/*
 * Tests the fill-out download, in which a FilloutServer sends a FilloutRequest as a multipart POST
 * through a QNetworkAccessManager, and a FilloutReceiver found as a child of the reply writes the
 * answer to a temporary "download.*" file in the target folder and reports through a
 * FilloutCallback. initTestCase starts several local servers: a plain one with routes for success,
 * service errors and a cut-off answer, a request counter, and a TLS server whose authority is
 * added to the default SSL configuration. Most tests build a request with newRequest, hand it to
 * run, and then check the recorded reports, the stored file, the opened files and any leftover
 * temporaries. The /fill route hands what it saw to the test through the mutex-guarded received
 * field.
 */
#include "network/fillout.h"
#include "tests/support/desktopopener.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/metamethods.h"
#include "tests/support/postcounter.h"
#include "tests/support/redirectroutes.h"
#include "tests/support/syncrecorder.h"
#include "tests/support/testfiles.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <mutex>

namespace {

// One callback invocation as the test saw it.
struct Report
{
    // hasFinalReport compares this against 100 to recognise the end.
    double percentage;
    QString msgid;
    QString filename;
    QString error; // "-" for the 4-argument form
};

// Records every report; a QObject, so that receivers can tell when it is gone.
class RecordingCallback : public QObject, public FilloutCallback
{
public:
    // Every report, in the order the callbacks came.
    QList<Report> reports;

    // The progress form stores "-" as its error, so a comparison can tell it from a five-argument
    // report with an empty error.
    void filloutCallback(const QVariant &, double percentage, const QString &msgid, const QString &filename) override
    {
        reports.append({percentage, msgid, filename, QStringLiteral("-")});
    }
    void filloutCallback(const QVariant &, double percentage, const QString &msgid, const QString &filename,
                         const QString &error) override
    {
        reports.append({percentage, msgid, filename, error});
    }
    // run and several tests poll this; a "finished" or "error" report below 100 does not count
    // here.
    bool hasFinalReport() const
    {
        return std::any_of(reports.begin(), reports.end(), [](const Report &r) {
            return r.percentage == 100 && (r.msgid == QLatin1String("finished") || r.msgid == QLatin1String("error"));
        });
    }
    // Collects the end reports regardless of percentage, so tests can demand exactly one and catch
    // a duplicate.
    QList<Report> finalReports() const
    {
        QList<Report> finals;
        for (const Report &r : reports) {
            if (r.msgid == QLatin1String("finished") || r.msgid == QLatin1String("error"))
                finals.append(r);
        }
        return finals;
    }
};

// What the /fill route parsed from the latest request; it is replaced as a whole under the lock.
struct ReceivedRequest
{
    // partNames and partBodies run in parallel: index i of each belongs to the same part.
    QStringList partNames;
    QStringList partBodies;
    // True only if a User-Agent header exists and contains "vlapp"; parts expects false.
    bool hasUserAgent = false;
    QString contentType;
};

// 9 + 150000 + 7 = 150016 bytes, more than the 20000 bytes /dropped sends and the 50000-byte limit
// in fullDisk.
const std::string pdf = "%PDF-1.4\n" + std::string(150000, 'x') + "\n%%EOF\n";

} // namespace

// Shares one set of servers across all test functions; init resets only the list of opened files.
class TestFillout : public QObject
{
    Q_OBJECT

private:
    // Plain server for the success, error, redirect and status routes.
    HttpsServer server;
    QTemporaryDir certificateFolder;
    // Created in initTestCase once its certificate has been issued; its routes redirect to the
    // plain server.
    std::unique_ptr<HttpsServer> trustedServer;
    QNetworkAccessManager manager;
    // Guards received between the route handler and the test.
    std::mutex lock;
    ReceivedRequest received;
    DesktopOpener opener;
    // Files the fill-out asked to open; init clears it before each test function.
    QStringList &openedFiles = opener.openedFiles;
    // Target folder for newRequest's file names.
    QTemporaryDir dir;
    // Separate server that records request lines and connections for eachRequestSentOnce.
    PostCounter counter;

    // The request is allocated on the heap and passed to fillout; no test deletes it afterwards.
    // With tls the URL points at the TLS server, whose routes only redirect to the plain one.
    FilloutRequest *newRequest(const QString &name, const QString &path = QStringLiteral("/fill"),
                               bool tls = false) const
    {
        auto *request = new FilloutRequest;
        request->filename = dir.filePath(name);
        request->url = (tls ? trustedServer->url(path) : server.url(path)).toString();
        request->templates = {QStringLiteral("beratung")};
        request->fields = {{QStringLiteral("name"), QStringLiteral("Meier")}};
        request->callbackName = QStringLiteral("onProgress");
        return request;
    }

    // The reply of the fill-out request started last.
    QPointer<QNetworkReply> filloutReply() const
    {
        // Searches from the end so that the most recent reply with a FilloutReceiver child is
        // returned; replies of other owners on the same manager, as in releasesOnlyItsOwnReplies,
        // have no receiver and are skipped.
        const QList<QNetworkReply *> replies = manager.findChildren<QNetworkReply *>();
        for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
            if ((*reply)->findChild<FilloutReceiver *>())
                return *reply;
        }
        return nullptr;
    }

    void run(RecordingCallback &callback, FilloutRequest *request)
    {
        FilloutServer filloutServer(&callback, &manager);
        filloutServer.fillout(request);
        // Taken right after fillout, before the event loop runs, so the reply still exists; the
        // QPointer becomes null once it is deleted.
        const QPointer<QNetworkReply> reply = filloutReply();
        // Waits up to 20 seconds for a "finished" or "error" report at 100.
        QVERIFY(QTest::qWaitFor([&] { return callback.hasFinalReport(); }, 20000));
        // A second final report can come only while the receiver lives, and it goes with its reply.
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 20000);
    }

private slots:
    void initTestCase()
    {
        // Read as a stream, so that the parts are seen in the order they were sent.
        server.routes().Post(
            "/fill",
            [this](const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) {
                // Filled locally and copied under the lock only once the whole body has been read,
                // so the test never sees a half-parsed request.
                ReceivedRequest seen;
                seen.hasUserAgent = request.has_header("User-Agent")
                    && QString::fromStdString(request.get_header_value("User-Agent")).contains(QLatin1String("vlapp"));
                seen.contentType = QString::fromStdString(request.get_header_value("Content-Type"));
                // The first callback opens a new part with an empty body; the second appends
                // content to the part opened last.
                reader(
                    [&seen](const httplib::MultipartFormData &part) {
                        seen.partNames.append(QString::fromStdString(part.name));
                        seen.partBodies.append(QString());
                        return true;
                    },
                    [&seen](const char *data, size_t length) {
                        // A part's content may arrive in several chunks, hence the append.
                        seen.partBodies.last() += QString::fromUtf8(data, int(length));
                        return true;
                    });
                {
                    std::lock_guard<std::mutex> guard(lock);
                    received = seen;
                }
                // Every request gets the same document, whatever its parts.
                response.set_content(pdf, "application/pdf");
            });
        server.routes().Post("/fail", [](const httplib::Request &, httplib::Response &response) {
            // A 500 with a body, which the test expects to become errorDownloading rather than a
            // stored file.
            response.status = 500;
            response.set_content("broken", "text/plain");
        });
        server.routes().Post("/missing",
                             [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
        // Announces the whole document, then drops the connection in the middle of it.
        server.routes().Post("/dropped", [](const httplib::Request &, httplib::Response &response) {
            // Announces all 150016 bytes but writes only the first 20000; on the next call the
            // offset is above zero and returning false ends the connection, leaving the answer
            // short.
            response.set_content_provider(pdf.size(), "application/pdf",
                                          [](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset > 0)
                                                  return false;
                                              sink.write(pdf.data(), 20000);
                                              return true;
                                          });
        });
        // Adds the redirect and status routes used by redirectsAndStatuses and
        // releasesOnlyItsOwnReplies, with /fill as the redirect target.
        serveRedirects(server.routes(), "/fill");
        QVERIFY(server.start());
        QVERIFY(counter.start());

        TestCertificates certificates(certificateFolder.path());
        const TestCertificates::Files files = certificates.issue(QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates.errorString()));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates()
                                        + QSslCertificate::fromPath(certificates.authorityFile()));
        QSslConfiguration::setDefaultConfiguration(configuration);
        trustedServer = std::make_unique<HttpsServer>(files.certificate, files.key);
        // Redirects on the TLS server lead to the plain http /fill, which the "https to http
        // refused" row expects to fail.
        serveRedirects(trustedServer->routes(), server.url(QStringLiteral("/fill")).toString().toStdString());
        QVERIFY(trustedServer->start());
    }

    // Runs before each test function, so openedFiles shows only that function's openings.
    void init() { openedFiles.clear(); }

    // Upload progress over 1000 bytes from base 0 gives 5, 10 … 50 in steps of 100 bytes, so
    // uploading fills the first half; after 50 the next report is due at 52.
    void progressRule()
    {
        int nextProgressAt = 0;
        QList<double> reported;
        for (qint64 sent = 100; sent <= 1000; sent += 100) {
            if (const std::optional<double> percentage = filloutProgress(sent, 1000, 0, nextProgressAt))
                reported.append(*percentage);
        }
        QCOMPARE(reported, (QList<double>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
        QCOMPARE(nextProgressAt, 52);
        // The download phase: an unannounced size stays below the threshold, the end always comes.
        QVERIFY(!filloutProgress(500, -1, 50, nextProgressAt));
        QVERIFY(!filloutProgress(10, 1000, 50, nextProgressAt));
        QCOMPARE(filloutProgress(1000, 1000, 50, nextProgressAt), std::optional<double>(100.0));
        // A zero total yields no report at all.
        QVERIFY(!filloutProgress(5, 0, 0, nextProgressAt));
    }

    // The receiver as its meta-object shows it: the slots that take its reply's signals and
    // its own error report, in this order; it reports through the callback, never by signals.
    void receiverMethods_data()
    {
        // The enums are stored as int and cast back in receiverMethods.
        QTest::addColumn<int>("type");   // QMetaMethod::MethodType
        QTest::addColumn<int>("access"); // QMetaMethod::Access
        QTest::addColumn<QByteArrayList>("expected");

        // No public signals are expected at all.
        QTest::newRow("signals") << int(QMetaMethod::Signal) << int(QMetaMethod::Public) << QByteArrayList();
        // Listed in declaration order, which the comparison checks too.
        QTest::newRow("private slots") << int(QMetaMethod::Slot) << int(QMetaMethod::Private)
                                       << QByteArrayList{"filloutFinished()",
                                                         "filloutError(QNetworkReply::NetworkError)",
                                                         "filloutSslErrors(QList<QSslError>)",
                                                         "filloutUploadProgress(qlonglong,qlonglong)",
                                                         "filloutDownloadProgress(qlonglong,qlonglong)",
                                                         "filloutReadyRead()",
                                                         "triggerError(QString)"};
    }

    void receiverMethods()
    {
        QFETCH(int, type);
        QFETCH(int, access);
        QFETCH(QByteArrayList, expected);
        QCOMPARE(
            ownMethods(FilloutReceiver::staticMetaObject, QMetaMethod::MethodType(type), QMetaMethod::Access(access)),
            expected);
    }

    void parts_data()
    {
        QTest::addColumn<QVariantList>("diagrams");
        QTest::addColumn<QVariantList>("overlays");
        QTest::addColumn<QStringList>("expectedParts");

        // Diagrams and overlays become parts only when they are not empty; "overlays only" shows
        // that either may come without the other.
        QTest::newRow("two parts") << QVariantList() << QVariantList() << QStringList{"templates", "fields"};
        QTest::newRow("four parts") << QVariantList{QStringLiteral("<svg/>")} << QVariantList{QVariantMap{{"page", 1}}}
                                    << QStringList{"templates", "fields", "diagrams", "overlays"};
        QTest::newRow("overlays only") << QVariantList() << QVariantList{1}
                                       << QStringList{"templates", "fields", "overlays"};
    }

    void parts()
    {
        QFETCH(QVariantList, diagrams);
        QFETCH(QVariantList, overlays);
        QFETCH(QStringList, expectedParts);

        RecordingCallback callback;
        FilloutRequest *request = newRequest(QStringLiteral("parts.pdf"));
        request->diagrams = diagrams;
        request->overlays = overlays;
        // noopen keeps the stored file from being passed to the opener.
        request->noopen = true;
        run(callback, request);

        // The lock is held while received is compared, so the route handler cannot replace it in
        // between.
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(received.partNames, expectedParts);
        // The bodies must match this exact text, spacing included.
        QCOMPARE(received.partBodies.at(0), QStringLiteral("[ \"beratung\" ]"));
        QCOMPARE(received.partBodies.at(1), QStringLiteral("{ \"name\" : \"Meier\" }"));
        QVERIFY(received.contentType.startsWith(QLatin1String("multipart/form-data; boundary=")));
        // The request must carry no User-Agent that contains "vlapp".
        QVERIFY(!received.hasUserAgent);
    }

    void storesReportsAndOpens()
    {
        const QString target = dir.filePath(QStringLiteral("angebot.pdf"));
        // An existing file with other contents shows that the download replaces it.
        QVERIFY(writeFile(target, "old"));

        RecordingCallback callback;
        run(callback, newRequest(QStringLiteral("angebot.pdf")));
        // Exactly one end report, and it must be the last one recorded.
        QCOMPARE(callback.finalReports().size(), 1);
        const Report final = callback.reports.last();
        QCOMPARE(final.msgid, QStringLiteral("finished"));
        QCOMPARE(final.percentage, 100.0);
        QCOMPARE(final.filename, target);
        QCOMPARE(final.error, QStringLiteral("-"));
        QCOMPARE(readFile(target), QByteArray::fromStdString(pdf));
        QCOMPARE(openedFiles, QStringList{target});
        // The "combining" phase stays within the first half of the scale, and "diagrams" within
        // the second.
        for (const Report &report : qAsConst(callback.reports)) {
            if (report.msgid == QLatin1String("combining"))
                QVERIFY(report.percentage <= 50);
            if (report.msgid == QLatin1String("diagrams"))
                QVERIFY(report.percentage >= 50 && report.percentage <= 100);
        }
        // No "download.*" temporary may remain next to the target.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("download.*")}, QDir::Files), QStringList());
    }

    void writtenToTheDiskBeforeItTakesItsName_data()
    {
        QTest::addColumn<bool>("syncFails");
        QTest::newRow("synced") << false;
        QTest::newRow("sync fails") << true;
    }

    void writtenToTheDiskBeforeItTakesItsName()
    {
        QFETCH(bool, syncFails);

        QTemporaryDir folder;
        // Canonical, so the target and the paths recorded by SyncRecorder compare equal even when
        // the temporary folder lies behind a symbolic link.
        const QString canonical = QDir(folder.path()).canonicalPath();
        const QString target = canonical + QStringLiteral("/sicher.pdf");
        QVERIFY(writeFile(target, "old"));
        SyncRecorder syncs;
        // failFileSyncs makes file syncs fail, which the fill-out must report as errorWriting.
        if (syncFails)
            syncs.failFileSyncs();
        RecordingCallback callback;
        FilloutRequest *request = newRequest(QString());
        request->filename = target;
        request->noopen = true;
        run(callback, request);
        QCOMPARE(callback.finalReports().size(), 1);
        const QStringList calls = syncs.callsIn(canonical);
        QVERIFY(!calls.isEmpty());
        // The first sync must be on the "download.*" temporary in the target's own folder.
        const QString written = SyncRecorder::pathOf(calls.first());
        QVERIFY(written.startsWith(canonical + QStringLiteral("/download.")));
        // On a failed sync the only call is the failed fsync of the temporary, the old target
        // stays untouched, and the temporary is removed, eventually if not at once.
        if (syncFails) {
            QCOMPARE(callback.reports.last().error, QStringLiteral("errorWriting"));
            QCOMPARE(calls, QStringList{QStringLiteral("fsync ") + written});
            QCOMPARE(readFile(target), QByteArray("old"));
            QTRY_COMPARE(QDir(canonical).entryList(QDir::Files), QStringList{"sicher.pdf"});
            return;
        }
        QCOMPARE(callback.reports.last().msgid, QStringLiteral("finished"));
        // safeReplace gives the full expected order of sync and rename calls for putting the
        // temporary in place of the target.
        QCOMPARE(calls, SyncRecorder::safeReplace(written, target, canonical));
        QCOMPARE(readFile(target), QByteArray::fromStdString(pdf));
    }

    void serviceError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("500") << "/fail";
        QTest::newRow("404") << "/missing";
        QTest::newRow("connection dropped in the answer") << "/dropped";
    }

    // The 500, the 404 and the cut-off answer each give one errorDownloading report, create no
    // target, leave no temporary and open nothing, even though noopen is not set.
    void serviceError()
    {
        QFETCH(QString, path);
        RecordingCallback callback;
        FilloutRequest *request = newRequest(QStringLiteral("fehler.pdf"), path);
        run(callback, request);
        QCOMPARE(callback.finalReports().size(), 1);
        QCOMPARE(callback.reports.last().error, QStringLiteral("errorDownloading"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("fehler.pdf"))));
        QTRY_COMPARE(QDir(dir.path()).entryList({QStringLiteral("download.*")}, QDir::Files), QStringList());
        QVERIFY(openedFiles.isEmpty());
    }

    void redirectsAndStatuses_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("path");
        // Each error row must end in errorDownloading.
        QTest::addColumn<QString>("expectedError"); // empty: the document arrives

        // 301, 302 and 303 turn a POST into a GET, as browsers do; 307 and 308 keep it.
        QTest::newRow("307 keeps the method and body") << false << "/moved/307" << QString();
        QTest::newRow("308 keeps the method and body") << false << "/moved/308" << QString();
        QTest::newRow("endless loop") << false << "/loop"
                                      << "errorDownloading";
        // The TLS server's 307 points at the plain http server, so this row fails.
        QTest::newRow("https to http refused") << true << "/moved/307"
                                               << "errorDownloading";
        QTest::newRow("204") << false << "/status/204"
                             << "errorDownloading";
        QTest::newRow("206 without a range asked") << false << "/status/206"
                                                   << "errorDownloading";
        QTest::newRow("300 without a target") << false << "/status/300"
                                              << "errorDownloading";
    }

    // received is reset so that a /fill request from an earlier test cannot satisfy the success
    // checks.
    void redirectsAndStatuses()
    {
        QFETCH(bool, tls);
        QFETCH(QString, path);
        QFETCH(QString, expectedError);

        {
            std::lock_guard<std::mutex> guard(lock);
            received = ReceivedRequest();
        }
        RecordingCallback callback;
        FilloutRequest *request = newRequest(QStringLiteral("umgeleitet.pdf"), path, tls);
        request->noopen = true;
        run(callback, request);
        QCOMPARE(callback.finalReports().size(), 1);
        const QString target = dir.filePath(QStringLiteral("umgeleitet.pdf"));
        if (expectedError.isEmpty()) {
            QCOMPARE(callback.reports.last().msgid, QStringLiteral("finished"));
            QCOMPARE(readFile(target), QByteArray::fromStdString(pdf));
            QVERIFY(QFile::remove(target));
            std::lock_guard<std::mutex> guard(lock);
            // After a 307 or 308 the /fill route must still see both parts with their bodies.
            QCOMPARE(received.partNames, (QStringList{"templates", "fields"}));
            QCOMPARE(received.partBodies.at(1), QStringLiteral("{ \"name\" : \"Meier\" }"));
            return;
        }
        QCOMPARE(callback.reports.last().msgid, QStringLiteral("error"));
        QCOMPARE(callback.reports.last().error, expectedError);
        QVERIFY(!QFile::exists(target));
        QTRY_COMPARE(QDir(dir.path()).entryList({QStringLiteral("download.*")}, QDir::Files), QStringList());
    }

    // The service need not take a request twice without harm: Qt's own resending of a request
    // whose connection closed must not reach it, whatever way the request goes.
    void eachRequestSentOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("keptAlive"); // sent on the connection of an earlier request
        QTest::addColumn<QByteArrayList>("requests");

        for (const int code : {301, 302, 303, 307, 308}) {
            // 307 and 308 send the request again to the new address, the others fetch it.
            const QByteArray then = code >= 307 ? "POST /document" : "GET /document";
            for (const char *location : {"absolute", "relative"}) {
                const QString path = QStringLiteral("/moved/%1/%2").arg(code).arg(QLatin1String(location));
                QTest::addRow("%d %s", code, location)
                    << path << false << QByteArrayList{"POST " + path.toLatin1(), then};
            }
        }
        // Without an answer, only one POST may be seen, never a resend.
        QTest::newRow("dropped unanswered") << "/drop" << false << QByteArrayList{"POST /drop"};
        // The same, but the POST goes out on a connection opened by an earlier request to
        // /document.
        QTest::newRow("dropped unanswered, connection kept alive") << "/drop" << true << QByteArrayList{"POST /drop"};
    }

    void eachRequestSentOnce()
    {
        QFETCH(QString, path);
        QFETCH(bool, keptAlive);
        QFETCH(QByteArrayList, requests);

        // A manager of its own, so that only connections opened in this test can be reused.
        QNetworkAccessManager ownManager;
        const QString target = dir.filePath(QStringLiteral("einmal.pdf"));
        // Each call waits for its own single end report; /drop must end in errorDownloading, any
        // other path in the counter's document stored at target.
        const auto send = [&](const QString &to) {
            RecordingCallback callback;
            auto *request = newRequest(QStringLiteral("einmal.pdf"));
            request->url = counter.url(to).toString();
            request->noopen = true;
            FilloutServer filloutServer(&callback, &ownManager);
            filloutServer.fillout(request);
            QVERIFY(QTest::qWaitFor([&] { return callback.hasFinalReport(); }, 20000));
            QCOMPARE(callback.finalReports().size(), 1);
            const Report final = callback.finalReports().first();
            QCOMPARE(final.msgid, QLatin1String(to == QLatin1String("/drop") ? "error" : "finished"));
            if (to == QLatin1String("/drop"))
                QCOMPARE(final.error, QStringLiteral("errorDownloading"));
            else
                QCOMPARE(readFile(target), PostCounter::document);
        };
        counter.clear();
        if (keptAlive) {
            send(QStringLiteral("/document"));
            // The first request opens exactly one connection, which the second can then reuse.
            QCOMPARE(counter.connections(), 1);
        }
        // Cleared again so that only the requests for path are compared.
        counter.clear();
        send(path);
        // Qt sends a request again before it reports the failure of the first one.
        QCOMPARE(counter.requests(), requests);
        if (keptAlive)
            QCOMPARE(counter.connections(), 0);
        // Removed so that the next row does not find an older document in place.
        QFile::remove(target);
    }

    void releasesOnlyItsOwnReplies()
    {
        RecordingCallback callback;
        FilloutServer filloutServer(&callback, &manager);
        // Another owner's reply on the same manager that finishes now and is read later, as the
        // web engine's loaders may do.
        QPointer<QNetworkReply> other = manager.get(QNetworkRequest(server.url(QStringLiteral("/status/200"))));
        QSignalSpy otherFinished(other.data(), &QNetworkReply::finished);
        FilloutRequest *request = newRequest(QStringLiteral("eigene.pdf"));
        request->noopen = true;
        filloutServer.fillout(request);
        const QPointer<QNetworkReply> own = filloutReply();
        QVERIFY(own);
        QVERIFY(otherFinished.wait());
        QTRY_VERIFY(callback.hasFinalReport());
        // The fill-out's own reply must be deleted once it is done, while other stays alive.
        QTRY_VERIFY(own.isNull());
        QVERIFY(other);
        QCOMPARE(other->readAll(), QByteArray("<html><body>No document</body></html>"));
        // Deleted here because the test owns it.
        delete other;
    }

    void unwritableFolderReportsAtOnce()
    {
        RecordingCallback callback;
        FilloutServer filloutServer(&callback, &manager);
        FilloutRequest *request = newRequest(QStringLiteral("x.pdf"));
        // The folder does not exist, so the temporary file cannot be created.
        request->filename = QStringLiteral("/nonexistent/folder/x.pdf");
        LogCapture log;
        filloutServer.fillout(request);
        const QPointer<QNetworkReply> reply = filloutReply();
        // The error report must come before fillout returns.
        QCOMPARE(callback.reports.size(), 1); // made before fillout returned
        QCOMPARE(callback.reports.first().error, QStringLiteral("errorWriting"));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Error opening temporary file in")).size(), 1);
        // Even after this early error the reply must still be deleted, with no second end report.
        QTRY_VERIFY(reply.isNull());
        QCOMPARE(callback.finalReports().size(), 1);
    }

    void fullDisk()
    {
        RecordingCallback callback;
        LogCapture log;
        {
            // Caps file size at 50000 bytes, below the 150016-byte document; the limit ends with
            // this scope, before the checks.
            FileSizeLimit fullDisk(50000);
            run(callback, newRequest(QStringLiteral("voll.pdf")));
        }
        const QStringList writeErrors = log.linesStartingWith(QStringLiteral("Error writing"));
        QCOMPARE(writeErrors.size(), 1);
        // The logged line must carry the system's text for EFBIG, showing the write hit the size
        // limit.
        QVERIFY2(writeErrors.first().contains(qt_error_string(EFBIG)), qPrintable(writeErrors.first()));

        QCOMPARE(callback.finalReports().size(), 1);
        QCOMPARE(callback.reports.last().error, QStringLiteral("errorWriting"));
        // After the failed write the target must not exist.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("voll.pdf"))));
    }

    void receiverGoneBeforeTheEndReportsAnError()
    {
        RecordingCallback callback;
        FilloutServer filloutServer(&callback, &manager);
        filloutServer.fillout(newRequest(QStringLiteral("abgebrochen.pdf")));
        const QList<QNetworkReply *> replies = manager.findChildren<QNetworkReply *>();
        QVERIFY(!replies.isEmpty());
        // Deleting the reply takes its receiver with it before the answer is complete; exactly one
        // errorDownloading report must already be recorded when delete returns.
        delete replies.last();
        QCOMPARE(callback.finalReports().size(), 1);
        QCOMPARE(callback.reports.last().error, QStringLiteral("errorDownloading"));
    }

    void bridgeGoneBeforeTheEnd()
    {
        // On the heap so it can be deleted while the request is still running.
        auto *callback = new RecordingCallback;
        FilloutServer filloutServer(callback, &manager);
        filloutServer.fillout(newRequest(QStringLiteral("spaet.pdf")));
        // RecordingCallback is a QObject, so its deletion can be noticed; no report may be made to
        // it afterwards.
        delete callback;
        // The request runs to its end without anyone to report to.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("spaet.pdf"))));
    }
};

// Runs every private slot as a test in a Qt application, with initTestCase first and init before
// each.
QTEST_MAIN(TestFillout)
#include "tst_fillout.moc"
