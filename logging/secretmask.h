#pragma once

#include <QString>
#include <QVariant>

// What the debug log shows instead of a secret.
extern const QString maskedSecret; // "***"

// True for a member or query key that carries a secret: a key that contains one of the usual
// secret names ("password", "passwort", "pw", "secret", "token", "ticket", "apikey",
// "credential", "auth" and a few spellings more), ignoring case, and the ticket key "t" of
// the video service's login.
bool isSecretKey(const QString &key);

// The value with every map member under a secret key replaced by the mask, at any depth;
// for the debug log only. Every map or list that reaches the log goes through here.
QVariant maskSecrets(const QVariant &value);
// As above, and every text that stays, at any depth, shown as maskText shows it.
QVariant maskSecrets(const QVariant &value, QString (*maskText)(const QString &));
