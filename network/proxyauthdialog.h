#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// The modal login that asks for the proxy's user name and password.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT

public:
    // Runs the filled-in dialog and returns its result. The program runs it with exec();
    // tests put a runner of their own here that answers the dialog as a user would.
    using Runner = std::function<int(ProxyAuthDialog &dialog)>;
    static void setRunner(Runner runner);

    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void setUsername(const QString &name) { m_username = name; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }

    // Shows the dialog for the proxy's realm and returns 1 when the user logs in, 0 otherwise.
    int askCredentials(const QString &realm);

public slots:
    void slotAcceptLogin();

private:
    QLabel *m_infoLabel;
    QLabel *m_usernameLabel;
    QLabel *m_passwordLabel;
    QLineEdit *m_usernameEdit;
    QLineEdit *m_passwordEdit;
    QDialogButtonBox *m_buttonBox;
    QString m_username;
    QString m_password;
};
