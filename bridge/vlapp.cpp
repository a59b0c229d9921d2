// VLApp itself: construction, the settings, the page's direct calls (version, modules,
// clipboard, window), document downloads and the fill-out progress callback. The commands of
// executeApplication, the data files and the PDF fill-out have files of their own.

#include "bridge/vlapp.h"

#include "bridge/dialogs.h"
#include "bridge/pagevalues.h"
#include "bridge/scriptstring.h"
#include "config/deployment.h"
#include "config/version.h"
#include "json/filetext.h"
#include "json/jsontext.h"
#include "logging/secretmask.h"
#include "network/loggedurl.h"
#include "network/systemopen.h"
#include "platform/programsettings.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaType>
#include <QScreen>
#include <QTimer>

namespace {

// Quotes a text as a double-quoted script string literal that holds it unchanged.
QString scriptStringLiteral(const QString &text)
{
    // escapeForScriptString also escapes single quotes, which is harmless inside double quotes.
    return QLatin1Char('"') + escapeForScriptString(text) + QLatin1Char('"');
}

} // namespace

QString defaultWebServiceUrl()
{
    // The deployment's URL as text, used both as the default config value and as the comparison
    // point for the custom-webservice notice.
    return DeploymentSettings::current().webServiceUrl.toString();
}

// With callback cb, percentage 42.5, msgid m1 and filename C:\x.pdf, this builds cb(42.5, "m1",
// "C:\\x.pdf"). The 'g' format with 6 digits writes 100 as 100 and 0.1234567 as 0.123457.
QString filloutCallbackScript(const QString &callbackName, double percentage, const QString &msgid,
                              const QString &filename, const QString &error)
{
    // The callback name is a script expression the page chose; the texts are quoted so
    // that a Windows path or a quote in a file name reaches the page unchanged.
    QString script = callbackName + QLatin1Char('(') + QString::number(percentage, 'g', 6) + QStringLiteral(", ")
        + scriptStringLiteral(msgid) + QStringLiteral(", ") + scriptStringLiteral(filename);
    // The error argument is added only when it is non-empty, so the callback otherwise receives
    // three arguments.
    if (!error.isEmpty())
        script += QStringLiteral(", ") + scriptStringLiteral(error);
    return script + QLatin1Char(')');
}

VLApp::VLApp(QWidget *ownerView, PageEvents *page, BridgeHost *host, const QString &guiFolder)
    : m_ownerView(ownerView), m_page(page), m_host(host), m_guiFolder(guiFolder)
{
    m_consultantProfile = platform::openProgramSettings()->value(QStringLiteral("consultantProfile")).toString();
    // Registered so that signals carrying these types, notifyFilloutCallback among them, can be
    // queued across threads.
    qRegisterMetaType<QVariant>("QVariant");
    qRegisterMetaType<QVariantMap>("QVariantMap");
    // The signal decouples the caller of filloutCallback from the handler. An emit from another
    // thread is delivered on this object's thread.
    connect(this, &VLApp::notifyFilloutCallback, this, &VLApp::handleFilloutCallback);
    loadSettings();
    // Covers a missing file, a failed parse and an invalid URL removed by loadSettings. For
    // example, a settings file whose only other key survives gets custom_vlwebservice_url set
    // there, and here that flag is dropped again and the default URL inserted.
    if (!m_appConfig.contains(QStringLiteral("vlwebservice_url"))) {
        m_appConfig.remove(QStringLiteral("custom_vlwebservice_url"));
        m_appConfig.insert(QStringLiteral("vlwebservice_url"), defaultWebServiceUrl());
    }
    // Created only after the configuration is complete.
    m_filloutServer = std::make_unique<FilloutServer>(this);
    // Each downloader signal becomes one kind of window-download.auto event for the page.
    connect(&m_downloader, &Downloader::downloadProgress, this, &VLApp::downloadProgress);
    connect(&m_downloader, &Downloader::downloadFinished, this, &VLApp::downloadFinished);
    connect(&m_downloader, &Downloader::downloadError, this, &VLApp::downloadError);
}

