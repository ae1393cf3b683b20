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
// service under a name its own resolver cannot resolve. It can also want a
// Basic sign-in: a CONNECT without the right Proxy-Authorization is then
// answered 407 on a connection that stays open for the next try.
class LocalConnectProxy : public QTcpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;  // "CONNECT", or whatever else a client sent
        QString target;     // host:port for CONNECT, the request target otherwise
        QByteArray userAgent = {};
        QByteArray proxyAuthorization = {}; // as sent, empty when none
    };

    explicit LocalConnectProxy(QObject *parent = nullptr);

    bool start();
    QString url() const;  // http://127.0.0.1:<port>

    void mapHost(const QString &name, const QString &address) { m_hosts.insert(name.toLower(), address); }
    void requireBasicSignIn(const QByteArray &realm, const QString &user, const QString &password);
    void requireNoSignIn() { m_expectedAuthorization.clear(); }
    // The Proxy-Authorization value that the sign-in above lets through.
    static QByteArray basicAuthorization(const QString &user, const QString &password);

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const LocalConnectProxy::Request &request);

private:
    void readHead(QTcpSocket *client);
    void tunnel(QTcpSocket *client, const QString &host, quint16 port);

    QHash<QString, QString> m_hosts;
    QByteArray m_realm;
    QByteArray m_expectedAuthorization; // empty: no sign-in wanted
    QList<Request> m_requests;
};
