#include "systemtrust.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLocale>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

#include <algorithm>

#if VANTOREL_TRUST_WITH_OPENSSL
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <libpsl.h>

#include <memory>
#endif

#if defined(Q_OS_WIN)
#include "windowschaintrust.h"
#endif

namespace {

using Fault = SystemTrust::Fault;

constexpr char refusalProperty[] = "vantorelCertificateRefusal";

// One thing wrong with a chain, and the certificate it is wrong with.
struct Finding
{
    Finding(Fault fault, const QSslCertificate &certificate = QSslCertificate())
        : fault(fault), certificate(certificate) {}

    Fault fault;
    QSslCertificate certificate;
};

// The names a certificate is made for, as a user would type them: its
// subjectAltName's, never its CN, which no browser reads.
QStringList namesOf(const QSslCertificate &certificate)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList names = alternatives.values(QSsl::DnsEntry);
    names += alternatives.values(QSsl::IpAddressEntry);
    // QMultiHash::values lists the latest inserted first.
    std::reverse(names.begin(), names.end());
    return names;
}

// A name long enough to show what it is, short enough for the page area.
QString namesText(const QSslCertificate &certificate)
{
    const QStringList names = namesOf(certificate);
    if (names.isEmpty())
        return QStringLiteral("?");
    QString name = names.first();
    constexpr int longest = 40;
    if (name.size() > longest)
        name = name.left(longest - 1) + u'…';
    return names.size() > 1 ? name + QStringLiteral(", …") : name;
}

// A subjectAltName's DNS entry against a host's ASCII form: equal, or a
// wildcard that stands for the whole first label, under at least two more.
bool dnsNameMatches(QString pattern, QString host)
{
    pattern = pattern.toLower();
    host = host.toLower();
    if (host.isEmpty() || pattern.isEmpty())
        return false;
    if (!pattern.startsWith(QLatin1String("*.")))
        return !pattern.contains(u'*') && pattern == host;
    const QString parent = pattern.mid(1); // ".example.org"
    if (parent.contains(u'*') || !parent.mid(1).contains(u'.') || !host.endsWith(parent))
        return false;
    const QString label = host.left(host.size() - parent.size());
    return !label.isEmpty() && !label.contains(u'.');
}

// The more an administrator can act on a fault, the earlier it comes: among
// several, the first one is told.
int rank(Fault fault)
{
    switch (fault) {
    case Fault::Revoked: return 0;
    case Fault::Expired: return 1;
    case Fault::NotYetValid: return 2;
    case Fault::OtherName:
    case Fault::NoName: return 3;
    case Fault::NotForServer: return 4;
    case Fault::UnknownAuthority: return 5;
    case Fault::Weak:
    case Fault::WeakKey: return 6;
    case Fault::Invalid: return 7;
    case Fault::None: break;
    }
    return 8;
}

Fault faultOf(QSslError::SslError error)
{
    switch (error) {
    case QSslError::NoError:
        return Fault::None;
    case QSslError::CertificateExpired:
        return Fault::Expired;
    case QSslError::CertificateNotYetValid:
        return Fault::NotYetValid;
    case QSslError::HostNameMismatch:
        return Fault::OtherName;
    case QSslError::InvalidPurpose:
        return Fault::NotForServer;
    case QSslError::CertificateRevoked:
    case QSslError::CertificateBlacklisted:
        return Fault::Revoked;
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return Fault::UnknownAuthority;
    default:
        return Fault::Invalid;
    }
}

QList<Finding> findingsOf(const QList<QSslError> &errors)
{
    QList<Finding> findings;
    for (const QSslError &error : errors) {
        const Fault fault = faultOf(error.error());
        if (fault != Fault::None)
            findings.append(Finding(fault, error.certificate()));
    }
    return findings;
}

