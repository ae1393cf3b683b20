#include "localreservationservice.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEnginePage>

#include <memory>

#if VANTOREL_TEST_LOWERED_TLS
#include <QtCore/QTemporaryDir>

#include <openssl/conf.h>
#include <openssl/ssl.h>
#endif

// The security level of every TLS context this process makes from now on,
// set through OpenSSL's configuration, which is read when a context is made:
// the one way to reach the contexts Qt makes. Put back as it was once the
// last service that lowered it ends, in whatever order several end.
class LocalReservationService::LoweredTls
{
public:
    LoweredTls()
    {
#if VANTOREL_TEST_LOWERED_TLS
        if (s_holders++ > 0)
            return;
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        s_level = context ? SSL_CTX_get_security_level(context) : 2;
        SSL_CTX_free(context);
        if (!apply(0))
            qFatal("Cannot lower the test process's TLS security level");
#else
        qFatal("A certificate OpenSSL refuses to present needs its configuration in this process");
#endif
    }

    ~LoweredTls()
    {
#if VANTOREL_TEST_LOWERED_TLS
        if (--s_holders == 0 && !apply(s_level))
            qFatal("Cannot put the test process's TLS security level back");
#endif
    }

private:
#if VANTOREL_TEST_LOWERED_TLS
    bool apply(int level)
    {
        static QTemporaryDir folder;
        if (!folder.isValid())
            return false;
        const QString path = folder.filePath(QStringLiteral("level%1.cnf").arg(level));
        QFile file(path);
        const QByteArray configuration = "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                         "system_default = level\n[level]\nCipherString = DEFAULT:@SECLEVEL="
            + QByteArray::number(level) + '\n';
        if (!file.open(QIODevice::WriteOnly) || file.write(configuration) != configuration.size())
            return false;
        file.close();
        return CONF_modules_load_file(QFile::encodeName(path).constData(), nullptr, 0) == 1;
    }

    static inline int s_holders = 0;
    static inline int s_level = 2;
#endif
};

