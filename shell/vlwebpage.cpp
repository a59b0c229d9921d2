#include "shell/vlwebpage.h"

#include "config/version.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebSettings>

bool isInterfacePage(const QUrl &url, const QString &guiFolder)
{
    if (!url.isLocalFile())
        return false;
    // Real paths on both sides: a link inside the folder may lead out of it, and ".." may
    // lead out and back in.
    const QString folder = QFileInfo(guiFolder).canonicalFilePath();
    const QString page = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !folder.isEmpty() && page.startsWith(folder + QLatin1Char('/'));
}

VLWebPage::VLWebPage(const QString &guiFolder, QObject *parent) : QWebPage(parent), m_guiFolder(guiFolder)
{
    // Page requests share the program's proxy login, TLS error log and pinning hook.
    setNetworkAccessManager(NetworkManager::instance(false));
    // The page is a local file that calls remote services and reads local files.
    settings()->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, true);
    settings()->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
}

VLWebPage::~VLWebPage() = default;

bool VLWebPage::shouldInterruptJavaScript()
{
    qDebug() << "JavaScript is too slow...";
    return false;
}

bool VLWebPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type)
{
    // Links go the base's way: every one is handed to the view, which opens it outside. Any
    // other load of the main frame (a script, a form, a meta refresh, a redirect) stays within
    // the program's pages, where the bridge lives; an address elsewhere is not loaded.
    if (type != NavigationTypeLinkClicked && frame == mainFrame() && !isInterfacePage(request.url(), m_guiFolder)) {
        qDebug() << "The page may not load" << loggedUrl(request.url()) << "in place of the program's pages";
        return false;
    }
    return QWebPage::acceptNavigationRequest(frame, request, type);
}

void VLWebPage::javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID)
{
    // The message is the page's own text, logged as the page wrote it; the source is an
    // address that may carry a secret in its query.
    qDebug() << "Console in line" << lineNumber << ":" << message << "(" << loggedAddress(sourceID) << ")";
}

QString VLWebPage::userAgentForUrl(const QUrl &url) const
{
    QString agent = userAgentText + QLatin1Char(' ') + QWebPage::userAgentForUrl(url);
    const QString applicationName = QCoreApplication::applicationName();
    if (!applicationName.isEmpty())
        agent.replace(applicationName, QStringLiteral("vlapp"), Qt::CaseSensitive);
    return agent;
}
