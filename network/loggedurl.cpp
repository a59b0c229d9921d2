#include "network/loggedurl.h"

#include "logging/secretmask.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace {

// The items of a query or fragment text with the values under secret keys masked; the
// text itself when it has none, so that what stays is shown exactly as sent.
QString maskedItems(const QString &encoded)
{
    QUrlQuery query(encoded);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    bool masked = false;
    for (QPair<QString, QString> &item : items) {
        if (isSecretKey(QUrl::fromPercentEncoding(item.first.toLatin1()))) {
            item.second = maskedSecret;
            masked = true;
        }
    }
    if (!masked)
        return encoded;
    query.setQueryItems(items);
    return query.toString(QUrl::FullyEncoded);
}

} // namespace

QUrl loggedUrl(const QUrl &url)
{
    QUrl masked(url);
    if (url.hasQuery())
        masked.setQuery(maskedItems(url.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    if (url.hasFragment())
        masked.setFragment(maskedItems(url.fragment(QUrl::FullyEncoded)), QUrl::StrictMode);
    return masked;
}

QString loggedAddress(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid()) {
        const QUrl masked = loggedUrl(url);
        // Shown as the page wrote it when there is nothing to hide.
        return masked == url && url.password().isEmpty() ? text : masked.toDisplayString();
    }
    const auto end = std::find_if(text.cbegin(), text.cend(),
                                  [](QChar c) { return c == QLatin1Char('?') || c == QLatin1Char('#'); });
    QString shown = text.left(int(end - text.cbegin()));
    const int authority = shown.indexOf(QLatin1String("//"));
    const int at = shown.lastIndexOf(QLatin1Char('@'));
    if (authority >= 0 && at > authority)
        shown.remove(authority + 2, at - authority - 1);
    return shown;
}

QString withAddressesMasked(const QString &line)
{
    // A scheme, "://" and everything up to a blank, a quote or a bracket.
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>()]+)"));
    QString masked;
    int copied = 0;
    QRegularExpressionMatchIterator matches = address.globalMatch(line);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        masked += line.midRef(copied, match.capturedStart() - copied) + loggedAddress(match.captured());
        copied = match.capturedEnd();
    }
    return copied == 0 ? line : masked + line.midRef(copied);
}

QVariant loggedValue(const QVariant &value)
{
    return maskSecrets(value, withAddressesMasked);
}

QString loggedErrorString(const QNetworkReply &reply)
{
    QString text = reply.errorString();
    return text.replace(reply.url().toString(), loggedUrl(reply.url()).toDisplayString());
}
