#include "network/postonce.h"

#include <QAuthenticator>
#include <QDebug>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

namespace {

// A request body that Qt may rewind only after an answer since it was last sent.
class OnceSentBody : public QIODevice
{
public:
    explicit OnceSentBody(const QByteArray &body) : m_body(body)
    {
        // Unbuffered, so that pos() is where Qt reads next.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }

    // Qt rewinds the body to send it again.
    bool seek(qint64 position) override
    {
        if (position < pos()) {
            if (!m_answered) {
                qDebug() << "Request body not sent again: its connection closed without an answer";
                return false;
            }
            m_answered = false;
        }
        return QIODevice::seek(position);
    }

    void answered() { m_answered = true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_body.size() - pos());
        std::memcpy(data, m_body.constData() + pos(), static_cast<size_t>(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_body;
    bool m_answered = false;
};

} // namespace

QNetworkReply *postOnce(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkRequest sized(request);
    sized.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto *device = new OnceSentBody(body);
    QNetworkReply *reply = manager->post(sized, device);
    device->setParent(reply);
    // An answer's headers reach the reply before Qt rewinds the body for a redirection; a login
    // challenge is asked before the request goes again with the credentials. A proxy's challenge
    // names no reply: the proxy refused the request, so the service has not seen it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, device, [device] { device->answered(); });
    QObject::connect(manager, &QNetworkAccessManager::authenticationRequired, device,
                     [device, reply](QNetworkReply *challenged) {
                         if (challenged == reply)
                             device->answered();
                     });
    QObject::connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, device,
                     [device] { device->answered(); });
    return reply;
}
