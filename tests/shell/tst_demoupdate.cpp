/*
 * Drives the real MainWindow, with the demo web UI, against a local HTTPS server that serves an
 * update description and a slow download. initTestCase puts a deployment.ini beside the executable
 * that points the update check at that server and copies the demo vlgui folder there;
 * cleanupTestCase removes both again. Each case builds its own MainWindow, polls page state by
 * running JavaScript through evaluateInPage, clicks elements found by selector or button text, and
 * then reads texts, the event log and the visible progress bars.
 */
#include "platform/runningmarker.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/desktopopener.h"
#include "tests/support/httpsserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowpage.h"

#include <QtTest>

#include <chrono>
#include <thread>

// The demo web UI in the real engine: the automatic check's offer is announced, the update
// page shows it with its notes, and a download's progress and error reach the user; the pages
// show a progress bar only while work runs and check what they can before asking vlapp.
class TestDemoUpdate : public QObject
{
    Q_OBJECT

private:
    HttpsServer server;
    // Its openedUrls must stay empty in the registration case.
    DesktopOpener opener;

    static QString text(MainWindow &window, const QString &selector)
    {
        // The script returns null when nothing matches, so a QTRY comparison against a non-empty
        // text keeps waiting until the element exists.
        return evaluateInPage(
                   window,
                   QStringLiteral(
                       "(function() { var e = document.querySelector('%1'); return e ? e.textContent : null; })()")
                       .arg(selector))
            .toString();
    }

    // The progress bars the user sees: those laid out with a size.
    static int visibleProgressBars(MainWindow &window)
    {
        // Elements hidden by display: none have an offsetWidth of 0 and are not counted.
        return evaluateInPage(window,
                              QStringLiteral("Array.from(document.querySelectorAll('.progress'))"
                                             ".filter(function(e) { return e.offsetWidth > 0; }).length"))
            .toInt();
    }