VLApp::~VLApp() = default;

void VLApp::loadSettings()
{
    // The settings file is looked for next to the executable.
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/settings.json");
    const JsonFile settings = readJsonFile(path);
    // A missing file is only logged; a file that does not parse, or does not hold an object, also
    // shows an error dialog, with code 1 or 2.
    if (settings.status == JsonFile::CannotOpen) {
        qDebug() << "Could not open" << path << settings.openError;
        return;
    }
    if (settings.status == JsonFile::CannotParse) {
        qDebug() << "Could not parse settings from" << path;
        Dialogs::current().critical(m_ownerView, tr("Fehler"),
                                    tr("Die Einstellungen konnten nicht geladen werden (1)."));
        return;
    }
    const QVariant &value = settings.value;
    if (value.userType() != QMetaType::QVariantMap) {
        qDebug() << "Invalid type in settings from" << path << maskSecrets(value);
        Dialogs::current().critical(m_ownerView, tr("Fehler"),
                                    tr("Die Einstellungen konnten nicht geladen werden (2)."));
        return;
    }
    // Replaces the whole configuration with the file's object.
    m_appConfig = value.toMap();
    const QString urlKey = QStringLiteral("vlwebservice_url");
    if (m_appConfig.contains(urlKey)) {
        const QUrl url(m_appConfig.value(urlKey).toString(), QUrl::TolerantMode);
        // Parsed in tolerant mode; a URL that is still invalid is removed, and the constructor
        // then supplies the default.
        if (!url.isValid()) {
            qDebug() << "Skipping invalid url" << url;
            m_appConfig.remove(urlKey);
        }
    }
    if (m_appConfig.isEmpty()) {
        qDebug() << "Loaded settings are empty";
        return;
    }
    qDebug() << "Loaded settings" << JsonText::write(maskSecrets(m_appConfig)).constData();
    // Any non-empty settings file marks the configuration as custom, even one without a URL key.
    m_appConfig.insert(QStringLiteral("custom_vlwebservice_url"), true);
}

QVariantMap VLApp::getVersion()
{
    return QVariantMap{{QStringLiteral("version"), appVersionText}, {QStringLiteral("build"), appBuildText}};
}

QVariantList VLApp::availableModules()
{
    // The host's list unfiltered, in menu order.
    return m_host->moduleEntries();
}

QVariantList VLApp::availableModules(QVariant caption)
{
    const QString wanted = caption.toString();
    QVariantList modules = m_host->moduleEntries();
    // Keeps only the modules whose caption equals the wanted one, ignoring case, so "abc" matches
    // "ABC". An entry without a caption reads as an empty caption and is kept only when the wanted
    // caption is empty too.
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [&wanted](const QVariant &entry) {
                                     const QString moduleCaption =
                                         entry.toMap().value(QStringLiteral("caption")).toString();
                                     return moduleCaption.compare(wanted, Qt::CaseInsensitive) != 0;
                                 }),
                  modules.end());
    return modules;
}

QVariant VLApp::getAppConfig(QVariant appId)
{
    // The id is only logged; every id receives the same configuration.
    qDebug() << "Returning settings for" << maskSecrets(appId);
    return m_appConfig;
}

void VLApp::setClipboardText(QVariant value)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qDebug() << "No clipboard object found!?";
        return;
    }
    // A non-string value is stored as its converted text, so the number 5 becomes "5".
    clipboard->setText(value.toString(), QClipboard::Clipboard);
}

QVariant VLApp::openDocument(QVariant filename)
{
    const QString text = filename.toString();
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
        qDebug() << "Opening local file" << loggedAddress(text) << "not supported";
        return false;
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        qDebug() << "Url" << loggedAddress(text) << "is not valid";
        return false;
    }
    return downloadDocument(url);
}

