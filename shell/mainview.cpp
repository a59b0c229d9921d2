#include "shell/mainview.h"

#include "bridge/eventscript.h"
#include "bridge/scriptstring.h"
#include "bridge/vlapp.h"
#include "network/loggedurl.h"
#include "network/systemopen.h"
#include "shell/vlwebpage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QStyle>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>

namespace {

QString guiFolder()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/vlgui")).absoluteFilePath();
}

} // namespace

QString moduleFromFragment(const QUrl &url)
{
    QString module;
    const QStringList parts = url.fragment(QUrl::FullyDecoded).split(QLatin1Char('&'));
    for (const QString &part : parts) {
        const int equals = part.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? part : part.left(equals);
        if (key == QLatin1String("module"))
            module = equals < 0 ? QString() : part.mid(equals + 1);
    }
    return module;
}

MainView::MainView(BridgeHost *host, QWidget *parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Form"));
    resize(604, 692);
    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSizeConstraint(QLayout::SetMaximumSize);
    m_webView = new QWebView(this);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_webView->setUrl(QUrl(QStringLiteral("about:blank")));
    // HighQualityAntialiasing, once part of this set, is a no-op since Qt 5.15.
    m_webView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    m_layout->addWidget(m_webView);
    setWindowTitle(QStringLiteral("Form"));

    // The new page has an empty URL, which tells loadModule that nothing is loaded yet.
    // The view owns the page; created after the web view, it is deleted after it.
    m_webView->setPage(new VLWebPage(guiFolder(), this));
    QWebPage *page = m_webView->page();
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    QWebFrame *frame = page->mainFrame();
    frame->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOn);
    frame->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);

    connect(m_webView, &QWebView::titleChanged, this, &MainView::pageTitleChanged);
    connect(frame, &QWebFrame::loadFinished, this, &MainView::disableSelection);
    connect(m_webView, &QWebView::urlChanged, this, &MainView::urlChanged);
    connect(frame, &QWebFrame::javaScriptWindowObjectCleared, this, &MainView::populateJavaScriptWindowObject);
    connect(m_webView, &QWebView::linkClicked, this, &MainView::linkClicked);

    // The inspector is there, but only the developer tools' context menu leads to it.
    page->settings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, true);
    setDeveloperToolsEnabled(false);
    m_bridge = std::make_unique<VLApp>(this, this, host, guiFolder());
}

MainView::~MainView()
{
    // A page being deleted still reports the load it stops; the view must not hear it then.
    // The web view goes first and its page after it, both before the bridge they show.
    QWebPage *page = m_webView->page();
    page->mainFrame()->disconnect(this);
    delete m_webView;
    delete page;
}

void MainView::populateJavaScriptWindowObject()
{
    // The bridge saves and opens files and installs updates: only the program's own pages get
    // it. The address is the new document's own; the frame's URL property follows only later.
    QWebFrame *frame = m_webView->page()->mainFrame();
    const QUrl address(frame->evaluateJavaScript(QStringLiteral("document.URL")).toString());
    if (!isInterfacePage(address, guiFolder())) {
        qDebug() << "No bridge for" << loggedUrl(address);
        return;
    }
    // The same bridge on every load: its state, such as the first "ready", survives reloads.
    frame->addToJavaScriptWindowObject(QStringLiteral("_vlapp"), m_bridge.get(), QWebFrame::QtOwnership);
}

void MainView::loadModule(const QString &id, bool debug)
{
    loadModule(id, QString(), debug);
}

void MainView::loadModule(const QString &id, const QString &preset, bool debug)
{
    const char *debugText = debug ? "true" : "false";
    if (m_webView->url().isEmpty()) {
        qDebug() << "Loading module" << id << "with preset" << preset << "and debug flag" << debugText;
        QUrl url = QUrl::fromLocalFile(guiFolder() + QStringLiteral("/app.html"));
        QString fragment = QStringLiteral("module=") + id;
        if (!preset.isEmpty())
            fragment += QStringLiteral("&preset=") + preset;
        url.setFragment(fragment, QUrl::TolerantMode);
        m_webView->setUrl(url);
        return;
    }
    qDebug() << "Switching to module" << id << "with preset" << preset << "and debug flag" << debugText;
    evaluateScript(QStringLiteral("vlapp.loadModule('") + escapeForScriptString(id) + QStringLiteral("', {'preset': '")
                   + escapeForScriptString(preset) + QStringLiteral("'})"));
}

void MainView::evaluateScript(const QString &script)
{
    m_webView->page()->mainFrame()->evaluateJavaScript(script);
}

void MainView::triggerApplicationEvent(const QString &name)
{
    triggerApplicationEvent(name, QVariant());
}

void MainView::triggerApplicationEvent(const QString &name, const QVariant &payload)
{
    evaluateScript(applicationEventScript(name, payload));
}

void MainView::resizeView(int width, int height)
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize size(width + extent, height);
    resize(size);
    m_webView->resize(size);
    QWidget *parent = m_webView->parentWidget();
    if (QWidget *grandparent = parent ? parent->parentWidget() : nullptr)
        grandparent->resize(size);
}

void MainView::setDeveloperToolsEnabled(bool enabled)
{
    m_webView->setContextMenuPolicy(enabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    if (enabled)
        qDebug() << "Developer tools are on: the page's context menu opens the web inspector";
}

void MainView::pageTitleChanged(const QString &title)
{
    emit titleChanged(title);
}

void MainView::disableSelection(bool)
{
    QWebElement body = m_webView->page()->mainFrame()->findFirstElement(QStringLiteral("body"));
    body.setStyleProperty(QStringLiteral("-webkit-user-select"), QStringLiteral("none"));
    body.setStyleProperty(QStringLiteral("cursor"), QStringLiteral("default"));
}

void MainView::urlChanged(const QUrl &url)
{
    const QString module = moduleFromFragment(url);
    if (module.isEmpty())
        qDebug() << "URL contains unknown module:" << loggedUrl(url);
    else
        qDebug() << "Loaded module" << module;
}

void MainView::linkClicked(const QUrl &url)
{
    // Other schemes reach programs: a file or a share is run when it is one.
    if (!isBrowserAddress(url)) {
        qDebug() << "User clicked link " << loggedUrl(url)
                 << " not opened: only web and mail addresses go to the browser.";
        return;
    }
    qDebug() << "User clicked link " << loggedUrl(url) << " opening in browser.";
    openInBrowser(url);
}
