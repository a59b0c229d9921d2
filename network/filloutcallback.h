#pragma once

#include <QString>
#include <QVariant>

// How fill-out progress and results reach the page that asked for them.
// Not PageEvents: each report is a call of the page's own function named in the request, not an application event.
class FilloutCallback
{
public:
    virtual ~FilloutCallback() = default;
    virtual void filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                                 const QString &filename) = 0;
    virtual void filloutCallback(const QVariant &varCallbackName, double percentage, const QString &msgid,
                                 const QString &filename, const QString &error) = 0;
};
