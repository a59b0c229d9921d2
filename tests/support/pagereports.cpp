/*
 * Pairs an HttpsServer with a test page. The page's script POSTs JSON {name, value} to /report,
 * the server's handler files each value under its name in a mutex-guarded map, and the test reads
 * or waits on that map. start() must come before page(), since the page embeds the port the server
 * bound.
 */
#include "tests/support/pagereports.h"

#include <QJsonDocument>
#include <QTest>

bool PageReports::start()
{
    // Runs on the server's threads. A body that is not a JSON object gives an empty map, so an
    // invalid QVariant is filed under the empty name.
    server.routes().Post("/report", [this](const httplib::Request &request, httplib::Response &response) {
        const QVariantMap entry = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).toVariant().toMap();
        {
            std::lock_guard<std::mutex> guard(lock);
            received[entry.value(QStringLiteral("name")).toString()].append(entry.value(QStringLiteral("value")));
        }
        // Allows any origin, since the page posts from an origin other than this server's.
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content("", "text/plain");
    });
    return server.start();
}

QByteArray PageReports::page(const QString &script) const
{
    // %1 is the port the server bound and %2 the test's script, run on window.onload. loadModule
    // is a stub that does nothing. An event without data reports null, so "event <name>" still
    // appears.
    return QStringLiteral(
               "<html><head><meta charset=\"utf-8\"><title>Startseite</title><script>"
               "function report(name, value) {"
               "  var request = new XMLHttpRequest();"
               "  request.open('POST', 'http://127.0.0.1:%1/report', true);"
               "  request.send(JSON.stringify({name: name, value: value}));"
               "}"
               "function triggerApplicationEvent(name, data) { report('event ' + name, data === undefined ? null : data); }"
               "var vlapp = { loadModule: function() {} };"
               "window.onload = function() { %2 };"
               "</script></head><body></body></html>")
        .arg(server.port())
        .arg(script)
        .toUtf8();
}

QVariant PageReports::reported(const QString &name)
{
    std::lock_guard<std::mutex> guard(lock);
    // An unknown name gives an empty list, and so an invalid QVariant.
    const QVariantList values = received.value(name);
    return values.isEmpty() ? QVariant() : values.last();
}

QVariantList PageReports::reports(const QString &name)
{
    std::lock_guard<std::mutex> guard(lock);
    return received.value(name);
}

bool PageReports::waitForReport(const QString &name, int timeoutMs)
{
    // qWaitFor processes events between checks, so the page keeps running while the test waits.
    // The lock is held only for each check.
    return QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return received.contains(name);
        },
        timeoutMs);
}

void PageReports::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}
