#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "tests/support/xserver.h"

#include <QApplication>
#include <QMenuBar>
#include <QWebView>
#include <QtTest>

#include <memory>

// The main window under a real X server: the xcb platform sizes the menu bar from its
// font and style, which the offscreen platform does not show.
class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void menuBarTakesItsHeightAndTheViewTheRest()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.height(), 685);
        verifyLayout(window);
        window.setWideMode(true);
        verifyLayout(window);
    }

    // A window of the program needs no OpenGL. A Mesa driver loaded into the test and
    // unloaded before exit leaves allocations that LeakSanitizer cannot attribute.
    void noOpenGlDriverIsLoaded()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("xcbglintegrations/"), "Qt's xcb platform loaded an OpenGL integration");
        QVERIFY2(!mapped.contains("_dri.so"), "a Mesa driver is loaded");
    }

private:
    static void verifyLayout(const MainWindow &window)
    {
        const QMenuBar *menuBar = window.findChild<QMenuBar *>();
        QVERIFY(menuBar);
        QTRY_COMPARE(menuBar->height(), menuBar->sizeHint().height());
        const MainView *view = window.view();
        QCOMPARE(view->geometry().top(), menuBar->geometry().bottom() + 1);
        QCOMPARE(view->geometry().bottom(), window.contentsRect().bottom());
        QCOMPARE(view->webView()->geometry().bottom(), view->rect().bottom());
    }
};

// Runs under a private X server that lives as long as the test.
int main(int argc, char **argv)
{
    XServer server;
    if (!server.startForThisProcess())
        return 1;
    QApplication app(argc, argv);
    TestWindowLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlayout.moc"