    // Shows a module the way vlapp switches modules, once the page has listed it.
    static void showModule(MainWindow &window, const QString &id, const QString &title)
    {
        // A failing QTRY here returns only from showModule, so callers check
        // QTest::currentTestFailed() afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluateInPage(window, QStringLiteral("document.querySelectorAll('#module-list button').length")).toInt()
                > 0,
            10000);
        evaluateInPage(window, QStringLiteral("vlapp.loadModule('%1', {'preset': ''})").arg(id));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), title, 10000);
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        server.routes().Get("/brevane", [this](const httplib::Request &, httplib::Response &response) {
            // The notes are comma-separated, and the page shows them one per line; the download
            // URL points at /setup on this same server.
            response.set_content("[update]\nversion=9.4.0\ninformations=Schneller,Sch\xc3\xb6ner\nurl="
                                     + server.url(QStringLiteral("/setup")).toString().toStdString()
                                     + "\nchecksum=00000000000000000000000000000000\n",
                                 "text/plain");
        });
        // About two seconds of download, in pieces.
        server.routes().Get("/setup", [](const httplib::Request &, httplib::Response &response) {
            // Writes 10000 bytes per call and sleeps 200 ms before every piece but the first; the
            // piece at offset 90000 reaches 100000 and ends the stream, so ten pieces with nine
            // pauses take about 1.8 seconds.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink &sink) {
                                                      if (offset > 0)
                                                          std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                                      sink.write(std::string(10000, 'x').data(), 10000);
                                                      if (offset + 10000 >= 100000)
                                                          sink.done();
                                                      return true;
                                                  });
        });
        // This process plays vlapp, which the update launcher would wait for.
        platform::holdRunningMarker();
        QVERIFY(server.start());
        // The services entry sends the automatic update check to /brevane on the local server.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[keys]\nproxyPassword=0123456789abcdef\n[services]\nupdateCheck="
                                          + server.url(QStringLiteral("/brevane")).toEncoded() + "\n"));
        QVERIFY(copyRecursively(QStringLiteral(DEMO_VLGUI), fileBesideExecutable(QStringLiteral("vlgui"))));
    }

    void cleanupTestCase()
    {
        removeBesideExecutable(QStringLiteral("vlgui"));
        removeBesideExecutable(QStringLiteral("deployment.ini"));
    }

    void offerDownloadAndError()
    {
        MainWindow window;
        // The demo sends "ready" once its update page is loaded; the automatic check follows.
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"),
                                  20000);
        QVERIFY(!evaluateInPage(window, QStringLiteral("document.getElementById('dialog').hidden")).toBool());
        // The dialog's first action button leads to the update page.
        evaluateInPage(window, QStringLiteral("document.querySelector('#dialog-actions button').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Update"), 10000);
        QCOMPARE(text(window, QStringLiteral(".status")), QStringLiteral("Ein Update ist verfügbar."));
        QCOMPARE(text(window, QStringLiteral(".notes")), QStringLiteral("Schneller\nSch\u00f6ner"));
        // No progress bar is visible before a download starts.
        QCOMPARE(visibleProgressBars(window), 0);

        evaluateInPage(window,
                       QStringLiteral("Array.from(document.querySelectorAll('button')).filter(function(b) {"
                                      " return b.textContent === 'Herunterladen und installieren'; })[0].click()"));
        QTRY_COMPARE_WITH_TIMEOUT(
            text(window, QStringLiteral(".status")),
            QStringLiteral("Das Update wurde nicht installiert: Die heruntergeladene Datei ist defekt."), 20000);
        // After the error, the progress bar is hidden again.
        QCOMPARE(visibleProgressBars(window), 0);
        // The download's reports reached the page's log.
        const QString log = text(window, QStringLiteral("#event-log-entries"));
        QVERIFY(log.contains(QStringLiteral("download-start")));
        QVERIFY(log.contains(QStringLiteral("download-progress")));
    }

    // The page's cancel button ends the download, and the page says so.
    void cancelButton()
    {
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"),
                                  20000);
        evaluateInPage(window, QStringLiteral("document.querySelector('#dialog-actions button').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Update"), 10000);
        const QString button = QStringLiteral("Array.from(document.querySelectorAll('button')).filter(function(b) {"
                                              " return b.textContent === '%1'; })[0]");
        // The cancel button stays hidden until a download runs.
        QVERIFY(evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".hidden"))
                    .toBool());
        evaluateInPage(window,
                       button.arg(QStringLiteral("Herunterladen und installieren")) + QStringLiteral(".click()"));
        QTRY_VERIFY_WITH_TIMEOUT(
            text(window, QStringLiteral(".status")).startsWith(QStringLiteral("Wird heruntergeladen")), 20000);
        QVERIFY(!evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".hidden"))
                     .toBool());
        // The download takes about two seconds, so it is still running when the cancel button is
        // clicked.
        QCOMPARE(visibleProgressBars(window), 1);
        evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral(".status")),
                                  QStringLiteral("Der Download wurde abgebrochen."), 10000);
        QCOMPARE(visibleProgressBars(window), 0);
        QVERIFY(text(window, QStringLiteral("#event-log-entries")).contains(QStringLiteral("download-cancelled")));
    }

    // The menu entry opens the page, which searches at once.
    void menuEntrySearches()
    {
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"),
                                  20000);
        // The dialog of the automatic check is closed first, so the page comes from the menu entry
        // alone.
        evaluateInPage(window, QStringLiteral("document.getElementById('dialog-close').click()"));
        window.appCheckUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Update"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral(".status")), QStringLiteral("Ein Update ist verfügbar."),
                                  20000);
        QVERIFY(text(window, QStringLiteral("#event-log-entries")).contains(QStringLiteral("window-updatecheck.show")));
    }

    // A page whose work has not started shows no progress bar.
    void noIdleProgressBar_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("title");
        QTest::newRow("update") << QStringLiteral("update") << QStringLiteral("Update");
        QTest::newRow("documents") << QStringLiteral("dokumente") << QStringLiteral("Dokumente");
        QTest::newRow("fill-out") << QStringLiteral("formular") << QStringLiteral("Beratungsprotokoll");
    }

    void noIdleProgressBar()
    {
        QFETCH(QString, module);
        QFETCH(QString, title);
        MainWindow window;
        showModule(window, module, title);
        // showModule's failure ends the case here rather than running checks on the wrong page.
        if (QTest::currentTestFailed())
            return;
        // Each module page has exactly one progress element, which stays hidden while idle.
        QCOMPARE(evaluateInPage(window, QStringLiteral("document.querySelectorAll('.progress').length")).toInt(), 1);
        QCOMPARE(visibleProgressBars(window), 0);
    }

    // The registration refuses an empty address itself: vlapp is not asked, no browser opens.
    void registrationNeedsAnEmailAddress()
    {
        MainWindow window;
        showModule(window, QStringLiteral("video"), QStringLiteral("Videoberatung"));
        if (QTest::currentTestFailed())
            return;
        evaluateInPage(window,
                       QStringLiteral("Array.from(document.querySelectorAll('button')).filter(function(b) {"
                                      " return b.textContent === 'Registrieren'; })[0].click()"));
        // Read once without waiting: the page must set the error during the click itself.
        QCOMPARE(text(window, QStringLiteral(".status.error")),
                 QStringLiteral("Bitte geben Sie Ihre E-Mail-Adresse ein."));
        // Neither a request to vlapp nor an opened URL may follow the refused form.
        QVERIFY(!text(window, QStringLiteral("#event-log-entries")).contains(QStringLiteral("vidora-register")));
        QVERIFY(opener.openedUrls.isEmpty());
    }
};

// A full application object, since MainWindow shows the web UI.
QTEST_MAIN(TestDemoUpdate)
#include "tst_demoupdate.moc"