// The gravest of findings, told of chain presented for host.
SystemTrust::Verdict verdictOf(const QList<Finding> &findings, const QList<QSslCertificate> &chain,
                               const QString &host)
{
    SystemTrust::Verdict verdict;
    verdict.certificate = chain.value(0);
    verdict.host = host;
    QSslCertificate concerned;
    for (const Finding &finding : findings) {
        if (finding.fault != Fault::None
            && (verdict.fault == Fault::None || rank(finding.fault) < rank(verdict.fault))) {
            verdict.fault = finding.fault;
            concerned = finding.certificate;
        }
    }
    if (verdict.certificate.isNull()) {
        // No chain to judge at all: nothing vouches for the server.
        if (verdict.fault == Fault::None)
            verdict.fault = Fault::UnknownAuthority;
        return verdict;
    }
    if (verdict.fault == Fault::OtherName || verdict.fault == Fault::NoName) {
        // Whoever found the name wrong, the words say what the certificate names.
        if (SystemTrust::nameFault(verdict.certificate, host) == Fault::NoName)
            verdict.fault = Fault::NoName;
        else
            verdict.fault = Fault::OtherName;
    }
    // The certificate whose date failed may be an authority of the chain.
    const QSslCertificate dated = concerned.isNull() ? verdict.certificate : concerned;
    if (verdict.fault == Fault::Expired)
        verdict.when = dated.expiryDate();
    else if (verdict.fault == Fault::NotYetValid)
        verdict.when = dated.effectiveDate();
    verdict.accepted = verdict.fault == Fault::None;
    return verdict;
}

#if VANTOREL_TRUST_WITH_OPENSSL

// As OpenSSL's own verification of a server, which Qt Network's list
// request goes through too, with what Qt Network leaves out: the host
// checked against the subjectAltName alone, and the platform's security
// level (Debian's refuses SHA-1 signatures, as browsers do). Where OpenSSL's
// rules and the web engine's differ, the engine's hold: the page and the
// list take what a browser takes.

struct FreeX509 { void operator()(X509 *x) const { X509_free(x); } };
struct FreeStore { void operator()(X509_STORE *s) const { X509_STORE_free(s); } };
struct FreeStoreContext { void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); } };
struct FreeStack { void operator()(STACK_OF(X509) *s) const { sk_X509_pop_free(s, X509_free); } };
struct FreeSslContext { void operator()(SSL_CTX *c) const { SSL_CTX_free(c); } };
using X509Pointer = std::unique_ptr<X509, FreeX509>;

X509Pointer toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Pointer(d2i_X509(nullptr, &data, long(der.size())));
}

QSslCertificate fromX509(X509 *certificate)
{
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return QSslCertificate();
    QByteArray der(size, Qt::Uninitialized);
    auto *data = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &data);
    return QSslCertificate(der, QSsl::Der);
}

// The system's store where OpenSSL looks for it (SSL_CERT_DIR and
// SSL_CERT_FILE name another), and what Qt Network was told to trust; a new
// reference. Made once, since reading the system's bundle takes tens of
// milliseconds, and again whenever Qt Network's own authorities change.
X509_STORE *trustStore()
{
    static QMutex mutex;
    static X509_STORE *made = nullptr; // kept to the end, as OpenSSL's own state
    static QByteArray madeWith;
    const QList<QSslCertificate> authorities = QSslConfiguration::defaultConfiguration().caCertificates();
    QByteArray digests;
    for (const QSslCertificate &authority : authorities)
        digests += authority.digest(QCryptographicHash::Sha256);
    const QMutexLocker lock(&mutex);
    if (!made || digests != madeWith) {
        X509_STORE *store = X509_STORE_new();
        if (!store)
            return nullptr;
        X509_STORE_set_default_paths(store);
        for (const QSslCertificate &authority : authorities) {
            if (const X509Pointer x509 = toX509(authority))
                X509_STORE_add_cert(store, x509.get());
        }
        X509_STORE_free(made);
        made = store;
        madeWith = digests;
    }
    X509_STORE_up_ref(made);
    return made;
}

// The level a TLS client of this system gets without asking for one.
int platformSecurityLevel()
{
    const std::unique_ptr<SSL_CTX, FreeSslContext> context(SSL_CTX_new(TLS_client_method()));
    return context ? SSL_CTX_get_security_level(context.get()) : 2;
}

