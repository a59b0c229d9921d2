#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class MainWindow;

// For tests that drive the page a real main window shows in the real engine.

// Runs a script in the page's main frame and gives its value.
QVariant evaluateInPage(const MainWindow &window, const QString &script);

// True once the page's script has run to its end, where a test page sets window.pageReady
// (within ten seconds).
bool waitForPageReady(const MainWindow &window);

// A page that keeps every application event it receives in `events` as {name, data}, with
// more script of the test's own before it counts as ready.
QByteArray eventRecordingPage(const QByteArray &moreScript = QByteArray());
