// The floor of vlapp's start-up: a QtWebKit program with nothing of vlapp's own that shows
// "vlgui/app.html" beside its executable. It writes "ready" on standard error when the page
// first sets a title, which the demo web user interface does in the same run of its start-up
// script in which it sends its first "ready" to vlapp, and then ends.

#include <QApplication>
#include <QUrl>
#include <QWebView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWebView view;
    QObject::connect(&view, &QWebView::titleChanged, &application, [](const QString &title) {
        if (title.isEmpty())
            return;
        std::fputs("ready\n", stderr);
        std::fflush(stderr);
        QCoreApplication::quit();
    });
    view.load(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/vlgui/app.html")));
    view.show();
    return QApplication::exec();
}
