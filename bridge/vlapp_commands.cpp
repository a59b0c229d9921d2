// VLApp's executeApplication: the table of commands a page may name and their checks.

#include "bridge/pagevalues.h"
#include "bridge/vlapp.h"
#include "network/loggedurl.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <optional>

namespace {

// The check is on the stored type alone, so a QVariantHash or a QVariantList does not count as a
// map, even one that toMap() could convert.
bool isMap(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantMap;
}

// Only a value stored as a QString counts; a number or a byte array that would convert to text
// does not.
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

// Only a stored bool that is true gives true; the string "true" or the number 1 gives false, so a
// page must send a real boolean.
bool asBool(const QVariant &value)
{
    return value.userType() == QMetaType::Bool && value.toBool();
}

QString asString(const QVariant &value)
{
    return isString(value) ? value.toString() : QString();
}

// No type check is made here; callers use it only for keys whose string type an accepts check has
// already confirmed.
QString member(const QVariant &options, const char *key)
{
    return options.toMap().value(QLatin1String(key)).toString();
}

QVariantMap mapMember(const QVariant &options, const char *key)
{
    return options.toMap().value(QLatin1String(key)).toMap();
}

bool hasData(const QVariant &options)
{
    return isMap(options) && hasMap(options.toMap(), QStringLiteral("data"));
}

bool hasUrlAndData(const QVariant &options)
{
    return hasData(options) && hasString(options.toMap(), QStringLiteral("url"));
}

// Converting before the isMap test is harmless: a non-map gives an empty map, so every hasString
// test fails anyway.
bool hasInstallParameters(const QVariant &options)
{
    const QVariantMap map = options.toMap();
    return isMap(options) && hasString(map, QStringLiteral("version")) && hasString(map, QStringLiteral("url"))
        && hasString(map, QStringLiteral("checksum")) && hasString(map, QStringLiteral("notify_url"));
}

QUrl urlMember(const QVariant &options)
{
    return QUrl(member(options, "url"), QUrl::TolerantMode);
}

// A command's answer: the result its event carries at once, or none when the command
// sends its own event when its work is done.
using Answer = std::optional<QVariant>;
// A command that answers later gets no event from executeApplication; the method it calls sends
// the command's single event itself, on cancel and on error too.
const Answer answersLater = std::nullopt;

// One row of the command table; run receives the options after fromPage and after the accepts
// test.
struct Command
{
    const char *name;
    // Options the command cannot work with are refused with this debug text and the
    // result false; null when the command takes any options.
    bool (*accepts)(const QVariant &options);
    // Null exactly when accepts is null.
    const char *refusal;
    Answer (*run)(VLApp &bridge, BridgeHost &host, const QVariant &options);
};

// Names are matched exactly and case-sensitively, and the first match wins, so a second row with
// the same name would never run.
const Command commands[] = {
    {"ready", nullptr, nullptr,
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         bridge.applicationReady(options);
         // The answer is true on every ready, though only the first one starts anything.
         return true;
     }},
    {"window-updatecheck.show", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &) -> Answer {
         host.updates().checkUpdates();
         return true;
     }},
    {"install-update", hasInstallParameters, "Empty/unsupported install parameters",
     [](VLApp &, BridgeHost &host, const QVariant &options) -> Answer {
         const QString version = member(options, "version");
         // The answer says only that the command was taken, as pages expect; the log keeps a
         // download that did not start.
         if (!host.updates().downloadUpdate(version, member(options, "url"), member(options, "checksum"),
                                            member(options, "notify_url")))
             qDebug() << "The download of update" << version << "did not start";
         return true;
     }},
    {"cancel-update", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &) -> Answer {
         host.updates().cancelDownload();
         return true;
     }},
    {"load-customer", nullptr, nullptr,
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         // Options that are not a string give an empty start, so the dialog opens in the folder of
         // the last customer file or in Documents.
         bridge.loadCustomer(asString(options));
         return answersLater;
     }},
    {"save-customer", hasData, "Empty/unsupported customer data",
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         const QVariantMap map = options.toMap();
         bridge.saveCustomer(mapMember(options, "data"), asBool(map.value(QStringLiteral("save_as"))),
                             asString(map.value(QStringLiteral("folder"))),
                             asString(map.value(QStringLiteral("filename"))));
         return answersLater;
     }},
    {"load-consultant", nullptr, nullptr,
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         // Anything other than a boolean true loads the stored profile without a dialog.
         bridge.loadConsultant(asBool(options));
         return answersLater;
     }},
    {"save-consultant", hasData, "Empty/unsupported consultant data",
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         const QVariantMap map = options.toMap();
         bridge.saveConsultant(mapMember(options, "data"), asBool(map.value(QStringLiteral("save_as"))),
                               asString(map.value(QStringLiteral("folder"))));
         return answersLater;
     }},
    {"select-customerdata-folder", nullptr, nullptr,
     [](VLApp &bridge, BridgeHost &, const QVariant &options) -> Answer {
         bridge.selectCustomerDataFolder(asString(options));
         return answersLater;
     }},
    {"double-window-width", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &options) -> Answer {
         // A missing or non-boolean option counts as false.
         host.setWideMode(asBool(options));
         return true;
     }},
    {"minimize-window", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &) -> Answer {
         host.minimizeWindow();
         return true;
     }},
    {"vidora-register", hasUrlAndData, "Empty/unsupported register options",
     [](VLApp &, BridgeHost &host, const QVariant &options) -> Answer {
         host.openVidoraRegistration(urlMember(options), mapMember(options, "data"));
         return answersLater;
     }},
    {"vidora-login", hasUrlAndData, "Empty/unsupported login options",
     [](VLApp &, BridgeHost &host, const QVariant &options) -> Answer {
         host.vidoraLogin(urlMember(options), mapMember(options, "data"));
         return answersLater;
     }},
    {"modal-enabled", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &) -> Answer {
         host.setMenuDisabled(true);
         return true;
     }},
    {"modal-disabled", nullptr, nullptr,
     [](VLApp &, BridgeHost &host, const QVariant &) -> Answer {
         host.setMenuDisabled(false);
         return true;
     }},
};

