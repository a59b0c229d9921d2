#pragma once

// Home, XDG and temporary folders of a benchmark's own, removed afterwards: Qt, QtWebKit and
// vlapp keep settings, caches and lock files there, never in the real home folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class IsolatedHome
{
public:
    IsolatedHome() : m_root(QDir::tempPath() + QStringLiteral("/vlapp-bench-XXXXXX"))
    {
        for (const char *const *folder = folders; *folder; folder += 2)
            m_valid = m_valid && QDir().mkpath(path(*folder));
        m_valid =
            m_valid && QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isValid() const { return m_valid; }
    QString path(const char *folder) const { return m_root.filePath(QString::fromLatin1(folder)); }

    // For this process: call before the application object exists.
    void applyToThisProcess() const
    {
        for (const char *const *folder = folders; *folder; folder += 2)
            qputenv(folder[1], QFile::encodeName(path(*folder)));
    }

    // For child processes.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *const *folder = folders; *folder; folder += 2)
            environment.insert(QString::fromLatin1(folder[1]), path(*folder));
        return environment;
    }

private:
    // Pairs of folder name and the variable that names it, ended by a null.
    static constexpr const char *folders[] = {
        "home",          "HOME",   "config",         "XDG_CONFIG_HOME", "data",
        "XDG_DATA_HOME", "cache",  "XDG_CACHE_HOME", "runtime",         "XDG_RUNTIME_DIR",
        "tmp",           "TMPDIR", nullptr};

    QTemporaryDir m_root;
    bool m_valid = m_root.isValid();
};
