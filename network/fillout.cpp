/*
 * Posts a fill-out request to the service as a hand-built multipart form and follows the answer
 * into a file beside the target, reporting progress and the outcome to a callback. FilloutServer
 * builds the form and hands the posted reply to a new FilloutReceiver, which is the reply's child
 * and owns the request record. The receiver passes the reply's finish, error, SSL and data signals
 * on to its ReplyTransfer, which answers through transferStored or transferFailed. Upload progress
 * fills 0 to 50 and download progress 50 to 100, and a receiver destroyed while its transfer still
 * runs reports an error.
 */
#include "network/fillout.h"

#include "json/jsontext.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/postonce.h"
#include "network/redirectpolicy.h"
#include "network/systemopen.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QRandomGenerator>

namespace {

// The request's values as a form (multipart/form-data), each part a JSON text. Put together
// here because Qt posts its own multipart form only as a body it may send again by itself.
class Form
{
public:
    // A fixed prefix followed by two random 64-bit numbers in hex, so the boundary is unlikely to
    // occur inside any part's JSON text.
    Form()
        : m_boundary("vlapp-form-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                     + QByteArray::number(QRandomGenerator::global()->generate64(), 16))
    {
    }

    // Parts appear in the order of the calls, and the name is inserted as given, so callers pass
    // plain names without quotes.
    void append(const char *name, const QVariant &value)
    {
        // A value the writer cannot write gives an empty part.
        m_body += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n"
            + JsonText::write(value) + "\r\n";
    }
    QByteArray contentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    // The closing delimiter is added to a copy on each call, so m_body stays open and more parts
    // could still be appended.
    QByteArray body() const { return m_body + "--" + m_boundary + "--\r\n"; }

private:
    const QByteArray m_boundary;
    QByteArray m_body;
};

} // namespace

// Example: 500 of 1000 bytes with offset 0 gives 500/2000*100 = 25, which is reported when
// nextProgressAt is 0 and moves it to 27. After that, 510 bytes gives 25.5, which is below 27 and
// not the end, so no report is made.
std::optional<double> filloutProgress(qint64 done, qint64 total, double offset, int &nextProgressAt)
{
    // A zero total would divide by zero, so no report is made.
    if (total == 0)
        return std::nullopt;
    const double percentage = double(done) / (2.0 * double(total)) * 100.0 + offset;
    if (percentage < nextProgressAt && done != total)
        return std::nullopt;
    // The percentage is truncated and then 2 added: 25.5 becomes 27. The same counter carries from
    // upload into download, so after upload's final 50 the next download report is due at 52.
    nextProgressAt = static_cast<int>(percentage + 2);
    return percentage;
}

FilloutServer::FilloutServer(FilloutCallback *filloutCallback, QNetworkAccessManager *networkManager)
    : m_callback(filloutCallback), m_manager(networkManager ? networkManager : NetworkManager::instance(false))
{
}

void FilloutServer::fillout(FilloutRequest *request)
{
    const QUrl url(request->url, QUrl::TolerantMode);
    QNetworkRequest networkRequest(url);
    applyRedirectPolicy(networkRequest);
    qDebug() << "Service" << loggedUrl(url);

    Form form;
    form.append("templates", request->templates);
    form.append("fields", request->fields);
    if (!request->diagrams.isEmpty())
        form.append("diagrams", request->diagrams);
    if (!request->overlays.isEmpty())
        form.append("overlays", request->overlays);
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, form.contentType());
    // Nothing is kept here: the receiver lives as the reply's child and takes over the request
    // record. postOnce keeps the body from being sent again without an answer.
    new FilloutReceiver(m_callback, postOnce(m_manager, networkRequest, form.body()), request);
}

