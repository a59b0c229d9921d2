// The floor of vlapp's start-up: a QtWebKit program with nothing of vlapp's own that shows
// "vlgui/app.html" beside its executable. It writes "ready" on standard error at the page's
// load event, and then ends. The demo web user interface sends its first "ready" to vlapp once
// the first module's script and the update module's script have run; without a bridge the page
// loads the first module's script only, and its load event follows once that script has run and
// shown its module. QWebView's loadFinished comes earlier, when the last file has arrived and
// before the scripts that the page added while loading have run: this program writes "loaded"
// then, so that the benchmark can show the floor that ended there too.

#include <QApplication>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <cstdio>

namespace {

const QString loadEventMessage = QStringLiteral("bare_webview: load event");

void report(const char *line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// The page's load event reaches the program as a console message.
class Page : public QWebPage
{
public:
    using QWebPage::QWebPage;

protected:
    void javaScriptConsoleMessage(const QString &message, int, const QString &) override
    {
        if (message != loadEventMessage)
            return;
        report("ready\n");
        QCoreApplication::quit();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWebView view;
    view.setPage(new Page(&view));
    QWebFrame *frame = view.page()->mainFrame();
    QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, frame, [frame] {
        frame->evaluateJavaScript(QStringLiteral("addEventListener('load', function () { console.log('")
                                  + loadEventMessage + QStringLiteral("'); });"));
    });
    QObject::connect(&view, &QWebView::loadFinished, &application, [](bool ok) {
        if (ok) {
            report("loaded\n");
            return;
        }
        report("failed\n");
        QCoreApplication::quit();
    });
    view.load(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/vlgui/app.html")));
    view.show();
    return QApplication::exec();
}
