#pragma once

#include <QCoreApplication>
#include <QFileDevice>
#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>

#include <memory>

class UnbufferedTemporaryFile;

// The steps every transfer of the program takes on its way to the disk (document downloads,
// fill-out answers, update installers): checked writes into a temporary file, then the file
// written through to the disk before it takes its name, so that a failed or broken transfer
// never leaves a file that looks whole.

// Writes all bytes; false with the file's error string set to the system's reason.
[[nodiscard]] bool writeAll(QFileDevice *file, const char *data, qint64 size);

// Bounds what a reply holds unread, so that a large answer streams to disk through little
// memory.
void limitReadBuffer(QNetworkReply *reply);

// The file a transfer writes: a temporary file, unbuffered so that a short write (a full disk)
// shows at once. It goes with its object unless it was put in place or kept; then the object
// lets it go at once (the desktop may open it, the user remove it, while the reply that brought
// it still waits for its deletion) and only knows its final name.
class TransferFile
{
public:
    TransferFile();
    ~TransferFile();
    TransferFile(const TransferFile &) = delete;
    TransferFile &operator=(const TransferFile &) = delete;

    // Opens a new file named after the template, whose six X are made unique. False, logged,
    // when it cannot be made.
    [[nodiscard]] bool open(const QString &templateName);
    // Opens a new file in the folder of target, named prefix and six unique characters. A
    // missing folder fails: the file must not land anywhere else.
    [[nodiscard]] bool openBeside(const QString &target, const QString &prefix);

    QString fileName() const;
    qint64 size() const;
    // The open file, for a writer of its own.
    QFileDevice *device() const;

    // Writes all bytes, and starts writing them to the disk (startWriteBack); on failure logs,
    // and errorString holds the system's reason.
    [[nodiscard]] bool write(const char *data, qint64 size, QString &errorString);
    // Puts the finished file, written through to the disk, in place of target in one step.
    [[nodiscard]] bool putInPlace(const QString &target, QString &errorString);
    // Keeps the finished file under its own name, written through to the disk and reachable
    // by that name (a folder that went away during the transfer leaves it unreachable), with
    // the given permissions unless none are given.
    [[nodiscard]] bool keep(QString &errorString, QFileDevice::Permissions permissions = {});

private:
    // Starts writing what was written since the last start to the disk, once that is a few
    // MiB, without waiting: the disk takes a large file while it arrives, and the sync before
    // it takes its name has little left to do.
    void startWriteBack();
    void letGo(const QString &finalName);

    std::unique_ptr<UnbufferedTemporaryFile> m_file;
    QString m_storedName;     // once it was let go
    qint64 m_writtenBack = 0; // the file's bytes before this offset are on their way to the disk
};

// One reply's answer on its way into a TransferFile: the answer's body is written as it
// arrives, and once the reply finished and carries a whole document, the file takes its
// name. Its owner follows the reply and hands each of the reply's signals on to the step of
// the same name. A transfer that opened its file ends once, and tells its listener how;
// the reply is scheduled for deletion then.
class ReplyTransfer
{
    Q_DECLARE_TR_FUNCTIONS(ReplyTransfer)

public:
    // Where a transfer failed: the connection or the server, TLS, or the file.
    enum Fault { NetworkFault, TlsFault, FileFault };

    // Hears how a transfer ended: stored under the file's final name, or failed.
    class Listener
    {
    public:
        virtual void transferStored(const QString &fileName) = 0;
        // The message is the network stack's or the file system's text.
        virtual void transferFailed(Fault fault, const QString &message) = 0;

    protected:
        ~Listener() = default;
    };

    ReplyTransfer(QNetworkReply *reply, Listener *listener);
    ReplyTransfer(const ReplyTransfer &) = delete;
    ReplyTransfer &operator=(const ReplyTransfer &) = delete;

    // Opens the file, which in the end takes the place of target.
    [[nodiscard]] bool openBeside(const QString &target, const QString &prefix);
    // Opens a file named after the template, which in the end keeps its name.
    [[nodiscard]] bool openFromTemplate(const QString &templateName);
    // From a successful open to the end.
    bool isRunning() const { return m_running; }

    // The reply's signals. Before the start and after the end of a transfer they change nothing.
    void onReadyRead();
    void onFinished();
    void onError(QNetworkReply::NetworkError code);
    void onSslErrors(const QList<QSslError> &errors);

private:
    [[nodiscard]] bool start(bool opened);
    [[nodiscard]] bool endedEarly() const;
    void fail(Fault fault, const QString &message);

    QNetworkReply *m_reply;
    Listener *m_listener;
    TransferFile m_file;
    QString m_target; // empty: the file keeps its own name
    bool m_running = false;
};
