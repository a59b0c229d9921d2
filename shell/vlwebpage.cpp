#include "shell/vlwebpage.h"

#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "config/version.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWebSettings>

VLWebPage::VLWebPage(QObject *parent) : QWebPage(parent)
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
