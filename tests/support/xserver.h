#pragma once

#include <QByteArray>
#include <QProcess>

// A private X server (Xvfb, one 1600x1000 screen, no TCP) for the tests that need a real one.
// It runs as long as the object lives.
class XServer
{
public:
    ~XServer();

    // Starts the server and waits until it takes connections; false if it does not start.
    bool start();
    // The display name, such as ":5".
    QByteArray display() const { return m_display; }
    // Starts the server and points this process's Qt at it (DISPLAY and the xcb platform),
    // before the application object is made; false, with a message, if it does not start.
    bool startForThisProcess();

private:
    QProcess m_server;
    QByteArray m_display;
};
