/*
 * Replaces the program's dialogs with ones answered from a queue. Each dialog call becomes a
 * Question appended to questions, and is answered by the next queued string, or a null string when
 * the queue is empty. Answers are taken in call order, so a test queues them in the order the
 * dialogs will be asked.
 */
#include "tests/support/scripteddialogs.h"

ScriptedDialogs &ScriptedDialogs::install()
{
    // The reference is taken before ownership moves into Dialogs::install, so it refers to the
    // installed instance.
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs &installed = *dialogs;
    Dialogs::install(std::move(dialogs));
    return installed;
}

QString ScriptedDialogs::ask(const Question &question)
{
    questions.append(question);
    // Every call takes one answer, message dialogs included, so their place in the queue counts.
    return answers.isEmpty() ? QString() : answers.takeFirst();
}

QString ScriptedDialogs::openFileName(QWidget *, const QString &caption, const QString &startLocation,
                                      const QString &filter)
{
    // Open and save calls put the filter in the last field; folder and message calls leave it null
    // and put the folder or text in start.
    return ask({QStringLiteral("open"), caption, startLocation, filter});
}

QString ScriptedDialogs::saveFileName(QWidget *, const QString &caption, const QString &startLocation,
                                      const QString &filter)
{
    return ask({QStringLiteral("save"), caption, startLocation, filter});
}

QString ScriptedDialogs::existingFolder(QWidget *, const QString &caption, const QString &startFolder)
{
    return ask({QStringLiteral("folder"), caption, startFolder, QString()});
}

void ScriptedDialogs::critical(QWidget *, const QString &title, const QString &text)
{
    // The answer is taken and discarded, but it still uses up one queued entry.
    ask({QStringLiteral("critical"), title, text, QString()});
}

bool ScriptedDialogs::question(QWidget *, const QString &title, const QString &text)
{
    // Only the exact answer "yes" gives true; any other answer, or a null one from an empty queue,
    // gives false.
    return ask({QStringLiteral("question"), title, text, QString()}) == QLatin1String("yes");
}

void ScriptedDialogs::information(QWidget *, const QString &title, const QString &text)
{
    ask({QStringLiteral("information"), title, text, QString()});
}
