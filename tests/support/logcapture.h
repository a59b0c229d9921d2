#pragma once

#include <QString>
#include <QStringList>

// Collects the debug output of the process while it lives; restores the previous handler.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // The lines that start with the given text.
    QStringList linesStartingWith(const QString &start) const;
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear();
};
