#pragma once

#include <QString>
#include <QWebPage>

class QUrl;

// Whether an address is a page of the program's own web user interface: a local file whose
// real path (links resolved) lies in the interface folder. Only such pages get the bridge.
bool isInterfacePage(const QUrl &url, const QString &guiFolder);

// The page of the main view: shares the program's network handling, keeps its main frame on
// the program's own pages, never interrupts slow scripts, logs console output and names vlapp
// in its user agent.
class VLWebPage : public QWebPage
{
public:
    // guiFolder: the folder of the program's web user interface.
    VLWebPage(const QString &guiFolder, QObject *parent);
    ~VLWebPage() override;

public slots:
    bool shouldInterruptJavaScript() override;

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;
    void javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID) override;
    QString userAgentForUrl(const QUrl &url) const override;

private:
    QString m_guiFolder;
};
