/*
 * Reads the deployment INI file into DeploymentSettings. Each key is hexadecimal text checked for
 * exact length, and each address is a strictly parsed URL. A missing or malformed value is logged
 * and left empty, and loading carries on. current() keeps the result of load() on the file beside
 * the executable.
 */
#include "config/deployment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSettings>

namespace {

QString readText(const QSettings &ini, const QString &name)
{
    const QString text = ini.value(name).toString().trimmed();
    if (text.isEmpty())
        qDebug() << "Deployment value missing:" << name;
    return text;
}

// Keys are stored as hexadecimal text so that the file stays plain ASCII: the key, or empty
// when the text is not exactly that many bytes in hexadecimal digits.
QByteArray keyFromHex(const QString &text, int expectedSize)
{
    const QByteArray key = QByteArray::fromHex(text.toLatin1());
    // fromHex skips characters that are not hex digits, so comparing toHex with the lowercased
    // text is what refuses them. Uppercase digits are accepted: with size 1, "2A" gives one byte
    // whose hex is "2a", which matches.
    return key.size() == expectedSize && key.toHex() == text.toLatin1().toLower() ? key : QByteArray();
}

QByteArray readKey(const QSettings &ini, const QString &name, int expectedSize)
{
    const QString text = readText(ini, name);
    if (text.isEmpty())
        return QByteArray();
    const QByteArray key = keyFromHex(text, expectedSize);
    if (key.isEmpty())
        qDebug() << "Deployment value invalid:" << name;
    return key;
}

// A release may leave the update signing key out, but a key that is there and wrong must not
// let updates through unchecked.
std::optional<QByteArray> readSigningKey(const QSettings &ini, const QString &name)
{
    // This is read directly rather than through readText, so an absent key logs its own message
    // and yields nullopt. A present but malformed value yields an empty array instead.
    const QString text = ini.value(name).toString().trimmed();
    if (text.isEmpty()) {
        qDebug() << "Updates are not signature-checked: the deployment settings name no" << name;
        return std::nullopt;
    }
    const QByteArray key = keyFromHex(text, 32);
    if (key.isEmpty())
        qDebug() << "Deployment value invalid:" << name << "- every update is refused";
    return key;
}

QUrl readUrl(const QSettings &ini, const QString &name)
{
    const QString text = readText(ini, name);
    if (text.isEmpty())
        return QUrl();
    // In StrictMode, malformed text gives an invalid URL, which is replaced by an empty one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        qDebug() << "Deployment value invalid:" << name;
        return QUrl();
    }
    return url;
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QString &path)
{
    DeploymentSettings settings;
    if (!QFileInfo(path).isReadable()) {
        qDebug() << "Deployment settings not found at" << path;
        return settings;
    }
    const QSettings ini(path, QSettings::IniFormat);
    settings.dataFileKey = readKey(ini, QStringLiteral("keys/dataFile"), 8);
    settings.proxyPasswordKey = readKey(ini, QStringLiteral("keys/proxyPassword"), 8);
    const QByteArray offset = readKey(ini, QStringLiteral("keys/legacyByteOffset"), 1);
    // The value is one hex byte, so "2a" gives 42; a missing or invalid value gives 0.
    settings.legacyByteOffset = offset.isEmpty() ? 0 : static_cast<quint8>(offset.at(0));
    // The client key is kept as trimmed text with no format check.
    settings.vidoraClientKey = readText(ini, QStringLiteral("keys/vidoraClient"));
    settings.vidoraSharedKey = readKey(ini, QStringLiteral("keys/vidoraShared"), 32);
    settings.updateSigningKey = readSigningKey(ini, QStringLiteral("keys/updateSigning"));
    settings.webServiceUrl = readUrl(ini, QStringLiteral("services/webService"));
    settings.updateCheckUrl = readUrl(ini, QStringLiteral("services/updateCheck"));
    settings.companyWebSite = readUrl(ini, QStringLiteral("services/companyWebSite"));
    return settings;
}

const DeploymentSettings &DeploymentSettings::current()
{
    // Because this is a function-local static, the file is read on the first call only, and later
    // edits take effect on the next start.
    static const DeploymentSettings settings =
        load(QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini"));
    return settings;
}
