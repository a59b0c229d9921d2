/*
 * Tests the Downloader against local test servers that send a patterned document whole, in pieces,
 * without a length, very large, cut off, held back, redirected or with unusual statuses. Each
 * download test builds a Downloader on the shared manager and calls run(), which starts one
 * download, waits for its final signal and for its receiver to be destroyed, and returns what was
 * reported. The test then checks the Outcome, the files left in its folder and the files the
 * DesktopOpener recorded as opened, which init() clears. Fixtures record fsync calls, capture log
 * lines, cap the file size and issue certificates, so write order, failures and TLS trust are
 * covered; table-driven slots check the suffix, progress and meta-method rules on their own.
 */
#include "network/downloader.h"
#include "network/systemopen.h"
#include "tests/support/desktopopener.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/metamethods.h"
#include "tests/support/redirectroutes.h"
#include "tests/support/syncrecorder.h"
#include "tests/support/testfiles.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Byte i is the low eight bits of i * 7, a sequence with period 256, so a piece stored at an
// offset that is not a multiple of 256 no longer matches.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

// 100000 bytes make six full pieces of 16384 (98304 bytes) and a last piece of 1696.
const QByteArray document = pattern(100000);
// Large enough that the disk should take most of it while the rest arrives.
const QByteArray largeDocument = pattern(24 << 20);

// Sends the document in pieces of 16 KiB, announcing its length or not.
void serveInPieces(httplib::Server &server, const char *path, bool announceLength)
{
    // The lambdas capture only announceLength; the document is a global, so they stay valid as
    // long as the server runs.
    server.Get(path, [announceLength](const httplib::Request &, httplib::Response &response) {
        const auto provider = [](size_t offset, size_t, httplib::DataSink &sink) {
            // The piece is clamped to what is left: at offset 98304 it is 100000 - 98304 = 1696
            // bytes.
            const size_t piece = std::min<size_t>(16384, size_t(document.size()) - offset);
            sink.write(document.constData() + offset, piece);
            if (offset + piece == size_t(document.size()) && !sink.is_writable())
                return false;
            return true;
        };
        if (announceLength) {
            response.set_content_provider(size_t(document.size()), "application/pdf", provider);
        } else {
            // The chunked provider sends no length; sink.done() after the last piece ends the
            // body.
            response.set_chunked_content_provider("application/pdf", [](size_t offset, httplib::DataSink &sink) {
                const size_t piece = std::min<size_t>(16384, size_t(document.size()) - offset);
                sink.write(document.constData() + offset, piece);
                if (offset + piece == size_t(document.size()))
                    sink.done();
                return true;
            });
        }
    });
}

// The size of the file that the process holds open in the folder. A temporary file being
// written has no name there yet; the process's descriptor still leads to it.
qint64 openFileSize(const QString &folder)
{
    // The descriptor links lead to resolved paths, so the folder is compared in canonical form;
    // the trailing slash keeps a sibling folder whose name merely starts the same from matching.
    const QString inside = QDir(folder).canonicalPath() + QLatin1Char('/');
    const QFileInfoList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System);
    for (const QFileInfo &descriptor : descriptors) {
        // The first descriptor inside the folder wins; size() follows the link to the open file,
        // and -1 means the process holds nothing open there.
        if (descriptor.symLinkTarget().startsWith(inside))
            return descriptor.size();
    }
    return -1;
}

// The two ways a download is stored: in place of its target, or under a name made from the
// target as a template.
void storingWays()
{
    // Shared by the tests that run once per storing way; the column becomes the third field of
    // DownloadSettings.
    QTest::addColumn<bool>("fromTemplate");
    QTest::newRow("replacing the target") << false;
    QTest::newRow("kept under the template's name") << true;
}

} // namespace

class TestDownloader : public QObject
{
    Q_OBJECT

private:
    // Plain server, started once in initTestCase, whose routes nearly every test uses.
    HttpsServer server;
    // Holds the issued certificate files for the whole run, as long as trustedServer needs them.
    QTemporaryDir certificateFolder;
    std::unique_ptr<HttpsServer> trustedServer;
    QNetworkAccessManager manager;
    DesktopOpener opener;
    // Refers to the opener's own list, so what the downloader opens appears here without copying.
    QStringList &openedFiles = opener.openedFiles;
    // Atomic because the server thread serving /slow.pdf reads it while the test thread sets it.
    std::atomic<bool> releaseSlow{false};

