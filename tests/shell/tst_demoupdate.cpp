#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowpage.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "platform/runningmarker.h"

#include <QtTest>

#include <chrono>
#include <thread>

// The demo web UI's update page in the real engine: the automatic check's offer is announced,
// the page shows it with its notes, and a download's progress and error reach the user.
class TestDemoUpdate : public QObject
{
    Q_OBJECT

private:
    HttpsServer server;

    static QString text(MainWindow &window, const QString &selector)
    {
        return evaluateInPage(window, QStringLiteral("(function() { var e = document.querySelector('%1'); return e ? e.textContent : null; })()")
                                    .arg(selector))
            .toString();
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        server.routes().Get("/brevane", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content("[update]\nversion=9.4.0\ninformations=Schneller,Sch\xc3\xb6ner\nurl="
                                     + server.url(QStringLiteral("/setup")).toString().toStdString()
                                     + "\nchecksum=00000000000000000000000000000000\n",
                                 "text/plain");
        });
        // About two seconds of download, in pieces.
        server.routes().Get("/setup", [](const httplib::Request &, httplib::Response &response) {
            response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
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
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"), 20000);
        QVERIFY(!evaluateInPage(window, QStringLiteral("document.getElementById('dialog').hidden")).toBool());
        evaluateInPage(window, QStringLiteral("document.querySelector('#dialog-body button').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Aktualisierung"), 10000);
        QCOMPARE(text(window, QStringLiteral(".status")), QStringLiteral("Version 9.4.0 ist verfügbar."));
        QCOMPARE(text(window, QStringLiteral(".notes")), QStringLiteral("Schneller\nSch\u00f6ner"));

        evaluateInPage(window, QStringLiteral("Array.from(document.querySelectorAll('button')).filter(function(b) {"
                                        " return b.textContent === 'Herunterladen und installieren'; })[0].click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral(".status")),
                                  QStringLiteral("Das Update wurde nicht installiert: Die heruntergeladene Datei ist defekt."), 20000);
        QVERIFY(evaluateInPage(window, QStringLiteral("document.querySelector('.progress').classList.contains('failed')")).toBool());
        // The download's reports reached the page's log.
        const QString log = text(window, QStringLiteral("#event-log-entries"));
        QVERIFY(log.contains(QStringLiteral("download-start")));
        QVERIFY(log.contains(QStringLiteral("download-progress")));
    }

    // The page's cancel button ends the download, and the page says so.
    void cancelButton()
    {
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"), 20000);
        evaluateInPage(window, QStringLiteral("document.querySelector('#dialog-body button').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Aktualisierung"), 10000);
        const QString button = QStringLiteral("Array.from(document.querySelectorAll('button')).filter(function(b) {"
                                              " return b.textContent === '%1'; })[0]");
        QVERIFY(evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".hidden")).toBool());
        evaluateInPage(window, button.arg(QStringLiteral("Herunterladen und installieren")) + QStringLiteral(".click()"));
        QTRY_VERIFY_WITH_TIMEOUT(text(window, QStringLiteral(".status")).startsWith(QStringLiteral("Wird heruntergeladen")), 20000);
        QVERIFY(!evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".hidden")).toBool());
        evaluateInPage(window, button.arg(QStringLiteral("Download abbrechen")) + QStringLiteral(".click()"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral(".status")), QStringLiteral("Der Download wurde abgebrochen."), 10000);
        QVERIFY(text(window, QStringLiteral("#event-log-entries")).contains(QStringLiteral("download-cancelled")));
    }

    // The menu entry opens the page, which searches at once.
    void menuEntrySearches()
    {
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("#dialog-title")), QStringLiteral("Update verfügbar"), 20000);
        evaluateInPage(window, QStringLiteral("document.getElementById('dialog-close').click()"));
        window.appCheckUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral("h1")), QStringLiteral("Aktualisierung"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(window, QStringLiteral(".status")), QStringLiteral("Version 9.4.0 ist verfügbar."), 20000);
        QVERIFY(text(window, QStringLiteral("#event-log-entries")).contains(QStringLiteral("window-updatecheck.show")));
    }
};

QTEST_MAIN(TestDemoUpdate)
#include "tst_demoupdate.moc"
