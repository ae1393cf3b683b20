#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslError>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The service's certificate as a browser of this platform judges it, wherever
// the authority is installed. On Linux the web engine trusts NSS's store and
// Qt Network the system's, so an institution's own authority installed the
// platform's way reaches the app list and not the page: for an authority the
// engine does not know, the page gets this verdict on the same chain. The
// list gets it too, beyond what Qt Network checks by itself. For a
// certificate that is refused, it says in French what is wrong with it, to
// the user, and to an administrator with what identifies it.
class SystemTrust
{
public:
    enum class Fault {
        None,             // accepted
        UnknownAuthority, // no trusted authority vouches for it
        Expired,
        NotYetValid,
        OtherName,        // made for other hosts than the one asked for
        NoName,           // its subjectAltName names no host at all
        NotForServer,     // its purpose (extendedKeyUsage) is not a server's
        Revoked,
        Weak,             // a signature too weak to be trusted
        Invalid,          // anything else
        WeakKey,          // a key too short to be trusted
    };

    // What the web engine holds against a certificate. It names only the
    // gravest of its complaints, and puts an unknown authority above all.
    enum class EngineComplaint {
        Authority, // its only complaint, or the one that hides the others
        Name,
        Date,
        Revoked,
        Weak,    // a signature
        WeakKey,
        Other,
    };

    struct Verdict
    {
        bool accepted = false;
        Fault fault = Fault::None;
        QSslCertificate certificate; // the server's own, first of its chain
        QString host;                // the name it was presented for
        QDateTime when;              // Expired, NotYetValid: the date that failed
    };

    // chain, presented for host, as a TLS client of this platform verifies
    // it: up to an authority of the system's store or of Qt Network's
    // default configuration, for a server, at the platform's security
    // level, on today's date, and for host by its subjectAltName alone. On
    // Linux, where OpenSSL's rules and the web engine's differ, the
    // engine's hold (public suffixes under wildcards, purposes, key sizes).
    static Verdict judge(const QList<QSslCertificate> &chain, const QString &host);
    // The engine refused chain, presented for host, for complaint. Accepted
    // only on Linux (where the engine does not read the system's store), when
    // the complaint is the authority and judge() accepts the chain.
    static Verdict judgePage(EngineComplaint complaint, const QList<QSslCertificate> &chain,
                             const QString &host);
    // Qt Network refused chain, presented for host, with errors.
    static Verdict judgeList(const QList<QSslError> &errors, const QList<QSslCertificate> &chain,
                             const QString &host);
    // Judges every connection manager opens, once it is encrypted and before
    // anything is sent on it: Qt Network checks less than a browser. A reply
    // whose certificate judge() refuses is aborted, its verdict kept for
    // refusalOf(). Where Qt Network verifies with OpenSSL, its own refusals
    // of a chain judge() accepts are ignored: it refuses some that a browser
    // takes.
    static void guard(QNetworkAccessManager *manager);
    // The verdict for which guard() aborted reply, if it did.
    static std::optional<Verdict> refusalOf(const QNetworkReply *reply);
    // Whether certificate's subjectAltName names host (a DNS name, or an IP
    // address for an address): None, OtherName or NoName. Its CN never counts.
    static Fault nameFault(const QSslCertificate &certificate, const QString &host);

    // « Le certificat du service n'est pas reconnu : autorité inconnue. »
    static QString pageText(const Verdict &verdict);
    // « autorité inconnue », « expiré le 3 mars 2026 »: for a line.
    static QString shortReason(const Verdict &verdict);
    // « Liste non obtenue : certificat refusé (autorité inconnue). »
    static QString listText(const Verdict &verdict);
    // For the administrator, on standard error: what was refused for whom,
    // why, and the certificate's subject, issuer and SHA-256 fingerprint.
    // what: « la page », « la liste ».
    static QString report(const Verdict &verdict, const QString &what);

    // 3 mars 2026, 1er mars 2026: in local time.
    static QString dateText(const QDateTime &when);
    // "CN=…, O=…": the attributes an administrator looks for, in the usual order.
    static QString distinguishedName(const QSslCertificate &certificate, bool issuer);
};

Q_DECLARE_METATYPE(SystemTrust::Verdict)
