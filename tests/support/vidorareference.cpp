/*
 * Starts the reference service script under python3 with a JSON setup file of accounts and ticket,
 * then reads its standard error until it names its address. The setup file and the process live as
 * long as the object; the destructor terminates the process and kills it after five seconds. When
 * start() fails it leaves a reason for errorString().
 */
#include "tests/support/vidorareference.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

VidoraReference::~VidoraReference()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool VidoraReference::start(const QString &deploymentFile, const QStringList &accounts, const QString &ticket)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 is not installed");
        return false;
    }
    // The service ends with the test even when the test crashes: its standard input closes.
    // A file carries any text in UTF-8, whatever the locale's encoding of a command line.
    QJsonObject accountMap;
    // Splits at the first colon only: "user:a:b" gives name "user" and password "a:b"; an entry
    // without a colon gets an empty password.
    for (const QString &account : accounts)
        accountMap.insert(account.section(QLatin1Char(':'), 0, 0), account.section(QLatin1Char(':'), 1));
    QJsonObject setup{{QStringLiteral("accounts"), accountMap}};
    // Without a "ticket" key the setup leaves the ticket to the service.
    if (!ticket.isEmpty())
        setup.insert(QStringLiteral("ticket"), ticket);
    // The flush puts the content in the file before the script reads it; the file stays in place
    // while the object lives.
    if (!m_setupFile.open() || m_setupFile.write(QJsonDocument(setup).toJson()) < 0 || !m_setupFile.flush()) {
        m_error = QStringLiteral("cannot write the setup file: ") + m_setupFile.errorString();
        return false;
    }
    // The service's actual address is taken from its listening line below, not from these
    // arguments.
    const QStringList arguments{
        QStringLiteral(VIDORA_SERVICE_SCRIPT), QStringLiteral("0"),       deploymentFile,
        QStringLiteral("--exit-with-stdin"),   QStringLiteral("--setup"), m_setupFile.fileName()};
    m_process.start(python, arguments);
    QString output;
    const QRegularExpression listening(QStringLiteral("listening on (http://[^ \n]+)/RPC2"));
    const QDeadlineTimer deadline(10000);
    m_process.waitForStarted(10000);
    // Polls in 100 ms steps and stops early when the process ends, so a crash does not wait out
    // the full 10 seconds.
    while (m_process.state() == QProcess::Running && !deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
        output += QString::fromUtf8(m_process.readAllStandardError());
        const QRegularExpressionMatch match = listening.match(output);
        if (match.hasMatch()) {
            m_baseUrl = match.captured(1);
            return true;
        }
    }
    // The error keeps everything the service wrote, plus what was still unread and the process
    // error, to show why it failed.
    m_error = QStringLiteral("the reference service did not start: ") + output
        + QString::fromUtf8(m_process.readAllStandardError()) + m_process.errorString();
    return false;
}