namespace {

// An unreadable file ends the process and names the path, so that a broken test setup is not taken
// for a TLS failure.
QByteArray readCertificateFile(const char *name)
{
    QFile file(QStringLiteral(VANTOREL_TEST_CERT_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot read test certificate file %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Methods not listed, such as PATCH, all become OTHER, so the log and the script cannot tell them
// apart.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

// A responder outlives the request handler when an answer is delayed or
// trickled; the socket may be gone by the time it writes.
struct PendingAnswer
{
    // Can be moved but not copied, which is why respond() keeps the whole struct behind a shared
    // pointer.
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    QByteArray body;
    // Bytes of body already trickled; it stays 0 for the other ways of answering.
    qsizetype sent = 0;

    // The pointer turns null by itself when the socket is deleted, and a socket that is already
    // closing counts as gone too.
    bool alive() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
};

} // namespace

LocalReservationService::LocalReservationService(Identity identity, QObject *parent)
    : QAbstractHttpServer(parent)
{
    if (identity == Identity::Sha1Signed || identity == Identity::Rsa1024 || identity == Identity::Rsa768)
        m_loweredTls = std::make_unique<LoweredTls>();
    const QByteArray name = certificateName(identity).toLatin1();
    // The leaf first, then any authority the server sends along.
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(readCertificateFile(QByteArray(name).append(".pem").constData()));
    if (chain.isEmpty())
        qFatal("No certificate in the test certificate file %s.pem", name.constData());
    m_certificate = chain.first();
    const QSslKey key(readCertificateFile(QByteArray(name).append(".key").constData()),
                      QSsl::Rsa, QSsl::Pem);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    sslSetup(tls);
}

// Defined here, where LoweredTls is a complete type, because unique_ptr needs that to delete it.
LocalReservationService::~LocalReservationService() = default;

bool LocalReservationService::start(quint16 port)
{
    // Loopback only, so other machines cannot connect. listen() returns the port in use, or 0 on
    // failure.
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QString LocalReservationService::endpoint() const
{
    // Usable once start() has succeeded; until then the port in it is 0.
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port) + QLatin1String(endpointPath);
}

QSslCertificate LocalReservationService::authority()
{
    return QSslCertificate(readCertificateFile("ca.pem"));
}

QString LocalReservationService::certificateName(Identity identity)
{
    switch (identity) {
    case Identity::Service: return QStringLiteral("service");
    case Identity::OtherHost: return QStringLiteral("otherhost");
    case Identity::Untrusted: break;
    case Identity::Expired: return QStringLiteral("expired");
    case Identity::ThroughIntermediate: return QStringLiteral("chained");
    case Identity::SelfSignedLeaf: return QStringLiteral("selfsignedleaf");
    case Identity::ClientOnly: return QStringLiteral("clientonly");
    case Identity::Sha1Signed: return QStringLiteral("sha1");
    case Identity::CommonNameOnly: return QStringLiteral("commonnameonly");
    case Identity::NoAltNames: return QStringLiteral("noaltnames");
    case Identity::NotYetValid: return QStringLiteral("notyetvalid");
    case Identity::Wildcards: return QStringLiteral("wildcard");
    case Identity::PublicSuffixWildcard: return QStringLiteral("publicsuffixwildcard");
    case Identity::PrivateRegistryWildcard: return QStringLiteral("privateregistrywildcard");
    case Identity::NetscapeSgcOnly: return QStringLiteral("netscapesgc");
    case Identity::MicrosoftSgcOnly: return QStringLiteral("microsoftsgc");
    case Identity::AnyPurpose: return QStringLiteral("anypurpose");
    case Identity::Rsa1024: return QStringLiteral("rsa1024");
    case Identity::Rsa768: return QStringLiteral("rsa768");
    }
    return QStringLiteral("untrusted");
}

QString LocalReservationService::certificateFile(const QString &name)
{
    return QStringLiteral(VANTOREL_TEST_CERT_DIR "/") + name;
}

QList<LocalReservationService::Request>
LocalReservationService::endpointRequests(const QByteArray &method) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // The query is cut off before comparing, so a path with ?vantorel=5 still matches. The
        // method has to be in capitals, as methodName() spells it.
        if (request.method == method
            && request.pathAndQuery.section(u'?', 0, 0) == QLatin1String(endpointPath))
            matching.append(request);
    }
    return matching;
}

QList<LocalReservationService::App> LocalReservationService::apps()
{
    // The ids have gaps, so a test can ask for one the list lacks: nextBookingPage(6) shows "App
    // 6".
    return {
        {1, QStringLiteral("Microscope confocal Zeiss LSM 980")},
        {2, QStringLiteral("Cytomètre en flux Fortessa")},
        {3, QStringLiteral("Spectromètre de masse Orbitrap")},
        {4, QStringLiteral("Microscope électronique à balayage")},
        {5, QStringLiteral("RMN 600 MHz")},
        {7, QStringLiteral("Séquenceur Illumina MiSeq")},
        {12, QStringLiteral("Diffractomètre à rayons X")},
        {15, QStringLiteral("Trieur de cellules Aria III")},
    };
}

QByteArray LocalReservationService::appListReply(const QList<App> &apps)
{
    QString reply = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<apps>\n");
    for (const App &app : apps) {
        reply += QStringLiteral("  <app><nom>%1</nom><id>%2</id></app>\n")
                     .arg(app.name).arg(app.id);
    }
    reply += QStringLiteral("</apps>\n");
    return reply.toUtf8();
}

// Everything shown derives from id, so a test can compute the expected page by calling this again.
// For 7 the name comes from apps(), 7 % 5 = 2 picks Inès Moreau, and 8 + 7 % 8 = 15 gives 15 h to
// 17 h. For -3 the name is "App -3", with Thomas Girard from 11 h to 13 h.
QByteArray LocalReservationService::nextBookingPage(qint64 id)
{
    QString instrument = QStringLiteral("App %1").arg(id);
    for (const App &app : apps()) {
        if (app.id == id)
            instrument = app.name;
    }
    static const char *const people[] = {"Camille Martin", "Julien Lefèvre", "Inès Moreau",
                                         "Thomas Girard", "Léa Fournier"};
    // Unsigned, since the smallest id has no positive counterpart.
    const quint64 magnitude = id < 0 ? 0 - quint64(id) : quint64(id);
    const QString person = QString::fromUtf8(people[magnitude % 5]);
    // Ranges from 8 to 15, so the two-hour booking ends at 17 h at the latest.
    const int hour = 8 + int(magnitude % 8);
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
               "<title>Prochaine réservation</title><style>"
               "body{font:12px/1.35 sans-serif;margin:4px 6px;color:#1d2733;background:#fff}"
               "h1{font-size:12px;margin:0 0 3px;color:#0b5cad}"
               ".when{font-weight:bold}.who{color:#444}"
               "</style></head><body>"
               "<h1 id=\"instrument\" data-app=\"%1\">%2</h1>"
               "<div class=\"when\">Prochaine réservation : lundi 14 décembre, %3 h 00 – %4 h 00</div>"
               "<div class=\"who\">Réservé par %5 (plateforme d'imagerie)</div>"
               "</body></html>")
        .arg(id).arg(instrument).arg(hour).arg(hour + 2).arg(person)
        .toUtf8();
}

