#include "tests/support/besideexecutable.h"
#include "tests/support/logcapture.h"
#include "tests/support/windowpage.h"
#include "json/eventscript.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "config/version.h"

#include <QDesktopServices>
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
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    QList<QUrl> openedUrls;
    std::unique_ptr<MainWindow> window;

    MainView *view() const { return window->view(); }

    QVariant evaluate(const QString &script) const { return evaluateInPage(*window, script); }

private slots:
    void initTestCase()
    {
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("kunden"), 0));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), testPage));
    }

    void cleanupTestCase()
    {
        removeBesideExecutable(QStringLiteral("vlgui"));
    }

    void init()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(waitForPageReady(*window));
    }

    void cleanup()
    {
        window.reset();
    }

    void eventScript_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("payload");
        QTest::addColumn<QString>("expectedScript");

        QTest::newRow("no data") << "check-updates" << QVariant() << "triggerApplicationEvent(\"check-updates\");";
        QTest::newRow("map") << "window-updatecheck.auto"
                             << QVariant(QVariantMap{{"type", "check-searching"}, {"version", "9.3.0"}})
                             << "triggerApplicationEvent(\"window-updatecheck.auto\", { \"type\" : \"check-searching\", \"version\" : \"9.3.0\" });";
        QTest::newRow("bool") << "x" << QVariant(true) << "triggerApplicationEvent(\"x\", true);";
        QTest::newRow("empty list") << "x" << QVariant(QVariantList()) << "triggerApplicationEvent(\"x\", [  ]);";
        QTest::newRow("unwritable payload") << "x" << QVariant(QVariantList{QPoint(1, 2)}) << "triggerApplicationEvent(\"x\");";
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
        const QString name = QStringLiteral("odd \"name\"\r\n\\ 'x' \u2028");
        view()->triggerApplicationEvent(name, QVariantMap{{"text", QStringLiteral("Zeile\u2028zwei \u0001")}});
        view()->triggerApplicationEvent(QStringLiteral("plain"));
        QCOMPARE(evaluate(QStringLiteral("events[0][0]")).toString(), name);
        QCOMPARE(evaluate(QStringLiteral("events[0][1].text")).toString(), QStringLiteral("Zeile\u2028zwei \u0001"));
        QCOMPARE(evaluate(QStringLiteral("events[1].length")).toInt(), 1);

        LogCapture log;
        view()->triggerApplicationEvent(QStringLiteral("x"), QVariantMap{{"password", "geheim"}, {"p", QPoint(1, 2)}});
        QCOMPARE(log.linesStartingWith(QStringLiteral("Could not serialize")),
                 QStringList{"Could not serialize QVariant(QVariantMap, QMap((\"p\", QVariant(QPoint, QPoint(1,2)))(\"password\", QVariant(QString, \"***\"))))"});
        QCOMPARE(evaluate(QStringLiteral("events[2].length")).toInt(), 1);
    }

    void switchingModules()
    {
        LogCapture log;
        view()->loadModule(QStringLiteral("kunden"), QStringLiteral("p1"), true);
        view()->loadModule(QStringLiteral("it's"), QString(), false);
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(switches)")).toString(),
                 QStringLiteral("[[\"kunden\",\"p1\"],[\"it's\",\"\"]]"));
        QCOMPARE(log.lines().first(), QStringLiteral("Switching to module \"kunden\" with preset \"p1\" and debug flag true"));
    }

    void fragmentDiagnostic_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("module") << "module=kunden" << "Loaded module \"kunden\"";
        QTest::newRow("value with equals signs, later keys win") << "module=a&a=b=c&module=x" << "Loaded module \"x\"";
        QTest::newRow("no module") << "preset=p" << "URL contains unknown module: QUrl(\"file:///a.html#preset=p\")";
        QTest::newRow("empty module") << "module=" << "URL contains unknown module: QUrl(\"file:///a.html#module=\")";
        QTest::newRow("secret in the fragment masked")
            << "preset=p&access_token=abc" << "URL contains unknown module: QUrl(\"file:///a.html#preset=p&access_token=***\")";
    }

    void fragmentDiagnostic()
    {
        QFETCH(QString, fragment);
        QFETCH(QString, expectedLine);

        QUrl url(QStringLiteral("file:///a.html"));
        url.setFragment(fragment);
        LogCapture log;
        view()->urlChanged(url);
        QCOMPARE(log.lines(), QStringList{expectedLine});
    }

    void pageSettings()
    {
        QWebPage *page = view()->webView()->page();
        QCOMPARE(page->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
        QCOMPARE(page->mainFrame()->scrollBarPolicy(Qt::Vertical), Qt::ScrollBarAlwaysOn);
        QCOMPARE(page->mainFrame()->scrollBarPolicy(Qt::Horizontal), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view()->webView()->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(page->settings()->testAttribute(QWebSettings::DeveloperExtrasEnabled));
        QVERIFY(page->settings()->testAttribute(QWebSettings::LocalContentCanAccessRemoteUrls));
        QCOMPARE(view()->webView()->objectName(), QStringLiteral("webView"));
        // Text selection is switched off after the load.
        QCOMPARE(evaluate(QStringLiteral("document.body.style.cursor")).toString(), QStringLiteral("default"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Talvo Brevane"));
    }

    void userAgentNamesVlapp()
    {
        window->setTitle(QStringLiteral("Kunden"));
        const QString agent = evaluate(QStringLiteral("navigator.userAgent")).toString();
        QVERIFY2(agent.startsWith(userAgentText + QLatin1Char(' ')), qPrintable(agent));
        QVERIFY2(!agent.contains(QStringLiteral("Talvo Brevane - Kunden")), qPrintable(agent));
    }

    void consoleMessagesAreLogged()
    {
        LogCapture log;
        evaluate(QStringLiteral("console.log('hallo')"));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Console in line")).size(), 1);
        QVERIFY(log.lines().first().contains(QStringLiteral(": \"hallo\" (")));
    }

    void linksOpenInTheBrowser()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        const QUrl before = view()->webView()->url();
        LogCapture log;
        evaluate(QStringLiteral("var e = document.createEvent('MouseEvents');"
                                "e.initMouseEvent('click', true, true, window, 0,0,0,0,0, false,false,false,false, 0, null);"
                                "document.getElementById('link').dispatchEvent(e);"));
        QTRY_COMPARE(openedUrls.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(openedUrls.first(), QUrl(QStringLiteral("https://www.talvo.example/info?token=abc&x=1")));
        QCOMPARE(view()->webView()->url(), before);
        QCOMPARE(log.linesStartingWith(QStringLiteral("User clicked link ")),
                 QStringList{"User clicked link  QUrl(\"https://www.talvo.example/info?token=***&x=1\")  opening in browser."});
    }
};

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
