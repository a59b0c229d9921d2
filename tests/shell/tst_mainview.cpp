/*
 * Tests MainView, which hosts the program's pages in a QtWebKit view. The tests cover how
 * application events become script and reach the page, how module switches and URL fragments are
 * logged, the page's settings, which link clicks go to the system, and which documents may load in
 * the main frame. Each test gets a fresh MainWindow on testPage, whose script keeps events and
 * module switches in global arrays that the tests read back through evaluate. LogCapture checks
 * the log lines, including that secrets in addresses and payloads appear as ***. The link tests
 * register this object as the QDesktopServices handler for the row's scheme, so openUrl collects
 * URLs instead of the desktop opening them.
 */
#include "bridge/eventscript.h"
#include "config/version.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "shell/vlwebpage.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/windowpage.h"

#include <QDesktopServices>
#include <QMutex>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

namespace {

// Records events and module switches; its title names the module like a real page would.
const char testPage[] =
    "<html><head><title>Startseite</title><script>"
    "var events = []; var switches = [];"
    "function triggerApplicationEvent(name, data) { events.push(arguments.length > 1 ? [name, data] : [name]); }"
    "var vlapp = { loadModule: function(id, options) { switches.push([id, options.preset]); } };"
    "console.log('page script ran');"
    "window.pageReady = true;"
    "</script></head><body><a id='link' href='https://www.talvo.example/info?token=abc&amp;x=1'>Info</a></body></html>";

} // namespace

class TestMainView : public QObject
{
    Q_OBJECT

public slots:
    // Registered by name through QDesktopServices::setUrlHandler, so it must stay a slot taking a
    // QUrl; it only records.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    // Filled during one linksOpenInTheBrowser row and cleared at its end.
    QList<QUrl> openedUrls;
    std::unique_ptr<MainWindow> window;

    // Valid only between init and cleanup.
    MainView *view() const { return window->view(); }

