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

    void setUsername(const QString &name) { username_ = name; }
    QString username() const { return username_; }
    QString password() const { return password_; }

    // Shows the dialog for the proxy's realm and returns 1 when the user logs in, 0 otherwise.
    int askCredentials(const QString &realm);

public slots:
    void slotAcceptLogin();

private:
    QLabel *infoLabel;
    QLabel *usernameLabel;
    QLabel *passwordLabel;
    QLineEdit *usernameEdit;
    QLineEdit *passwordEdit;
    QDialogButtonBox *buttonBox;
    QString username_;
    QString password_;
};
