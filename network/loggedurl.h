#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

class QNetworkReply;

// The URL as the debug log may show it: the value of every query or fragment item under a
// secret key replaced by the mask. (The debug stream itself leaves out the password of the
// user information.) Only for logging; the URL itself is used unchanged.
QUrl loggedUrl(const QUrl &url);

// An address a page handed over, as the debug log may show it: masked as above when it
// parses; otherwise without its user information, query and fragment, which may carry a
// secret that no parser found.
QString loggedAddress(const QString &text);

// A log line with every address in it shown as loggedAddress shows it: for lines the program
// does not write itself (Qt's warnings name the address they could not open, ticket and all).
QString withAddressesMasked(const QString &line);

// A value from a page as the debug log may show it: maskSecrets, and every text in it with
// its addresses shown as withAddressesMasked shows them (an address under a key such as
// "url" may carry a password or a ticket).
QVariant loggedValue(const QVariant &value);

// The reply's error text as the debug log may show it: Qt writes the whole address,
// password and query included, into some of its error texts.
QString loggedErrorString(const QNetworkReply &reply);
