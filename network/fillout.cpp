#include "network/fillout.h"

#include "network/downloader.h"
#include "json/jsontext.h"
#include "network/loggedurl.h"
#include "network/networkmanager.h"
#include "network/postonce.h"
#include "network/redirectpolicy.h"
#include "network/unbufferedtemporaryfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QRandomGenerator>

namespace {

// The request's values as a form (multipart/form-data), each part a JSON text. Put together
// here because Qt posts its own multipart form only as a body it may send again by itself.
class Form
{
public:
    Form()
        : m_boundary("vlapp-form-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                     + QByteArray::number(QRandomGenerator::global()->generate64(), 16))
    {
    }

    void append(const char *name, const QVariant &value)
    {
        // A value the writer cannot write gives an empty part.
        m_body += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n"
            + JsonText::write(value) + "\r\n";
    }
    QByteArray contentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    QByteArray body() const { return m_body + "--" + m_boundary + "--\r\n"; }

private:
    const QByteArray m_boundary;
    QByteArray m_body;
};

} // namespace

double filloutProgress(qint64 done, qint64 total, double offset, int &nextProgressAt)
{
    if (total == 0)
        return -1;
    const double percentage = double(done) / (2.0 * double(total)) * 100.0 + offset;
    if (percentage < nextProgressAt && done != total)
        return -1;
    nextProgressAt = static_cast<int>(percentage + 2);
    return percentage;
}

FilloutServer::FilloutServer(FilloutCallback *filloutCallback, QNetworkAccessManager *networkManager)
    : callback(filloutCallback), manager(networkManager ? networkManager : NetworkManager::instance(false))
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
    new FilloutReceiver(callback, postOnce(manager, networkRequest, form.body()), request);
}

FilloutReceiver::FilloutReceiver(FilloutCallback *filloutCallback, QNetworkReply *networkReply,
                                 FilloutRequest *filloutRequest)
    : QObject(networkReply), callback(filloutCallback), callbackObject(dynamic_cast<QObject *>(filloutCallback)),
      callbackIsObject(callbackObject != nullptr), reply(networkReply), request(filloutRequest)
{
    connect(reply, &QNetworkReply::finished, this, &FilloutReceiver::filloutFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &FilloutReceiver::filloutError);
    connect(reply, &QNetworkReply::sslErrors, this, &FilloutReceiver::filloutSslErrors);
    connect(reply, &QNetworkReply::uploadProgress, this, &FilloutReceiver::filloutUploadProgress);
    connect(reply, &QNetworkReply::downloadProgress, this, &FilloutReceiver::filloutDownloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &FilloutReceiver::filloutReadyRead);

    const QString folder = QDir(QFileInfo(request->filename).absolutePath()).canonicalPath();
    auto *temporary = new UnbufferedTemporaryFile(folder.isEmpty() ? QString() : folder + QStringLiteral("/download.XXXXXX"));
    // A missing folder has no canonical path; the file must not land anywhere else.
    if (!folder.isEmpty() && temporary->openUnbuffered()) {
        file = temporary;
        limitReadBuffer(reply);
        return;
    }
    qDebug() << "Error opening temporary file in" << folder << temporary->errorString();
    delete temporary;
    triggerError(QStringLiteral("errorWriting"));
}

FilloutReceiver::~FilloutReceiver()
{
    // A request that ends with its reply still running did not produce a document.
    if (!done) {
        done = true;
        report(100, QStringLiteral("error"), QStringLiteral("errorDownloading"));
    }
    delete file;
    delete request;
}

void FilloutReceiver::report(double percentage, const QString &msgid, const QString &error)
{
    // A bridge that is gone gets no reports.
    if (callbackIsObject ? callbackObject.isNull() : callback == nullptr)
        return;
    if (error.isEmpty())
        callback->filloutCallback(request->callbackName, percentage, msgid, request->filename);
    else
        callback->filloutCallback(request->callbackName, percentage, msgid, request->filename, error);
}

void FilloutReceiver::triggerError(const QString &code)
{
    done = true;
    report(100, QStringLiteral("error"), code);
    reply->deleteLater();
}

void FilloutReceiver::reportProgress(const char *phase, qint64 transferred, qint64 total, double offset,
                                     const QString &msgid)
{
    if (done)
        return;
    const double percentage = filloutProgress(transferred, total, offset, nextProgressAt);
    if (percentage < 0)
        return;
    qDebug() << phase << transferred << total << percentage;
    report(percentage, msgid);
}

void FilloutReceiver::filloutUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    reportProgress("Upload", bytesSent, bytesTotal, 0, QStringLiteral("combining"));
}

void FilloutReceiver::filloutDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    reportProgress("Download", bytesReceived, bytesTotal, 50, QStringLiteral("diagrams"));
}

void FilloutReceiver::filloutReadyRead()
{
    // Data for a request that already ended, or that has no file, is dropped.
    if (done || !file)
        return;
    switch (copyAvailable(reply, file)) {
    case ReplyCopy::Complete: break;
    case ReplyCopy::ReadFailed: triggerError(QStringLiteral("errorDownloading")); break;
    case ReplyCopy::WriteFailed: triggerError(QStringLiteral("errorWriting")); break;
    }
}

void FilloutReceiver::filloutError(QNetworkReply::NetworkError code)
{
    if (done)
        return;
    qDebug() << "Error" << code << loggedErrorString(*reply);
    triggerError(QStringLiteral("errorDownloading"));
}

void FilloutReceiver::filloutSslErrors(const QList<QSslError> &errors)
{
    NetworkManager::logSslErrors(errors);
    if (done)
        return;
    triggerError(QStringLiteral("errorDownloading"));
}

void FilloutReceiver::filloutFinished()
{
    filloutReadyRead();
    if (done)
        return;
    if (!carriesDocument(*reply)) {
        qDebug() << "Error" << "HTTP status" << statusText(*reply);
        triggerError(QStringLiteral("errorDownloading"));
        return;
    }
    if (endedEarly(reply, file->size())) {
        triggerError(QStringLiteral("errorDownloading"));
        return;
    }
    if (!putInPlace(file, request->filename).isEmpty()) {
        triggerError(QStringLiteral("errorWriting"));
        return;
    }
    done = true;
    report(100, QStringLiteral("finished"));
    if (!request->noopen)
        openLocalFile(request->filename);
    reply->deleteLater();
}
