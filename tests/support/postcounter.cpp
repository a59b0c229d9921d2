/*
 * Serves HTTP on loopback for tests. It records each complete request and counts POSTs per path.
 * start() listens and wires each accepted socket to serve(), which buffers the socket's bytes in
 * m_pending until a whole request (head plus Content-Length body) has arrived. serve() then
 * records the request and passes its path to answer(), which writes the response. A socket's
 * buffer goes when it disconnects or when /drop aborts it. clear() resets counts and requests but
 * leaves open connections and their buffers alone.
 */
#include "tests/support/postcounter.h"

#include <QRegularExpression>
#include <QTcpSocket>

const QByteArray PostCounter::document = "%PDF-1.4\n%%EOF\n";

bool PostCounter::start()
{
    // The loop drains every pending connection, since one newConnection signal may stand for
    // several; parenting each socket to this ties its lifetime to the counter if it never
    // disconnects.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
    return m_server.listen(QHostAddress::LocalHost);
}

QUrl PostCounter::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void PostCounter::clear()
{
    m_posts.clear();
    m_requests.clear();
    m_connections = 0;
}

void PostCounter::serve(QTcpSocket *socket)
{
    // operator[] creates an empty buffer on a socket's first data; the loop below then handles any
    // number of pipelined requests found in it.
    QByteArray &pending = m_pending[socket];
    pending += socket->readAll();
    for (;;) {
        const int headersEnd = pending.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return;
        const QByteArray head = pending.left(headersEnd);
        const QByteArrayList requestLine = head.left(head.indexOf("\r\n")).split(' ');
        static const QRegularExpression lengthHeader(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
        const QRegularExpressionMatch length = lengthHeader.match(QString::fromLatin1(head));
        const int bodyLength = length.hasMatch() ? length.captured(1).toInt() : 0;
        // Waits for more data until the whole body is in: a head ending at offset 100 with
        // Content-Length 20 needs 100 + 4 + 20 = 124 bytes buffered.
        if (requestLine.size() < 2 || pending.size() < headersEnd + 4 + bodyLength)
            return;
        pending.remove(0, headersEnd + 4 + bodyLength);
        const QByteArray &method = requestLine.at(0);
        const QByteArray path = QUrl::fromEncoded(requestLine.at(1)).path().toLatin1();
        m_requests.append(method + ' ' + path);
        if (method == "POST")
            ++m_posts[path];
        answer(socket, path);
        // answer() may abort the socket for /drop, which also removes its m_pending entry, so the
        // reference pending must not be touched again.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void PostCounter::answer(QTcpSocket *socket, const QByteArray &path)
{
    if (path == "/drop") {
        m_pending.remove(socket);
        socket->abort();
        return;
    }
    static const QRegularExpression moved(QStringLiteral("^/moved/(\\d+)/(absolute|relative)$"));
    const QRegularExpressionMatch redirect = moved.match(QString::fromLatin1(path));
    QByteArray head;
    QByteArray body;
    if (redirect.hasMatch()) {
        const QByteArray location = redirect.captured(2) == QLatin1String("absolute")
            ? url(QStringLiteral("/document")).toEncoded()
            : QByteArray("/document");
        head = "HTTP/1.1 " + redirect.captured(1).toLatin1() + " Moved\r\nLocation: " + location + "\r\n";
        body = "<html><body>Moved</body></html>";
    } else if (path == "/document") {
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n";
        body = document;
    } else {
        head = "HTTP/1.1 404 Not Found\r\n";
    }
    // Content-Length is always sent, 0 for a 404, so the client can find the end of the answer and
    // reuse the connection.
    socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}