QString documentTemplatePath(const QUrl &url)
{
    const QFileInfo name(url.path(QUrl::FullyDecoded));
    // A path of /docs/report.tar.gz gives report-XXXXXX.tar.gz; the filenameIsTemplate flag set
    // below marks the name as a template.
    const QString templateName = name.baseName() + QStringLiteral("-XXXXXX.") + name.completeSuffix();
    return QDir::cleanPath(QDir::tempPath() + QDir::separator() + templateName);
}

bool VLApp::downloadDocument(const QUrl &url)
{
    if (!url.isValid())
        return false;
    DownloadSettings settings;
    settings.filename = documentTemplatePath(url);
    // Decided on the name the file would be stored under, before anything is fetched: a name
    // the desktop would run never reaches the disk.
    if (runsAsProgram(settings.filename)) {
        qDebug() << "Not downloading" << loggedUrl(url) << ": the desktop would run"
                 << QFileInfo(settings.filename).fileName() << "as a program";
        // Reported through the same page event as a failed download, with the FileError code and
        // no receiver.
        downloadError(nullptr, DownloadReceiver::FileError,
                      tr("Das Dokument wird nicht geöffnet, weil es ein Programm oder Skript ist."));
        return false;
    }
    settings.openWhenFinished = true;
    settings.filenameIsTemplate = true;
    qDebug() << "Downloading" << loggedUrl(url);
    // The downloader's own answer: whether the download was started.
    return m_downloader.download(url, settings);
}

void VLApp::downloadProgress(DownloadReceiver *, int percent)
{
    // Progress goes to the page as a percent inside a window-download.auto event.
    m_page->triggerApplicationEvent(
        QStringLiteral("window-download.auto"),
        QVariantMap{{QStringLiteral("type"), QStringLiteral("progress")}, {QStringLiteral("percent"), percent}});
}

void VLApp::downloadFinished(DownloadReceiver *, const DownloadSettings &)
{
    m_page->triggerApplicationEvent(QStringLiteral("window-download.auto"),
                                    QVariantMap{{QStringLiteral("type"), QStringLiteral("finished")}});
}

void VLApp::downloadError(DownloadReceiver *, DownloadReceiver::DownloadError error, const QString &message)
{
    // The error code is sent as a plain int alongside the message.
    m_page->triggerApplicationEvent(QStringLiteral("window-download.auto"),
                                    QVariantMap{{QStringLiteral("type"), QStringLiteral("error")},
                                                {QStringLiteral("code"), static_cast<int>(error)},
                                                {QStringLiteral("error"), message}});
}

void VLApp::moveWindow(QVariant deltax, QVariant deltay)
{
    std::optional<int> lowestTop;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        lowestTop = screen->availableGeometry().bottom() - 30;
    m_host->moveWindow(movedPosition(m_host->windowPosition(), deltax, deltay, lowestTop));
}

void VLApp::checkCustomWebservice()
{
    const QString urlKey = QStringLiteral("vlwebservice_url");
    if (!m_appConfig.contains(urlKey))
        return;
    const QString configured = m_appConfig.value(urlKey).toString();
    // A URL that differs from the default only in case counts as the default and shows no notice.
    if (configured.compare(defaultWebServiceUrl(), Qt::CaseInsensitive) == 0)
        return;
    Dialogs::current().information(m_ownerView, tr("Hinweis"),
                                   tr("Ein benutzerdefinierter Webservice wird verwendet:\n") + configured);
}

void VLApp::filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                            const QString &filename)
{
    filloutCallback(varCallbackName, percentage, msgid, filename, QString());
}

void VLApp::filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                            const QString &filename, const QString &error)
{
    // An empty or non-text callback name sends nothing, so no script runs.
    if (!varCallbackName.toString().isEmpty())
        emit notifyFilloutCallback(varCallbackName, percentage, msgid, filename, error);
}

void VLApp::handleFilloutCallback(QVariant varCallbackName, double percentage, QString msgid, QString filename,
                                  QString error)
{
    // The host runs the script in the page.
    m_host->evaluateScript(filloutCallbackScript(varCallbackName.toString(), percentage, msgid, filename, error));
}
