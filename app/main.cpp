#include "app/startup.h"
#include "platform/filesizesignal.h"
#include "platform/runningmarker.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QSslSocket>
#include <QTime>

#include <memory>

int main(int argc, char *argv[])
{
    installLogMasking();
    // A data file saved past a file-size limit is reported to the page, not the end of vlapp.
    platform::ignoreFileSizeSignal();
    Q_INIT_RESOURCE(resources);
    // One name for the program, whatever page it shows: the X window class is taken from the
    // application name when the first window is made, and the desktop entry
    // talvo-brevane.desktop names that class (StartupWMClass). Wayland takes the entry's name.
    QCoreApplication::setApplicationName(QStringLiteral("Talvo Brevane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvo-brevane"));
    auto application = std::make_unique<QApplication>(argc, argv);
    installQtTranslation(*application);

    // Tells the update launcher that vlapp still runs; a second instance starts all the same.
    platform::holdRunningMarker();

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(static_cast<uint>(QTime::currentTime().msec()));
    QT_WARNING_POP

    if (QSslSocket::supportsSsl())
        qDebug() << "SSL support available";
    else
        qDebug() << "SSL support is not available";

    loadApplicationFonts(QDir(QCoreApplication::applicationDirPath()));
    const QString styleSheet = applicationStyleSheet();
    if (!styleSheet.isEmpty())
        application->setStyleSheet(styleSheet);

    auto window = std::make_unique<MainWindow>();
    window->setTitle(MainWindow::tr("Lade Anwendung"));
    window->show();
    window->activateWindow();
    window->raise();

    const int exitCode = QApplication::exec();
    window.reset();
    application.reset();
    return exitCode;
}
