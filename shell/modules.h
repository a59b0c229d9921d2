#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class MainWindow;

// One web module of the user interface, as its descriptor describes it.
class VLAppModule : public QObject
{
    Q_OBJECT

public:
    VLAppModule(MainWindow *owner, const QString &id, const QString &title, const QString &caption, int priority,
                const QVariantMap &settings);

    MainWindow *owner() const { return m_owner; }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString caption() const { return m_caption; }
    int priority() const { return m_priority; }
    QVariantMap settings() const { return m_settings; }
    // What the pages see of the module: id, name, caption, priority and settings.
    QVariantMap entry() const;

private:
    MainWindow *m_owner;
    QString m_id;
    QString m_title;
    QString m_caption;
    int m_priority;
    QVariantMap m_settings;
};

// Ascending priority, then title ignoring case.
bool moduleLessThan(const VLAppModule *a, const VLAppModule *b);

// Reads every module declared by a "<id>.manifest.js" in the folder from its
// "<id>.settings.js" descriptor, skipping broken and example modules, sorted.
// The modules have no QObject parent; the caller owns them.
QList<VLAppModule *> readModuleFolder(const QString &folder, MainWindow *owner);
