#include "update/updateinformation.h"

#include "network/loggedurl.h"

#include <QDebug>
#include <QSettings>

namespace {

const QString noUpdateMessage = QStringLiteral("no update available.");
const QString tooOldMessage = QStringLiteral("client too old");
constexpr int loggedInformationLength = 100;

// Unquoted commas make Qt's INI reader split a value into a list: a server writes a text of
// several lines that way.
QString textOf(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char('\n'));
    return value.toString();
}

} // namespace

void UpdateInformation::parse(QSettings &settings)
{
    version = settings.value(QStringLiteral("update/version"), QString()).toString();
    information = textOf(settings.value(QStringLiteral("update/informations"), QString()));
    if (!version.isEmpty() && version != QLatin1String("0.0.0")) {
        url = settings.value(QStringLiteral("update/url"), QString()).toString();
        checksum = settings.value(QStringLiteral("update/checksum"), QString()).toString();
        notifyUrl = settings.value(QStringLiteral("update/notifyurl"), QString()).toString();
        signature = settings.value(QStringLiteral("update/signature"), QString()).toString();
        // The debug stream writes a line feed inside a quoted value as backslash and n, so the
        // notes stay on one log line.
        qDebug() << "Version:" << version
                 << "Information:" << QString(information.left(loggedInformationLength) + QStringLiteral(" [...]"))
                 << "Url:" << loggedAddress(url) << "Checksum:" << checksum << "NotifyUrl:" << loggedAddress(notifyUrl);
        status = !url.isEmpty() && !checksum.isEmpty() ? Available : Incomplete;
        return;
    }
    if (information == noUpdateMessage)
        status = NoUpdate;
    else if (information == tooOldMessage)
        status = TooOld;
    else
        status = Unrecognized;
    information.clear();
    url.clear();
    checksum.clear();
    notifyUrl.clear();
    signature.clear();
}