Fault faultOfX509(int error)
{
    switch (error) {
    case X509_V_OK:
        return Fault::None;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return Fault::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return Fault::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return Fault::OtherName;
    case X509_V_ERR_INVALID_PURPOSE:
        return Fault::NotForServer;
    case X509_V_ERR_CERT_REVOKED:
        return Fault::Revoked;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return Fault::Weak;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return Fault::WeakKey;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return Fault::UnknownAuthority;
    default:
        return Fault::Invalid;
    }
}

// A browser takes RSA and DSA keys from 1024 bits with an authority of the
// user's own (shorter ones from none), where OpenSSL at Debian's level
// wants 2048: for them, its floor instead of the level's.
constexpr int engineShortestKey = 1024;

bool keyLongEnough(X509 *certificate)
{
    const EVP_PKEY *key = certificate ? X509_get0_pubkey(certificate) : nullptr;
    if (!key)
        return false;
    switch (EVP_PKEY_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
        return EVP_PKEY_bits(key) >= engineShortestKey;
    default:
        return false; // the level's judgement stands
    }
}

// Whether a browser takes the leaf's extendedKeyUsage for a server: when it
// has none, names serverAuth, or names anyExtendedKeyUsage. Server Gated
// Crypto alone, which OpenSSL takes, is not enough.
bool leafPurposeForServer(X509 *leaf)
{
    const uint32_t usage = X509_get_extended_key_usage(leaf);
    return usage == UINT32_MAX || (usage & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

// Whether OpenSSL refuses the leaf's purpose for its anyExtendedKeyUsage
// alone, which a browser takes: no serverAuth or Server Gated Crypto beside
// it, and a keyUsage, if any, that a server's key may have.
bool refusedForAnyPurposeAlone(X509 *leaf)
{
    const uint32_t usage = X509_get_extended_key_usage(leaf);
    const uint32_t keyUsage = X509_get_key_usage(leaf);
    return usage != UINT32_MAX && (usage & XKU_ANYEKU) != 0 && (usage & (XKU_SSL_SERVER | XKU_SGC)) == 0
        && (keyUsage == UINT32_MAX
            || (keyUsage & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0);
}

extern "C" int vantorelCollectFault(int ok, X509_STORE_CTX *context)
{
    if (!ok) {
        const int error = X509_STORE_CTX_get_error(context);
        X509 *current = X509_STORE_CTX_get_current_cert(context);
        const bool engineTakesIt =
            ((error == X509_V_ERR_EE_KEY_TOO_SMALL || error == X509_V_ERR_CA_KEY_TOO_SMALL) && keyLongEnough(current))
            || (error == X509_V_ERR_INVALID_PURPOSE && X509_STORE_CTX_get_error_depth(context) == 0 && current
                && refusedForAnyPurposeAlone(current));
        if (!engineTakesIt) {
            auto *findings = static_cast<QList<Finding> *>(X509_STORE_CTX_get_app_data(context));
            findings->append(Finding(faultOfX509(error), current ? fromX509(current) : QSslCertificate()));
        }
    }
    // Go on: every fault is found, and the gravest told.
    return 1;
}

// Whether domain is a public suffix as a browser reads the list: its ICANN
// part (a private registry's suffix, as github.io, takes wildcards), and an
// unknown top-level domain counts as one. The list is the system's, kept
// current by its publicsuffix package, or libpsl's own.
bool isPublicSuffix(const QString &domain)
{
    static const psl_ctx_t *const list = [] {
        const psl_ctx_t *latest = psl_latest(nullptr); // kept to the end, as OpenSSL's own state
        return latest ? latest : psl_builtin();
    }();
    return list && psl_is_public_suffix2(list, domain.toLower().toUtf8().constData(), PSL_TYPE_ICANN) == 1;
}

// OpenSSL matches a wildcard right under a public suffix (*.co.uk for
// lab.co.uk); a browser refuses it. Whether leaf names asciiHost only so.
bool namedOnlyUnderPublicSuffix(const QSslCertificate &leaf, const QString &asciiHost)
{
    bool underSuffix = false;
    for (const QString &name : leaf.subjectAlternativeNames().values(QSsl::DnsEntry)) {
        if (!dnsNameMatches(name, asciiHost))
            continue;
        if (!name.startsWith(QLatin1String("*.")) || !isPublicSuffix(name.mid(2)))
            return false;
        underSuffix = true;
    }
    return underSuffix;
}

QList<Finding> chainFindings(const QList<QSslCertificate> &chain, const QString &host)
{
    const X509Pointer leaf = toX509(chain.first());
    const std::unique_ptr<X509_STORE, FreeStore> store(trustStore());
    const std::unique_ptr<STACK_OF(X509), FreeStack> untrusted(sk_X509_new_null());
    const std::unique_ptr<X509_STORE_CTX, FreeStoreContext> context(X509_STORE_CTX_new());
    if (!leaf || !store || !untrusted || !context)
        return {{Fault::Invalid}};
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Pointer x509 = toX509(chain.at(i));
        if (x509 && sk_X509_push(untrusted.get(), x509.get()) > 0)
            x509.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return {{Fault::Invalid}};
    // A server's certificate, for a client: purpose and trust as TLS sets them.
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_auth_level(parameters, platformSecurityLevel());
    X509_VERIFY_PARAM_set_hostflags(parameters,
                                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QHostAddress address(host);
    bool named = false;
    const QByteArray ascii = address.isNull() ? QUrl::toAce(host) : QByteArray();
    if (!address.isNull())
        named = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.toLatin1().constData()) == 1;
    else
        named = !ascii.isEmpty() && X509_VERIFY_PARAM_set1_host(parameters, ascii.constData(), ascii.size()) == 1;
    QList<Finding> findings;
    if (!named)
        findings.append(Finding(Fault::OtherName, chain.first())); // no host to match: none matches
    else if (address.isNull() && namedOnlyUnderPublicSuffix(chain.first(), QString::fromLatin1(ascii)))
        findings.append(Finding(Fault::OtherName, chain.first()));
    if (!leafPurposeForServer(leaf.get()))
        findings.append(Finding(Fault::NotForServer, chain.first()));
    X509_STORE_CTX_set_app_data(context.get(), &findings);
    X509_STORE_CTX_set_verify_cb(context.get(), vantorelCollectFault);
    if (X509_verify_cert(context.get()) != 1 && findings.isEmpty())
        findings.append(Finding(Fault::Invalid, chain.first()));
    // The floor a browser holds to, whatever level this process's OpenSSL
    // was configured with: the level may take shorter keys than a browser does.
    const bool toldShort = std::any_of(findings.cbegin(), findings.cend(),
                                       [](const Finding &finding) { return finding.fault == Fault::WeakKey; });
    if (STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(context.get()); built && !toldShort) {
        for (int i = 0; i < sk_X509_num(built); ++i) {
            X509 *certificate = sk_X509_value(built, i);
            const EVP_PKEY *key = X509_get0_pubkey(certificate);
            const int type = key ? EVP_PKEY_base_id(key) : EVP_PKEY_NONE;
            if ((type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS || type == EVP_PKEY_DSA)
                && EVP_PKEY_bits(key) < engineShortestKey) {
                findings.append(Finding(Fault::WeakKey, fromX509(certificate)));
                break;
            }
        }
    }
    return findings;
}

#elif defined(Q_OS_WIN)

// Qt's Schannel back end verifies no chain by hand: Windows' own chain engine
// does, for the authorities Qt Network trusts too.
QList<Finding> chainFindings(const QList<QSslCertificate> &chain, const QString &host)
{
    QList<Finding> findings;
    const auto authorities = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &[fault, certificate] : WindowsChainTrust::verify(chain, host, authorities))
        findings.append(Finding(fault, certificate));
    return findings;
}

#else

// Where Qt Network verifies with the platform's own library: its verdict on
// the chain, and the host by the subjectAltName alone, which Qt's check
// does not keep to.
QList<Finding> chainFindings(const QList<QSslCertificate> &chain, const QString &host)
{
    QList<Finding> findings = findingsOf(QSslCertificate::verify(chain));
    const Fault name = SystemTrust::nameFault(chain.first(), host);
    if (name != Fault::None)
        findings.append(Finding(name, chain.first()));
    return findings;
}

#endif

QList<Finding> allFindings(const QList<QSslCertificate> &chain, const QString &host)
{
    if (chain.isEmpty())
        return {{Fault::UnknownAuthority}};
    return chainFindings(chain, host);
}

// Whether a finding is one of the faults the engine's complaint stands for.
bool explains(SystemTrust::EngineComplaint complaint, Fault fault)
{
    using Complaint = SystemTrust::EngineComplaint;
    switch (complaint) {
    case Complaint::Authority:
        return fault == Fault::UnknownAuthority;
    case Complaint::Name:
        return fault == Fault::OtherName || fault == Fault::NoName;
    case Complaint::Date:
        return fault == Fault::Expired || fault == Fault::NotYetValid;
    case Complaint::Revoked:
        return fault == Fault::Revoked;
    case Complaint::Weak:
        return fault == Fault::Weak;
    case Complaint::WeakKey:
        return fault == Fault::WeakKey;
    case Complaint::Other:
        return fault != Fault::None && fault != Fault::UnknownAuthority;
    }
    return false;
}

} // namespace

SystemTrust::Fault SystemTrust::nameFault(const QSslCertificate &certificate, const QString &host)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    const QList<QString> dnsNames = alternatives.values(QSsl::DnsEntry);
    const QList<QString> addresses = alternatives.values(QSsl::IpAddressEntry);
    if (dnsNames.isEmpty() && addresses.isEmpty())
        return Fault::NoName;
    const QHostAddress address(host);
    if (!address.isNull()) {
        const bool listed = std::any_of(addresses.begin(), addresses.end(), [&](const QString &entry) {
            return QHostAddress(entry).isEqual(address);
        });
        return listed ? Fault::None : Fault::OtherName;
    }
    const QString ascii = QString::fromLatin1(QUrl::toAce(host));
    const bool listed = std::any_of(dnsNames.begin(), dnsNames.end(), [&](const QString &entry) {
        return dnsNameMatches(entry, ascii);
    });
    return listed ? Fault::None : Fault::OtherName;
}

