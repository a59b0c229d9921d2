#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class MainWindow;
class QHBoxLayout;
class QWebView;
class VLApp;

// The widget below the menu bar: the web view that shows the web user interface, and
// the one channel through which native code talks to the page.
class MainView : public QWidget
{
    Q_OBJECT

public:
    explicit MainView(MainWindow *mainWindow, QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~MainView() override;

    MainWindow *mainWindow() const { return m_mainWindow; }
    QWebView *webView() const { return m_webView; }
    VLApp *bridge() const { return m_bridge; }

    void loadModule(const QString &id, bool debug = false);
    void loadModule(const QString &id, const QString &preset, bool debug);
    void evaluateScript(const QString &script);
    virtual void triggerApplicationEvent(const QString &name);
    virtual void triggerApplicationEvent(const QString &name, const QVariant &payload);
    void resizeView(int width, int height);

public slots:
    void populateJavaScriptWindowObject();
    void pageTitleChanged(const QString &title);
    void disableSelection(bool);
    void urlChanged(const QUrl &url);
    void linkClicked(const QUrl &url);

private:
    MainWindow *m_mainWindow;
    QHBoxLayout *m_layout = nullptr;
    QWebView *m_webView = nullptr;
    VLApp *m_bridge = nullptr;
};

// The text of a double-quoted script string literal holding the text unchanged.
QString escapeForScriptString(const QString &text);
// The script that delivers an application event; data that cannot be written as JSON
// is dropped and the event is delivered without it.
QString applicationEventScript(const QString &name, const QVariant &data);
// The module named in a page URL's fragment ("module=<id>&preset=..."), empty if none.
QString moduleFromFragment(const QUrl &url);
