#pragma once

#include "bridge/bridgehost.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>

class MainView;
class QAction;
class QMenu;
class QMenuBar;
class UpdateController;
class VidoraService;
class VLAppModule;

// The one top-level window: the application menu above the main view. It owns the
// global settings, the module list, the update controller and the video service, and is what
// the page's bridge reaches beyond the view.
class MainWindow : public QFrame, public BridgeHost
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    void setTitle(const QString &pageTitle);
    QString version() const { return m_version; }
    QString build() const { return m_build; }
    QList<VLAppModule *> modules() const { return m_modules; }
    QVariantMap globalSettings() const { return m_globalSettings; }
    MainView *view() const { return m_view; }
    QMenu *appMenu() const { return m_appMenu; }

    void evaluateScript(const QString &script) override;
    QVariantList moduleEntries() const override;
    QPoint windowPosition() const override;
    void moveWindow(const QPoint &position) override;
    void setWideMode(bool wide) override;
    void minimizeWindow() override;
    void setMenuDisabled(bool disabled) override;
    UpdateService &updates() override;
    void vidoraLogin(const QUrl &url, const QVariantMap &data) override;
    void openVidoraRegistration(const QUrl &url, const QVariantMap &data) override;

public slots:
    // The slots' names are fixed, odd ones included; do not tidy them.
    void serviceInternet(); // opens the company's web site
    void openNetworkSettings();
    void openCustomerData();
    void openConsultantData();
    // Only tells the page "check-updates"; the check itself is UpdateService::checkUpdates.
    void appCheckUpdates();
    void about();
    // Closes every window, so quits; hides the non-virtual QWidget::close() on purpose.
    void close();

protected:
    // While an update downloads, asks whether to cancel it and quit; keeps the window open
    // unless the user says yes.
    void closeEvent(QCloseEvent *event) override;

private:
    void loadGlobalSettings();
    void loadModules();
    void createActions();
    void createMenu();
    void centreOnScreen();

    MainView *m_view = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QMenu *m_appMenu = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_consultantDataAction = nullptr;
    QAction *m_customerDataAction = nullptr;
    QAction *m_quitAction = nullptr;
    QAction *m_networkSettingsAction = nullptr;
    QAction *m_internetAction = nullptr;
    QList<VLAppModule *> m_modules;
    QAction *m_checkUpdatesAction = nullptr;
    UpdateController *m_updates = nullptr;
    QString m_version;
    QString m_build;
    QVariantMap m_globalSettings;
    VidoraService *m_vidoraService = nullptr;
};

// How long the window waits, after it has handed an update over to the launcher, for the view
// to paint the page's answer to "download-finished" before it quits.
constexpr std::chrono::milliseconds handOverPaintBound{1000};

// The global settings object of "global.settings.js"; empty when the file is missing,
// unreadable, not JSON or not an object.
QVariantMap readGlobalSettings(const QString &path);
// The menu entry texts, without "&", that "hide_app_menus" names.
QStringList hiddenMenuEntries(const QVariantMap &globalSettings);
// Whether "developer_tools" is true (the JSON value true; anything else leaves them off).
bool developerToolsEnabled(const QVariantMap &globalSettings);
// The window title for a page title; empty when the title should stay as it is.
QString windowTitleFor(const QString &pageTitle);