FilloutReceiver::FilloutReceiver(FilloutCallback *filloutCallback, QNetworkReply *networkReply,
                                 FilloutRequest *filloutRequest)
    : QObject(networkReply)
    , m_callback(filloutCallback)
    , m_callbackObject(dynamic_cast<QObject *>(filloutCallback))
    , m_callbackIsObject(m_callbackObject != nullptr)
    , m_transfer(networkReply, this)
    , m_request(filloutRequest)
{
    connect(networkReply, &QNetworkReply::finished, this, &FilloutReceiver::filloutFinished);
    connect(networkReply, &QNetworkReply::errorOccurred, this, &FilloutReceiver::filloutError);
    connect(networkReply, &QNetworkReply::sslErrors, this, &FilloutReceiver::filloutSslErrors);
    connect(networkReply, &QNetworkReply::uploadProgress, this, &FilloutReceiver::filloutUploadProgress);
    connect(networkReply, &QNetworkReply::downloadProgress, this, &FilloutReceiver::filloutDownloadProgress);
    connect(networkReply, &QNetworkReply::readyRead, this, &FilloutReceiver::filloutReadyRead);
    // The answer is written into a temporary file named "download." plus a unique part, in the
    // target's folder. If that fails, the error is reported and the reply is deleted later, which
    // takes this receiver with it as its child.
    if (m_transfer.openBeside(m_request->filename, QStringLiteral("download.")))
        return;
    triggerError(QStringLiteral("errorWriting"));
    networkReply->deleteLater();
}

FilloutReceiver::~FilloutReceiver()
{
    // A request that ends with its reply still running did not produce a document.
    if (m_transfer.isRunning())
        report(100, QStringLiteral("error"), QStringLiteral("errorDownloading"));
}

void FilloutReceiver::report(double percentage, const QString &msgid, const QString &error)
{
    // A bridge that is gone gets no reports.
    if (m_callbackIsObject ? m_callbackObject.isNull() : m_callback == nullptr)
        return;
    if (error.isEmpty())
        m_callback->filloutCallback(m_request->callbackName, percentage, msgid, m_request->filename);
    else
        m_callback->filloutCallback(m_request->callbackName, percentage, msgid, m_request->filename, error);
}

void FilloutReceiver::triggerError(const QString &code)
{
    report(100, QStringLiteral("error"), code);
}

void FilloutReceiver::reportProgress(const char *phase, qint64 transferred, qint64 total, double offset,
                                     const QString &msgid)
{
    // Progress signals that arrive after the transfer stopped are dropped, so they cannot follow
    // its final report.
    if (!m_transfer.isRunning())
        return;
    const std::optional<double> percentage = filloutProgress(transferred, total, offset, m_nextProgressAt);
    if (!percentage)
        return;
    qDebug() << phase << transferred << total << *percentage;
    report(*percentage, msgid);
}

void FilloutReceiver::filloutUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    reportProgress("Upload", bytesSent, bytesTotal, 0, QStringLiteral("combining"));
}

void FilloutReceiver::filloutDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    reportProgress("Download", bytesReceived, bytesTotal, 50, QStringLiteral("diagrams"));
}

void FilloutReceiver::filloutFinished()
{
    m_transfer.onFinished();
}

void FilloutReceiver::filloutError(QNetworkReply::NetworkError code)
{
    m_transfer.onError(code);
}

void FilloutReceiver::filloutSslErrors(const QList<QSslError> &errors)
{
    m_transfer.onSslErrors(errors);
}

void FilloutReceiver::filloutReadyRead()
{
    m_transfer.onReadyRead();
}

void FilloutReceiver::transferFailed(ReplyTransfer::Fault fault, const QString &)
{
    triggerError(fault == ReplyTransfer::FileFault ? QStringLiteral("errorWriting")
                                                   : QStringLiteral("errorDownloading"));
}

void FilloutReceiver::transferStored(const QString &)
{
    // The finished report comes before the file is opened.
    report(100, QStringLiteral("finished"));
    if (!m_request->noopen)
        openLocalFile(m_request->filename);
}
