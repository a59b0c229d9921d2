/*
 * Tests MainWindow: its global settings from vlgui/modules/global.settings.js and how they hide
 * menu entries or turn on developer tools, plus its title, size and position, wide mode and menu
 * bar. It also covers the module shown at start, menu actions that become page events or open the
 * company web site, and the network settings entry. Files go beside the executable before each
 * window is built, because the window reads them while it is constructed. init removes vlgui
 * before every test, so each test starts without settings or modules. The network settings tests
 * swap PATH for a temporary folder holding a script under the tool's name.
 */
#include "app/startup.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "shell/modules.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/logcapture.h"
#include "tests/support/windowpage.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QWebInspector>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

#include <memory>

class TestMainWindow : public QObject
{
    Q_OBJECT

public slots:
    // Registered by name through setUrlHandler, so it must stay a slot taking a QUrl.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    QList<QUrl> openedUrls;

    // What the network settings entry logs with only the given folder on the search path.
    static QStringList networkSettingsLog(const QString &searchPath)
    {
        // PATH is swapped before the window is built and restored after the entry runs, so only
        // the given folder is searched. The log starts after construction, so only the entry's
        // lines come back.
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", searchPath.toUtf8());
        MainWindow window;
        LogCapture log;
        window.openNetworkSettings();
        qputenv("PATH", oldPath);
        return log.lines();
    }

    // Separators show as "|", other entries as their text with the & markers kept.
    static QStringList menuEntries(const MainWindow &window)
    {
        QStringList entries;
        const QList<QAction *> actions = window.appMenu()->actions();
        for (const QAction *action : actions)
            entries.append(action->isSeparator() ? QStringLiteral("|") : action->text());
        return entries;
    }

private slots:
    void initTestCase()
    {
        // Read once per process, by the first window.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[services]\ncompanyWebSite=https://www.talvo.example/\n"));
    }

    void init()
    {
        // Clears settings and modules left by the previous test.
        removeBesideExecutable(QStringLiteral("vlgui"));
        openedUrls.clear();
    }

    void cleanupTestCase()
    {
        // Runs the same clearing as before each test, then removes the file written once in
        // initTestCase.
        init();
        removeBesideExecutable(QStringLiteral("deployment.ini"));
    }

    void globalSettingsFile_data()
    {
        // A null array writes no file; an empty but non-null one writes an empty file, which fails
        // to parse.
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("expectedLine");
        QTest::addColumn<QVariantMap>("expectedSettings");

        const QString path = fileBesideExecutable(QStringLiteral("vlgui/modules/global.settings.js"));
        QTest::newRow("missing") << QByteArray()
                                 << QStringLiteral("Could not open \"%1\" \"No such file or directory\"").arg(path)
                                 << QVariantMap();
        // Valid JSON that is not an object is refused, and the log shows what was parsed.
        QTest::newRow("array")
            << QByteArray(R"(["x"])")
            << QStringLiteral(
                   "Invalid type in global settings from \"%1\" QVariant(QVariantList, (QVariant(QString, \"x\")))")
                   .arg(path)
            << QVariantMap();
        QTest::newRow("empty object") << QByteArray("{}") << QStringLiteral("Loaded global settings are empty")
                                      << QVariantMap();
        QTest::newRow("empty file") << QByteArray("")
                                    << QStringLiteral("Could not parse global settings from \"%1\"").arg(path)
                                    << QVariantMap();
        // The expected map holds the number as an unsigned long long.
        QTest::newRow("object") << QByteArray(R"({"hide_app_menus":[],"other":1})")
                                << QStringLiteral("Loaded global settings from \"%1\"").arg(path)
                                << QVariantMap{{"hide_app_menus", QVariantList()}, {"other", 1ULL}};
    }

