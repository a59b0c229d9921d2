// The floor of vlapp's start-up: a QtWebKit program with nothing of vlapp's own that shows
// "vlgui/app.html" beside its executable. It writes "ready" on standard error when the page has
// finished loading, and then ends. The demo web user interface sends its first "ready" to vlapp
// once the first module's script and the update module's script have loaded and run, within the
// page's load; without a bridge the page loads the first module's script only, and finishes
// its load after that. Ending at the page's first title, as this program once did, stopped the
// floor before any module script ran.

#include <QApplication>
#include <QUrl>
#include <QWebView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWebView view;
    QObject::connect(&view, &QWebView::loadFinished, &application, [](bool ok) {
        std::fputs(ok ? "ready\n" : "failed\n", stderr);
        std::fflush(stderr);
        QCoreApplication::quit();
    });
    view.load(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/vlgui/app.html")));
    view.show();
    return QApplication::exec();
}
