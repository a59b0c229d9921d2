#pragma once

#include <QProcess>
#include <QStringList>
#include <QUrl>

// The reference update server (vlupdateserver) as a process of the test's own, ended with
// the object.
class UpdateServerProcess
{
public:
    UpdateServerProcess();
    ~UpdateServerProcess();
    UpdateServerProcess(const UpdateServerProcess &) = delete;
    UpdateServerProcess &operator=(const UpdateServerProcess &) = delete;

    // Starts it with the arguments (vlupdateserver [<option>...] <port> <version> <installer>
    // [<note>...]) and waits until it listens: its address, invalid if it did not start.
    QUrl start(const QStringList &arguments);
    // The lines it wrote to standard error so far: one for each request.
    QStringList lines();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Runs the release tool vlupdatesign with the arguments: its first line of output, or a
// null string when it did not end with 0.
QString runUpdateSign(const QStringList &arguments);
