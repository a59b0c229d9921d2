/*
 * Builds the program's top-level window: the menu bar above the page view, the video service and
 * the update controller that both talk to the view, and the menu's actions, most of which raise
 * events in the page. Global settings from the modules folder are read first, since they decide
 * which menu entries stay hidden and whether the developer tools are on. The window also serves as
 * the view's bridge host, so the page reaches window position, size, menu state, modules and
 * updates through the methods below. Closing is checked against a running update download.
 */
#include "shell/mainwindow.h"

#include "bridge/dialogs.h"
#include "config/deployment.h"
#include "config/version.h"
#include "json/filetext.h"
#include "network/networkmanager.h"
#include "platform/networksettings.h"
#include "shell/mainview.h"
#include "shell/modules.h"
#include "shell/nextpaint.h"
#include "shell/updatecontroller.h"
#include "vidora/registration.h"
#include "vidora/vidoraservice.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWebView>

namespace {

QString modulesFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vlgui/modules");
}

// Drops the mnemonic marker, so "T&alvo im Internet" compares as "Talvo im Internet", the form
// that hide_app_menus entries must use.
QString menuText(const QAction *action)
{
    return action->text().remove(QLatin1Char('&'));
}

} // namespace

// Every failure gives an empty map, so the readers below fall back to no hidden entries and
// developer tools off.
QVariantMap readGlobalSettings(const QString &path)
{
    const JsonFile file = readJsonFile(path);
    if (file.status == JsonFile::CannotOpen) {
        qDebug() << "Could not open" << path << file.openError;
        return QVariantMap();
    }
    if (file.status == JsonFile::CannotParse) {
        qDebug() << "Could not parse global settings from" << path;
        return QVariantMap();
    }
    const QVariant &value = file.value;
    if (value.userType() != QMetaType::QVariantMap) {
        qDebug() << "Invalid type in global settings from" << path << value;
        return QVariantMap();
    }
    const QVariantMap settings = value.toMap();
    if (settings.isEmpty())
        qDebug() << "Loaded global settings are empty";
    else
        qDebug() << "Loaded global settings from" << path;
    return settings;
}

// A single string hides one entry; numbers, objects and booleans hide none.
QStringList hiddenMenuEntries(const QVariantMap &globalSettings)
{
    const QVariant hidden = globalSettings.value(QStringLiteral("hide_app_menus"));
    const int type = hidden.userType();
    if (type == QMetaType::QString || type == QMetaType::QStringList || type == QMetaType::QVariantList)
        return hidden.toStringList();
    return QStringList();
}

// Only a true boolean turns the tools on; the string "true" or the number 1 leaves them off.
bool developerToolsEnabled(const QVariantMap &globalSettings)
{
    const QVariant enabled = globalSettings.value(QStringLiteral("developer_tools"));
    return enabled.userType() == QMetaType::Bool && enabled.toBool();
}

// A page titled "Startseite" shows the program's name alone; a page titled "Kunden" shows the
// name, " - " and "Kunden". An empty page title returns empty, which setTitle treats as no change.
QString windowTitleFor(const QString &pageTitle)
{
    if (pageTitle.isEmpty())
        return QString();
    QString title = MainWindow::tr("Talvo Brevane");
    if (pageTitle != MainWindow::tr("Startseite"))
        title += QStringLiteral(" - ") + pageTitle;
    return title;
}

