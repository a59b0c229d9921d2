#pragma once

#include "tests/support/httpsserver.h"

#include <QMap>
#include <QVariant>

#include <mutex>

// A loopback server that collects what a test's web UI reports, and that web UI: a page that
// runs the test's script once the bridge is there and posts every application event, and
// whatever the script hands to report(name, value), to the server. Further routes may be
// added to the same server before start().
class PageReports
{
public:
    httplib::Server &routes() { return server.routes(); }
    bool start();
    QUrl url(const QString &path) const { return server.url(path); }
    quint16 port() const { return server.port(); }

    // The page, for "vlgui/app.html". An application event arrives as "event <name>".
    QByteArray page(const QString &script) const;

    // The last value reported under the name, or every one in order.
    QVariant reported(const QString &name);
    QVariantList reports(const QString &name);
    // Waits until a value has been reported under the name; false after the timeout.
    bool waitForReport(const QString &name, int timeoutMs = 20000);
    void clear();

private:
    HttpsServer server;
    std::mutex lock;
    QMap<QString, QVariantList> received;
};
