#include "shell/mainview.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QMenuBar>
#include <QProcess>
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

// Starts a private X server (Xvfb, 1600x1000) that lives as long as the test.
int main(int argc, char **argv)
{
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        qCritical("Xvfb did not start");
        return 1;
    }
    const QByteArray display = ':' + server.readLine().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QApplication app(argc, argv);
        TestWindowLayout test;
        result = QTest::qExec(&test, argc, argv);
    }
    server.terminate();
    server.waitForFinished();
    return result;
}

#include "tst_windowlayout.moc"