SystemTrust::Verdict SystemTrust::judge(const QList<QSslCertificate> &chain, const QString &host)
{
    return verdictOf(allFindings(chain, host), chain, host);
}

SystemTrust::Verdict SystemTrust::judgePage(EngineComplaint complaint, const QList<QSslCertificate> &chain,
                                            const QString &host)
{
    if (complaint == EngineComplaint::Authority) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        // The engine names the gravest of its complaints, and an unknown
        // authority ranks above a wrong name, date, purpose or signature:
        // the whole verdict catches those too.
        return judge(chain, host);
#else
        // Elsewhere the engine verifies with the system's store itself: its
        // verdict is the system's.
        Verdict verdict;
        verdict.fault = Fault::UnknownAuthority;
        verdict.certificate = chain.value(0);
        verdict.host = host;
        return verdict;
#endif
    }

    // Refused whatever the system's store says; the verdict's own findings,
    // where they agree with the engine, say precisely why.
    QList<Finding> findings;
    for (const Finding &finding : allFindings(chain, host)) {
        if (explains(complaint, finding.fault))
            findings.append(finding);
    }
    if (findings.isEmpty()) {
        switch (complaint) {
        case EngineComplaint::Name:
            findings.append(Finding(Fault::OtherName));
            break;
        case EngineComplaint::Date: {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            Finding date{Fault::Expired};
            for (const QSslCertificate &certificate : chain) {
                if (certificate.effectiveDate() > now) {
                    date = {Fault::NotYetValid, certificate};
                    break;
                }
                if (certificate.expiryDate() < now) {
                    date = {Fault::Expired, certificate};
                    break;
                }
            }
            findings.append(date);
            break;
        }
        case EngineComplaint::Revoked:
            findings.append(Finding(Fault::Revoked));
            break;
        case EngineComplaint::Weak:
            findings.append(Finding(Fault::Weak));
            break;
        case EngineComplaint::WeakKey:
            findings.append(Finding(Fault::WeakKey));
            break;
        case EngineComplaint::Authority:
        case EngineComplaint::Other:
            findings.append(Finding(Fault::Invalid));
            break;
        }
    }
    Verdict verdict = verdictOf(findings, chain, host);
    if (verdict.fault == Fault::None)
        verdict.fault = Fault::Invalid;
    verdict.accepted = false;
    return verdict;
}

