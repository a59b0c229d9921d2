#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's handlers of local files and web addresses (the browser)
// while it lives, and records what the program asked them to open.
class DesktopOpener : public QObject
{
    Q_OBJECT

public:
    DesktopOpener();
    ~DesktopOpener() override;

    // While true, web addresses find no browser, as on a desktop without one: the offscreen
    // platform opens nothing and QDesktopServices::openUrl answers false.
    void setBrowserMissing(bool missing);

    QStringList openedFiles;
    QList<QUrl> openedUrls; // http and https

signals:
    // Emitted after each recorded address, so that a test can place it among other events.
    void urlOpened(const QUrl &url);

public slots:
    void open(const QUrl &url);
};
