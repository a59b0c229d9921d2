/*
 * Masks secrets in a variant tree for the debug log. maskSecrets walks maps and lists recursively
 * on copies and replaces the whole value under any key that isSecretKey accepts; any other value
 * comes back unchanged. "password" and "pw" match as substrings ignoring case, so "userPwHash"
 * matches, while "t" must match exactly and "ticket" must match whole, ignoring case.
 */
#include "json/secretmask.h"

#include <QVariantList>
#include <QVariantMap>

const QString maskedSecret = QStringLiteral("***");

bool isSecretKey(const QString &key)
{
    return key.contains(QLatin1String("password"), Qt::CaseInsensitive)
        || key.contains(QLatin1String("pw"), Qt::CaseInsensitive) || key == QLatin1String("t")
        || key.compare(QLatin1String("ticket"), Qt::CaseInsensitive) == 0;
}

QVariant maskSecrets(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) ? QVariant(maskedSecret) : maskSecrets(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = maskSecrets(item);
        return list;
    }
    default:
        return value;
    }
}
