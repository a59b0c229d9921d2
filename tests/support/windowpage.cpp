/*
 * Test helpers that reach into a main window's web view: they run script in its main frame, poll
 * until the page marks itself ready, and build a minimal HTML page whose script records
 * application events.
 */
#include "tests/support/windowpage.h"

#include "shell/mainview.h"
#include "shell/mainwindow.h"

#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

QVariant evaluateInPage(const MainWindow &window, const QString &script)
{
    return window.view()->webView()->page()->mainFrame()->evaluateJavaScript(script);
}

bool waitForPageReady(const MainWindow &window)
{
    // qWaitFor keeps the event loop running between polls, so the page goes on loading while this
    // waits.
    return QTest::qWaitFor(
        [&window] { return evaluateInPage(window, QStringLiteral("window.pageReady === true")).toBool(); }, 10000);
}

QByteArray eventRecordingPage(const QByteArray &moreScript)
{
    return "<html><head><title>Startseite</title><script>"
           "var events = [];"
           "function triggerApplicationEvent(name, data) { events.push({name: name, data: data}); }"
        + moreScript + "window.pageReady = true;</script></head><body></body></html>";
}