SystemTrust::Verdict SystemTrust::judgeList(const QList<QSslError> &errors,
                                            const QList<QSslCertificate> &chain, const QString &host)
{
    // Qt Network's reasons and the verdict's own: Qt names a weak signature
    // no better than "unspecified", and never tells a name from no name.
    Verdict verdict = verdictOf(findingsOf(errors) + allFindings(chain, host), chain, host);
    // Refused, even when neither gave a reason this judgement knows.
    if (verdict.fault == Fault::None)
        verdict.fault = Fault::Invalid;
    verdict.accepted = false;
    return verdict;
}

void SystemTrust::guard(QNetworkAccessManager *manager)
{
#if VANTOREL_TRUST_WITH_OPENSSL
    // What Qt Network's OpenSSL refuses and a browser takes (a leaf for any
    // purpose, a 1024-bit RSA key at Debian's level): the verdict, which
    // verifies the same chain against the same store, decides, as it does
    // for the page.
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply *reply, const QList<QSslError> &errors) {
        if (judge(reply->sslConfiguration().peerCertificateChain(), reply->url().host()).accepted)
            reply->ignoreSslErrors(errors);
    });
#endif
    // The reply's connection waits for this answer before it sends anything.
    QObject::connect(manager, &QNetworkAccessManager::encrypted, manager, [manager](QNetworkReply *reply) {
        const Verdict verdict = judge(reply->sslConfiguration().peerCertificateChain(), reply->url().host());
        if (verdict.accepted)
            return;
        reply->setProperty(refusalProperty, QVariant::fromValue(verdict));
        reply->abort();
        // An HTTP/2 connection outlives the one stream aborted: nothing of
        // a refused server's serves a later request.
        QTimer::singleShot(0, manager, [manager, verdict, server = reply->url()] {
            // Clearing the cache stops Qt's network thread, and a reply still
            // on it would never end: each ends now, refused with the same
            // verdict when it was for the same server.
            QList<QPointer<QNetworkReply>> replies;
            for (QNetworkReply *other : manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
                replies.append(other);
            // A reply's end may delete another.
            for (const QPointer<QNetworkReply> &other : std::as_const(replies)) {
                if (!other || !other->isRunning())
                    continue;
                const QUrl url = other->url();
                if (url.scheme() == server.scheme() && url.host() == server.host()
                    && url.port(443) == server.port(443))
                    other->setProperty(refusalProperty, QVariant::fromValue(verdict));
                other->abort();
            }
            manager->clearConnectionCache();
        });
    });
}

