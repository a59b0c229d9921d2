/*
 * Connects the update checker and the download to the page, turning each of their signals into one
 * "window-updatecheck.auto" event whose "type" names the step. A download starts only if no
 * download is running, nothing has been handed over yet, and its address, checksum and notify
 * address match the checker's last Available answer exactly. When the download is verified,
 * installerVerified checks again, hands the installer to the launcher, sets m_handedOver and emits
 * handedOver. m_notifyUrl is stored when the download starts and is what the handover later passes
 * on.
 */
#include "shell/updatecontroller.h"

#include "network/loggedurl.h"
#include "network/pageevents.h"
#include "update/updatechecker.h"
#include "update/updatedownload.h"
#include "update/updatehandover.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

namespace {

const QString typeKey = QStringLiteral("type");
const QString updateEvent = QStringLiteral("window-updatecheck.auto");

} // namespace

// Only Available carries the offer's fields. Incomplete and any other status, including ones added
// later, become "check-error" with a translated message.
QVariantMap checkFinishedEvent(const UpdateInformation &update)
{
    switch (update.status) {
    case UpdateInformation::Available:
        return {{typeKey, QStringLiteral("check-available")},        {QStringLiteral("version"), update.version},
                {QStringLiteral("information"), update.information}, {QStringLiteral("url"), update.url},
                {QStringLiteral("checksum"), update.checksum},       {QStringLiteral("notify_url"), update.notifyUrl}};
    case UpdateInformation::NoUpdate:
        return {{typeKey, QStringLiteral("check-latest-version")}};
    case UpdateInformation::TooOld:
        return {{typeKey, QStringLiteral("check-too-old")}};
    case UpdateInformation::Incomplete:
        return {{typeKey, QStringLiteral("check-error")},
                {QStringLiteral("error"),
                 UpdateController::tr("Der Server hat unvollständige Daten zurückgeliefert, bitte versuchen Sie es "
                                      "später nochmal.")}};
    default:
        return {{typeKey, QStringLiteral("check-error")},
                {QStringLiteral("error"),
                 UpdateController::tr("Es konnten keine Updates gesucht werden, bitte versuchen Sie es später "
                                      "nochmal.")}};
    }
}

UpdateController::UpdateController(const QString &version, PageEvents *page, QObject *parent)
    : QObject(parent)
    , m_version(version)
    , m_page(page)
    , m_updateChecker(new UpdateChecker(this))
    , m_download(new UpdateDownload(nullptr, this))
{
    connect(m_updateChecker, &UpdateChecker::updateCheckStarted, this, &UpdateController::updateCheckStarted);
    connect(m_updateChecker, &UpdateChecker::updateCheckFinished, this, &UpdateController::updateCheckFinished);
    connect(m_updateChecker, &UpdateChecker::updateCheckError, this, &UpdateController::updateCheckError);
    // The counts go to the page as decimal strings, not numbers.
    connect(m_download, &UpdateDownload::progress, this, [this](qint64 current, qint64 total, qint64 bandwidth) {
        send(QStringLiteral("download-progress"),
             {{QStringLiteral("current"), QString::number(current)},
              {QStringLiteral("total"), QString::number(total)},
              {QStringLiteral("bandwidth"), QString::number(bandwidth)}});
    });
    connect(m_download, &UpdateDownload::failed, this, [this](const QString &errorString) {
        send(QStringLiteral("download-error"), {{QStringLiteral("error"), errorString}});
    });
    connect(m_download, &UpdateDownload::verified, this, &UpdateController::installerVerified);
}

void UpdateController::checkUpdatesQuietly()
{
    // A quiet check runs even during a download; checkUpdates does not.
    m_updateChecker->check(m_version, true);
}

void UpdateController::checkUpdates()
{
    // While a download runs, the request is dropped and the page hears nothing.
    if (!isDownloading())
        m_updateChecker->check(m_version, false);
}

bool UpdateController::isDownloading() const
{
    return m_download->isRunning();
}

