#pragma once

#include <QUrl>

// The URL as the debug log may show it: the value of every query item under a secret key
// replaced by the mask. (The debug stream itself leaves out the password of the user
// information.) Only for logging; the URL itself is used unchanged.
QUrl loggedUrl(const QUrl &url);
