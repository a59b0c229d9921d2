#pragma once

#include "vidora/vidoraservicecallback.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <memory>

class BridgeHost;
class QHBoxLayout;
class QWebView;
class VLApp;

// The widget below the menu bar: the web view that shows the web user interface, and
// the one channel through which native code talks to the page. It is the one implementation
// of PageEvents (through the video service's name for it, VidoraServiceCallback): whoever
// tells the page something holds the view as that.
class MainView : public QWidget, public VidoraServiceCallback
{
    Q_OBJECT

public:
    // host: what the page's bridge object reaches beyond the view; it outlives the view.
    explicit MainView(BridgeHost *host, QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~MainView() override;

    QWebView *webView() const { return m_webView; }
    VLApp *bridge() const { return m_bridge.get(); }

    // The debug flag is only logged, as it always was.
    void loadModule(const QString &id, bool debug = false);
    void loadModule(const QString &id, const QString &preset, bool debug);
    void evaluateScript(const QString &script);
    void triggerApplicationEvent(const QString &name) override;
    void triggerApplicationEvent(const QString &name, const QVariant &payload) override;
    void resizeView(int width, int height);
    // The engine's developer tools: the page's context menu, with the entry that opens the web
    // inspector in a window of its own. Off unless the global settings turn them on.
    void setDeveloperToolsEnabled(bool enabled);

signals:
    void titleChanged(const QString &title);

public slots:
    void populateJavaScriptWindowObject();
    void pageTitleChanged(const QString &title);
    // Takes the load's result and ignores it: it runs after every load, failed or not.
    void disableSelection(bool);
    void urlChanged(const QUrl &url);
    void linkClicked(const QUrl &url);

private:
    QHBoxLayout *m_layout = nullptr;
    QWebView *m_webView = nullptr;
    std::unique_ptr<VLApp> m_bridge;
};

// The module named in a page URL's fragment ("module=<id>&preset=..."), empty if none.
QString moduleFromFragment(const QUrl &url);
