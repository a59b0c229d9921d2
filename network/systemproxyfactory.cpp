/*
 * Asks the system for the proxies that suit each query and logs every entry: a real proxy by type
 * number, host and port, a NoProxy entry as a direct connection.
 */
#include "network/systemproxyfactory.h"

#include "network/loggedurl.h"

#include <QDebug>

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const QList<QNetworkProxy> proxies = systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() != QNetworkProxy::NoProxy) {
            qDebug() << "Using proxy" << static_cast<int>(proxy.type()) << "to server" << proxy.hostName() << "port"
                     << proxy.port() << "for" << loggedUrl(query.url());
        } else {
            qDebug() << "No proxy required for" << loggedUrl(query.url());
        }
    }
    return proxies;
}
