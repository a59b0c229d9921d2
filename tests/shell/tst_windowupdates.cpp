/*
 * Runs the update flow against a local HTTPS server. The server's /brevane route answers the
 * update check with an INI-style offer, and /installer streams a fixed 320 KiB installer in timed
 * chunks. initTestCase points deployment.ini beside the executable at that server and installs a
 * page that records every application event. Tests drive a MainWindow through the page bridge, or
 * an UpdateController directly. They read back the events, the log lines, the dialogs and the
 * files in platform::updateFolder(). The offer and the request count are shared with server
 * threads under a mutex. Each test calls setOffer before checking, and cleanup removes leftover
 * "vlapp-*" files so counts stay per test.
 */
#include "network/pageevents.h"
#include "platform/runningmarker.h"
#include "platform/updatefolder.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "shell/updatecontroller.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowpage.h"
#include "update/updatechecker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScreen>
#include <QWebView>
#include <QtTest>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// The page turns its background blue when the update is ready to be installed.
const QByteArray testPage = eventRecordingPage(
    "var recordEvent = triggerApplicationEvent;"
    "triggerApplicationEvent = function(name, data) {"
    "  recordEvent(name, data);"
    "  if (data && data.type === 'download-finished') document.body.style.background = 'rgb(0, 128, 255)';"
    "};");
// Must equal the rgb(0, 128, 255) the page sets on "download-finished"; the paint test compares a
// grabbed pixel with it.
const QColor finishedBackground(0, 128, 255);

// 320 * 1024 = 327680 bytes cycling through 0..250. Served in 16384-byte pieces, that makes 20
// pieces with 19 pauses of 100 ms, about 1.9 s.
const QByteArray installer = [] {
    QByteArray bytes(320 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}();
// Lower-case hex MD5, the checksum a good offer carries.
const QString installerMd5 = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Md5).toHex());

// The only event name the helpers and OfferDownload accept.
const QString updateEvent = QStringLiteral("window-updatecheck.auto");

} // namespace

class TestWindowUpdates : public QObject
{
    Q_OBJECT

private:
    HttpsServer server;
    // Guards offer and installerRequests, which the server's handlers use from their own threads.
    std::mutex lock;
    QByteArray offer; // the endpoint's answer
    int installerRequests = 0;
    // Holds a plain file that handOverThatFails puts where a folder is expected.
    QTemporaryDir workFolder;

    // "informations=Neu,Besser" reaches the page as "Neu\nBesser", as downloadThroughThePage
    // checks. Resetting the request count lets each test count only its own downloads.
    void setOffer(const QString &checksum)
    {
        std::lock_guard<std::mutex> guard(lock);
        offer = "[update]\nversion=9.4.0\ninformations=Neu,Besser\nurl="
            + server.url(QStringLiteral("/installer")).toEncoded() + "\nchecksum=" + checksum.toLatin1()
            + "\nnotifyurl=https://notify.example/?id=7\n";
        installerRequests = 0;
    }

