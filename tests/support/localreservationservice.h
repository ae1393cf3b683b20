#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtNetwork/QSslCertificate>

#include <memory>

class QWebEnginePage;

// The reservation service on 127.0.0.1 over TLS, for the tests and the demo.
// A GET on the endpoint with ?vantorel=N answers app N's next-booking page, a
// POST with config=N answers the app list. Every request is recorded, and the
// next answers can be scripted.
class LocalReservationService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr char endpointPath[] =
        "/squelettes/intranet/reservations-plateformes-vantorel.php";

    enum class Identity {
        Service,   // 127.0.0.1 and localhost, signed by the test authority
        OtherHost, // signed by the test authority, for another host name
        Untrusted, // 127.0.0.1, self-signed: no one trusts it
        Expired,   // 127.0.0.1, signed by the test authority, expired on 3 March 2025
        ThroughIntermediate, // 127.0.0.1, signed by an intermediate it sends along
        SelfSignedLeaf, // 127.0.0.1, its own issuer and no authority
        // Signed by the test authority, and what a browser refuses for 127.0.0.1:
        ClientOnly,      // extendedKeyUsage clientAuth alone
        // Signed with SHA-1. While such a service lives, this process's TLS
        // accepts SHA-1 signatures, or it could not present one: only a
        // process of its own judges the service as the system would.
        Sha1Signed,
        CommonNameOnly,  // 127.0.0.1 in the CN, its subjectAltName for other.example
        NoAltNames,      // 127.0.0.1 in the CN, no subjectAltName
        NotYetValid,     // valid from 1 March 2035
        // The borders of a browser's rules, for the names given:
        Wildcards,       // *.vantorel.test, f*.example.org, ::1
        PublicSuffixWildcard,    // *.co.uk: a wildcard right under a public suffix
        PrivateRegistryWildcard, // *.github.io: under a private registry's suffix
        // 127.0.0.1, signed by the test authority:
        NetscapeSgcOnly,   // extendedKeyUsage Netscape Server Gated Crypto alone
        MicrosoftSgcOnly,  // extendedKeyUsage Microsoft Server Gated Crypto alone
        AnyPurpose,        // extendedKeyUsage anyExtendedKeyUsage alone
        // An RSA key of 1024 bits, and of 768. Their service lowers this
        // process's TLS as Sha1Signed's does: at Debian's level, a server
        // cannot present such a key.
        Rsa1024,
        Rsa768,
    };

    struct Request
    {
        QByteArray method;      // "GET", "POST", ...
        QString pathAndQuery;   // as sent
        QByteArray contentType;
        QByteArray body = {};
        QByteArray authorization = {}; // the Authorization header, as sent
        QByteArray cookie = {};     // the Cookie header as sent; empty when none
    };

    struct Answer
    {
        QByteArray method = {};     // the next request of this method; empty: of any method
        int status = 200;
        QByteArray body = {};
        QByteArray contentType = "text/xml; charset=utf-8";
        int delayMs = 0;            // -1: never answer
        bool dropMidway = false;    // send the headers and half the body, then cut
        int trickleMs = 0;          // > 0: one byte of the body every trickleMs
        QByteArray location = {};   // a Location header, for redirects
        QByteArray wwwAuthenticate = {}; // a WWW-Authenticate header, for 401
        QList<QByteArray> setCookies = {}; // one Set-Cookie header each
        QByteArray raw = {};        // non-empty: these bytes instead of an HTTP answer, then close
        bool reset = false;         // the connection cut at once, without a byte
        // > 0: an answer without end. No length is sent, and the body goes
        // out again every endlessEveryMs until the client leaves, or more
        // slowly when the client takes it more slowly.
        int endlessEveryMs = 0;
        qint64 declaredLength = -1; // >= 0: the Content-Length sent, whatever the body
        bool closeAfter = false;    // "Connection: close", and closed once the answer is out
    };

    struct App { qint64 id; QString name; };

    explicit LocalReservationService(Identity identity = Identity::Service, QObject *parent = nullptr);
    ~LocalReservationService() override;

    // Listens on port, or on one the system chooses; a given port lets a sound
    // service take over the address of one that failed.
    bool start(quint16 port = 0);
    QString endpoint() const;         // https://127.0.0.1:<port><endpointPath>
    quint16 port() const { return m_port; }

    static QSslCertificate authority();  // signs Service, OtherHost, Expired and the intermediate
    // The name of identity's files among the test certificates: "service"
    // for service.pem and service.key.
    static QString certificateName(Identity identity);
    // The file of that name among the test certificates (ca.pem, selfsignedleaf.pem...).
    static QString certificateFile(const QString &name);
    QSslCertificate certificate() const { return m_certificate; } // the leaf it presents

    QList<Request> requests() const { return m_requests; }
    QList<Request> endpointRequests(const QByteArray &method) const;
    void clearRequests() { m_requests.clear(); }

    void answerNext(const Answer &answer) { m_script.append(answer); }
    // Bytes of body that answers without end have handed to their sockets.
    qint64 bytesStreamed() const { return m_streamed; }
    // From now on, every request on path (beside the endpoint: an image, a
    // link's target) gets answer.
    void answerPath(const QString &path, const Answer &answer) { m_paths.insert(path, answer); }
    void clearScript() { m_script.clear(); }

    // From now on the endpoint answers 401 with a Basic challenge for realm
    // (sent in Latin-1, as HTTP headers are read) to every request that does
    // not carry this user and password.
    // closeAfterRefusal: each 401 closes its connection, as a server without keep-alive does.
    void requireBasicSignIn(const QString &realm, const QString &user, const QString &password,
                            bool closeAfterRefusal = false);
    void requireNoSignIn() { m_expectedAuthorization.clear(); }
    static QByteArray signInRefusedPage(); // the body of those 401 answers

    static QList<App> apps();
    static QByteArray appListReply(const QList<App> &apps);
    static QByteArray nextBookingPage(qint64 id);
    // page with a script that fetches beaconPath two animation frames after
    // load, once the page has been painted at least once: the benchmarks'
    // "rendered" moment.
    static QByteArray withRenderBeacon(QByteArray page, const QByteArray &beaconPath);

    // Makes this process trust the test authority for QNetworkAccessManager.
    static void trustAuthorityForNetworkAccess();
    // Lets page accept this service's certificate, and no other.
    void trustIn(QWebEnginePage *page) const;

Q_SIGNALS:
    void requestReceived(const LocalReservationService::Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void respond(const QHttpServerRequest &request, QTcpSocket *socket, const Answer &answer);

    class LoweredTls;

    std::unique_ptr<LoweredTls> m_loweredTls;
    QSslCertificate m_certificate;
    quint16 m_port = 0;
    QList<Request> m_requests;
    QList<Answer> m_script;
    QHash<QString, Answer> m_paths;
    QByteArray m_signInRealm;
    bool m_closeAfterRefusal = false;
    QByteArray m_expectedAuthorization;
    qint64 m_streamed = 0;
};