// A linear search over the table; null for an unknown name.
const Command *findCommand(const QString &name)
{
    const auto found = std::find_if(std::begin(commands), std::end(commands),
                                    [&name](const Command &command) { return name == QLatin1String(command.name); });
    return found == std::end(commands) ? nullptr : found;
}

} // namespace

void VLApp::executeApplication(QVariant appId)
{
    // An invalid QVariant fails each accepts test, so for example "install-update" named without
    // options is answered false.
    executeApplication(appId, QVariant());
}

void VLApp::executeApplication(QVariant appId, QVariant options)
{
    options = fromPage(options);
    const QString name = appId.toString();
    // The lookup uses appId.toString(), so a number is looked up by its text.
    const Command *command = findCommand(name);
    if (!command) {
        qDebug() << "Unsupported application handler" << loggedValue(appId) << "with options" << loggedValue(options);
        // An unknown command still gets one event, with an invalid result, so the page is not left
        // waiting.
        m_page->triggerApplicationEvent(name, QVariant());
        return;
    }
    if (command->accepts && !command->accepts(options)) {
        qDebug() << command->refusal << loggedValue(options);
        // A refused command sends false and never runs.
        m_page->triggerApplicationEvent(name, false);
        return;
    }
    const Answer answer = command->run(*this, *m_host, options);
    // An empty answer means answersLater: the command sends its own event.
    if (answer)
        m_page->triggerApplicationEvent(name, *answer);
}

void VLApp::applicationReady(const QVariant &pageOptions)
{
    const QVariant options = fromPage(pageOptions);
    qDebug() << "Application ready" << loggedValue(options);
    // Later ready calls are logged and do nothing more.
    if (!m_firstReady)
        return;
    m_firstReady = false;
    // Queued, so the web service check runs only after this call and the "ready" event that
    // executeApplication sends after it have returned to the event loop.
    QMetaObject::invokeMethod(this, &VLApp::checkCustomWebservice, Qt::QueuedConnection);
    // The quiet check is skipped only when the options are a map whose disable_update_check is a
    // real boolean true; a string "true" still runs it.
    const bool updateCheckDisabled =
        isMap(options) && asBool(options.toMap().value(QStringLiteral("disable_update_check")));
    if (!updateCheckDisabled)
        m_host->updates().checkUpdatesQuietly();
}