MainWindow::MainWindow()
{
    // The view comes first: the video service and the update controller below both receive it, and
    // the window passes itself as the view's bridge host.
    m_view = new MainView(this, this);
    connect(m_view, &MainView::titleChanged, this, &MainWindow::setTitle);
    m_vidoraService =
        new VidoraService(m_view, DeploymentSettings::current().vidoraClientKey, vidoraLoginTimeout, this);
    setFrameShape(QFrame::Panel);
    setWindowFlags(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Must precede both the developer tools setting and createMenu, which read the loaded map.
    loadGlobalSettings();
    m_view->setDeveloperToolsEnabled(developerToolsEnabled(m_globalSettings));

    m_menuBar = new QMenuBar(this);
    m_menuBar->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The menu bar keeps its natural height; all the room the window algorithm gives below
    // it belongs to the view.
    layout->addWidget(m_menuBar);
    // Stretch factor 1 gives the view every pixel the menu bar does not take.
    layout->addWidget(m_view, 1);
    setLayout(layout);

    m_version = appVersionText;
    QCoreApplication::setApplicationVersion(m_version);
    m_build = appBuildText;
    qDebug() << "Starting vlapp" << m_version << "build" << m_build << "on"
             << QDateTime::currentDateTime().toString(Qt::ISODate);

    m_updates = new UpdateController(m_version, m_view, this);
    // The launcher waits for this program to end before it runs the installer. The page has
    // just heard "download-finished": the window quits once the view has shown that, or when
    // it cannot (hidden, minimised) after the bound, which the launcher's wait leaves room for.
    connect(m_updates, &UpdateController::handedOver, this,
            [this] { afterNextPaint(m_view->webView(), handOverPaintBound, [] { QCoreApplication::quit(); }); });

    // Modules are read before the first one is loaded below, and the actions exist before
    // createMenu adds them.
    loadModules();
    createActions();
    createMenu();

    // With an extent of 16 the window becomes 786 by 685; resizeView adds the extent to the view
    // itself.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    setMinimumSize(600, 685);
    resize(770 + extent, 685);
    m_view->resizeView(770, 685);
    // Runs after the resize, since centring uses the current frame geometry.
    centreOnScreen();

    // With no module found, the view stays on its blank page.
    if (!m_modules.isEmpty())
        m_view->loadModule(m_modules.first()->id());
}

// The window owns its module list; the modules have no QObject parent.
MainWindow::~MainWindow()
{
    qDeleteAll(m_modules);
}

void MainWindow::loadGlobalSettings()
{
    m_globalSettings = readGlobalSettings(modulesFolder() + QStringLiteral("/global.settings.js"));
}

void MainWindow::loadModules()
{
    m_modules = readModuleFolder(modulesFolder(), this);
}

void MainWindow::createActions()
{
    m_quitAction = new QAction(tr("&Beenden"), this);
    m_quitAction->setStatusTip(tr("Beendet das Programm"));
    m_quitAction->setShortcut(QKeySequence::Quit);
    connect(m_quitAction, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    m_internetAction = new QAction(tr("T&alvo im Internet"), this);
    connect(m_internetAction, &QAction::triggered, this, &MainWindow::serviceInternet);

    m_aboutAction = new QAction(tr("&Impressum"), this);
    m_aboutAction->setStatusTip(tr("Zeigt das Impressum des Programms"));
    m_aboutAction->setShortcut(QKeySequence::WhatsThis);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::about);

    m_networkSettingsAction = new QAction(tr("&Netzwerkeinstellungen"), this);
    m_networkSettingsAction->setStatusTip(tr("Öffnet die Netzwerkeinstellungen des Systems"));
    connect(m_networkSettingsAction, &QAction::triggered, this, &MainWindow::openNetworkSettings);

    m_customerDataAction = new QAction(tr("&Kundendaten"), this);
    m_customerDataAction->setStatusTip(tr("Öffnet die Kundendaten"));
    connect(m_customerDataAction, &QAction::triggered, this, &MainWindow::openCustomerData);

    m_consultantDataAction = new QAction(tr("B&eraterdaten"), this);
    m_consultantDataAction->setStatusTip(tr("Öffnet die Beraterdaten"));
    connect(m_consultantDataAction, &QAction::triggered, this, &MainWindow::openConsultantData);

    m_checkUpdatesAction = new QAction(tr("Nach &Update suchen"), this);
    m_checkUpdatesAction->setStatusTip(tr("Prüft auf verfügbare Updates"));
    connect(m_checkUpdatesAction, &QAction::triggered, this, &MainWindow::appCheckUpdates);
}

void MainWindow::createMenu()
{
    const QStringList hidden = hiddenMenuEntries(m_globalSettings);
    m_appMenu = m_menuBar->addMenu(tr("&Talvo Brevane"));
    m_appMenu->setAutoFillBackground(true);
    // Entries are matched by their text without the ampersand, case and spelling exact.
    const auto addUnlessHidden = [this, &hidden](QAction *action) {
        if (!hidden.contains(menuText(action)))
            m_appMenu->addAction(action);
    };
    addUnlessHidden(m_internetAction);
    addUnlessHidden(m_checkUpdatesAction);
    addUnlessHidden(m_networkSettingsAction);
    m_appMenu->addSeparator();
    addUnlessHidden(m_customerDataAction);
    addUnlessHidden(m_consultantDataAction);
    m_appMenu->addSeparator();
    addUnlessHidden(m_aboutAction);
    m_appMenu->addSeparator();
    // Quit is added without the hidden check, so the menu can always end the program.
    m_appMenu->addAction(m_quitAction);
}

void MainWindow::centreOnScreen()
{
    // Without a primary screen the window keeps its position.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::setTitle(const QString &pageTitle)
{
    const QString title = windowTitleFor(pageTitle);
    if (title.isEmpty())
        return;
    setWindowTitle(title);
}

void MainWindow::evaluateScript(const QString &script)
{
    // Guards against a call while the view pointer is null.
    if (m_view)
        m_view->evaluateScript(script);
}

QVariantList MainWindow::moduleEntries() const
{
    QVariantList entries;
    entries.reserve(m_modules.size());
    for (const VLAppModule *module : m_modules)
        entries.append(module->entry());
    return entries;
}

QPoint MainWindow::windowPosition() const
{
    return pos();
}

void MainWindow::moveWindow(const QPoint &position)
{
    move(position);
}

void MainWindow::minimizeWindow()
{
    showMinimized();
}

void MainWindow::setMenuDisabled(bool disabled)
{
    m_menuBar->setDisabled(disabled);
}

void MainWindow::setWideMode(bool wide)
{
    const QRect viewGeometry = m_view->geometry();
    // Grows or shrinks by 585 from the view's current width and adds the scroll bar extent: a view
    // 786 wide with extent 16 gives a wide window 1387 wide.
    const int width = viewGeometry.width() + (wide ? 585 : -585) + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int height = viewGeometry.height();
    // The minimum is set before resizing, so that narrowing is not held back by the old, larger
    // minimum.
    setMinimumSize(width, height);
    resize(width, height);
    m_view->resizeView(width, height);
    centreOnScreen();
}

void MainWindow::serviceInternet()
{
    NetworkManager::openExternalUrl(DeploymentSettings::current().companyWebSite, {});
}

void MainWindow::openNetworkSettings()
{
    qDebug() << "Opening connection settings dialog";
    // On a system that offers no tool, choosing the entry only logs that.
    const std::optional<platform::ProgramCommand> command = platform::networkSettingsCommand();
    if (!command) {
        qDebug() << "No network settings tool available";
        return;
    }
    qDebug() << "Executing:" << command->program;
    for (int i = 0; i < command->arguments.size(); ++i)
        qDebug() << "Param" << i << ":" << command->arguments.at(i);
    // Detached, so the settings tool runs on its own and does not end with this program.
    if (!QProcess::startDetached(command->program, command->arguments))
        qDebug() << "Could not start" << command->program;
}

void MainWindow::openCustomerData()
{
    // The page decides what the event opens; the window only names it.
    m_view->triggerApplicationEvent(QStringLiteral("open-customerdata"));
}

void MainWindow::openConsultantData()
{
    m_view->triggerApplicationEvent(QStringLiteral("open-consultantdata"));
}

void MainWindow::appCheckUpdates()
{
    m_view->triggerApplicationEvent(QStringLiteral("check-updates"));
}

void MainWindow::about()
{
    m_view->triggerApplicationEvent(QStringLiteral("window-about.show"));
}

void MainWindow::close()
{
    // Closes every top-level window, each of which runs its own closeEvent, so the download
    // question below still applies.
    QApplication::closeAllWindows();
}

UpdateService &MainWindow::updates()
{
    return *m_updates;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The question is asked only during a download; if the user declines, ignoring the event keeps
    // the window and the download alive.
    if (m_updates->isDownloading()
        && !Dialogs::current().question(this, tr("Update abbrechen?"),
                                        tr("Das Update wird gerade heruntergeladen. Möchten Sie das Update abbrechen "
                                           "und Talvo Brevane beenden?"))) {
        event->ignore();
        return;
    }
    // The answer may have taken long enough for the download to end meanwhile.
    m_updates->cancelDownload();
    event->accept();
}

void MainWindow::vidoraLogin(const QUrl &url, const QVariantMap &loginData)
{
    // The service answers through the view it was built with.
    m_vidoraService->login(url, loginData);
}

void MainWindow::openVidoraRegistration(const QUrl &url, const QVariantMap &formData)
{
    ::openVidoraRegistration(url, formData, DeploymentSettings::current().vidoraSharedKey, *m_view);
}
