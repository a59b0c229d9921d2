#pragma once

#include <QProcess>

// A private X server (Xvfb, 1600x1000) for a test that needs Qt's xcb platform: the real
// platform sizes widgets from their fonts and hands what the program opens to the desktop,
// where the offscreen platform does neither. Made before the application object, it points
// DISPLAY and QT_QPA_PLATFORM at itself and lives as long as the object.
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool isRunning() const { return running; }

private:
    QProcess server;
    bool running = false;
};
