#include "network/redirectpolicy.h"

#include <QNetworkReply>
#include <QNetworkRequest>

void applyRedirectPolicy(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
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
