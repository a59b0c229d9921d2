#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

// The reference Vidora service (tools/vidoraservice) on a free port of 127.0.0.1, run with
// Python's own XML-RPC server and the keys of the given deployment settings file.
class VidoraReference
{
public:
    VidoraReference() = default;
    ~VidoraReference();
    VidoraReference(const VidoraReference &) = delete;
    VidoraReference &operator=(const VidoraReference &) = delete;

    // accounts: "name:password" each, any characters in the password. ticket: the ticket of
    // every login, empty for a random one. False when python3 is missing or the service did
    // not come up.
    bool start(const QString &deploymentFile, const QStringList &accounts, const QString &ticket = QString());
    // "http://127.0.0.1:<port>"; the XML-RPC endpoint is baseUrl() + "/RPC2".
    QString baseUrl() const { return m_baseUrl; }
    QString errorString() const { return m_error; }

private:
    QTemporaryFile m_setupFile;
    QProcess m_process;
    QString m_baseUrl;
    QString m_error;
};
