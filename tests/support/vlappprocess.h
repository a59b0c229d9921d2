#pragma once

#include "tests/support/programfolder.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The real vlapp binary, copied into a temporary program folder and started offscreen,
// with its debug output read line by line.
class VlappProcess
{
public:
    explicit VlappProcess(const ProgramFolder &folder);
    ~VlappProcess();

    // Copies the built executable into the program folder and starts it; through the
    // launcher when one is given (a program and its arguments, vlapp's path added last).
    bool start(const QStringList &launcher = QStringList());
    // Starts the vlapp that already lies in the folder at the relative path, as an unpacked
    // package holds it.
    bool startInPlace(const QString &executable);
    // Waits until a line starting with the text has been written; false after the timeout.
    bool waitForLine(const QString &start, int timeoutMs = 20000);
    // Waits until a line that matches the pattern has been written.
    bool waitForLine(const QRegularExpression &pattern, int timeoutMs = 20000);
    QStringList lines();
    // Ends the process and waits for it.
    void stop();

    QProcess &process() { return m_process; }

private:
    const ProgramFolder &m_folder;
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    bool run(const QStringList &command);
    void readOutput();
};
