#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QTcpServer>

class QTcpSocket;

// An HTTP proxy on 127.0.0.1 that only tunnels: each CONNECT host:port is
// recorded, answered 200 and relayed both ways byte for byte. Any other
// request is recorded too and answered 405. Host names can be mapped to
// addresses that only the proxy knows, so that a client reaches the local
// service under a name its own resolver cannot resolve.
class LocalConnectProxy : public QTcpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;  // "CONNECT", or whatever else a client sent
        QString target;     // host:port for CONNECT, the request target otherwise
        QByteArray userAgent = {};
    };

    explicit LocalConnectProxy(QObject *parent = nullptr);

    bool start();
    QString url() const;  // http://127.0.0.1:<port>

    void mapHost(const QString &name, const QString &address) { m_hosts.insert(name.toLower(), address); }

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const LocalConnectProxy::Request &request);

private:
    void readHead(QTcpSocket *client);
    void tunnel(QTcpSocket *client, const QString &host, quint16 port);

    QHash<QString, QString> m_hosts;
    QList<Request> m_requests;
};
