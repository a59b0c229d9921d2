#include "tests/support/logcapture.h"

#include <QtGlobal>

namespace {

QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLines.append(message);
    if (previousHandler && qEnvironmentVariableIsSet("VLAPP_TEST_ECHO_LOG"))
        previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    capturedLines.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    capturedLines.clear();
}

QStringList LogCapture::lines() const
{
    return capturedLines;
}

QStringList LogCapture::linesStartingWith(const QString &start) const
{
    QStringList matching;
    for (const QString &line : capturedLines) {
        if (line.startsWith(start))
            matching.append(line);
    }
    return matching;
}

void LogCapture::clear()
{
    capturedLines.clear();
}