std::optional<SystemTrust::Verdict> SystemTrust::refusalOf(const QNetworkReply *reply)
{
    const QVariant refusal = reply->property(refusalProperty);
    if (!refusal.canConvert<Verdict>())
        return std::nullopt;
    return refusal.value<Verdict>();
}

QString SystemTrust::dateText(const QDateTime &when)
{
    const QDate date = when.toLocalTime().date();
    const QLocale french(QLocale::French, QLocale::France);
    if (date.day() == 1)
        return QStringLiteral("1er ") + french.toString(date, QStringLiteral("MMMM yyyy"));
    return french.toString(date, QStringLiteral("d MMMM yyyy"));
}

QString SystemTrust::pageText(const Verdict &verdict)
{
    QString reason;
    switch (verdict.fault) {
    case Fault::None:
        return QString();
    case Fault::UnknownAuthority:
        reason = QStringLiteral("autorité inconnue");
        break;
    case Fault::Expired:
        reason = QStringLiteral("il a expiré le ") + dateText(verdict.when);
        break;
    case Fault::NotYetValid:
        reason = QStringLiteral("il n'est valable qu'à partir du ") + dateText(verdict.when);
        break;
    case Fault::OtherName:
        reason = QStringLiteral("il est établi pour un autre nom (%1)").arg(namesText(verdict.certificate));
        break;
    case Fault::NoName:
        reason = QStringLiteral("il n'indique aucun nom d'hôte");
        break;
    case Fault::NotForServer:
        reason = QStringLiteral("il n'est pas destiné à un serveur");
        break;
    case Fault::Revoked:
        reason = QStringLiteral("il a été révoqué");
        break;
    case Fault::Weak:
        reason = QStringLiteral("sa signature est trop faible");
        break;
    case Fault::WeakKey:
        reason = QStringLiteral("sa clé est trop courte");
        break;
    case Fault::Invalid:
        reason = QStringLiteral("il n'est pas valable");
        break;
    }
    return QStringLiteral("Le certificat du service n'est pas reconnu : ") + reason + u'.';
}

