/*
 * Installs a process-wide Qt message handler that appends the text of each message to one list
 * under a mutex. It passes messages on to the previous handler only when VLAPP_TEST_ECHO_LOG is
 * set. The list and the saved handler are file-level, so every instance shares them.
 */
#include "tests/support/logcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace {

// Qt's threads (the network thread, the web engine's) write debug output as well.
QMutex lock;
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&lock);
        capturedLines.append(message);
    }
    // Only the message text is kept. The type and context reach the previous handler only when
    // echoing.
    if (previousHandler && qEnvironmentVariableIsSet("VLAPP_TEST_ECHO_LOG"))
        previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    // Clearing first drops lines left over from an earlier capture.
    clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    clear();
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&lock);
    return capturedLines;
}

QStringList LogCapture::linesStartingWith(const QString &start) const
{
    // Matches against a copy taken under the lock, so the lock is not held while filtering.
    const QStringList all = lines();
    QStringList matching;
    for (const QString &line : all) {
        if (line.startsWith(start))
            matching.append(line);
    }
    return matching;
}

void LogCapture::clear()
{
    QMutexLocker locker(&lock);
    capturedLines.clear();
}