bool UpdateController::downloadUpdate(const QString &version, const QString &url, const QString &checksum,
                                      const QString &notifyUrl)
{
    if (isDownloading()) {
        qDebug() << "Update download already running; ignoring the request for" << version;
        return false;
    }
    // The launcher is waiting for this program to quit and will run the installer it was
    // given: a second download would write over that file.
    if (m_handedOver) {
        qDebug() << "Update already handed over to the launcher; ignoring the request for" << version;
        return false;
    }
    // The page may show remote content: only the program's own check names what gets installed,
    // and what the installer's command line carries.
    const UpdateInformation &offer = m_updateChecker->lastAnswer();
    // The version is only logged and never compared. The signature passed on below comes from the
    // checker's answer, never from the page.
    if (offer.status != UpdateInformation::Available || offer.url != url || offer.checksum != checksum
        || offer.notifyUrl != notifyUrl) {
        qDebug() << "Refusing to install an update that the last check did not offer:" << version << loggedAddress(url);
        send(QStringLiteral("download-error"),
             {{QStringLiteral("error"), tr("Dieses Update wurde von der Updateprüfung nicht angeboten.")}});
        return false;
    }
    // A non-empty text stops the request before anything is fetched and reaches the page as the
    // error.
    QString errorString = handOverRefusal(QCoreApplication::applicationDirPath());
    if (!errorString.isEmpty()) {
        send(QStringLiteral("download-error"), {{QStringLiteral("error"), errorString}});
        return false;
    }
    // errorString is reused here as the output parameter for the start failure.
    if (!m_download->start(QUrl(url, QUrl::TolerantMode), checksum, offer.signature, errorString)) {
        send(QStringLiteral("download-error"), {{QStringLiteral("error"), errorString}});
        return false;
    }
    // Stored only once the start has succeeded, so a refused request leaves the previous notify
    // address in place.
    m_notifyUrl = notifyUrl;
    qDebug() << "Downloading update" << version << loggedAddress(url) << checksum << loggedAddress(notifyUrl) << "to"
             << m_download->fileName();
    send(QStringLiteral("download-start"));
    return true;
}

void UpdateController::cancelDownload()
{
    if (!isDownloading())
        return;
    m_download->cancel();
    qDebug() << "Update download cancelled";
    send(QStringLiteral("download-cancelled"));
}

void UpdateController::installerVerified(const QString &installer)
{
    // Another vlapp may have started during the download.
    QString errorString = handOverRefusal(QCoreApplication::applicationDirPath());
    if (!errorString.isEmpty()) {
        // A refused installer is deleted so it is not left behind.
        QFile::remove(installer);
        send(QStringLiteral("download-error"), {{QStringLiteral("error"), errorString}});
        return;
    }
    if (!handOverUpdate(installer, QCoreApplication::applicationDirPath(), m_notifyUrl, errorString)) {
        // The page gets a fixed message rather than the handover's errorString, and the installer
        // file is not removed on this path.
        send(QStringLiteral("download-error"),
             {{QStringLiteral("error"), tr("Die Installation des Updates konnte nicht gestartet werden.")}});
        return;
    }
    // The flag is set before anything is announced, so any later downloadUpdate is refused.
    // "download-finished" goes out before handedOver, so the page has the event before the window
    // quits.
    m_handedOver = true;
    send(QStringLiteral("download-finished"));
    emit handedOver();
}

void UpdateController::updateCheckStarted(const QString &version, bool)
{
    send(QStringLiteral("check-searching"), {{QStringLiteral("version"), version}});
}

void UpdateController::updateCheckFinished(const UpdateInformation &update, bool)
{
    // checkFinishedEvent already sets "type", so this path does not go through send().
    m_page->triggerApplicationEvent(updateEvent, checkFinishedEvent(update));
}

void UpdateController::updateCheckError(QNetworkReply::NetworkError error, const QString &errorString, bool)
{
    // The log masks addresses, while the page receives the error text unchanged.
    qDebug() << "Update error:" << error << withAddressesMasked(errorString);
    send(QStringLiteral("check-error"), {{QStringLiteral("error"), errorString}});
}

void UpdateController::send(const QString &type, const QVariantMap &values)
{
    QVariantMap payload = values;
    // Inserted after copying the values, so a "type" key in values is always overwritten by type.
    payload.insert(typeKey, type);
    m_page->triggerApplicationEvent(updateEvent, payload);
}
