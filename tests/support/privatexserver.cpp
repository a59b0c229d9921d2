/*
 * Starts Xvfb on a display it picks itself, reads that display number back, and points DISPLAY and
 * the Qt platform at it; the destructor ends the server.
 */
#include "tests/support/privatexserver.h"

PrivateXServer::PrivateXServer()
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -displayfd 1 makes Xvfb write its chosen display number to standard output, read below;
    // -nolisten tcp keeps it from accepting TCP connections.
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        qCritical("Xvfb did not start");
        return;
    }
    // A line "7\n" becomes ":7".
    const QByteArray display = ':' + server.readLine().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    running = true;
}

PrivateXServer::~PrivateXServer()
{
    server.terminate();
    server.waitForFinished();
}
