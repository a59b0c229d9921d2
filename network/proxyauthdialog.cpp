#include "network/proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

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
    , infoLabel(new QLabel(this))
    , usernameLabel(new QLabel(tr("Benutzername"), this))
    , passwordLabel(new QLabel(tr("Passwort"), this))
    , usernameEdit(new QLineEdit(this))
    , passwordEdit(new QLineEdit(this))
    , buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    // Tests find the parts by these names.
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto *layout = new QGridLayout(this);
    infoLabel->setWordWrap(true);
    infoLabel->setTextFormat(Qt::PlainText);
    infoLabel->setFixedWidth(385);
    layout->addWidget(infoLabel, 0, 0, 1, 2);
    layout->addWidget(usernameLabel, 1, 0);
    layout->addWidget(usernameEdit, 1, 1);
    layout->addWidget(passwordLabel, 2, 0);
    layout->addWidget(passwordEdit, 2, 1);
    layout->addWidget(buttonBox, 3, 0, 1, 2);

    usernameLabel->setBuddy(usernameEdit);
    passwordLabel->setBuddy(passwordEdit);
    passwordEdit->setEchoMode(QLineEdit::Password);

    QPushButton *okButton = buttonBox->button(QDialogButtonBox::Ok);
    okButton->setText(tr("Anmelden"));
    QPushButton *cancelButton = buttonBox->button(QDialogButtonBox::Cancel);
    cancelButton->setText(tr("Abbrechen"));
    connect(okButton, &QPushButton::clicked, this, &ProxyAuthDialog::slotAcceptLogin);
    connect(cancelButton, &QPushButton::clicked, this, &ProxyAuthDialog::close);

    setWindowTitle(tr("Authentifizierung erforderlich"));
    setModal(true);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

int ProxyAuthDialog::askCredentials(const QString &realm)
{
    if (!realm.isEmpty())
        infoLabel->setText(tr("Für den Proxy \"%1\" sind ein Nutzername und ein Passwort erforderlich.").arg(realm));
    else
        infoLabel->setText(tr("Für den Proxy sind ein Nutzername und ein Passwort erforderlich."));
    usernameEdit->setText(username_);
    passwordEdit->clear();
    if (!username_.isEmpty())
        passwordEdit->setFocus();
    else
        usernameEdit->setFocus();
    return runner() ? runner()(*this) : exec();
}

void ProxyAuthDialog::slotAcceptLogin()
{
    username_ = usernameEdit->text();
    password_ = passwordEdit->text();
    done(1);
}
