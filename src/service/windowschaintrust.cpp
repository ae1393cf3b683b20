#include "windowschaintrust.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <memory>

#include <windows.h>
#include <wincrypt.h>

namespace {

using Fault = SystemTrust::Fault;
using WindowsChainTrust::Finding;

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// fdwChecks of the SSL policy (wininet.h): an unknown revocation status is
// no refusal. Wine's policy stops at it otherwise, before the host's name.
constexpr DWORD ignoreRevocationStatus = 0x00000080; // SECURITY_FLAG_IGNORE_REVOCATION

struct CloseStore { void operator()(void *store) const { CertCloseStore(store, 0); } };
struct FreeCertificate { void operator()(const CERT_CONTEXT *c) const { CertFreeCertificateContext(c); } };
struct FreeChain { void operator()(const CERT_CHAIN_CONTEXT *c) const { CertFreeCertificateChain(c); } };
using Store = std::unique_ptr<void, CloseStore>;
using Certificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChain>;

QByteArray encoded(const CERT_CONTEXT *certificate)
{
    return QByteArray(reinterpret_cast<const char *>(certificate->pbCertEncoded), int(certificate->cbCertEncoded));
}

QSslCertificate toQt(const CERT_CONTEXT *certificate)
{
    return QSslCertificate(encoded(certificate), QSsl::Der);
}

bool addTo(HCERTSTORE store, const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    return !der.isEmpty()
        && CertAddEncodedCertificateToStore(store, encoding, reinterpret_cast<const BYTE *>(der.constData()),
                                            DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
}

// Windows says "not time valid" for both ends of the dates.
Fault dateFault(const QSslCertificate &certificate)
{
    return certificate.effectiveDate() > QDateTime::currentDateTimeUtc() ? Fault::NotYetValid : Fault::Expired;
}

// Not refusals: revocation that could not be checked offline, and an issuer's
// dates not nesting its subject's, which Windows itself no longer holds against it.
constexpr DWORD notRefused = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION
                             | CERT_TRUST_IS_NOT_TIME_NESTED;

// The chain engine's trust error bits, found on certificate.
void addStatus(DWORD status, const QSslCertificate &certificate, QList<Finding> &findings)
{
    status &= ~notRefused;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        findings.append({dateFault(certificate), certificate});
    status &= ~DWORD(CERT_TRUST_IS_NOT_TIME_VALID);
    const std::pair<DWORD, Fault> known[] = {
        {CERT_TRUST_IS_REVOKED, Fault::Revoked},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, Fault::NotForServer},
        {CERT_TRUST_HAS_WEAK_SIGNATURE, Fault::Weak},
        {CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_EXPLICIT_DISTRUST,
         Fault::UnknownAuthority},
    };
    for (const auto &[bits, fault] : known) {
        if (status & bits)
            findings.append({fault, certificate});
        status &= ~bits;
    }
    // A signature that does not verify, a cycle, broken constraints, a
    // critical extension not understood.
    if (status)
        findings.append({Fault::Invalid, certificate});
}

// The SSL policy's one error.
Fault policyFault(HRESULT error, const QSslCertificate &certificate)
{
    switch (error) {
    case S_OK:
    // Revocation unknown offline, as in the chain.
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_NO_REVOCATION_CHECK:
    case CRYPT_E_REVOCATION_OFFLINE:
        return Fault::None;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_UNTRUSTEDCA:
    case CERT_E_CHAINING:
    case TRUST_E_EXPLICIT_DISTRUST:
        return Fault::UnknownAuthority;
    case CERT_E_EXPIRED:
        return dateFault(certificate);
    case CERT_E_CN_NO_MATCH:
    case CERT_E_INVALID_NAME:
        return Fault::OtherName;
    case CERT_E_WRONG_USAGE:
    case CERT_E_PURPOSE:
        return Fault::NotForServer;
    case CERT_E_REVOKED:
    case CRYPT_E_REVOKED:
        return Fault::Revoked;
    default:
        return Fault::Invalid;
    }
}

// One DER element at data: its tag, and its contents; false when it does
// not fit in size. Enough for the few parameters read here.
bool derElement(const BYTE *data, DWORD size, BYTE &tag, const BYTE *&contents, DWORD &length)
{
    if (size < 2)
        return false;
    tag = data[0];
    DWORD at = 2;
    length = data[1];
    if (length & 0x80) {
        const DWORD bytes = length & 0x7f;
        if (bytes == 0 || bytes > 3 || size < 2 + bytes)
            return false;
        length = 0;
        for (DWORD i = 0; i < bytes; ++i)
            length = (length << 8) | data[2 + i];
        at += bytes;
    }
    if (length > size - at)
        return false;
    contents = data + at;
    return true;
}

// The SHA-2 hashes a browser takes in an RSA-PSS signature, by their OIDs' DER.
bool strongPssHash(const BYTE *oid, DWORD length)
{
    // 2.16.840.1.101.3.4.2.1, .2, .3: SHA-256, SHA-384, SHA-512.
    static const BYTE sha2[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
    return length == sizeof sha2 + 1 && memcmp(oid, sha2, sizeof sha2) == 0 && oid[sizeof sha2] >= 1
        && oid[sizeof sha2] <= 3;
}

// The hash an AlgorithmIdentifier names (its OID's DER), at data.
bool algorithmOid(const BYTE *data, DWORD size, const BYTE *&oid, DWORD &length)
{
    BYTE tag = 0;
    const BYTE *inside = nullptr;
    DWORD insideLength = 0;
    return derElement(data, size, tag, inside, insideLength) && tag == 0x30
        && derElement(inside, insideLength, tag, oid, length) && tag == 0x06;
}

// RSA-PSS names its hashes in its parameters, SHA-1 for each one they leave
// out: the message's hash [0] and the mask's [1], MGF1 over a hash. Strong
// only when both are SHA-2, as a browser holds them.
bool pssWeak(const CRYPT_OBJID_BLOB &parameters)
{
    BYTE tag = 0;
    const BYTE *fields = nullptr;
    DWORD left = 0;
    if (!derElement(parameters.pbData, parameters.cbData, tag, fields, left) || tag != 0x30)
        return true;
    bool hashStrong = false, maskStrong = false;
    while (left > 0) {
        const BYTE *field = nullptr;
        DWORD length = 0;
        if (!derElement(fields, left, tag, field, length))
            return true;
        const BYTE *oid = nullptr;
        DWORD oidLength = 0;
        if (tag == 0xa0) {
            hashStrong = algorithmOid(field, length, oid, oidLength) && strongPssHash(oid, oidLength);
        } else if (tag == 0xa1) {
            // MGF1's AlgorithmIdentifier: its OID, then the hash's.
            const BYTE *mgf = nullptr;
            DWORD mgfLength = 0;
            BYTE mgfTag = 0;
            if (derElement(field, length, mgfTag, mgf, mgfLength) && mgfTag == 0x30
                && derElement(mgf, mgfLength, mgfTag, oid, oidLength) && mgfTag == 0x06) {
                const DWORD used = DWORD(oid + oidLength - mgf);
                const BYTE *hash = nullptr;
                DWORD hashLength = 0;
                maskStrong = algorithmOid(mgf + used, mgfLength - used, hash, hashLength)
                             && strongPssHash(hash, hashLength);
            }
        }
        const DWORD used = DWORD(field + length - fields);
        fields += used;
        left -= used;
    }
    return !hashStrong || !maskStrong;
}

// Whether a signature's hash is one a browser refuses: MD2, MD4, MD5 or
// SHA-1. CryptoAPI gives the hash's identifier for RSA's and DSA's
// algorithms, but none for ECDSA's, whose OIDs name their hash, nor for
// RSA-PSS's, whose parameters do.
bool weakSignature(const CRYPT_ALGORITHM_IDENTIFIER &signature)
{
    const char *oid = signature.pszObjId;
    if (!oid)
        return false;
    if (qstrcmp(oid, szOID_RSA_SSA_PSS) == 0)
        return pssWeak(signature.Parameters);
    if (qstrcmp(oid, szOID_ECDSA_SHA1) == 0)
        return true;
    const CRYPT_OID_INFO *algorithm =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char *>(oid), CRYPT_SIGN_ALG_OID_GROUP_ID);
    if (!algorithm)
        return false;
    switch (algorithm->Algid) {
    case CALG_MD2:
    case CALG_MD4:
    case CALG_MD5:
    case CALG_SHA1:
        return true;
    default:
        return false;
    }
}

// What a browser refuses and Windows' engine accepts: an MD5 or SHA-1
// signature, on any certificate but the authority's own self-signature that
// nothing relies on, and an RSA or DSA key under 1024 bits (a browser takes
// 1024 from an authority installed locally, as the engine on Linux does).
void addWeakness(const CERT_CONTEXT *certificate, bool anchor, QList<Finding> &findings)
{
    const CERT_INFO *info = certificate->pCertInfo;
    if (!anchor && weakSignature(info->SignatureAlgorithm))
        findings.append({Fault::Weak, toQt(certificate)});
    const char *key = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (key && (qstrcmp(key, szOID_RSA_RSA) == 0 || qstrcmp(key, szOID_RSA_SSA_PSS) == 0
                || qstrcmp(key, szOID_X957_DSA) == 0)) {
        const DWORD bits = CertGetPublicKeyLength(encoding, const_cast<CERT_PUBLIC_KEY_INFO *>(&info->SubjectPublicKeyInfo));
        if (bits == 0)
            findings.append({Fault::Invalid, toQt(certificate)});
        else if (bits < 1024)
            findings.append({Fault::WeakKey, toQt(certificate)});
    }
}

QList<Finding> chainFindings(const QList<QSslCertificate> &chain, const QString &host,
                             const QList<QSslCertificate> &authorities)
{
    const QSslCertificate leafCertificate = chain.first();
    const QList<Finding> cannotVerify{{Fault::Invalid, leafCertificate}};
    const QByteArray leafDer = leafCertificate.toDer();
    const Certificate leaf(CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE *>(leafDer.constData()),
                                                        DWORD(leafDer.size())));
    // What the server sent besides its leaf, and the authorities Qt Network
    // was told to trust: where the engine looks for issuers beyond Windows' stores.
    const Store candidates(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!leaf || !candidates)
        return cannotVerify;
    for (qsizetype i = 1; i < chain.size(); ++i)
        addTo(candidates.get(), chain.at(i));
    QSet<QByteArray> trusted;
    for (const QSslCertificate &authority : authorities) {
        if (addTo(candidates.get(), authority))
            trusted.insert(authority.toDer());
    }

