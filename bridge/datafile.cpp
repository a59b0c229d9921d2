#include "bridge/datafile.h"

#include "cipher/datacipher.h"
#include "json/filetext.h"
#include "json/jsontext.h"

#include <QDebug>
#include <QStringList>

namespace {

const QString legacyRecordSeparator = QStringLiteral("|\u00b0|");
const QString legacyListSeparators[] = {QStringLiteral("|~|"), QStringLiteral("|#|"), QStringLiteral("|\u00b2|")};

bool looksLikeJson(const QString &text)
{
    return text.startsWith(QLatin1Char('{')) && text.trimmed().endsWith(QLatin1Char('}'));
}

bool isPasswordName(QStringView name)
{
    return name.contains(QLatin1String("password"));
}

// The clear text of a stored password; a null text keeps the value as it is (a password
// written in the clear by hand, or one that this key did not encipher).
QString decipheredPassword(DataCipher &cipher, QStringView value)
{
    const QString deciphered = cipher.decipherText(value.toString());
    return deciphered.isEmpty() ? QString() : deciphered;
}

} // namespace

bool isPasswordMember(const QString &name, const QVariant &value)
{
    return isPasswordName(name) && value.userType() == QMetaType::QString && !value.toString().isEmpty();
}

EncodedDataFile encodeDataFile(const QVariantMap &data, DataCipher &cipher)
{
    EncodedDataFile encoded;
    QVariantMap stored = data;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!isPasswordMember(it.key(), it.value()))
            continue;
        const QString password = it.value().toString();
        // A password that cannot be enciphered is never written in the clear. Enciphering
        // goes through UTF-8, which has no form for a lone surrogate (a page's string can
        // hold one): such a password would open as another, so it is refused too.
        if (!password.isValidUtf16())
            qWarning() << "Password member" << it.key() << "holds a lone surrogate and cannot be stored";
        const QString enciphered = password.isValidUtf16() ? cipher.encipherText(password) : QString();
        if (enciphered.isEmpty()) {
            encoded.passwordUnprotected = true;
            return encoded;
        }
        it.value() = enciphered;
    }
    encoded.bytes = JsonText::write(stored);
    return encoded;
}

DecodedDataFile decodeDataFile(const QByteArray &bytes, DataCipher &cipher, int legacyByteOffset)
{
    DecodedDataFile decoded;
    const QString text = decodeFileText(bytes);
    if (!looksLikeJson(text)) {
        decoded.data = decodeLegacyDataFile(bytes, legacyByteOffset);
        return decoded;
    }
    bool ok = false;
    const QVariant value = JsonText::read(text, ok);
    if (!ok) {
        decoded.valid = false;
        return decoded;
    }
    decoded.data = value.toMap();
    for (auto it = decoded.data.begin(); it != decoded.data.end(); ++it) {
        if (!isPasswordMember(it.key(), it.value()))
            continue;
        const QString deciphered = decipheredPassword(cipher, it.value().toString());
        if (!deciphered.isNull())
            it.value() = deciphered;
    }
    return decoded;
}

QVariant dataFileText(const QByteArray &bytes, const DataCipher &cipher)
{
    const QString text = decodeFileText(bytes);
    if (!looksLikeJson(text))
        return QVariant();
    auto password = [cipher = DataCipher(cipher)](QStringView name, QStringView value) mutable {
        return isPasswordName(name) && !value.isEmpty() ? decipheredPassword(cipher, value) : QString();
    };
    return QVariant::fromValue(JsonText::RewrittenObject{text, password});
}

QVariant convertLegacyValue(const QString &value)
{
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    for (const QString &separator : legacyListSeparators) {
        if (!value.contains(separator))
            continue;
        QVariantList list;
        const QStringList parts = value.split(separator);
        for (const QString &part : parts)
            list.append(convertLegacyValue(part));
        return list;
    }
    return value;
}

QVariantMap decodeLegacyDataFile(const QByteArray &bytes, int legacyByteOffset)
{
    QByteArray plain = bytes;
    for (char &byte : plain)
        byte = static_cast<char>(static_cast<quint8>(byte) - legacyByteOffset);
    QVariantMap data;
    // The whole text: Qt's conversion of a byte array would stop at the first NUL.
    const QStringList records =
        QString::fromLatin1(plain.constData(), plain.size()).split(legacyRecordSeparator, Qt::SkipEmptyParts);
    for (const QString &record : records) {
        const int equals = record.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? record : record.left(equals);
        const QString value = equals < 0 ? record : record.mid(equals + 1);
        data.insert(key, convertLegacyValue(value));
    }
    return data;
}
