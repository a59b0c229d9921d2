#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's handler of local files while it lives and records what
// the program asked it to open.
class DesktopOpener : public QObject
{
    Q_OBJECT

public:
    DesktopOpener();
    ~DesktopOpener() override;

    QStringList openedFiles;

public slots:
    void open(const QUrl &url);
};
