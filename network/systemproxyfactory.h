#pragma once

#include <QNetworkProxyFactory>

// Takes the system's proxy configuration for every connection and writes what it found
// to the debug log; the list is passed on unchanged.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;
};