    void globalSettingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedLine);
        QFETCH(QVariantMap, expectedSettings);

        if (!content.isNull())
            QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/modules/global.settings.js"), content));
        LogCapture log;
        MainWindow window;
        // The expected line may appear anywhere in the log; on failure the whole log is printed.
        QVERIFY2(log.contains(expectedLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(window.globalSettings(), expectedSettings);
    }

    void hiddenMenuEntries_data()
    {
        QTest::addColumn<QByteArray>("globalSettings");
        QTest::addColumn<QStringList>("expectedEntries");

        const QStringList all{"T&alvo im Internet",
                              "Nach &Update suchen",
                              "&Netzwerkeinstellungen",
                              "|",
                              "&Kundendaten",
                              "B&eraterdaten",
                              "|",
                              "&Impressum",
                              "|",
                              "&Beenden"};
        QTest::newRow("no settings") << QByteArray() << all;
        // Entries are removed but separators stay, so hiding Beraterdaten and Impressum leaves two
        // separators side by side.
        QTest::newRow("two hidden") << QByteArray(R"({"hide_app_menus":["Impressum","Beraterdaten"]})")
                                    << QStringList{"T&alvo im Internet",
                                                   "Nach &Update suchen",
                                                   "&Netzwerkeinstellungen",
                                                   "|",
                                                   "&Kundendaten",
                                                   "|",
                                                   "|",
                                                   "&Beenden"};
        // A single string hides like a list with one entry.
        QTest::newRow("single string") << QByteArray(R"({"hide_app_menus":"Impressum"})")
                                       << QStringList{"T&alvo im Internet",
                                                      "Nach &Update suchen",
                                                      "&Netzwerkeinstellungen",
                                                      "|",
                                                      "&Kundendaten",
                                                      "B&eraterdaten",
                                                      "|",
                                                      "|",
                                                      "&Beenden"};
        // The setting is matched against the text without its & marker, exactly and with case, and
        // the quit entry is never hidden.
        QTest::newRow("text with ampersand hides nothing") << QByteArray(R"({"hide_app_menus":["&Impressum"]})") << all;
        QTest::newRow("quit cannot be hidden") << QByteArray(R"({"hide_app_menus":["Beenden"]})") << all;
        QTest::newRow("case matters") << QByteArray(R"({"hide_app_menus":["impressum"]})") << all;
        QTest::newRow("other type ignored") << QByteArray(R"({"hide_app_menus":7})") << all;
        // With the whole first group hidden, the menu starts with a separator.
        QTest::newRow("first group hidden")
            << QByteArray(R"({"hide_app_menus":["Talvo im Internet","Nach Update suchen","Netzwerkeinstellungen"]})")
            << QStringList{"|", "&Kundendaten", "B&eraterdaten", "|", "&Impressum", "|", "&Beenden"};
    }

    void hiddenMenuEntries()
    {
        QFETCH(QByteArray, globalSettings);
        QFETCH(QStringList, expectedEntries);

        if (!globalSettings.isNull())
            QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/modules/global.settings.js"), globalSettings));
        MainWindow window;
        QCOMPARE(menuEntries(window), expectedEntries);
    }

    void title_data()
    {
        QTest::addColumn<QStringList>("pageTitles");
        QTest::addColumn<QString>("expectedTitle");

        // "Startseite" gives the bare name; another title is added after " - ", and an empty one
        // keeps the title before it.
        QTest::newRow("start page") << QStringList{"Startseite"} << QStringLiteral("Talvo Brevane");
        QTest::newRow("page") << QStringList{"Kunden"} << QStringLiteral("Talvo Brevane - Kunden");
        QTest::newRow("empty keeps the previous title")
            << QStringList{"Kunden", ""} << QStringLiteral("Talvo Brevane - Kunden");
        QTest::newRow("loading") << QStringList{"Lade Anwendung"} << QStringLiteral("Talvo Brevane - Lade Anwendung");
    }

    void title()
    {
        QFETCH(QStringList, pageTitles);
        QFETCH(QString, expectedTitle);

        const QString applicationName = QCoreApplication::applicationName();
        MainWindow window;
        for (const QString &pageTitle : qAsConst(pageTitles))
            window.setTitle(pageTitle);
        QCOMPARE(window.windowTitle(), expectedTitle);
        // The X window class comes from the application name: it stays the program's own.
        QCOMPARE(QCoreApplication::applicationName(), applicationName);
    }

    void frameAndSize()
    {
        MainWindow window;
        QCOMPARE(window.metaObject()->className(), "MainWindow");
        QCOMPARE(window.frameShape(), QFrame::Panel);
        // Qt adds the title hint by itself to a window with a system menu.
        QCOMPARE(int(window.windowFlags() & 0x0800E000), 0x0800E000);
        QCOMPARE(window.minimumSize(), QSize(600, 685));
        const int extent = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The width includes the style's scroll bar extent, so the expectation follows the style
        // in use.
        QCOMPARE(window.size(), QSize(770 + extent, 685));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("9.3.0"));
        QCOMPARE(window.version(), QStringLiteral("9.3.0"));
        QCOMPARE(window.build(), QStringLiteral("2.3.1"));

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Centred on the screen, up to the rounding of QRect::moveCenter.
        const QPoint offset = window.frameGeometry().center() - available.center();
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, qPrintable(QString::number(offset.y())));
    }

    void wideMode()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int extent = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // Taken before wide mode is switched on, as the base for both expected widths.
        const int viewWidth = window.view()->geometry().width();
        window.setWideMode(true);
        // For example, a 770-pixel view with a 15-pixel scroll bar gives a minimum width of 1370.
        QCOMPARE(window.minimumWidth(), viewWidth + 585 + extent);
        // resizeView adds the scroll bar once more when it sizes the window.
        QCOMPARE(window.width(), viewWidth + 585 + 2 * extent);
    }

    void menuBarDisabled()
    {
        MainWindow window;
        QMenuBar *bar = window.findChild<QMenuBar *>();
        window.setMenuDisabled(true);
        QVERIFY(!bar->isEnabled());
        window.setMenuDisabled(false);
        QVERIFY(bar->isEnabled());
    }

    void firstModuleIsShownAndMenuEventsReachThePage()
    {
        // zweite is written first, yet kunden is the module named in the start URL's fragment.
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("zweite"), 5));
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("kunden"), 1));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"),
                                      "<html><head><title>Kunden</title><script>"
                                      "var events = [];"
                                      "function triggerApplicationEvent(name, data) { events.push(name); }"
                                      "window.pageReady = true;"
                                      "</script></head><body>page</body></html>"));
        LogCapture log;
        MainWindow window;
        // Read right after construction, before the page has finished loading.
        const QUrl url = window.view()->webView()->url();
        QCOMPARE(url.fileName(), QStringLiteral("app.html"));
        QVERIFY(url.path().endsWith(QStringLiteral("/vlgui/app.html")));
        QCOMPARE(url.fragment(), QStringLiteral("module=kunden"));
        QVERIFY(log.contains(QStringLiteral("Loading module \"kunden\" with preset \"\" and debug flag false")));
        QVERIFY(waitForPageReady(window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Talvo Brevane - Kunden"));

        window.openCustomerData();
        window.openConsultantData();
        window.appCheckUpdates();
        window.about();
        // Each action sends one named event, and the page records the names in call order.
        QCOMPARE(evaluateInPage(window, QStringLiteral("events.join(',')")).toString(),
                 QStringLiteral("open-customerdata,open-consultantdata,check-updates,window-about.show"));
    }

    void companyWebSiteFromDeploymentSettings()
    {
        // Captures the https address here instead of opening a browser; removed before the
        // comparison.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        MainWindow window;
        window.serviceInternet();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The address comes from deployment.ini, written in initTestCase.
        QCOMPARE(openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://www.talvo.example/"))});
    }

    void networkSettingsTool()
    {
        // A stand-in for the desktop's settings tool that records that it ran.
        QTemporaryDir bin;
        // The script writes its arguments to this file, so the file's existence proves that it
        // ran.
        const QString marker = bin.filePath(QStringLiteral("ran"));
        QFile tool(bin.filePath(QStringLiteral("nm-connection-editor")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8());
        tool.close();
        // Only the owner may read, write and run the script.
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The "Executing" line quotes the full path found on the search path.
        QCOMPARE(networkSettingsLog(bin.path()),
                 (QStringList{"Opening connection settings dialog",
                              QStringLiteral("Executing: \"%1\"").arg(tool.fileName())}));
        // The script may run after the entry returns, so the test waits for the file.
        QTRY_VERIFY(QFile::exists(marker));
    }

    void networkSettingsToolThatCannotStart()
    {
        QTemporaryDir bin;
        QFile tool(bin.filePath(QStringLiteral("nm-connection-editor")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The interpreter line names a program that cannot be found, so starting the script fails
        // and a third line reports it.
        tool.write("#!/nonexistent/interpreter\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(
            networkSettingsLog(bin.path()),
            (QStringList{"Opening connection settings dialog", QStringLiteral("Executing: \"%1\"").arg(tool.fileName()),
                         QStringLiteral("Could not start \"%1\"").arg(tool.fileName())}));
    }

    void noNetworkSettingsTool()
    {
        QTemporaryDir emptyBin;
        QCOMPARE(networkSettingsLog(emptyBin.path()),
                 (QStringList{"Opening connection settings dialog", "No network settings tool available"}));
    }

    // "developer_tools": true gives the page the engine's context menu, whose German entry
    // opens the web inspector in a window of its own; anything else leaves the page without.
    void developerTools_data()
    {
        QTest::addColumn<QByteArray>("globalSettings");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << QByteArray(R"({"developer_tools": true})") << true;
        QTest::newRow("off by default") << QByteArray() << false;
        QTest::newRow("false") << QByteArray(R"({"developer_tools": false})") << false;
        // A string is no switch; only the boolean true turns the tools on.
        QTest::newRow("text is no switch") << QByteArray(R"({"developer_tools": "true"})") << false;
    }

    void developerTools()
    {
        QFETCH(QByteArray, globalSettings);
        QFETCH(bool, enabled);

        if (!globalSettings.isNull())
            QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/modules/global.settings.js"), globalSettings));
        LogCapture log;
        MainWindow window;
        QWebView *view = window.view()->webView();
        QWebPage *page = view->page();
        // The context menu policy follows the setting, and exactly one "Developer tools are on"
        // line is logged when it is on.
        QCOMPARE(view->contextMenuPolicy(), enabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Developer tools are on")).size(), enabled ? 1 : 0);
        if (!enabled)
            return;

        // The program's translations, as main installs them; the menu as the view builds it.
        installQtTranslation(*qApp);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint point = view->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->mapToGlobal(point));
        // The page must not swallow the event, or the engine's menu would never be offered.
        QVERIFY(!page->swallowContextMenuEvent(&event));
        // Prepares the menu for the element under the point, so the inspect entry is present.
        page->updatePositionDependentActions(point);
        const std::unique_ptr<QMenu> menu(page->createStandardContextMenu());
        QVERIFY(menu);
        QAction *inspect = nullptr;
        // Found by its German text, which needs the translation installed above.
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Element untersuchen"))
                inspect = action;
        }
        QVERIFY(inspect);
        inspect->trigger();
        // Returns the first visible top-level web inspector, or null if there is none.
        const auto inspectorWindow = [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QWebInspector *>(widget) && widget->isVisible())
                    return widget;
            }
            return static_cast<QWidget *>(nullptr);
        };
        // Waits until the inspector window appears, then closes it so it does not outlive the
        // test.
        QTRY_VERIFY(inspectorWindow());
        inspectorWindow()->close();
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
