#include "network/transfer.h"

#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/redirectpolicy.h"
#include "network/unbufferedtemporaryfile.h"
#include "platform/filereplace.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>

namespace {

constexpr qint64 chunkSize = 65536;
// Qt's network thread stops reading from the socket while this much lies unread in the reply
// and goes on as it is read. At 64 KiB the two threads took turns on every piece and a 1 GiB
// download over loopback ran at 0.4 of curl's speed; at 1 MiB it keeps pace with a few MiB held.
constexpr qint64 readBufferSize = 1 << 20;
// Left to the kernel, a large file's pages go to the disk only in the sync before it takes its
// name, and the whole wait comes at the end; started every few MiB, the disk writes while the
// body arrives.
constexpr qint64 writeBackStep = 8 << 20;

// A finished file is handed on by its name (to the desktop, to the update launcher): one whose
// folder went away during the transfer was written in vain.
[[nodiscard]] bool reachable(const QString &path, QString &errorString)
{
    QFile named(path);
    if (named.open(QIODevice::ReadOnly))
        return true;
    qDebug() << "Error reaching" << path << named.errorString();
    errorString = named.errorString();
    return false;
}

} // namespace

bool writeAll(QFileDevice *file, const char *data, qint64 size)
{
    // A write that ends short (a full disk) sets no error, so the rest is written again, which
    // then fails with the reason.
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file->write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

void limitReadBuffer(QNetworkReply *reply)
{
    reply->setReadBufferSize(readBufferSize);
    // Qt hands the bound to its network thread only once the request has started there, and a
    // request with a body starts on a later turn of the event loop: there the call above went
    // nowhere and the whole answer would pile up in memory. This one comes after the start.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(readBufferSize); }, Qt::QueuedConnection);
}

TransferFile::TransferFile() = default;

TransferFile::~TransferFile() = default;

bool TransferFile::open(const QString &templateName)
{
    m_file = std::make_unique<UnbufferedTemporaryFile>(templateName);
    if (m_file->openUnbuffered())
        return true;
    qDebug() << "Error opening temporary file in" << QFileInfo(templateName).absolutePath() << m_file->errorString();
    m_file.reset();
    return false;
}

bool TransferFile::openBeside(const QString &target, const QString &prefix)
{
    const QString folder = QDir(QFileInfo(target).absolutePath()).canonicalPath();
    // A missing folder has no canonical path; the file must not land in the root instead.
    if (!folder.isEmpty())
        return open(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    qDebug() << "Error opening temporary file in" << QFileInfo(target).absolutePath() << "no such folder";
    return false;
}

QString TransferFile::fileName() const
{
    return m_file ? m_file->fileName() : m_storedName;
}

qint64 TransferFile::size() const
{
    return m_file->size();
}

QFileDevice *TransferFile::device() const
{
    return m_file.get();
}

bool TransferFile::write(const char *data, qint64 size, QString &errorString)
{
    if (writeAll(m_file.get(), data, size)) {
        startWriteBack();
        return true;
    }
    qDebug() << "Error writing" << m_file->fileName() << m_file->errorString();
    errorString = m_file->errorString();
    return false;
}

void TransferFile::startWriteBack()
{
    const qint64 end = m_file->pos();
    if (end - m_writtenBack < writeBackStep)
        return;
    platform::startWriteBack(*m_file, m_writtenBack, end - m_writtenBack);
    m_writtenBack = end;
}

bool TransferFile::putInPlace(const QString &target, QString &errorString)
{
    // Asking for the name gives Qt's unnamed temporary file a name in the folder.
    const QString temporaryName = m_file->fileName();
    if (!platform::syncFile(*m_file, errorString)) {
        qDebug() << "Error writing" << temporaryName << errorString;
        return false;
    }
    m_file->close();
    if (!platform::replaceFile(temporaryName, target, errorString)) {
        qDebug() << "Error renaming" << temporaryName << "to" << target;
        return false;
    }
    m_file->setAutoRemove(false);
    letGo(target);
    return true;
}

bool TransferFile::keep(QString &errorString, QFileDevice::Permissions permissions)
{
    const QString name = m_file->fileName();
    if (!platform::syncFile(*m_file, errorString)) {
        qDebug() << "Error writing" << name << errorString;
        return false;
    }
    if (!reachable(name, errorString))
        return false;
    if (permissions && !m_file->setPermissions(permissions)) {
        qDebug() << "Error setting the permissions of" << name << m_file->errorString();
        errorString = m_file->errorString();
        return false;
    }
    m_file->close();
    m_file->setAutoRemove(false);
    platform::syncFolder(QFileInfo(name).absolutePath());
    letGo(name);
    return true;
}

void TransferFile::letGo(const QString &finalName)
{
    // Qt's temporary file holds its descriptor until the object goes, whatever close() said.
    m_storedName = finalName;
    m_file.reset();
}

ReplyTransfer::ReplyTransfer(QNetworkReply *reply, Listener *listener) : m_reply(reply), m_listener(listener) {}

bool ReplyTransfer::openBeside(const QString &target, const QString &prefix)
{
    m_target = target;
    return start(m_file.openBeside(target, prefix));
}

bool ReplyTransfer::openFromTemplate(const QString &templateName)
{
    return start(m_file.open(templateName));
}

bool ReplyTransfer::start(bool opened)
{
    if (opened) {
        m_running = true;
        limitReadBuffer(m_reply);
    }
    return opened;
}

void ReplyTransfer::onReadyRead()
{
    // Data for a transfer that already ended, or that has no file, is dropped.
    if (!m_running)
        return;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    while (m_reply->bytesAvailable() > 0) {
        const qint64 read = m_reply->read(buffer.data(), chunkSize);
        if (read <= 0) {
            qDebug() << "Network error occurred" << m_reply->error() << loggedErrorString(*m_reply);
            fail(NetworkFault, m_reply->errorString());
            return;
        }
        QString errorString;
        if (!m_file.write(buffer.constData(), read, errorString)) {
            fail(FileFault, errorString);
            return;
        }
    }
}

void ReplyTransfer::onError(QNetworkReply::NetworkError code)
{
    if (!m_running)
        return;
    qDebug() << "Error" << code << loggedErrorString(*m_reply);
    fail(NetworkFault, m_reply->errorString());
}

void ReplyTransfer::onSslErrors(const QList<QSslError> &errors)
{
    NetworkManager::logSslErrors(errors);
    if (!m_running)
        return;
    fail(TlsFault, m_reply->errorString());
}

bool ReplyTransfer::endedEarly() const
{
    // Qt ends some replies whose connection dropped in the middle of the body (POST among
    // them) without an error.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() == m_file.size())
        return false;
    qDebug() << "Network error occurred" << m_reply->error() << "answer ended early";
    return true;
}

void ReplyTransfer::onFinished()
{
    onReadyRead();
    if (!m_running)
        return;
    if (!carriesDocument(*m_reply)) {
        const QString status = statusText(*m_reply);
        qDebug() << "Error"
                 << "HTTP status" << status;
        fail(NetworkFault, tr("Server replied: %1").arg(status));
        return;
    }
    if (endedEarly()) {
        fail(NetworkFault, tr("The connection ended before the whole file arrived"));
        return;
    }
    QString errorString;
    if (m_target.isEmpty() ? !m_file.keep(errorString) : !m_file.putInPlace(m_target, errorString)) {
        fail(FileFault, errorString);
        return;
    }
    m_running = false;
    m_listener->transferStored(m_target.isEmpty() ? m_file.fileName() : m_target);
    m_reply->deleteLater();
}

void ReplyTransfer::fail(Fault fault, const QString &message)
{
    m_running = false;
    m_listener->transferFailed(fault, message);
    m_reply->deleteLater();
}
