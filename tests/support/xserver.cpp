/*
 * Runs Xvfb as a child process for as long as the object lives. start launches it and reads the
 * display number it prints, startForThisProcess also hands that display to Qt, and the destructor
 * stops a server that is still running.
 */
#include "tests/support/xserver.h"

XServer::~XServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    m_server.waitForFinished();
}

bool XServer::start()
{
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -displayfd picks a free display and writes its number once the server takes connections.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted() || !m_server.waitForReadyRead(10000))
        return false;
    // Xvfb prints only the bare number and a newline, so "5\n" becomes ":5".
    m_display = ':' + m_server.readLine().trimmed();
    return true;
}

bool XServer::startForThisProcess()
{
    if (!start()) {
        qCritical("Xvfb did not start");
        return false;
    }
    qputenv("DISPLAY", m_display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}