    LPSTR serverUsage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverUsage;
    // Nothing fetched: this runs before the request is sent, on the thread
    // the window runs on. Schannel's own check during the handshake has
    // fetched what a chain needs (intermediates, roots, lists) into Windows'
    // caches; a certificate revoked in them is found, one whose status no
    // cache holds is not refused.
    const DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY
                        | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    const CERT_CHAIN_CONTEXT *built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, candidates.get(), &parameters, flags, nullptr, &built))
        return cannotVerify;
    const Chain context(built);
    if (context->cChain == 0 || context->rgpChain[0]->cElement == 0)
        return cannotVerify;

    const CERT_SIMPLE_CHAIN *simple = context->rgpChain[0];
    const CERT_CHAIN_ELEMENT *last = simple->rgpElement[simple->cElement - 1];
    // A root Windows does not trust, that Qt Network was told to.
    const DWORD untrustedRoot = CERT_TRUST_IS_UNTRUSTED_ROOT;
    const bool anchoredHere = (last->TrustStatus.dwErrorStatus & untrustedRoot)
                              && trusted.contains(encoded(last->pCertContext));
    const bool selfSignedEnd = last->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;

    QList<Finding> findings;
    DWORD onElements = 0;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT *element = simple->rgpElement[i];
        DWORD status = element->TrustStatus.dwErrorStatus;
        onElements |= status;
        if (element == last && anchoredHere)
            status &= ~untrustedRoot;
        addStatus(status, toQt(element->pCertContext), findings);
        addWeakness(element->pCertContext, element == last && selfSignedEnd, findings);
    }
    // What the chain as a whole is found wrong with (an issuer missing): told of the leaf.
    DWORD onChain = (context->TrustStatus.dwErrorStatus | simple->TrustStatus.dwErrorStatus) & ~onElements;
    if (anchoredHere)
        onChain &= ~untrustedRoot;
    addStatus(onChain, leafCertificate, findings);

    // The policy a TLS client holds the chain to, for this host. An address
    // is left to SystemTrust::nameFault: Wine's policy matches no iPAddress
    // entry of a subjectAltName.
    const bool address = !QHostAddress(host).isNull();
    const std::wstring serverName = QString::fromLatin1(QUrl::toAce(host)).toStdWString();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignoreRevocationStatus;
    ssl.pwszServerName = address || serverName.empty() ? nullptr : const_cast<wchar_t *>(serverName.c_str());
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS
                     | (anchoredHere ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, context.get(), &policy, &status))
        return cannotVerify;
    QSslCertificate concerned = leafCertificate;
    if (status.lChainIndex >= 0 && DWORD(status.lChainIndex) < context->cChain) {
        const CERT_SIMPLE_CHAIN *failing = context->rgpChain[status.lChainIndex];
        if (status.lElementIndex >= 0 && DWORD(status.lElementIndex) < failing->cElement)
            concerned = toQt(failing->rgpElement[status.lElementIndex]->pCertContext);
    }
    if (const Fault fault = policyFault(HRESULT(status.dwError), concerned); fault != Fault::None)
        findings.append({fault, concerned});
    return findings;
}

} // namespace

QList<Finding> WindowsChainTrust::verify(const QList<QSslCertificate> &chain, const QString &host,
                                         const QList<QSslCertificate> &authorities)
{
    if (chain.isEmpty() || chain.first().isNull())
        return {{Fault::UnknownAuthority, QSslCertificate()}};
    QList<Finding> findings = chainFindings(chain, host, authorities);
    // Windows still reads the CN when no subjectAltName names a host; a browser never does.
    if (const Fault name = SystemTrust::nameFault(chain.first(), host); name != Fault::None)
        findings.append({name, chain.first()});
    return findings;
}
