/*
 * Runs the update server and the signing tool as child processes from paths set at build time. The
 * server's standard error gathers in m_output: start() looks there for its listening line and
 * lines() splits it later. The destructor terminates the server if it still runs.
 */
#include "tests/support/updateserverprocess.h"

#include <QRegularExpression>
#include <QtTest>

UpdateServerProcess::UpdateServerProcess()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // With standard error as the read channel, waitForReadyRead waits for the server's log rather
    // than its standard output.
    m_process.setReadChannel(QProcess::StandardError);
}

UpdateServerProcess::~UpdateServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    m_process.waitForFinished();
}

QUrl UpdateServerProcess::start(const QStringList &arguments)
{
    m_process.start(QStringLiteral(VLUPDATESERVER_PATH), arguments);
    if (!m_process.waitForStarted())
        return QUrl();
    QRegularExpressionMatch listening;
    // qWaitFor runs the event loop between tries; the lambda stops the wait once the address
    // appears or the process has ended, and the wait gives up after 10 seconds.
    const bool started = QTest::qWaitFor(
        [&] {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardError();
            // The whole buffer is matched each round, so a line split across two reads is still
            // found.
            listening =
                QRegularExpression(QStringLiteral("listening on (http://[^ ]+)")).match(QString::fromUtf8(m_output));
            return listening.hasMatch() || m_process.state() == QProcess::NotRunning;
        },
        10000);
    return started && listening.hasMatch() ? QUrl(listening.captured(1)) : QUrl();
}

QStringList UpdateServerProcess::lines()
{
    m_output += m_process.readAllStandardError();
    return QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString runUpdateSign(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(VLUPDATESIGN_PATH), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    // Only the first line of standard output; standard error goes to the test's own.
    return QString::fromUtf8(tool.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}
