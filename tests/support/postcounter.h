#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A web service on 127.0.0.1 that counts every POST whose body it has read in full, per path,
// and keeps connections alive between requests. It runs on the thread that made it, so a
// test's waits serve it. Paths, for any method:
//   /document                 200 with a small document
//   /moved/<code>/absolute    that redirect to the absolute address of /document
//   /moved/<code>/relative    the same with a relative Location
//   /drop                     reads the request in full, then closes without an answer
class PostCounter : public QObject
{
    Q_OBJECT

public:
    static const QByteArray document;

    bool start();
    QUrl url(const QString &path) const;
    // The whole POSTs each path has received, and the requests of any method in order of
    // arrival ("GET /document").
    QHash<QByteArray, int> posts() const { return m_posts; }
    QByteArrayList requests() const { return m_requests; }
    // The connections accepted so far.
    int connections() const { return m_connections; }
    void clear();

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &path);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QHash<QByteArray, int> m_posts;
    QByteArrayList m_requests;
    int m_connections = 0;
};