    struct Outcome
    {
        QList<int> progress;
        QList<DownloadSettings> finished;
        QList<QPair<int, QString>> errors;
        // A download should end with exactly one of the two final signals; run() waits until this
        // is above zero.
        int finalSignals() const { return finished.size() + errors.size(); }
    };

    // Runs one download to its end and collects what the downloader reported.
    Outcome run(Downloader &downloader, const QUrl &url, const DownloadSettings &settings)
    {
        Outcome outcome;
        // The connections belong to this local object, so they are dropped on return and the
        // lambdas never touch the references to the locals afterwards.
        QObject context;
        // Tracks the receiver named by the final signal; QPointer turns null once that receiver is
        // destroyed.
        QPointer<DownloadReceiver> receiver;
        connect(&downloader, &Downloader::downloadProgress, &context,
                [&](DownloadReceiver *, int percent) { outcome.progress.append(percent); });
        connect(&downloader, &Downloader::downloadFinished, &context,
                [&](DownloadReceiver *from, const DownloadSettings &result) {
                    receiver = from;
                    outcome.finished.append(result);
                });
        connect(&downloader, &Downloader::downloadError, &context,
                [&](DownloadReceiver *from, DownloadReceiver::DownloadError error, const QString &message) {
                    receiver = from;
                    outcome.errors.append({int(error), message});
                });
        // A refused start emits nothing, so the empty Outcome is returned at once.
        if (!downloader.download(url, settings))
            return outcome;
        // On a 20-second timeout the partial Outcome is returned, and the caller's counts then
        // fail.
        if (!QTest::qWaitFor([&] { return outcome.finalSignals() > 0; }, 20000))
            return outcome;
        // A second final signal can come only while the receiver lives, and it goes with its reply.
        if (!QTest::qWaitFor([&] { return receiver.isNull(); }, 20000))
            QTest::qFail("The download's reply was not released", __FILE__, __LINE__);
        return outcome;
    }

private slots:
    void initTestCase()
    {
        // Both routes send the same document, one with its length announced and one chunked
        // without it.
        serveInPieces(server.routes(), "/report.pdf", true);
        serveInPieces(server.routes(), "/unsized.pdf", false);
        // 24 MiB in pieces of 65536 bytes, 384 provider calls, each clamped to the bytes left.
        server.routes().Get("/large.pdf", [](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(size_t(largeDocument.size()), "application/pdf",
                                          [](size_t offset, size_t, httplib::DataSink &sink) {
                                              sink.write(largeDocument.constData() + offset,
                                                         std::min<size_t>(65536, largeDocument.size() - offset));
                                              return true;
                                          });
        });
        // Announces the whole length, then drops the connection in the middle of the body.
        server.routes().Get("/dropped.pdf", [](const httplib::Request &, httplib::Response &response) {
            // The first call sends 30000 of the 100000 announced bytes; the next call returns
            // false, which ends the response short.
            response.set_content_provider(size_t(document.size()), "application/pdf",
                                          [](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset > 0)
                                                  return false;
                                              sink.write(document.constData(), 30000);
                                              return true;
                                          });
        });
        // The first 64 KiB at once, the rest only when the test lets it go.
        server.routes().Get("/slow.pdf", [this](const httplib::Request &, httplib::Response &response) {
            // The first call sends 65536 bytes; the next one waits up to 500 x 10 ms = 5 s for
            // releaseSlow, then sends the remaining 34464 bytes at once.
            response.set_content_provider(
                size_t(document.size()), "application/pdf", [this](size_t offset, size_t, httplib::DataSink &sink) {
                    if (offset > 0) {
                        for (int i = 0; i < 500 && !releaseSlow; ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        sink.write(document.constData() + offset, size_t(document.size()) - offset);
                        return true;
                    }
                    sink.write(document.constData(), 65536);
                    return true;
                });
        });
        // Adds the moved, loop and status routes that redirectsAndStatuses requests from this
        // server.
        serveRedirects(server.routes(), "/report.pdf");
        QVERIFY(server.start());

        TestCertificates certificates(certificateFolder.path());
        const TestCertificates::Files files = certificates.issue(QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates.errorString()));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates()
                                        + QSslCertificate::fromPath(certificates.authorityFile()));
        QSslConfiguration::setDefaultConfiguration(configuration);
        trustedServer = std::make_unique<HttpsServer>(files.certificate, files.key);
        // This server's redirects point at the plain server's http URL, so following one would
        // leave TLS.
        serveRedirects(trustedServer->routes(), server.url(QStringLiteral("/report.pdf")).toString().toStdString());
        QVERIFY(trustedServer->start());
    }

    // Each test sees only the files opened during its own run.
    void init() { openedFiles.clear(); }

    // The names the desktop would run instead of showing: compared without case, by the name
    // as the file system keeps it.
    void programNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("program");

        // Every suffix is put behind a path and a random-looking name, all expected to be
        // programs.
        for (const char *suffix :
             {"exe", "com", "scr", "pif",         "bat",       "cmd",    "cpl",     "msi", "msp",  "msc",     "jar",
              "js",  "jse", "vbs", "vbe",         "wsf",       "wsh",    "hta",     "ps1", "psm1", "reg",     "lnk",
              "url", "scf", "inf", "application", "appref-ms", "gadget", "desktop", "sh",  "run",  "AppImage"})
            QTest::newRow(suffix) << QStringLiteral("/tmp/rechnung-a1B2c3.") + QLatin1String(suffix) << true;
        QTest::newRow("upper case") << "RECHNUNG-A1B2C3.EXE" << true;
        QTest::newRow("mixed case") << "setup.appimage" << true;
        QTest::newRow("a document's suffix before") << "rechnung.pdf.exe" << true;
        QTest::newRow("trailing dot, which Windows drops") << "rechnung.exe." << true;
        QTest::newRow("trailing space and dot") << "rechnung.exe ." << true;
        QTest::newRow("stream of the program file") << "rechnung.exe::$DATA" << true;
        QTest::newRow("stream named as a program") << "rechnung.pdf:x.exe" << true;
        // QStringLiteral keeps the embedded NUL and the ".pdf" after it in the string.
        QTest::newRow("the system reads up to a NUL") << QStringLiteral("rechnung.exe\0.pdf") << true;
        QTest::newRow("Windows path") << "C:\\Temp\\rechnung.BAT" << true;
        QTest::newRow("pdf") << "/tmp/rechnung-a1B2c3.pdf" << false;
        QTest::newRow("word") << "brief.docx" << false;
        QTest::newRow("excel") << "tabelle.xlsx" << false;
        QTest::newRow("image") << "bild.png" << false;
        QTest::newRow("text") << "notiz.txt" << false;
        QTest::newRow("archive") << "archiv.tar.gz" << false;
        // Only the last suffix counts, so a program suffix earlier in the name is harmless.
        QTest::newRow("program's suffix before a document's") << "rechnung.exe.pdf" << false;
        QTest::newRow("folder named like a program") << "/tmp/setup.exe/rechnung.pdf" << false;
        QTest::newRow("suffix only inside the name") << "exe-rechnung." << false;
        QTest::newRow("longer suffix") << "seite.html" << false;
        QTest::newRow("no suffix") << "readme" << false;
    }

    void programNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, program);
        QCOMPARE(runsAsProgram(name), program);
    }

    void progressRule_data()
    {
        QTest::addColumn<QList<qint64>>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QList<int>>("expected");

        // The rows expect 17 at 16384 bytes (16.384 rounded up), 66 at 65536 and 82 at 81920, and
        // no report at 98304 or at 100000.
        QTest::newRow("100000 bytes in 16384-byte pieces")
            << QList<qint64>{16384, 32768, 49152, 65536, 81920, 98304, 100000} << qint64(100000)
            << QList<int>{17, 66, 82};
        // A total of -1 stands for an unknown length, for which no percent is reported.
        QTest::newRow("no size announced") << QList<qint64>{16384, 100000} << qint64(-1) << QList<int>();
        // 65536, 131072 and 196608 of 100000000 bytes all round up to 1, which is reported once.
        QTest::newRow("same percent once")
            << QList<qint64>{65536, 131072, 196608} << qint64(100000000) << QList<int>{1};
        // Zero bytes report 0, 65536 of 131072 is exactly 50, and the repeated 65536 reports
        // nothing more.
        QTest::newRow("exactly on the mark") << QList<qint64>{0, 65536, 65536} << qint64(131072) << QList<int>{0, 50};
    }

    void progressRule()
    {
        QFETCH(QList<qint64>, received);
        QFETCH(qint64, total);
        QFETCH(QList<int>, expected);

        // The loop plays the caller: it starts at 0 and -1 and stores each reported percent back
        // into lastPercent.
        qint64 nextProgressAt = 0;
        int lastPercent = -1;
        QList<int> reported;
        for (const qint64 bytes : received) {
            if (const std::optional<int> percent = progressPercent(bytes, total, nextProgressAt, lastPercent)) {
                reported.append(*percent);
                lastPercent = *percent;
            }
            // After every call the next mark must lie on a multiple of 65536.
            QCOMPARE(nextProgressAt % 65536, 0);
        }
        QCOMPARE(reported, expected);
    }

    // The receiver as its meta-object shows it: the slots that take its reply's signals and the
    // signals it reports with, each in this order.
    void receiverMethods_data()
    {
        // The enums are kept as int in the table and cast back when fetched.
        QTest::addColumn<int>("type");   // QMetaMethod::MethodType
        QTest::addColumn<int>("access"); // QMetaMethod::Access
        QTest::addColumn<QByteArrayList>("expected");

        // Compared as lists, so the declaration order matters as well as the names.
        QTest::newRow("signals") << int(QMetaMethod::Signal) << int(QMetaMethod::Public)
                                 << QByteArrayList{"downloadProgress(int)", "downloadFinished(DownloadSettings)",
                                                   "downloadError(DownloadReceiver::DownloadError,QString)"};
        QTest::newRow("private slots") << int(QMetaMethod::Slot) << int(QMetaMethod::Private)
                                       << QByteArrayList{"finished()", "error(QNetworkReply::NetworkError)",
                                                         "sslErrors(QList<QSslError>)",
                                                         "downloadProgress(qlonglong,qlonglong)", "readyRead()"};
    }

    void receiverMethods()
    {
        QFETCH(int, type);
        QFETCH(int, access);
        QFETCH(QByteArrayList, expected);
        QCOMPARE(
            ownMethods(DownloadReceiver::staticMetaObject, QMetaMethod::MethodType(type), QMetaMethod::Access(access)),
            expected);
    }

    void replacesTheTargetAndOpensIt()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        // The old content lets the test see whether the target was touched before the download
        // finished.
        QVERIFY(writeFile(target, "old"));

        Downloader downloader(&manager);
        QByteArray targetWhileRunning;
        // Progress is reported while data still arrives, so the target read then must still hold
        // "old".
        connect(&downloader, &Downloader::downloadProgress, this, [&] { targetWhileRunning = readFile(target); });
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, true, false});
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(outcome.finished.first().filename, target);
        QCOMPARE(readFile(target), document);
        // Only the target remains: no temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.pdf"});
        QCOMPARE(targetWhileRunning, QByteArray("old"));
        QCOMPARE(openedFiles, QStringList{target});
    }

    void templateFileStays()
    {
        QTemporaryDir dir;
        Downloader downloader(&manager);
        // The second field false means no opening; the third true makes the name a template whose
        // XXXXXX is replaced.
        const Outcome outcome = run(downloader, server.url(QStringLiteral("/unsized.pdf")),
                                    DownloadSettings{dir.filePath(QStringLiteral("report-XXXXXX.pdf")), false, true});
        // No length while the data arrives; Qt announces the size with the last piece only.
        QVERIFY2(outcome.progress.isEmpty() || outcome.progress == QList<int>{100},
                 qPrintable(QString::number(outcome.progress.size())));
        QCOMPARE(outcome.finished.size(), 1);
        const QString written = outcome.finished.first().filename;
        // The six X must have become six word characters.
        QVERIFY(QRegularExpression(QStringLiteral("/report-\\w{6}\\.pdf$")).match(written).hasMatch());
        QVERIFY(!written.contains(QStringLiteral("XXXXXX")));
        QCOMPARE(readFile(written), document);
        QVERIFY(openedFiles.isEmpty());
    }

    void writtenToTheDiskBeforeItTakesItsName_data() { storingWays(); }

    void writtenToTheDiskBeforeItTakesItsName()
    {
        QFETCH(bool, fromTemplate);

        QTemporaryDir dir;
        // Canonical, so it matches the paths the SyncRecorder logs.
        const QString folder = QDir(dir.path()).canonicalPath();
        const QString target =
            folder + (fromTemplate ? QStringLiteral("/report-XXXXXX.pdf") : QStringLiteral("/report.pdf"));
        SyncRecorder syncs;
        Downloader downloader(&manager);
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, false, fromTemplate});
        QCOMPARE(outcome.finished.size(), 1);
        const QString stored = outcome.finished.first().filename;
        const QStringList calls = syncs.callsIn(folder);
        QVERIFY(!calls.isEmpty());
        // The first fsync in the folder names the file the data was written to.
        const QString written = SyncRecorder::pathOf(calls.first());
        if (fromTemplate) {
            // Written under its final name: nothing to rename, the folder still synced.
            QCOMPARE(written, stored);
            QCOMPARE(calls, (QStringList{QStringLiteral("fsync ") + written, QStringLiteral("fsync ") + folder}));
        } else {
            // The data goes to a temporary file in the target's folder, and the calls must follow
            // the sequence safeReplace gives for putting it in place of the target.
            QVERIFY(written.startsWith(folder + QStringLiteral("/downloader.")));
            QCOMPARE(calls, SyncRecorder::safeReplace(written, stored, folder));
        }
    }

    // A stored file is let go as it is reported: the desktop may open it and the user remove
    // it while its reply still waits for its deletion.
    void storedFileIsNotHeldOpen_data() { storingWays(); }

    void storedFileIsNotHeldOpen()
    {
        QFETCH(bool, fromTemplate);

        QTemporaryDir dir;
        const QString target =
            dir.filePath(fromTemplate ? QStringLiteral("report-XXXXXX.pdf") : QStringLiteral("report.pdf"));
        Downloader downloader(&manager);
        qint64 heldOpen = 0;
        // This lambda has no context object and runs while downloadFinished is being emitted, so
        // it measures what is still open at that moment.
        connect(&downloader, &Downloader::downloadFinished,
                [&](DownloadReceiver *, const DownloadSettings &) { heldOpen = openFileSize(dir.path()); });
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, false, fromTemplate});
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(readFile(outcome.finished.first().filename), document);
        // -1 means no descriptor of this process points into the folder any more.
        QCOMPARE(heldOpen, qint64(-1));
    }

    // The wait for the disk before a large file takes its name is short: the disk took most
    // of it while the rest arrived.
    void largeFileGoesToTheDiskWhileItArrives()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).canonicalPath();
        const QString target = folder + QStringLiteral("/large.pdf");
        SyncRecorder syncs;
        Downloader downloader(&manager);
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/large.pdf")), DownloadSettings{target, false, false});
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(readFile(target), largeDocument);
        // At least half of the 24 MiB, 12582912 bytes, must have reached the disk before the final
        // sync.
        QVERIFY(SyncRecorder::writtenBackBeforeSync(syncs.callsIn(folder)) >= largeDocument.size() / 2);
    }

    void failedSyncIsAFailedWrite()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(writeFile(target, "old"));
        SyncRecorder syncs;
        // Every file sync now fails, so the download must end as a FileError and the old content
        // must stay.
        syncs.failFileSyncs();
        Downloader downloader(&manager);
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, true, false});
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, int(DownloadReceiver::FileError));
        QCOMPARE(readFile(target), QByteArray("old"));
        // QTRY_COMPARE retries, so the temporary file may be removed a little after the error is
        // reported.
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.pdf"});
        QVERIFY(openedFiles.isEmpty());
    }

    void compressedAnswerIsNotTakenForTruncated()
    {
        // The server compresses text; Qt inflates it, and the length no longer matches the wire.
        HttpsServer textServer;
        // 300000 identical bytes compress well, so the wire length and the inflated length differ
        // by far.
        const std::string text(300000, 'a');
        textServer.routes().Get("/notes.txt", [&text](const httplib::Request &, httplib::Response &response) {
            response.set_content(text, "text/plain");
        });
        QVERIFY(textServer.start());
        QTemporaryDir dir;
        Downloader downloader(&manager);
        const Outcome outcome = run(downloader, textServer.url(QStringLiteral("/notes.txt")),
                                    DownloadSettings{dir.filePath(QStringLiteral("notes.txt")), false, false});
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("notes.txt"))), QByteArray::fromStdString(text));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expectedError");
        QTest::newRow("404") << "/missing.pdf" << int(DownloadReceiver::NetworkError);
        QTest::newRow("refused connection") << "" << int(DownloadReceiver::NetworkError);
        // 30000 of the announced 100000 bytes arrive before the connection ends.
        QTest::newRow("connection dropped in the body") << "/dropped.pdf" << int(DownloadReceiver::NetworkError);
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(int, expectedError);

        QTemporaryDir dir;
        Downloader downloader(&manager);
        const QUrl url = path.isEmpty() ? QUrl(QStringLiteral("http://127.0.0.1:1/x.pdf")) : server.url(path);
        const Outcome outcome =
            run(downloader, url, DownloadSettings{dir.filePath(QStringLiteral("x.pdf")), true, false});
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, expectedError);
        QVERIFY(!outcome.errors.first().second.isEmpty());
        // Not even the temporary file may remain after a failure.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(openedFiles.isEmpty());
    }

    void redirectsAndStatuses_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedError"); // empty: the document arrives; "*": any text

        // Each code goes through its own route and must still deliver the document.
        for (const char *code : {"301", "302", "303", "307", "308"})
            QTest::newRow(code) << false << QStringLiteral("/moved/") + code << QString();
        QTest::newRow("endless loop") << false << "/loop"
                                      << "*";
        // The redirect leads from the trusted https server to plain http and must end in an error.
        QTest::newRow("https to http refused") << true << "/moved/301"
                                               << "*";
        // Statuses without a usable body are errors, each with the exact text given here.
        QTest::newRow("204") << false << "/status/204"
                             << "Server replied: 204 No Content";
        QTest::newRow("205") << false << "/status/205"
                             << "Server replied: 205 Reset Content";
        QTest::newRow("206 without a range asked") << false << "/status/206"
                                                   << "Server replied: 206 Partial Content";
        QTest::newRow("300 without a target") << false << "/status/300"
                                              << "Server replied: 300 Multiple Choice";
    }

    void redirectsAndStatuses()
    {
        QFETCH(bool, tls);
        QFETCH(QString, path);
        QFETCH(QString, expectedError);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        Downloader downloader(&manager);
        const QUrl url = tls ? trustedServer->url(path) : server.url(path);
        const Outcome outcome = run(downloader, url, DownloadSettings{target, true, false});
        if (expectedError.isEmpty()) {
            QCOMPARE(outcome.errors.size(), 0);
            QCOMPARE(outcome.finished.size(), 1);
            QCOMPARE(readFile(target), document);
            QCOMPARE(openedFiles, QStringList{target});
            return;
        }
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, int(DownloadReceiver::NetworkError));
        // "*" accepts any text as long as it is not empty.
        if (expectedError == QLatin1String("*"))
            QVERIFY(!outcome.errors.first().second.isEmpty());
        else
            QCOMPARE(outcome.errors.first().second, expectedError);
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(openedFiles.isEmpty());
    }

    void untrustedCertificate()
    {
        QTemporaryDir dir;
        TestCertificates certificates(dir.path());
        // Self-signed, not by the authority trusted in initTestCase, so verification must fail.
        const TestCertificates::Files files =
            certificates.selfSigned(QStringLiteral("self"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates.errorString()));
        HttpsServer tlsServer(files.certificate, files.key);
        serveInPieces(tlsServer.routes(), "/report.pdf", true);
        QVERIFY(tlsServer.start());

        LogCapture log;
        Downloader downloader(&manager);
        const Outcome outcome = run(downloader, tlsServer.url(QStringLiteral("/report.pdf")),
                                    DownloadSettings{dir.filePath(QStringLiteral("x.pdf")), true, false});
        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, int(DownloadReceiver::SslError));
        QVERIFY(!log.linesStartingWith(QStringLiteral("SSL error")).isEmpty());
        // Neither the target nor its temporary file may exist.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.pdf"))));
    }

    void fullDisk()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(writeFile(target, "old"));

        Outcome outcome;
        {
            // Writes past 30000 bytes fail, below the 100000 of the document.
            FileSizeLimit fullDisk(30000);
            Downloader downloader(&manager);
            outcome = run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, true, false});
        }

        QCOMPARE(outcome.finished.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, int(DownloadReceiver::FileError));
        // The system's reason, not Qt's empty text of a short write.
        QCOMPARE(outcome.errors.first().second, qt_error_string(EFBIG));
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.pdf"});
        QCOMPARE(readFile(target), QByteArray("old"));
    }

    void failedRenameKeepsTheTarget()
    {
        QTemporaryDir dir;
        // A folder in the target's place cannot be replaced by a file.
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        // A folder with a child sits at the target's path, so the rename onto it fails and the
        // folder stays.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        LogCapture log;
        Downloader downloader(&manager);
        const Outcome outcome =
            run(downloader, server.url(QStringLiteral("/report.pdf")), DownloadSettings{target, true, false});
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, int(DownloadReceiver::FileError));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Error renaming")).size(), 1);
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
        // The temporary file must be removed once the rename failed.
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void cannotCreateTheTemporaryFile()
    {
        Downloader downloader(&manager);
        LogCapture log;
        // The folder does not exist, so no temporary file can be made and download() returns false
        // at once.
        QVERIFY(!downloader.download(server.url(QStringLiteral("/report.pdf")),
                                     DownloadSettings{QStringLiteral("/nonexistent/folder/x.pdf"), false, false}));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Error opening temporary file in")).size(), 1);
        // An empty URL and default settings are both refused before any request.
        QVERIFY(!downloader.download(QUrl(), DownloadSettings{QStringLiteral("/tmp/x"), false, false}));
        QVERIFY(!downloader.download(server.url(), DownloadSettings{}));
    }

    void receiverDestroyedWhileRunningReportsAnError()
    {
        QTemporaryDir dir;
        Downloader downloader(&manager);
        QList<int> errors;
        int finished = 0;
        connect(&downloader, &Downloader::downloadFinished, this, [&] { ++finished; });
        connect(
            &downloader, &Downloader::downloadError, this,
            [&](DownloadReceiver *, DownloadReceiver::DownloadError error, const QString &) { errors.append(error); });
        // Reset first so the server's provider holds back the second piece.
        releaseSlow = false;
        QVERIFY(downloader.download(server.url(QStringLiteral("/slow.pdf")),
                                    DownloadSettings{dir.filePath(QStringLiteral("x.pdf")), false, false}));
        // Waits until the first 65536 bytes are in the open temporary file while the server holds
        // back the rest.
        QTRY_COMPARE(openFileSize(dir.path()), qint64(65536)); // the first piece is in, the rest held back
        // run() waited for earlier replies to be released, so the only reply left under the
        // manager is this download's.
        const QList<QNetworkReply *> replies = manager.findChildren<QNetworkReply *>();
        QCOMPARE(replies.size(), 1);
        QVERIFY(replies.first()->findChild<DownloadReceiver *>());
        // The error must already be reported when delete returns, since it is checked without
        // waiting.
        delete replies.first(); // and with it the receiver
        QCOMPARE(errors, QList<int>{DownloadReceiver::NetworkError});
        QCOMPARE(finished, 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        // Lets the server thread stop waiting instead of sleeping out its 5 seconds.
        releaseSlow = true;
    }

    void downloaderGoneFirst()
    {
        QTemporaryDir dir;
        auto *downloader = new Downloader(&manager);
        QVERIFY(downloader->download(server.url(QStringLiteral("/report.pdf")),
                                     DownloadSettings{dir.filePath(QStringLiteral("x.pdf")), false, false}));
        // The receiver still writes and stores the file after the downloader is gone.
        delete downloader;
        // The receiver finishes without a downloader to report to.
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"x.pdf"});
    }
};

QTEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
