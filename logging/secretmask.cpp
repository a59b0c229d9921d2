#include "logging/secretmask.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <iterator>

const QString maskedSecret = QStringLiteral("***");

namespace {

// A key that contains any of these, in any case, names a secret. Generous on purpose: a
// value masked needlessly costs a look at the page, a secret logged cannot be taken back.
const QLatin1String secretKeyParts[] = {
    QLatin1String("password"),   QLatin1String("passwort"), QLatin1String("passwd"),     QLatin1String("pw"),
    QLatin1String("secret"),     QLatin1String("token"),    QLatin1String("ticket"),     QLatin1String("apikey"),
    QLatin1String("api_key"),    QLatin1String("api-key"),  QLatin1String("privatekey"), QLatin1String("private_key"),
    QLatin1String("credential"), QLatin1String("auth"),
};

} // namespace

bool isSecretKey(const QString &key)
{
    return key == QLatin1String("t")
        || std::any_of(std::begin(secretKeyParts), std::end(secretKeyParts),
                       [&key](QLatin1String part) { return key.contains(part, Qt::CaseInsensitive); });
}

QVariant maskSecrets(const QVariant &value)
{
    return maskSecrets(value, nullptr);
}

QVariant maskSecrets(const QVariant &value, QString (*maskText)(const QString &))
{
    switch (value.userType()) {
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) ? QVariant(maskedSecret) : maskSecrets(it.value(), maskText);
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = maskSecrets(item, maskText);
        return list;
    }
    case QMetaType::QString:
        return maskText ? QVariant(maskText(value.toString())) : value;
    default:
        return value;
    }
}
