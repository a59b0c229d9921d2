/*
 * Dispatches the page's executeApplication commands by name. Each branch checks the shape of the
 * options with the helpers below, then calls the main window or VLApp's own customer, consultant
 * and folder methods, and sets a result. The branches that hand off to those VLApp methods return
 * at once and send no event from here. Every other branch, an unknown name included, ends in
 * triggerApplicationEvent under the command's own name. A null window skips the window call, but
 * the branch still reports its result.
 */
#include "bridge/vlapp.h"

#include "shell/mainwindow.h"
#include "json/secretmask.h"

#include <QDebug>
#include <QMetaObject>

namespace {

bool isMap(const QVariant &value)
{
    // Only a real map counts: toMap() of any other value gives an empty map, so callers test this
    // before trusting the map's members.
    return value.userType() == QMetaType::QVariantMap;
}

bool isString(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

bool hasString(const QVariantMap &map, const QString &key)
{
    return map.contains(key) && isString(map.value(key));
}

bool hasMap(const QVariantMap &map, const QString &key)
{
    return map.contains(key) && isMap(map.value(key));
}

bool asBool(const QVariant &value)
{
    // Only a true bool counts; the text "true" or the number 1 give false.
    return value.userType() == QMetaType::Bool && value.toBool();
}

QString asString(const QVariant &value)
{
    // A value that is not a string, a number among them, gives a null string rather than its
    // converted text.
    return isString(value) ? value.toString() : QString();
}

} // namespace

void VLApp::executeApplication(QVariant appId)
{
    // The options are invalid here, so every command that needs a map fails its isMap check and
    // reports false.
    executeApplication(appId, QVariant());
}

void VLApp::executeApplication(QVariant appId, QVariant options)
{
    const QString name = appId.toString();
    const QVariantMap map = options.toMap();
    MainWindow *window = mainWindow();
    // Stays invalid unless a branch sets it, so an unknown command's event carries no data value.
    QVariant result;

    if (name == QLatin1String("ready")) {
        qDebug() << "Application ready" << options;
        // m_firstReady makes the notice about a custom webservice and the quiet update check
        // happen once, however often the page reports ready.
        if (m_firstReady) {
            m_firstReady = false;
            // Queued, so the notice dialog opens from the event loop after this call has returned
            // to the page, not inside it.
            QMetaObject::invokeMethod(this, &VLApp::checkCustomWebservice, Qt::QueuedConnection);
            // Only a map whose disable_update_check member is the bool true skips the check;
            // {"disable_update_check": 1} still checks.
            const bool updateCheckDisabled = isMap(options) && asBool(map.value(QStringLiteral("disable_update_check")));
            if (!updateCheckDisabled && window)
                window->checkUpdatesQuietly();
        }
        result = true;
    } else if (name == QLatin1String("window-updatecheck.show")) {
        if (window)
            window->checkUpdates();
        result = true;
    } else if (name == QLatin1String("install-update")) {
        const QStringList keys{QStringLiteral("version"), QStringLiteral("url"), QStringLiteral("checksum"),
                               QStringLiteral("notify_url")};
        // All four members must be strings; {"version": 2, ...} fails and is logged. The true
        // result only says that the request was complete, not that a download started.
        const bool complete = isMap(options)
            && std::all_of(keys.begin(), keys.end(), [&map](const QString &key) { return hasString(map, key); });
        if (complete) {
            if (window)
                window->downloadUpdate(map.value(keys.at(0)).toString(), map.value(keys.at(1)).toString(),
                                       map.value(keys.at(2)).toString(), map.value(keys.at(3)).toString());
            result = true;
        } else {
            // Options may hold credentials, so they are logged only through maskSecrets.
            qDebug() << "Empty/unsupported install parameters" << maskSecrets(options);
            result = false;
        }
    } else if (name == QLatin1String("load-customer")) {
        // A non-string option reaches loadCustomer as a null string.
        loadCustomer(asString(options));
        return;
    } else if (name == QLatin1String("save-customer")) {
        if (isMap(options) && hasMap(map, QStringLiteral("data"))) {
            // save_as is honoured only as the bool true; a missing or non-string folder or
            // filename is passed on as a null string.
            saveCustomer(map.value(QStringLiteral("data")).toMap(), asBool(map.value(QStringLiteral("save_as"))),
                         asString(map.value(QStringLiteral("folder"))), asString(map.value(QStringLiteral("filename"))));
            return;
        }
        qDebug() << "Empty/unsupported customer data" << maskSecrets(options);
        result = false;
    } else if (name == QLatin1String("load-consultant")) {
        // The options themselves are the flag: only the bool true passes true.
        loadConsultant(asBool(options));
        return;
    } else if (name == QLatin1String("save-consultant")) {
        if (isMap(options) && hasMap(map, QStringLiteral("data"))) {
            saveConsultant(map.value(QStringLiteral("data")).toMap(), asBool(map.value(QStringLiteral("save_as"))),
                           asString(map.value(QStringLiteral("folder"))));
            return;
        }
        qDebug() << "Empty/unsupported consultant data" << maskSecrets(options);
        result = false;
    } else if (name == QLatin1String("select-customerdata-folder")) {
        selectCustomerDataFolder(asString(options));
        return;
    } else if (name == QLatin1String("double-window-width")) {
        // Any option other than the bool true turns wide mode off.
        if (window)
            window->setWideMode(asBool(options));
        result = true;
    } else if (name == QLatin1String("minimize-window")) {
        if (window)
            window->showMinimized();
        result = true;
    } else if (name == QLatin1String("vidora-register")) {
        // Registration goes through VLApp's own method, whereas login below goes to the window;
        // both parse the URL in tolerant mode.
        if (isMap(options) && hasString(map, QStringLiteral("url")) && hasMap(map, QStringLiteral("data"))) {
            openVidoraRegistration(QUrl(map.value(QStringLiteral("url")).toString(), QUrl::TolerantMode),
                                   map.value(QStringLiteral("data")).toMap());
            return;
        }
        qDebug() << "Empty/unsupported register options" << maskSecrets(options);
        result = false;
    } else if (name == QLatin1String("vidora-login")) {
        if (isMap(options) && hasString(map, QStringLiteral("url")) && hasMap(map, QStringLiteral("data"))) {
            if (window)
                window->vidoraLogin(QUrl(map.value(QStringLiteral("url")).toString(), QUrl::TolerantMode),
                                    map.value(QStringLiteral("data")).toMap());
            return;
        }
        qDebug() << "Empty/unsupported login options" << maskSecrets(options);
        result = false;
    } else if (name == QLatin1String("modal-enabled")) {
        // The page opens a modal, so the menu is disabled until modal-disabled arrives.
        if (window)
            window->setMenuDisabled(true);
        result = true;
    } else if (name == QLatin1String("modal-disabled")) {
        if (window)
            window->setMenuDisabled(false);
        result = true;
    } else {
        // result stays invalid here, so the event below goes out without data.
        qDebug() << "Unsupported application handler" << appId << "with options" << maskSecrets(options);
    }
    triggerApplicationEvent(name, result);
}
