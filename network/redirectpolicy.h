#pragma once

#include <QNetworkReply>
#include <QString>

class QNetworkRequest;
class QUrl;

// Every request the program makes itself follows redirects the same way: at most this
// many, never from https to http, and 307/308 keep their method and body. Qt reports
// a loop as TooManyRedirectsError and a downgrade as InsecureRedirectError.
constexpr int maximumRedirects = 20;
void applyRedirectPolicy(QNetworkRequest &request);
// The same rule for a client that follows redirects itself: the error Qt would report for
// following the redirect from one address to another after redirectsFollowed earlier ones
// (InsecureRedirectError also for a target that is neither http nor https), or NoError.
[[nodiscard]] QNetworkReply::NetworkError redirectRefusal(const QUrl &from, const QUrl &to, int redirectsFollowed);

// Whether a finished reply carries a whole document: an HTTP status in 200-299, or no HTTP
// status at all (a local file). A 3xx that was not followed or a 404 is not one, and neither
// are 204/205 (no content) or 206 (a part). The update download, which asks for the rest of
// its package when it resumes, checks a 206 against its own range before it asks this.
[[nodiscard]] bool carriesDocument(const QNetworkReply &reply);

// The status line of a reply's answer for an error report: "204 No Content".
[[nodiscard]] QString statusText(const QNetworkReply &reply);
