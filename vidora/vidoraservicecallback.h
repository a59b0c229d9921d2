#pragma once

#include <QString>
#include <QVariant>

// How the video service reaches the page: application events, delivered by the main view.
class VidoraServiceCallback
{
public:
    virtual ~VidoraServiceCallback() = default;
    virtual void triggerApplicationEvent(const QString &name) = 0;
    virtual void triggerApplicationEvent(const QString &name, const QVariant &payload) = 0;
};
