#pragma once

#include <QString>
#include <QVariant>

// The script that delivers an application event to a page: triggerApplicationEvent(name[, data])
// with the data written as JSON.

// Appends the script; false, with the text as it was, when the data cannot be written as JSON.
bool appendApplicationEventScript(QString &script, const QString &name, const QVariant &data);

// The script; data that cannot be written as JSON is dropped and the event is delivered without it.
QString applicationEventScript(const QString &name, const QVariant &data);
