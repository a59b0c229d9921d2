#pragma once

#include "network/filloutcallback.h"
#include "network/transfer.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// The description of one document for the fill-out service.
struct FilloutRequest
{
    QString filename; // where the finished PDF goes; its folder receives the temporary file
    QString url;      // the service to post to
    QVariantList templates;
    QVariantMap fields;
    QVariantList diagrams; // sent only when not empty
    QVariantList overlays; // sent only when not empty
    QVariant callbackName; // handed back with every report
    bool noopen = false;
    bool barcodes = false; // carried along, not sent
};

class Fillout
{
public:
    virtual ~Fillout() = default;
    // Starts a request and takes ownership of the record.
    virtual void fillout(FilloutRequest *request) = 0;
};

// One running fill-out request: stores the answer and reports to the callback.
class FilloutReceiver : public QObject, private ReplyTransfer::Listener
{
    Q_OBJECT

public:
    FilloutReceiver(FilloutCallback *callback, QNetworkReply *reply, FilloutRequest *request);
    ~FilloutReceiver() override;

private slots:
    // The reply's signals (progress is reported here, the rest goes on to the transfer), then
    // the error report.
    void filloutFinished();
    void filloutError(QNetworkReply::NetworkError code);
    void filloutSslErrors(const QList<QSslError> &errors);
    void filloutUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void filloutDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void filloutReadyRead();
    void triggerError(const QString &code);

private:
    void report(double percentage, const QString &msgid, const QString &error = QString());
    void reportProgress(const char *phase, qint64 done, qint64 total, double offset, const QString &msgid);
    void transferStored(const QString &fileName) override;
    // The page hears only which side failed: the connection or the file.
    void transferFailed(ReplyTransfer::Fault fault, const QString &message) override;

    FilloutCallback *m_callback;
    QPointer<QObject> m_callbackObject; // guards the callback when it is a QObject
    bool m_callbackIsObject;
    ReplyTransfer m_transfer;
    std::unique_ptr<FilloutRequest> m_request;
    int m_nextProgressAt = 0;
};

// Posts fill-out requests to the service and hands the results to the callback. Each
// request's receiver releases its own reply; the manager's other replies (the web page's,
// the downloads') belong to their owners, who may still read them after they finished.
class FilloutServer : public QObject, public Fillout
{
    Q_OBJECT

public:
    // Uses the program's interactive network manager unless given another.
    explicit FilloutServer(FilloutCallback *callback, QNetworkAccessManager *networkManager = nullptr);

    void fillout(FilloutRequest *request) override;

private:
    FilloutCallback *m_callback;
    QNetworkAccessManager *m_manager;
};

// The percentage of a progress report of one phase (upload 0 to 50, download 50 to 100), if
// one is due: at most one report per 2 points, but always the last one.
std::optional<double> filloutProgress(qint64 done, qint64 total, double offset, int &nextProgressAt);
