#pragma once

#include "bridge/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

// Dialogs that answer from a script instead of waiting for a user, and remember what
// they were asked. A question without a scripted answer is answered with "cancel".
class ScriptedDialogs : public Dialogs
{
public:
    struct Question
    {
        QString kind; // "open", "save", "folder", "critical", "information", "question"
        QString caption;
        QString start;
        QString filter;
    };

    // Installs a fresh instance for the current test and returns it; the previous one goes.
    static ScriptedDialogs &install();

    void answer(const QString &path) { answers.append(path); }
    QList<Question> questions;

    QString openFileName(QWidget *, const QString &caption, const QString &startLocation,
                         const QString &filter) override;
    QString saveFileName(QWidget *, const QString &caption, const QString &startLocation,
                         const QString &filter) override;
    QString existingFolder(QWidget *, const QString &caption, const QString &startFolder) override;
    void critical(QWidget *, const QString &title, const QString &text) override;
    void information(QWidget *, const QString &title, const QString &text) override;
    // Yes for the scripted answer "yes", No for any other or none.
    bool question(QWidget *, const QString &title, const QString &text) override;

private:
    QString ask(const Question &question);
    QStringList answers;
};
