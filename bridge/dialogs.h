#pragma once

#include <QString>

#include <memory>

class QWidget;

// The modal dialogs that the bridge shows. Tests install their own answers, so that no
// test waits on a dialog; the program uses the platform's standard dialogs.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Each returns the chosen path, or a null string when the user cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &startLocation,
                                 const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &startLocation,
                                 const QString &filter) = 0;
    virtual QString existingFolder(QWidget *parent, const QString &caption, const QString &startFolder) = 0;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // A question with the buttons Yes and No, No preselected; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;

    // The dialogs in use; the standard ones unless replaced.
    static Dialogs &current();
    // Replaces the dialogs in use; null restores the standard ones.
    static void install(std::unique_ptr<Dialogs> dialogs);
};
