/*
 * Backs the Dialogs interface with Qt's static dialog functions. StandardDialogs passes each call
 * straight on to QFileDialog or QMessageBox. A function-local static holds the dialogs in use: it
 * is created with the standard ones on first use, and install() replaces it, destroying the
 * previous object.
 */
#include "bridge/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

class StandardDialogs : public Dialogs
{
public:
    QString openFileName(QWidget *parent, const QString &caption, const QString &startLocation,
                         const QString &filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, startLocation, filter);
    }

    QString saveFileName(QWidget *parent, const QString &caption, const QString &startLocation,
                         const QString &filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, startLocation, filter);
    }

    QString existingFolder(QWidget *parent, const QString &caption, const QString &startFolder) override
    {
        // ShowDirsOnly limits the dialog to folders, so the path it returns names a folder.
        return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
    }

    void critical(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }

    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }

    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        // Any answer other than Yes, the preselected No included, gives false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};

std::unique_ptr<Dialogs> &installed()
{
    // Initialized once, on the first call; a later install() replaces what it holds.
    static std::unique_ptr<Dialogs> dialogs = std::make_unique<StandardDialogs>();
    return dialogs;
}

} // namespace

Dialogs &Dialogs::current()
{
    // The reference is valid only until the next install(), which destroys the object it refers
    // to.
    return *installed();
}

void Dialogs::install(std::unique_ptr<Dialogs> dialogs)
{
    // A null pointer installs a fresh set of standard dialogs rather than leaving the holder
    // empty.
    installed() = dialogs ? std::move(dialogs) : std::make_unique<StandardDialogs>();
}
