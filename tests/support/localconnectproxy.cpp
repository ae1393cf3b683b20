/*
 * Accepts connections on the loopback interface and turns each valid CONNECT request into a
 * two-way byte relay to its target. A client's bytes go to readHead until a whole request head has
 * arrived; the head is recorded and announced, then checked for method, credentials and target, in
 * that order. A request that passes goes to tunnel, which opens the outgoing socket and takes over
 * the client. Two dynamic properties on the client socket carry its state: one stops head parsing,
 * the other tells whether a final status line has gone out.
 */
#include "localconnectproxy.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

namespace {

// A head longer than this is not a client we want to serve.
constexpr qsizetype maxHeadBytes = 16 * 1024;

// The name must be given in lower case, since only the line's side is lowered. The first match
// wins, and an absent header gives an empty value.
QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

LocalConnectProxy::LocalConnectProxy(QObject *parent)
    : QTcpServer(parent)
{
    // The proxy itself connects straight to its targets, whatever proxy the
    // process around it is told to use.
    setProxy(QNetworkProxy::NoProxy);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = nextPendingConnection()) {
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QTcpSocket::readyRead, this, [this, client] { readHead(client); });
        }
    });
}

// Port 0 lets the system pick a free port, so url() is meaningful only once this has succeeded.
bool LocalConnectProxy::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString LocalConnectProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void LocalConnectProxy::requireBasicSignIn(const QByteArray &realm, const QString &user, const QString &password)
{
    m_realm = realm;
    // Never empty once set, as even blank credentials keep the "Basic " prefix; readHead can thus
    // take empty as no sign-in required.
    m_expectedAuthorization = basicAuthorization(user, password);
}

QByteArray LocalConnectProxy::basicAuthorization(const QString &user, const QString &password)
{
    // User "a" with password "b" gives "a:b", hence "Basic YTpi".
    return "Basic " + (user + u':' + password).toUtf8().toBase64();
}

void LocalConnectProxy::readHead(QTcpSocket *client)
{
    if (client->property("tunnelled").toBool())
        return; // bytes of the tunnel, relayed elsewhere
    // Peeking leaves an incomplete head in the socket for the next readyRead. The extra byte is
    // what lets the size exceed the limit below.
    const QByteArray buffered = client->peek(maxHeadBytes + 1);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() > maxHeadBytes)
            client->abort();
        return;
    }
    const QByteArray head = client->read(end + 4);
    QList<QByteArray> lines = head.left(end).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    const Request request{requestLine.value(0), QString::fromLatin1(requestLine.value(1)),
                          headerValue(lines.mid(1), "user-agent"),
                          headerValue(lines.mid(1), "proxy-authorization")};
    // Recorded before any check, so a client refused with 407 that tries again appears twice.
    m_requests.append(request);
    emit requestReceived(request);

    if (request.method != "CONNECT") {
        client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    if (!m_expectedAuthorization.isEmpty() && request.proxyAuthorization != m_expectedAuthorization) {
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"" + m_realm + "\"\r\n"
                      "Content-Length: 0\r\n\r\n");
        // The connection stays open: the retry with credentials arrives as a new head on the same
        // socket.
        return;
    }
    const qsizetype colon = request.target.lastIndexOf(u':');
    bool portOk = false;
    const quint16 port = request.target.mid(colon + 1).toUShort(&portOk);
    // "db:443" gives colon 2, host "db" and port 443. A missing colon, an empty host or a port
    // above 65535 ends here.
    if (colon <= 0 || !portOk) {
        client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    tunnel(client, request.target.left(colon), port);
}

void LocalConnectProxy::tunnel(QTcpSocket *client, const QString &host, quint16 port)
{
    // Set before connecting: bytes that arrive meanwhile stay buffered until the connected handler
    // forwards them.
    client->setProperty("tunnelled", true);
    auto *upstream = new QTcpSocket(client);
    upstream->setProxy(QNetworkProxy::NoProxy);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        // Whatever the client sent after its head already belongs to the tunnel.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
            client->write(upstream->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream](QAbstractSocket::SocketError) {
        if (upstream->state() != QAbstractSocket::UnconnectedState)
            return;
        // Once the 200 has gone out, a 502 would land inside the tunnelled data, so the client is
        // only disconnected.
        if (client->property("answered").toBool()) {
            client->disconnectFromHost();
            return;
        }
        client->setProperty("answered", true);
        client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::connected, client, [client] { client->setProperty("answered", true); });
    // m_hosts can redirect a name, looked up in lower case; a name without an entry is used as
    // requested.
    upstream->connectToHost(m_hosts.value(host.toLower(), host), port);
}
