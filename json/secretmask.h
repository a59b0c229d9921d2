#pragma once

#include <QString>
#include <QVariant>

// What the debug log shows instead of a secret.
extern const QString maskedSecret; // "***"

// True for a member or query key that carries a secret: any key containing "password"
// or "pw" (ignoring case), and the video service's login ticket: its query key "t" and its
// answer member "ticket".
bool isSecretKey(const QString &key);

// The value with every map member under a secret key replaced by the mask, at any depth;
// for the debug log only.
QVariant maskSecrets(const QVariant &value);
