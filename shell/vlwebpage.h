#pragma once

#include <QWebPage>

// The page of the main view: shares the program's network handling, never interrupts
// slow scripts, logs console output and names vlapp in its user agent.
class VLWebPage : public QWebPage
{
public:
    explicit VLWebPage(QObject *parent);
    ~VLWebPage() override;

public slots:
    bool shouldInterruptJavaScript() override;

protected:
    void javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID) override;
    QString userAgentForUrl(const QUrl &url) const override;
};
