/*
 * Applies one redirect rule in two ways: Qt enforces it on a request, and redirectRefusal repeats
 * it for a client that follows redirects itself. The other two functions judge a finished reply
 * and describe its status.
 */
#include "network/redirectpolicy.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

void applyRedirectPolicy(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
}

QNetworkReply::NetworkError redirectRefusal(const QUrl &from, const QUrl &to, int redirectsFollowed)
{
    // The count is checked first: after 20 followed redirects a 21st is refused as too many, even
    // to a secure target.
    if (redirectsFollowed >= maximumRedirects)
        return QNetworkReply::TooManyRedirectsError;
    const QString scheme = to.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    // http to https or http passes; https to http is refused; any other scheme, such as ftp, is
    // refused from any source.
    if (!secure && (scheme != QLatin1String("http") || from.scheme().toLower() == QLatin1String("https")))
        return QNetworkReply::InsecureRedirectError;
    return QNetworkReply::NoError;
}

bool carriesDocument(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true;
    const int code = status.toInt();
    return code >= 200 && code <= 299 && code != 204 && code != 205 && code != 206;
}

QString statusText(const QNetworkReply &reply)
{
    const QString code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toString();
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return reason.isEmpty() ? code : code + QLatin1Char(' ') + reason;
}
