/*
 * Builds the signed values for the registration page and opens it. A random nonce, the current
 * second and the software id are hashed together, that digest is hashed again behind the shared
 * key, and all four values are added to the page's data before openInBrowser opens the address.
 */
#include "vidora/registration.h"

#include "vidora/browser.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>

namespace {

const QString softwareId = QStringLiteral("brevane");
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int randomLength = 32;
constexpr int sharedKeyLength = 32;

// The nonce of a signature: from the system's secure generator, so that it cannot be foreseen.
QString randomValue()
{
    QString value;
    value.reserve(randomLength);
    for (int i = 0; i < randomLength; ++i)
        value += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return value;
}

} // namespace

void openVidoraRegistration(const QUrl &url, const QVariantMap &data, const QByteArray &sharedKey,
                            VidoraServiceCallback &callback)
{
    // A key of the wrong length is only logged: the page hears no event.
    if (sharedKey.size() != sharedKeyLength) {
        qDebug() << "Vidora registration not possible: the shared key is missing";
        return;
    }
    QVariantMap parameters = data;
    const QString random = randomValue();
    // As a signed 32-bit number, as the registration service reads it.
    const QString seconds = QString::number(static_cast<qint32>(QDateTime::currentMSecsSinceEpoch() / 1000));

    QCryptographicHash inner(QCryptographicHash::Sha1);
    inner.addData(random.toUtf8());
    inner.addData(seconds.toUtf8());
    inner.addData(softwareId.toUtf8());
    QCryptographicHash outer(QCryptographicHash::Sha1);
    outer.addData(sharedKey);
    // The outer hash takes the inner digest as lowercase hex text, not as its raw 20 bytes.
    outer.addData(inner.result().toHex());

    parameters.insert(QStringLiteral("swid"), softwareId);
    parameters.insert(QStringLiteral("swidr"), random);
    parameters.insert(QStringLiteral("swidt"), seconds);
    parameters.insert(QStringLiteral("swidc"), QString::fromLatin1(outer.result().toHex()));
    openInBrowser(callback, QStringLiteral("vidora-register"), url, parameters);
}
