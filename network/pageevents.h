#pragma once

#include <QString>
#include <QVariant>

// How native code tells the page that something happened: an application event, a call of
// the page's triggerApplicationEvent(name[, data]) with the data written as JSON. The main
// view implements it; the bridge, the update controller and the video service hold it. It
// sits this low so that all of them, on their separate floors, can.
class PageEvents
{
public:
    virtual ~PageEvents() = default;
    virtual void triggerApplicationEvent(const QString &name) = 0;
    virtual void triggerApplicationEvent(const QString &name, const QVariant &payload) = 0;
};
