#include "network/loggedurl.h"

#include "json/secretmask.h"

#include <QUrlQuery>

QUrl loggedUrl(const QUrl &url)
{
    if (!url.hasQuery())
        return url;
    // Work on the encoded items so that the items that stay are shown exactly as sent.
    QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (QPair<QString, QString> &item : items) {
        if (isSecretKey(QUrl::fromPercentEncoding(item.first.toLatin1())))
            item.second = maskedSecret;
    }
    query.setQueryItems(items);
    QUrl masked(url);
    masked.setQuery(query);
    return masked;
}