    QVariant evaluate(const QString &script) const { return evaluateInPage(*window, script); }

private slots:
    void initTestCase()
    {
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("kunden"), 0));
        // Every window built in init loads this page, so its events, switches and pageReady
        // globals are there in each test.
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), testPage));
    }

    void cleanupTestCase() { removeBesideExecutable(QStringLiteral("vlgui")); }

    void init()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(waitForPageReady(*window));
    }

    void cleanup() { window.reset(); }

    // Each row gives the exact text applicationEventScript builds. Without a payload only the name
    // is passed, maps are written with spaces around the colon, and an empty list becomes "[  ]".
    void eventScript_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("payload");
        QTest::addColumn<QString>("expectedScript");

        QTest::newRow("no data") << "check-updates" << QVariant() << "triggerApplicationEvent(\"check-updates\");";
        QTest::newRow("map")
            << "window-updatecheck.auto" << QVariant(QVariantMap{{"type", "check-searching"}, {"version", "9.3.0"}})
            << "triggerApplicationEvent(\"window-updatecheck.auto\", { \"type\" : \"check-searching\", \"version\" : \"9.3.0\" });";
        QTest::newRow("bool") << "x" << QVariant(true) << "triggerApplicationEvent(\"x\", true);";
        QTest::newRow("empty list") << "x" << QVariant(QVariantList()) << "triggerApplicationEvent(\"x\", [  ]);";
        // A QPoint cannot be written as JSON, so the whole data argument is dropped and the event
        // goes out with its name alone.
        QTest::newRow("unwritable payload")
            << "x" << QVariant(QVariantList{QPoint(1, 2)}) << "triggerApplicationEvent(\"x\");";
        // The name is escaped as a JSON string: the quote, line feed and backslash become \", \n
        // and \\.
        QTest::newRow("quote and line feed in the name")
            << "a\"b\nc\\d" << QVariant() << "triggerApplicationEvent(\"a\\\"b\\nc\\\\d\");";
    }

    void eventScript()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, payload);
        QFETCH(QString, expectedScript);
        QCOMPARE(applicationEventScript(name, payload), expectedScript);
    }

    void eventsReachThePageUnchanged()
    {
        // The name mixes quotes, CR LF, a backslash, an apostrophe and U+2028, which ends a
        // JavaScript string literal in older engines; all must arrive as sent.
        const QString name = QStringLiteral("odd \"name\"\r\n\\ 'x' \u2028");
        view()->triggerApplicationEvent(name, QVariantMap{{"text", QStringLiteral("Zeile\u2028zwei \u0001")}});
        view()->triggerApplicationEvent(QStringLiteral("plain"));
        QCOMPARE(evaluate(QStringLiteral("events[0][0]")).toString(), name);
        QCOMPARE(evaluate(QStringLiteral("events[0][1].text")).toString(), QStringLiteral("Zeile\u2028zwei \u0001"));
        // An event without data calls the page function with one argument, and the page then
        // pushes [name] alone, so the entry has length 1.
        QCOMPARE(evaluate(QStringLiteral("events[1].length")).toInt(), 1);

        // Started here, so only the unserializable event's lines are captured.
        LogCapture log;
        view()->triggerApplicationEvent(QStringLiteral("x"), QVariantMap{{"password", "geheim"}, {"p", QPoint(1, 2)}});
        // The log shows the whole map with the password value as ***. The page still gets the
        // event, with no data (events[2] has length 1).
        QCOMPARE(
            log.linesStartingWith(QStringLiteral("Could not serialize")),
            QStringList{
                "Could not serialize QVariant(QVariantMap, QMap((\"p\", QVariant(QPoint, QPoint(1,2)))(\"password\", QVariant(QString, \"***\"))))"});
        QCOMPARE(evaluate(QStringLiteral("events[2].length")).toInt(), 1);
    }

    void switchingModules()
    {
        LogCapture log;
        // The preset reaches the page's vlapp.loadModule as options.preset. An empty QString
        // arrives as "", and the apostrophe in "it's" checks the quoting; the first log line names
        // module, preset and debug flag.
        view()->loadModule(QStringLiteral("kunden"), QStringLiteral("p1"), true);
        view()->loadModule(QStringLiteral("it's"), QString(), false);
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(switches)")).toString(),
                 QStringLiteral("[[\"kunden\",\"p1\"],[\"it's\",\"\"]]"));
        QCOMPARE(log.lines().first(),
                 QStringLiteral("Switching to module \"kunden\" with preset \"p1\" and debug flag true"));
    }

    // The fragment is read as &-separated key=value pairs. A value is split at its first = only
    // (a=b=c), and a repeated key keeps its last value, so module=x wins. Without a non-empty
    // module, the whole URL is logged with secrets masked.
    void fragmentDiagnostic_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("module") << "module=kunden"
                                << "Loaded module \"kunden\"";
        QTest::newRow("value with equals signs, later keys win") << "module=a&a=b=c&module=x"
                                                                 << "Loaded module \"x\"";
        QTest::newRow("no module") << "preset=p"
                                   << "URL contains unknown module: QUrl(\"file:///a.html#preset=p\")";
        QTest::newRow("empty module") << "module="
                                      << "URL contains unknown module: QUrl(\"file:///a.html#module=\")";
        QTest::newRow("secret in the fragment masked")
            << "preset=p&access_token=abc"
            << "URL contains unknown module: QUrl(\"file:///a.html#preset=p&access_token=***\")";
    }

    void fragmentDiagnostic()
    {
        QFETCH(QString, fragment);
        QFETCH(QString, expectedLine);

        QUrl url(QStringLiteral("file:///a.html"));
        url.setFragment(fragment);
        LogCapture log;
        // Called directly instead of loading the URL, so the only effect is the diagnostic, and
        // exactly one line is expected.
        view()->urlChanged(url);
        QCOMPARE(log.lines(), QStringList{expectedLine});
    }

    void pageSettings()
    {
        QWebPage *page = view()->webView()->page();
        // Delegating all links is what routes clicks through the view's handling that
        // linksOpenInTheBrowser checks.
        QCOMPARE(page->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
        QCOMPARE(page->mainFrame()->scrollBarPolicy(Qt::Vertical), Qt::ScrollBarAlwaysOn);
        QCOMPARE(page->mainFrame()->scrollBarPolicy(Qt::Horizontal), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view()->webView()->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(page->settings()->testAttribute(QWebSettings::DeveloperExtrasEnabled));
        QVERIFY(page->settings()->testAttribute(QWebSettings::LocalContentCanAccessRemoteUrls));
        QCOMPARE(view()->webView()->objectName(), QStringLiteral("webView"));
        // Text selection is switched off after the load.
        QCOMPARE(evaluate(QStringLiteral("document.body.style.cursor")).toString(), QStringLiteral("default"));
        // The page title "Startseite" leaves the window with the bare application title.
        QCOMPARE(window->windowTitle(), QStringLiteral("Talvo Brevane"));
    }

    void userAgentNamesVlapp()
    {
        // Set first, so the check shows the window title does not flow into the user agent.
        window->setTitle(QStringLiteral("Kunden"));
        const QString agent = evaluate(QStringLiteral("navigator.userAgent")).toString();
        // userAgentText comes first, followed by a space and whatever else the engine adds.
        QVERIFY2(agent.startsWith(userAgentText + QLatin1Char(' ')), qPrintable(agent));
        QVERIFY2(!agent.contains(QStringLiteral("Talvo Brevane - Kunden")), qPrintable(agent));
    }

    void consoleMessagesAreLogged()
    {
        LogCapture log;
        evaluate(QStringLiteral("console.log('hallo')"));
        // Exactly one console line; the message is quoted and followed by " (".
        QCOMPARE(log.linesStartingWith(QStringLiteral("Console in line")).size(), 1);
        QVERIFY(log.lines().first().contains(QStringLiteral(": \"hallo\" (")));
    }

    // Only web and mail addresses go to the system; a file or a share would be run when it is a program.
    void linksOpenInTheBrowser_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("expectedLine");

        // The opened column says whether the URL must reach openUrl. The log line has two spaces
        // around the address and masks the token value.
        QTest::newRow("https, secret masked")
            << "https://www.talvo.example/info?token=abc&x=1" << true
            << "User clicked link  QUrl(\"https://www.talvo.example/info?token=***&x=1\")  opening in browser.";
        QTest::newRow("http") << "http://www.talvo.example/" << true
                              << "User clicked link  QUrl(\"http://www.talvo.example/\")  opening in browser.";
        QTest::newRow("mailto") << "mailto:info@talvo.example" << true
                                << "User clicked link  QUrl(\"mailto:info@talvo.example\")  opening in browser.";
        const QString refused = QStringLiteral(" not opened: only web and mail addresses go to the browser.");
        QTest::newRow("local program") << "file:///bin/sh" << false
                                       << "User clicked link  QUrl(\"file:///bin/sh\") " + refused;
        QTest::newRow("program on a share")
            << "smb://server.example/share/run.exe" << false
            << "User clicked link  QUrl(\"smb://server.example/share/run.exe\") " + refused;
        QTest::newRow("ftp") << "ftp://server.example/setup.exe" << false
                             << "User clicked link  QUrl(\"ftp://server.example/setup.exe\") " + refused;
        // A custom scheme with a system handler is refused like any scheme other than web and
        // mail.
        QTest::newRow("handler of the system")
            << "ms-settings:network" << false << "User clicked link  QUrl(\"ms-settings:network\") " + refused;
    }

    void linksOpenInTheBrowser()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        QFETCH(QString, expectedLine);

        const QUrl url(address);
        // With the row's scheme captured here, an accepted URL lands in openedUrls and never
        // reaches the desktop.
        QDesktopServices::setUrlHandler(url.scheme(), this, "openUrl");
        // Kept to show that the click did not navigate the view.
        const QUrl before = view()->webView()->url();
        LogCapture log;
        // Reuses the page's #link and rewrites its href, so the click starts from a real link in
        // the document.
        evaluate(
            QStringLiteral("var link = document.getElementById('link'); link.href = '%1';"
                           "var e = document.createEvent('MouseEvents');"
                           "e.initMouseEvent('click', true, true, window, 0,0,0,0,0, false,false,false,false, 0, null);"
                           "link.dispatchEvent(e);")
                .arg(address));
        // Waits for the click's log line, since the click is handled after the script returns.
        QTRY_VERIFY(!log.linesStartingWith(QStringLiteral("User clicked link ")).isEmpty());
        QDesktopServices::unsetUrlHandler(url.scheme());
        QCOMPARE(log.linesStartingWith(QStringLiteral("User clicked link ")), QStringList{expectedLine});
        // An accepted address is passed once and unchanged; a refused one not at all.
        QCOMPARE(openedUrls, opened ? QList<QUrl>{url} : QList<QUrl>());
        QCOMPARE(view()->webView()->url(), before);
        openedUrls.clear();
    }

    void interfacePages_data()
    {
        // vlgui/link.html is made a symbolic link to other/page.html below.
        QTest::addColumn<QString>("path"); // below a folder that holds "vlgui", "other" and "vlgui-copy"
        QTest::addColumn<bool>("expected");

        QTest::newRow("the page") << "vlgui/app.html" << true;
        QTest::newRow("query and fragment") << "vlgui/app.html?ansicht=2#module=kunden" << true;
        QTest::newRow("in a subfolder") << "vlgui/modules/kunden.html" << true;
        QTest::newRow("out and back in") << "other/../vlgui/app.html" << true;
        QTest::newRow("outside") << "other/page.html" << false;
        // The interface folder must match as a whole folder, not as a string prefix of the path.
        QTest::newRow("folder whose name begins the same") << "vlgui-copy/app.html" << false;
        // The link sits inside vlgui but its target lies outside, so the check follows it to the
        // target.
        QTest::newRow("link in the folder leading out") << "vlgui/link.html" << false;
        QTest::newRow("up and out") << "vlgui/../other/page.html" << false;
        QTest::newRow("missing file") << "vlgui/missing.html" << false;
        QTest::newRow("the folder itself") << "vlgui" << false;
    }

    void interfacePages()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);

        // The files stay empty; only their existence and place matter.
        QTemporaryDir root;
        const QDir dir(root.path());
        for (const char *folder : {"vlgui/modules", "other", "vlgui-copy"})
            QVERIFY(dir.mkpath(QLatin1String(folder)));
        for (const char *file :
             {"vlgui/app.html", "vlgui/modules/kunden.html", "other/page.html", "vlgui-copy/app.html"})
            QVERIFY(QFile(dir.filePath(QLatin1String(file))).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other/page.html")),
                            dir.filePath(QStringLiteral("vlgui/link.html"))));

        // The part before ? and # is the file path, the part between ? and # the query, the rest
        // the fragment. For example, "vlgui/app.html?ansicht=2#module=kunden" gives file
        // vlgui/app.html, query ansicht=2 and fragment module=kunden.
        QUrl url =
            QUrl::fromLocalFile(dir.filePath(path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0)));
        if (path.contains(QLatin1Char('?')))
            url.setQuery(path.section(QLatin1Char('?'), 1).section(QLatin1Char('#'), 0, 0));
        if (path.contains(QLatin1Char('#')))
            url.setFragment(path.section(QLatin1Char('#'), 1));
        QCOMPARE(isInterfacePage(url, dir.filePath(QStringLiteral("vlgui"))), expected);
        // The same path over http is refused in every row; only local files can be interface
        // pages.
        QVERIFY(!isInterfacePage(QUrl(QStringLiteral("http://127.0.0.1/vlgui/app.html")),
                                 dir.filePath(QStringLiteral("vlgui"))));
    }

    // Whatever a page tries, the main frame keeps the module's page: no other document loads
    // there, so none finds the bridge; the attempt is logged with its address masked.
    void mainFrameStaysOnTheProgramsPages_data()
    {
        QTest::addColumn<QString>("script"); // %1: the server, %2: a page outside the interface folder

        // Every row's address carries token=abc so the refusal line can be checked for masking.
        QTest::newRow("script navigation") << "window.location = '%1/page?token=abc';";
        QTest::newRow("form post")
            << "var form = document.createElement('form'); form.method = 'post'; form.action = '%1/page?token=abc';"
               "var field = document.createElement('input'); field.name = 'a'; field.value = 'b'; form.appendChild(field);"
               "document.body.appendChild(form); form.submit();";
        QTest::newRow("meta refresh") << "var meta = document.createElement('meta'); meta.httpEquiv = 'refresh';"
                                         "meta.content = '0; url=%1/page?token=abc'; document.head.appendChild(meta);";
        // The server's /redirect answers with a redirect to /page.
        QTest::newRow("redirect to a loopback page") << "window.location = '%1/redirect?token=abc';";
        QTest::newRow("file outside the interface folder") << "window.location = '%2?token=abc';";
        // The frame's own page sets top.location, trying to move the main frame from inside a
        // frame.
        QTest::newRow("frame navigating the window")
            << "var frame = document.createElement('iframe');"
               "frame.src = '%1/framer?token=abc'; document.body.appendChild(frame);";
    }

    void mainFrameStaysOnTheProgramsPages()
    {
        QFETCH(QString, script);

        // The pages record what they find; the server records every page it delivers.
        QMutex mutex;
        QStringList served;
        HttpsServer server;
        // If this page ever loaded, it would request /seen, telling whether it found the bridge;
        // that request would show in served.
        const char reportingPage[] =
            "<html><head><script>new Image().src = '/seen?bridge=' + typeof _vlapp;</script></head><body></body></html>";
        // Records the method and path of each request the server answers.
        server.routes().set_logger([&](const httplib::Request &request, const httplib::Response &) {
            QMutexLocker lock(&mutex);
            served.append(QString::fromStdString(request.method + ' ' + request.path));
        });
        server.routes().Get("/page", [&](const httplib::Request &, httplib::Response &response) {
            response.set_content(reportingPage, "text/html");
        });
        server.routes().Post("/page", [&](const httplib::Request &, httplib::Response &response) {
            response.set_content(reportingPage, "text/html");
        });
        server.routes().Get(
            "/redirect", [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/page"); });
        server.routes().Get("/framer", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("<html><body><script>top.location = '/page?token=abc';</script></body></html>",
                                 "text/html");
        });
        // Answers the report request with an empty body.
        server.routes().Get("/seen", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("", "image/gif");
        });
        QVERIFY(server.start());
        // Server root; the rows append /page, /redirect or /framer to it.
        const QString base = server.url(QStringLiteral("")).toString();
        QTemporaryDir outside;
        const QString outsidePage = outside.filePath(QStringLiteral("page.html"));
        QFile file(outsidePage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // In the local copy, the report address is made absolute; a relative /seen in a file page
        // would point to a file path, not to the server.
        file.write(QByteArray(reportingPage).replace("'/seen", "'" + base.toUtf8() + "/seen"));
        file.close();

        const QUrl before = view()->webView()->url();
        LogCapture log;
        // %1 is the server root and %2 the file URL of the outside page.
        evaluate(script.arg(base, QUrl::fromLocalFile(outsidePage).toString()));
        QTRY_VERIFY(!log.linesStartingWith(QStringLiteral("The page may not load")).isEmpty());
        // Every refusal, not only the first, must show the token masked and never its value.
        for (const QString &refusal : log.linesStartingWith(QStringLiteral("The page may not load")))
            QVERIFY2(refusal.contains(QStringLiteral("token=***")) && !refusal.contains(QStringLiteral("abc")),
                     qPrintable(refusal));

        QCOMPARE(view()->webView()->url(), before);
        // The original page is still live: its pageReady flag and the bridge object survive, so
        // nothing replaced it.
        QVERIFY(evaluate(QStringLiteral("window.pageReady === true && typeof _vlapp === 'object'")).toBool());
        // Taken before reading served, since the server thread may still be logging.
        QMutexLocker lock(&mutex);
        // /framer and /redirect may be requested, but /page and /seen never, with either method:
        // the page was not even fetched.
        QVERIFY2(served.filter(QRegularExpression(QStringLiteral("^(GET|POST) /(page|seen)"))).isEmpty(),
                 qPrintable(served.join(' ')));
    }

    // The modules' own ways of moving within the program's pages keep working, and each page
    // they reach has the bridge.
    void modulesNavigateWithinTheirPages()
    {
        LogCapture log;
        // A hash change stays in the same document and must still be allowed.
        evaluate(QStringLiteral("location.hash = 'module=kunden&preset=p1'"));
        QTRY_COMPARE(view()->webView()->url().fragment(), QStringLiteral("module=kunden&preset=p1"));
        // replaceState changes the fragment without any load.
        evaluate(QStringLiteral("history.replaceState(null, '', '#module=start')"));
        QTRY_COMPARE(view()->webView()->url().fragment(), QStringLiteral("module=start"));

        // Changing search loads a new document. pageReady is cleared first so waitForPageReady
        // waits for the new page rather than seeing the old flag.
        evaluate(QStringLiteral("window.pageReady = false; location.search = '?ansicht=2'"));
        QTRY_COMPARE(view()->webView()->url().query(), QStringLiteral("ansicht=2"));
        QVERIFY(waitForPageReady(*window));
        QVERIFY(evaluate(QStringLiteral("typeof _vlapp === 'object'")).toBool());

        evaluate(
            QStringLiteral("window.pageReady = false; vlapp.loadModule('kunden', {preset: ''}); location.reload()"));
        QVERIFY(waitForPageReady(*window));
        QCOMPARE(evaluate(QStringLiteral("_vlapp.getVersion().version")).toString(), appVersionText);
        // None of these moves may be logged as a refused load or as a page without the bridge.
        QCOMPARE(log.linesStartingWith(QStringLiteral("The page may not load")), QStringList());
        QCOMPARE(log.linesStartingWith(QStringLiteral("No bridge for")), QStringList());
    }
};

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