QString SystemTrust::shortReason(const Verdict &verdict)
{
    switch (verdict.fault) {
    case Fault::None:
        return QString();
    case Fault::UnknownAuthority:
        return QStringLiteral("autorité inconnue");
    case Fault::Expired:
        return QStringLiteral("expiré le ") + dateText(verdict.when);
    case Fault::NotYetValid:
        return QStringLiteral("valable à partir du ") + dateText(verdict.when);
    case Fault::OtherName:
        return QStringLiteral("établi pour ") + namesText(verdict.certificate);
    case Fault::NoName:
        return QStringLiteral("aucun nom d'hôte");
    case Fault::NotForServer:
        return QStringLiteral("non destiné à un serveur");
    case Fault::Revoked:
        return QStringLiteral("révoqué");
    case Fault::Weak:
        return QStringLiteral("signature trop faible");
    case Fault::WeakKey:
        return QStringLiteral("clé trop courte");
    case Fault::Invalid:
        return QStringLiteral("non valable");
    }
    return QString();
}

QString SystemTrust::listText(const Verdict &verdict)
{
    return QStringLiteral("Liste non obtenue : certificat refusé (%1).").arg(shortReason(verdict));
}

QString SystemTrust::distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    static const std::pair<QSslCertificate::SubjectInfo, const char *> attributes[] = {
        {QSslCertificate::CommonName, "CN"},
        {QSslCertificate::OrganizationalUnitName, "OU"},
        {QSslCertificate::Organization, "O"},
        {QSslCertificate::LocalityName, "L"},
        {QSslCertificate::StateOrProvinceName, "ST"},
        {QSslCertificate::CountryName, "C"},
    };
    QStringList parts;
    for (const auto &[attribute, label] : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString &value : values)
            parts << QLatin1String(label) + u'=' + value;
    }
    return parts.isEmpty() ? QStringLiteral("(aucun nom)") : parts.join(QStringLiteral(", "));
}

QString SystemTrust::report(const Verdict &verdict, const QString &what)
{
    QString text = QStringLiteral("Vantorel : certificat de %1 refusé pour %2 : %3.")
                       .arg(verdict.host.isEmpty() ? QStringLiteral("?") : verdict.host, what,
                            shortReason(verdict));
    if (verdict.certificate.isNull())
        return text + QStringLiteral("\n  aucun certificat présenté");
    const QByteArray fingerprint =
        verdict.certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    text += QStringLiteral("\n  sujet : ") + distinguishedName(verdict.certificate, false);
    text += QStringLiteral("\n  émetteur : ") + distinguishedName(verdict.certificate, true);
    text += QStringLiteral("\n  empreinte SHA-256 : ") + QString::fromLatin1(fingerprint);
    text += QStringLiteral("\n  valable du %1 au %2")
                .arg(dateText(verdict.certificate.effectiveDate()), dateText(verdict.certificate.expiryDate()));
    return text;
}
