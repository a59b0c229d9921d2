/*
 * Builds the modal proxy login dialog and runs it. askCredentials fills the info text and both
 * fields, then hands the dialog to the runner set through setRunner, or to exec() when none is
 * set. The login button copies both fields into the stored name and password and ends the dialog
 * with 1. Cancel closes it, which rejects it with 0. One runner is shared by every dialog.
 */
#include "network/proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A function-local static, built on first use and empty until setRunner fills it, so every dialog
// sees the same runner.
ProxyAuthDialog::Runner &runner()
{
    static ProxyAuthDialog::Runner current;
    return current;
}

} // namespace

void ProxyAuthDialog::setRunner(Runner newRunner)
{
    runner() = std::move(newRunner);
}

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , m_infoLabel(new QLabel(this))
    , m_usernameLabel(new QLabel(tr("Benutzername"), this))
    , m_passwordLabel(new QLabel(tr("Passwort"), this))
    , m_usernameEdit(new QLineEdit(this))
    , m_passwordEdit(new QLineEdit(this))
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    // Tests find the parts by these names.
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    m_passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    m_usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto *layout = new QGridLayout(this);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setTextFormat(Qt::PlainText);
    // With word wrap and a fixed width, a long realm breaks onto more lines instead of widening
    // the dialog.
    m_infoLabel->setFixedWidth(385);
    layout->addWidget(m_infoLabel, 0, 0, 1, 2);
    layout->addWidget(m_usernameLabel, 1, 0);
    layout->addWidget(m_usernameEdit, 1, 1);
    layout->addWidget(m_passwordLabel, 2, 0);
    layout->addWidget(m_passwordEdit, 2, 1);
    layout->addWidget(m_buttonBox, 3, 0, 1, 2);

    m_usernameLabel->setBuddy(m_usernameEdit);
    m_passwordLabel->setBuddy(m_passwordEdit);
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    QPushButton *okButton = m_buttonBox->button(QDialogButtonBox::Ok);
    okButton->setText(tr("Anmelden"));
    QPushButton *cancelButton = m_buttonBox->button(QDialogButtonBox::Cancel);
    cancelButton->setText(tr("Abbrechen"));
    connect(okButton, &QPushButton::clicked, this, &ProxyAuthDialog::slotAcceptLogin);
    // close() on a dialog rejects it, so askCredentials returns 0 here.
    connect(cancelButton, &QPushButton::clicked, this, &ProxyAuthDialog::close);

    setWindowTitle(tr("Authentifizierung erforderlich"));
    setModal(true);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

int ProxyAuthDialog::askCredentials(const QString &realm)
{
    if (!realm.isEmpty())
        m_infoLabel->setText(tr("Für den Proxy \"%1\" sind ein Nutzername und ein Passwort erforderlich.").arg(realm));
    else
        m_infoLabel->setText(tr("Für den Proxy sind ein Nutzername und ein Passwort erforderlich."));
    // The last accepted user name is offered again, but the password field is always emptied.
    // Focus goes to the first field the user still has to fill: with a stored name that is the
    // password.
    m_usernameEdit->setText(m_username);
    m_passwordEdit->clear();
    if (!m_username.isEmpty())
        m_passwordEdit->setFocus();
    else
        m_usernameEdit->setFocus();
    // An empty std::function tests false, so without a test runner the dialog runs its own modal
    // event loop.
    return runner() ? runner()(*this) : exec();
}

void ProxyAuthDialog::slotAcceptLogin()
{
    m_username = m_usernameEdit->text();
    m_password = m_passwordEdit->text();
    // Only this path stores the fields; a cancelled dialog leaves the earlier name and password
    // unchanged.
    done(1);
}
