#pragma once

#include "bridge/bridgehost.h"
#include "network/downloader.h"
#include "network/fillout.h"
#include "network/filloutcallback.h"
#include "network/pageevents.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <memory>

// The native object that every page finds as "_vlapp". Its public slots are the page API;
// pages call them synchronously on the GUI thread. Derives from QWidget though it is never
// shown: a fixed base, not a slip.
class VLApp : public QWidget, public FilloutCallback
{
    Q_OBJECT

public:
    // ownerView: the view that shows the pages, the parent of the bridge's dialogs; page: where
    // the bridge's application events go (the same view); host: the window beyond it, which
    // outlives the bridge.
    VLApp(QWidget *ownerView, PageEvents *page, BridgeHost *host, const QString &guiFolder);
    ~VLApp() override;

    void filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                         const QString &filename) override;
    void filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                         const QString &filename, const QString &error) override;

    bool isFirstReady() const { return m_firstReady; }
    QString customerFileName() const { return m_customerFile; }
    QString consultantProfileName() const { return m_consultantProfile; }

    // The page says it is ready: the first time, the custom web service notice and the
    // quiet update check follow.
    void applicationReady(const QVariant &options);
    // The data file commands; each ends with exactly one application event.
    void loadCustomer(const QString &startLocation);
    void saveCustomer(const QVariantMap &content, bool saveAs, const QString &folder, const QString &filename);
    void selectCustomerDataFolder(const QString &startFolder);
    void loadConsultant(bool ask);
    void saveConsultant(const QVariantMap &content, bool saveAs, const QString &folder);

    // Downloads a web document into the temporary folder and opens it when complete. A document
    // the desktop would run as a program is refused with the download's error event, and false.
    bool downloadDocument(const QUrl &url);

signals:
    // Fill-out reports reach the page through this signal and handleFilloutCallback, a fixed pair.
    void notifyFilloutCallback(QVariant varCallbackName, double percentage, QString msgid, QString filename,
                               QString error);

public slots:
    // Names and parameter names (varTemplates, deltax, ...) are the page API's, kept in the meta-object.
    QVariantMap getVersion();
    QVariantList availableModules();
    QVariantList availableModules(QVariant caption);
    void executeApplication(QVariant appId);
    void executeApplication(QVariant appId, QVariant options);
    void filloutPdf(QVariantList varTemplates, QVariantMap varFields);
    void filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML);
    void filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML,
                    QVariantList varOverlays);
    void filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML,
                    QVariantList varOverlays, QVariant varCallbackName);
    void filloutPdf(QVariantMap varParameters, QVariant varCallbackName);
    void setClipboardText(QVariant value);
    QVariant openDocument(QVariant filename);
    void moveWindow(QVariant deltax, QVariant deltay);
    // appId selects nothing: every caller gets the whole configuration.
    QVariant getAppConfig(QVariant appId);

protected slots:
    void handleFilloutCallback(QVariant varCallbackName, double percentage, QString msgid, QString filename,
                               QString error);

private slots:
    void downloadProgress(DownloadReceiver *receiver, int percent);
    void downloadFinished(DownloadReceiver *receiver, const DownloadSettings &settings);
    void downloadError(DownloadReceiver *receiver, DownloadReceiver::DownloadError error, const QString &message);
    void checkCustomWebservice();

private:
    void loadSettings();
    QString defaultLocation(const QString &knownFile) const;
    void storeConsultantProfile();
    bool loadDataFile(const QString &event, const QString &fileName, QVariantMap &result, QByteArray &bytes);
    void sendLoadEvent(const QString &event, const QVariantMap &result, const QString &script);
    void writeDataFile(const QString &fileName, const QVariantMap &content, QVariantMap &result);

    QPointer<QWidget> m_ownerView;
    PageEvents *m_page;
    BridgeHost *m_host;
    bool m_firstReady = true;
    QString m_guiFolder;
    QString m_consultantProfile;
    QString m_customerFile;
    QVariantMap m_appConfig;
    std::unique_ptr<FilloutServer> m_filloutServer;
    Downloader m_downloader;
};

// The text of a script that calls the page's fill-out callback with a progress report.
QString filloutCallbackScript(const QString &callbackName, double percentage, const QString &msgid,
                              const QString &filename, const QString &error);
// The temporary-file template for a downloaded document: its name with a unique part
// before the suffix, in the temporary folder; the query takes no part.
QString documentTemplatePath(const QUrl &url);
// The default web service of the pages, from the deployment settings.
QString defaultWebServiceUrl();