    int takeInstallerRequests()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns the count and resets it, so each call sees only requests made since the previous
        // one.
        return std::exchange(installerRequests, 0);
    }

    // The payloads of the update events the page received since the last call.
    static QVariantList takeUpdateEvents(MainWindow &window)
    {
        // splice empties the page's array while returning its entries, so repeated calls never
        // return an event twice.
        const QVariant events =
            evaluateInPage(window, QStringLiteral("JSON.stringify(events.splice(0, events.length))"));
        QVariantList payloads;
        for (const QVariant &event : QJsonDocument::fromJson(events.toString().toUtf8()).toVariant().toList()) {
            if (event.toMap().value(QStringLiteral("name")) == updateEvent)
                payloads.append(event.toMap().value(QStringLiteral("data")));
        }
        return payloads;
    }

    // Collects update events until one of the given type arrives; all of them, in order.
    static QVariantList eventsUntil(MainWindow &window, const QString &type)
    {
        // takeUpdateEvents drains the page, so the events are gathered here across polls. On a
        // timeout the partial list comes back and the caller's comparisons fail.
        QVariantList collected;
        (void)QTest::qWaitFor(
            [&] {
                collected += takeUpdateEvents(window);
                return !collected.isEmpty() && collected.last().toMap().value(QStringLiteral("type")) == type;
            },
            20000);
        return collected;
    }

    // A controller that records its events, and whether it handed the installer over.
    struct OfferDownload : PageEvents
    {
        QVariantList events;
        // Current version 9.3.0, below the offered 9.4.0; events reach this object's overrides
        // instead of a page.
        UpdateController updates{QStringLiteral("9.3.0"), this};
        QSignalSpy handedOver{&updates, &UpdateController::handedOver};

        // A payload-less event is stored as a null QVariant.
        void triggerApplicationEvent(const QString &name) override { triggerApplicationEvent(name, QVariant()); }
        void triggerApplicationEvent(const QString &name, const QVariant &payload) override
        {
            // A failure here returns only from this override, but the test is already marked
            // failed.
            QCOMPARE(name, updateEvent);
            events.append(payload);
        }
    };

    // Offers the server's installer, checks, and starts its download.
    void downloadTheOffer(OfferDownload &download)
    {
        setOffer(installerMd5);
        UpdateController &updates = download.updates;
        QVariantList &events = download.events;
        updates.checkUpdates();
        // Two events: "check-searching", then the answer to the check.
        QVERIFY(QTest::qWaitFor([&] { return events.size() == 2; }, 20000));
        const QVariantMap offered = events.last().toMap();
        QCOMPARE(offered.value(QStringLiteral("type")).toString(), QStringLiteral("check-available"));
        events.clear();
        // Passes exactly what the offer named, so the controller accepts it and returns true for a
        // started download.
        QVERIFY(updates.downloadUpdate(QStringLiteral("9.4.0"), offered.value(QStringLiteral("url")).toString(),
                                       installerMd5, QStringLiteral("https://notify.example/?id=7")));
    }

    // The page's command that installs the offer as the check made it.
    static QString installOffer()
    {
        // Relies on the page variable "offer" that offerInPage defines.
        return QStringLiteral("_vlapp.executeApplication('install-update', {version: offer.version, url: offer.url, "
                              "checksum: offer.checksum, notify_url: offer.notify_url})");
    }

    // Shows the window, lets its page ask for a check and keeps the offer in the page's
    // "offer"; the check's events.
    static void showWithOffer(MainWindow &window, QVariantList &checked)
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        offerInPage(window, checked);
    }

    // The same for a window that may be hidden.
    static void offerInPage(MainWindow &window, QVariantList &checked)
    {
        QVERIFY(waitForPageReady(window));
        // Asks for a check as the page would, then waits for its offer.
        evaluateInPage(window, QStringLiteral("_vlapp.executeApplication('window-updatecheck.show')"));
        checked = eventsUntil(window, QStringLiteral("check-available"));
        // The JSON text of the last event is also a JavaScript literal, so it defines "offer"
        // directly.
        evaluateInPage(window,
                       QStringLiteral("var offer = %1;")
                           .arg(QString::fromUtf8(QJsonDocument::fromVariant(checked.last()).toJson())));
    }

    static QStringList types(const QVariantList &events)
    {
        QStringList result;
        for (const QVariant &event : events)
            result.append(event.toMap().value(QStringLiteral("type")).toString());
        return result;
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // This process plays vlapp, which the launcher waits for.
        platform::holdRunningMarker();
        QVERIFY(platform::holdsRunningMarker());
        // The answer is whatever setOffer stored last, read under the lock.
        server.routes().Get("/brevane", [this](const httplib::Request &, httplib::Response &response) {
            std::lock_guard<std::mutex> guard(lock);
            response.set_content(offer.toStdString(), "text/plain; charset=utf-8");
        });
        // The installer in pieces with pauses, about two seconds in all, without a length.
        server.routes().Get("/installer", [this](const httplib::Request &, httplib::Response &response) {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++installerRequests;
            }
            // Chunked transfer sends no Content-Length, which is why the first progress event
            // reports a total of -1. Each call after the first sleeps 100 ms and then writes up to
            // 16384 bytes. At offset 311296 the piece is 16384, reaching 327680, so the stream
            // ends.
            response.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                    if (offset > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    const size_t piece = std::min<size_t>(16384, size_t(installer.size()) - offset);
                    sink.write(installer.constData() + offset, piece);
                    if (offset + piece == size_t(installer.size()))
                        sink.done();
                    // Returning true keeps the connection open for the next piece.
                    return true;
                });
        });
        QVERIFY(server.start());
        QVERIFY(workFolder.isValid());
        // The "updateCheck" service URL sends the window's checks to this server's /brevane.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[keys]\nproxyPassword=0123456789abcdef\n[services]\nupdateCheck="
                                          + server.url(QStringLiteral("/brevane")).toEncoded() + "\n"));
        // One start module so the window has something to load beside the test page.
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("start"), 0, QStringLiteral("Navigation")));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), testPage));
    }

    void cleanupTestCase()
    {
        removeBesideExecutable(QStringLiteral("vlgui"));
        removeBesideExecutable(QStringLiteral("deployment.ini"));
    }

    void cleanup()
    {
        // Removes downloads and launchers a test left behind; later tests expect exactly one such
        // file of their own.
        const QStringList left = QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-*")}, QDir::Files);
        for (const QString &name : left)
            QFile::remove(QDir(platform::updateFolder()).filePath(name));
    }

    void checkEvents_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("available") << int(UpdateInformation::Available)
                                   << QVariantMap{{"type", "check-available"}, {"version", "9.4.0"},
                                                  {"information", "A\nB"},     {"url", "https://u.example/s"},
                                                  {"checksum", "c"},           {"notify_url", "https://n.example/"}};
        QTest::newRow("no update") << int(UpdateInformation::NoUpdate) << QVariantMap{{"type", "check-latest-version"}};
        QTest::newRow("too old") << int(UpdateInformation::TooOld) << QVariantMap{{"type", "check-too-old"}};
        QTest::newRow("incomplete")
            << int(UpdateInformation::Incomplete)
            << QVariantMap{
                   {"type", "check-error"},
                   {"error",
                    QStringLiteral(
                        "Der Server hat unvollständige Daten zurückgeliefert, bitte versuchen Sie es später nochmal.")}};
        QTest::newRow("unrecognized")
            << int(UpdateInformation::Unrecognized)
            << QVariantMap{
                   {"type", "check-error"},
                   {"error",
                    QStringLiteral("Es konnten keine Updates gesucht werden, bitte versuchen Sie es später nochmal.")}};
        // A status outside the enum gets the same error as Unrecognized.
        QTest::newRow("unknown status")
            << 17
            << QVariantMap{
                   {"type", "check-error"},
                   {"error",
                    QStringLiteral("Es konnten keine Updates gesucht werden, bitte versuchen Sie es später nochmal.")}};
    }

    void checkEvents()
    {
        QFETCH(int, status);
        QFETCH(QVariantMap, expected);

        UpdateInformation update;
        update.status = status;
        update.version = QStringLiteral("9.4.0");
        update.information = QStringLiteral("A\nB");
        update.url = QStringLiteral("https://u.example/s");
        update.checksum = QStringLiteral("c");
        update.notifyUrl = QStringLiteral("https://n.example/");
        QCOMPARE(checkFinishedEvent(update), expected);
    }

    // The page's first "ready" starts the quiet check, which reports like any other.
    void readyChecksQuietly()
    {
        setOffer(installerMd5);
        MainWindow window;
        QVERIFY(waitForPageReady(window));
        evaluateInPage(window, QStringLiteral("_vlapp.executeApplication('ready')"));
        const QVariantList events = eventsUntil(window, QStringLiteral("check-available"));
        // The searching event carries the running version, 9.3.0.
        QCOMPARE(events.first().toMap(), (QVariantMap{{"type", "check-searching"}, {"version", "9.3.0"}}));
        QCOMPARE(types(events), (QStringList{"check-searching", "check-available"}));
    }

    // The page asks through the bridge; the window refuses what the check did not offer, keeps
    // one download at a time, starts no check and does not close while it runs. The bridge logs
    // a download that did not start.
    void downloadThroughThePage()
    {
        // 32 zeros have the shape of an MD5 hex string but match nothing. The download therefore
        // runs to the end and fails its check.
        setOffer(QString(32, QLatin1Char('0'))); // the download will not match it
        MainWindow window;
        QVariantList checked;
        showWithOffer(window, checked);
        // A QVERIFY inside the helper returns only from the helper, so the failure is checked
        // here.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(checked.last().toMap(),
                 (QVariantMap{{"type", "check-available"},
                              {"version", "9.4.0"},
                              {"information", "Neu\nBesser"},
                              {"url", server.url(QStringLiteral("/installer")).toString()},
                              {"checksum", QString(32, QLatin1Char('0'))},
                              {"notify_url", "https://notify.example/?id=7"}}));

        // Any other address, checksum or notify URL (it reaches the installer's command line)
        // is refused before anything is fetched.
        for (const QString &change : {QStringLiteral("url: 'http://127.0.0.1:1/other'"),
                                      QStringLiteral("checksum: offer.checksum.toUpperCase() + 'A'"),
                                      QStringLiteral("notify_url: 'https://n.example/ /DIR=x'")}) {
            // A fresh capture per change, so each attempt must log exactly one refusal and one
            // "not started" line.
            LogCapture log;
            evaluateInPage(
                window,
                QStringLiteral("_vlapp.executeApplication('install-update', {version: offer.version, url: offer.url, "
                               "checksum: offer.checksum, notify_url: offer.notify_url, %1})")
                    .arg(change));
            QCOMPARE(takeUpdateEvents(window),
                     (QVariantList{QVariantMap{
                         {"type", "download-error"},
                         {"error", QStringLiteral("Dieses Update wurde von der Updateprüfung nicht angeboten.")}}}));
            QCOMPARE(log.linesStartingWith(QStringLiteral("Refusing to install")).size(), 1);
            QCOMPARE(log.linesStartingWith(QStringLiteral("The download of update")).size(), 1);
        }
        // None of the refused attempts reached the server.
        QCOMPARE(takeInstallerRequests(), 0);

        const QString install = installOffer();
        evaluateInPage(window, install);
        QCOMPARE(types(takeUpdateEvents(window)).value(0), QStringLiteral("download-start"));
        LogCapture log;
        // A second install while the first runs is only logged. The "show" request starts no
        // check, which the "check-" filter below confirms.
        evaluateInPage(window, install);
        evaluateInPage(window, QStringLiteral("_vlapp.executeApplication('window-updatecheck.show')"));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Update download already running")).size(), 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("The download of update")).size(), 1);
        // The quit entry's way: every window gets a close event. The user is asked, and says no.
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        // The dialog script answers no, so the close is refused and the window stays visible.
        window.close();
        QVERIFY(window.isVisible());
        QCOMPARE(dialogs.questions.size(), 1);
        QCOMPARE(dialogs.questions.first().kind, QStringLiteral("question"));
        QCOMPARE(dialogs.questions.first().caption, QStringLiteral("Update abbrechen?"));
        QCOMPARE(dialogs.questions.first().start,
                 QStringLiteral("Das Update wird gerade heruntergeladen. Möchten Sie das Update abbrechen und Talvo "
                                "Brevane beenden?"));

        // With the zero checksum the finished download fails as a damaged file.
        const QVariantList downloaded = eventsUntil(window, QStringLiteral("download-error"));
        QCOMPARE(types(downloaded).filter(QStringLiteral("check-")), QStringList());
        QCOMPARE(types(downloaded).filter(QStringLiteral("download-start")), QStringList());
        QCOMPARE(downloaded.last().toMap().value(QStringLiteral("error")).toString(),
                 QStringLiteral("Die heruntergeladene Datei ist defekt."));
        const QVariantMap firstProgress = downloaded.value(0).toMap();
        QCOMPARE(firstProgress.value(QStringLiteral("type")).toString(), QStringLiteral("download-progress"));
        // -1 because the server sends no length; bandwidth is still 0 at the first report.
        QCOMPARE(firstProgress.value(QStringLiteral("total")).toString(), QStringLiteral("-1"));
        QCOMPARE(firstProgress.value(QStringLiteral("bandwidth")).toString(), QStringLiteral("0"));
        // About two seconds of transfer: the first report, then at most one a second.
        QVERIFY(types(downloaded).count(QStringLiteral("download-progress")) <= 4);
        // One request in all, despite the second install command.
        QCOMPARE(takeInstallerRequests(), 1);

        // The download has ended, so the window closes without asking again.
        window.close(); // the quit entry's way: every window gets a close event
        QVERIFY(!window.isVisible());
        QCOMPARE(dialogs.questions.size(), 1);
    }

    // A download that would take hours ends when the page cancels it, or when the user closes
    // the window and agrees to cancel: the file goes, and the page learns it.
    void cancelledDownload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the page cancels") << "page";
        QTest::newRow("the user closes the window and says yes") << "close";
    }

    void cancelledDownload()
    {
        QFETCH(QString, how);

        setOffer(installerMd5);
        MainWindow window;
        QVariantList checked;
        showWithOffer(window, checked);
        if (QTest::currentTestFailed())
            return;
        evaluateInPage(window, installOffer());
        QCOMPARE(types(eventsUntil(window, QStringLiteral("download-progress"))).first(),
                 QStringLiteral("download-start"));
        // Exactly one partial installer exists while the download runs; it must be gone at the
        // end.
        QCOMPARE(QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-update-*")}, QDir::Files).size(), 1);

        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        if (how == QLatin1String("page")) {
            evaluateInPage(window, QStringLiteral("_vlapp.executeApplication('cancel-update')"));
            QCOMPARE(types(eventsUntil(window, QStringLiteral("download-cancelled"))).last(),
                     QStringLiteral("download-cancelled"));
            QVERIFY(window.isVisible());
            QCOMPARE(dialogs.questions.size(), 0);
        } else {
            // The scripted "yes" makes the close cancel the download, and the window goes away.
            dialogs.answer(QStringLiteral("yes"));
            window.close();
            QVERIFY(!window.isVisible());
            QCOMPARE(dialogs.questions.size(), 1);
        }
        QCOMPARE(QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-update-*")}, QDir::Files),
                 QStringList());
    }

    void handsOverTheVerifiedInstaller()
    {
        OfferDownload download;
        downloadTheOffer(download);
        if (QTest::currentTestFailed())
            return;
        const QVariantList &events = download.events;
        // The signal comes once the download is verified and handed to a launcher.
        QVERIFY(download.handedOver.wait(20000));
        QCOMPARE(types(events).first(), QStringLiteral("download-start"));
        QCOMPARE(types(events).last(), QStringLiteral("download-finished"));

        // One launcher, named "vlapp-updater-" plus six characters, in the update folder.
        const QStringList launchers =
            QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-updater-??????")}, QDir::Files);
        QCOMPARE(launchers.size(), 1);
        const QString argumentsFile =
            QDir(platform::updateFolder()).filePath(launchers.first() + QStringLiteral(".arguments"));
        // The arguments file appears after the hand-over rather than with it, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argumentsFile), 10000);
        const QStringList arguments =
            QString::fromUtf8(readFile(argumentsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 4);
        QVERIFY(readFile(arguments.at(0)) == installer);
        // The second argument names a settings file whose Dir is the program's folder, with CRLF
        // line ends.
        QVERIFY(readFile(arguments.at(1))
                == "[Setup]\r\nDir=\"" + QCoreApplication::applicationDirPath().toLatin1() + "\"\r\n");
        QCOMPARE(arguments.at(2), QCoreApplication::applicationDirPath());
        QCOMPARE(arguments.at(3), QStringLiteral("https://notify.example/?id=7"));

        // The window shows the page a moment longer; asking again must leave the handed-over
        // installer alone.
        takeInstallerRequests();
        LogCapture log;
        // After the hand-over the controller refuses even a matching offer, fetches nothing and
        // leaves the installer file as it was.
        QVERIFY(!download.updates.downloadUpdate(QStringLiteral("9.4.0"),
                                                 server.url(QStringLiteral("/installer")).toString(), installerMd5,
                                                 QStringLiteral("https://notify.example/?id=7")));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Update already handed over")).size(), 1);
        QCOMPARE(takeInstallerRequests(), 0);
        QVERIFY(readFile(arguments.at(0)) == installer);
    }

    // After the hand-over the page hears "download-finished", and the window quits once the
    // view has painted what the page made of it; a window that paints nothing quits after the
    // bound all the same.
    void paintsTheFinishedPageBeforeQuitting_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }

    void paintsTheFinishedPageBeforeQuitting()
    {
        QFETCH(bool, shown);

        setOffer(installerMd5);
        MainWindow window;
        QVariantList checked;
        if (shown)
            showWithOffer(window, checked);
        else
            offerInPage(window, checked);
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer sinceHandOver;
        // Starts timing at the hand-over, to compare with handOverPaintBound once the loop ends.
        connect(window.findChild<UpdateController *>(), &UpdateController::handedOver, [&] { sinceHandOver.start(); });
        // Ends the loop should the window never quit.
        QTimer neverQuits;
        neverQuits.setSingleShot(true);
        connect(&neverQuits, &QTimer::timeout, qApp, &QCoreApplication::quit);
        neverQuits.start(30000);

        evaluateInPage(window, installOffer());
        QCoreApplication::exec();
        // Still active means the window quit on its own before the 30 s fallback.
        QVERIFY(neverQuits.isActive());
        const qint64 waited = sinceHandOver.elapsed();
        QVERIFY(sinceHandOver.isValid());
        QCOMPARE(types(takeUpdateEvents(window)).last(), QStringLiteral("download-finished"));
        if (shown) {
            // What the window showed when the loop ended.
            const QImage shownAtQuit = window.screen()->grabWindow(window.winId()).toImage();
            const QWebView *view = window.view()->webView();
            // The pixel at the view's center shows the page's finished blue, so it was painted
            // before the quit.
            QCOMPARE(shownAtQuit.pixelColor(view->mapTo(&window, view->rect().center())), finishedBackground);
            QVERIFY2(waited < handOverPaintBound.count(), qPrintable(QString::number(waited)));
        } else {
            // The bound's timer is a coarse one, which may fire up to 5 % early.
            QVERIFY2(waited >= handOverPaintBound.count() * 9 / 10 && waited < handOverPaintBound.count() + 2000,
                     qPrintable(QString::number(waited)));
        }
    }

    // When the launcher cannot be written, nothing starts, the program runs on and the page
    // learns it; the installer does not stay behind.
    void handOverThatFails()
    {
        OfferDownload download;
        downloadTheOffer(download);
        if (QTest::currentTestFailed())
            return;
        const QVariantList &events = download.events;
        // The downloaded installer's name, needed to check that it is removed after the failure.
        const QString installerFile =
            QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-update-??????")}, QDir::Files).value(0);
        QVERIFY(!installerFile.isEmpty());
        // Taken before the variable changes, so the final check looks where the installer was
        // written.
        const QString updateFolder = platform::updateFolder();
        const QByteArray cacheFolder = qgetenv("XDG_CACHE_HOME");

        const QString notAFolder = workFolder.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(writeFile(notAFolder, "x"));
        // A plain file as the cache folder keeps the launcher from being written when the download
        // finishes.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
        const bool ended = QTest::qWaitFor([&] { return !download.updates.isDownloading(); }, 20000);
        // Restored before the QVERIFY, so a timeout cannot leave the variable changed for later
        // tests.
        qputenv("XDG_CACHE_HOME", cacheFolder);
        QVERIFY(ended);
        QCOMPARE(
            events.last().toMap(),
            (QVariantMap{{"type", "download-error"},
                         {"error", QStringLiteral("Die Installation des Updates konnte nicht gestartet werden.")}}));
        // No hand-over happened, and the downloaded installer was removed.
        QCOMPARE(download.handedOver.size(), 0);
        QVERIFY(!QFile::exists(QDir(updateFolder).filePath(installerFile)));
    }
};

// QTEST_MAIN makes a QApplication, which the widget windows need.
QTEST_MAIN(TestWindowUpdates)
#include "tst_windowupdates.moc"