void LocalReservationService::requireBasicSignIn(const QString &realm, const QString &user,
                                                 const QString &password, bool closeAfterRefusal)
{
    m_closeAfterRefusal = closeAfterRefusal;
    m_signInRealm = realm.toLatin1();
    m_expectedAuthorization = "Basic " + (user + u':' + password).toUtf8().toBase64();
}

QByteArray LocalReservationService::signInRefusedPage()
{
    return QByteArrayLiteral("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
                             "<title>Identification requise</title></head><body>"
                             "<h1 id=\"refused\">Identification requise</h1></body></html>");
}

// Works on its own copy of page and puts the script before the closing body tag; a page without
// that tag comes back unchanged. The path lands inside a single-quoted script string, so it must
// not contain a quote. The time in the query and no-store make each load send a real request. On
// this service a path other than the endpoint gets a 404, but the request is still recorded and
// announced.
QByteArray LocalReservationService::withRenderBeacon(QByteArray page, const QByteArray &beaconPath)
{
    return page.replace("</body>",
                        "<script>addEventListener('load',function(){requestAnimationFrame(function(){"
                        "requestAnimationFrame(function(){fetch('" + beaconPath
                        + "?'+Date.now(),{cache:'no-store'})})})})</script></body>");
}

void LocalReservationService::trustAuthorityForNetworkAccess()
{
    // Adds to the default authorities instead of replacing them. Configurations copied from the
    // default earlier do not change, so call this before making requests.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(authority());
    QSslConfiguration::setDefaultConfiguration(tls);
}

void LocalReservationService::trustIn(QWebEnginePage *page) const
{
    // Captured by value, so the handler does not depend on the service staying alive. With page as
    // context, the connection ends with the page.
    const QSslCertificate trusted = m_certificate;
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [trusted](QWebEngineCertificateError error) {
                         const auto chain = error.certificateChain();
                         // Compares the whole leaf certificate, so another one signed by the same
                         // authority is refused, as is an error that comes without a chain.
                         if (!chain.isEmpty() && chain.first() == trusted)
                             error.acceptCertificate();
                         else
                             error.rejectCertificate();
                     });
}

bool LocalReservationService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QString pathAndQuery = request.url().path();
    if (!request.url().query().isEmpty())
        pathAndQuery += u'?' + request.url().query();
    const Request recorded{methodName(request.method()), pathAndQuery,
                           request.value("content-type"), request.body(),
                           request.value("authorization"),
                           request.value("cookie")};
    m_requests.append(recorded);
    emit requestReceived(recorded);

    if (const auto path = m_paths.constFind(request.url().path()); path != m_paths.constEnd()) {
        respond(request, socket, *path);
        return true;
    }
    if (request.url().path() != QLatin1String(endpointPath)) {
        respond(request, socket, Answer{.status = 404, .body = "Introuvable", .contentType = "text/plain; charset=utf-8"});
        return true;
    }

    if (!m_expectedAuthorization.isEmpty() && recorded.authorization != m_expectedAuthorization) {
        respond(request, socket, Answer{.status = 401, .body = signInRefusedPage(),
                                        .contentType = "text/html; charset=utf-8",
                                        .wwwAuthenticate = "Basic realm=\"" + m_signInRealm + '"',
                                        .closeAfter = m_closeAfterRefusal});
        return true;
    }

    for (qsizetype i = 0; i < m_script.size(); ++i) {
        if (m_script.at(i).method.isEmpty() || m_script.at(i).method == recorded.method) {
            respond(request, socket, m_script.takeAt(i));
            return true;
        }
    }

    if (recorded.method == "POST") {
        respond(request, socket, Answer{.body = appListReply(apps())});
    } else {
        const QString id = request.query().queryItemValue(QStringLiteral("vantorel"));
        respond(request, socket, Answer{.body = nextBookingPage(id.toLongLong()),
                                        .contentType = "text/html; charset=utf-8"});
    }
    return true;
}

