/*
 * Runs the vlapp executable from a ProgramFolder with the offscreen platform and that folder as
 * working directory. Standard error is collected as it arrives: readOutput() moves complete lines
 * from m_pending into m_lines and keeps a partial last line for the next read. lines(),
 * waitForLine() and stop() all call it first. The folder is held by reference, so it must outlive
 * this object.
 */
#include "tests/support/vlappprocess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

VlappProcess::VlappProcess(const ProgramFolder &folder) : m_folder(folder)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Starts from the test's own environment, so only these two variables differ.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt prints only the message with this pattern, as the tests expect it.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(folder.path());
}

VlappProcess::~VlappProcess()
{
    stop();
}

bool VlappProcess::start(const QStringList &launcher)
{
    if (!m_folder.copyFromBuild(QStringLiteral("vlapp")))
        return false;
    // The launcher goes first and vlapp's path last: {"env", "X=1"} runs "env X=1 <folder>/vlapp".
    return run(launcher + QStringList{m_folder.filePath(QStringLiteral("vlapp"))});
}

bool VlappProcess::startInPlace(const QString &executable)
{
    return run({m_folder.filePath(executable)});
}

bool VlappProcess::run(const QStringList &command)
{
    // command must not be empty, since first() needs an entry.
    m_process.start(command.first(), command.mid(1));
    return m_process.waitForStarted(10000);
}

void VlappProcess::readOutput()
{
    m_pending += m_process.readAllStandardError();
    int newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        // Bytes after the last newline stay in m_pending, so a line split across reads is joined.
        m_lines.append(QString::fromUtf8(m_pending.left(newline)));
        m_pending.remove(0, newline + 1);
    }
}

QStringList VlappProcess::lines()
{
    readOutput();
    return m_lines;
}

bool VlappProcess::waitForLine(const QString &start, int timeoutMs)
{
    // The text is escaped and anchored, so it matches literally at the start of a line.
    return waitForLine(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start)), timeoutMs);
}

bool VlappProcess::waitForLine(const QRegularExpression &pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readOutput();
        // Every line read so far is searched, including ones written before this wait began.
        for (const QString &line : qAsConst(m_lines)) {
            if (pattern.match(line).hasMatch())
                return true;
        }
        // An ended process returns false only after one last read above, so its final lines still
        // count.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Waits at most 200 ms and at least 1 ms per round, so a nearly expired deadline still
        // gets one more read.
        m_process.waitForReadyRead(qMax<qint64>(1, qMin<qint64>(200, deadline.remainingTime())));
    }
}

void VlappProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Ten seconds for a clean end after terminate, then a kill with five more.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Picks up what it wrote before ending, so lines() still shows its last output.
    readOutput();
}