// The base class turns here when handleRequest() returns false, which none of its paths do.
// Nothing is recorded and the script is left alone.
void LocalReservationService::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    respond(request, socket, Answer{.status = 404, .body = "Introuvable", .contentType = "text/plain; charset=utf-8"});
}

void LocalReservationService::respond(const QHttpServerRequest &request, QTcpSocket *socket,
                                      const Answer &answer)
{
    auto pending = std::make_shared<PendingAnswer>(
        PendingAnswer{makeResponder(request, socket), socket, answer.body, 0});

    auto writeHead = [pending, answer] {
        auto &r = pending->responder;
        r.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
        r.writeHeader("Content-Type", answer.contentType);
        if (answer.declaredLength >= 0)
            r.writeHeader("Content-Length", QByteArray::number(answer.declaredLength));
        else if (answer.endlessEveryMs <= 0)
            r.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
        else
            r.writeHeader("Connection", "close"); // the body would end with the connection
        r.writeHeader("Cache-Control", "no-store");
        if (!answer.location.isEmpty())
            r.writeHeader("Location", answer.location);
        if (!answer.wwwAuthenticate.isEmpty())
            r.writeHeader("WWW-Authenticate", answer.wwwAuthenticate);
        for (const QByteArray &cookie : answer.setCookies)
            r.writeHeader("Set-Cookie", cookie);
        if (answer.closeAfter)
            r.writeHeader("Connection", "close");
    };

    auto send = [this, pending, answer, writeHead] {
        if (!pending->alive())
            return;
        if (answer.reset) {
            pending->socket->abort();
            return;
        }
        if (!answer.raw.isEmpty()) {
            pending->socket->write(answer.raw);
            pending->socket->flush();
            pending->socket->disconnectFromHost();
            return;
        }
        writeHead();
        if (answer.dropMidway) {
            pending->responder.writeBody(answer.body.left(answer.body.size() / 2));
            pending->socket->flush();
            pending->socket->abort();
        } else if (answer.endlessEveryMs > 0) {
            pending->responder.writeBody(QByteArray());
            // At most a megabyte in flight, counted before and after
            // encryption: a client slower than the pace sets it.
            auto *tls = qobject_cast<QSslSocket *>(pending->socket.data());
            auto *timer = new QTimer(this);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(answer.endlessEveryMs);
            connect(timer, &QTimer::timeout, timer, [this, pending, tls, timer] {
                if (!pending->alive() || pending->body.isEmpty()) {
                    timer->deleteLater();
                    return;
                }
                if (pending->socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) >= 1024 * 1024)
                    return;
                pending->socket->write(pending->body);
                m_streamed += pending->body.size();
            });
            timer->start();
        } else if (answer.trickleMs > 0) {
            pending->responder.writeBody(QByteArray());
            auto *timer = new QTimer(this);
            timer->setInterval(answer.trickleMs);
            connect(timer, &QTimer::timeout, timer, [pending, timer] {
                if (!pending->alive() || pending->sent >= pending->body.size()) {
                    timer->deleteLater();
                    return;
                }
                pending->socket->write(pending->body.mid(pending->sent, 1));
                ++pending->sent;
            });
            timer->start();
        } else {
            pending->responder.writeBody(answer.body);
            if (answer.closeAfter)
                pending->socket->disconnectFromHost(); // once what is written is out
        }
    };

    if (answer.delayMs < 0) {
        // Never answered: keep the connection open until the client gives up.
        connect(socket, &QObject::destroyed, this, [pending] {});
    } else if (answer.delayMs > 0) {
        // Precise: a coarse timer may answer up to 5 % early, before the
        // time a test holds the answer for.
        QTimer::singleShot(answer.delayMs, Qt::PreciseTimer, this, send);
    } else {
        send();
    }
}
