#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslError>

// The service's certificate as the system judges it. On Linux the web engine
// trusts NSS's store and Qt Network the system's, so an institution's own
// authority installed the platform's way reaches the app list and not the
// page: for an authority the engine does not know, the page gets Qt Network's
// verdict on the same chain, and trusts exactly what the list trusts. For a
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
        OtherName,        // made for another host name
        Revoked,
        Weak,             // a signature or key too weak to be trusted
        Invalid,          // anything else
    };

    // The engine's gravest complaint about a certificate it refused.
    enum class PageComplaint {
        Authority, // no authority it knows vouches for it
        Name,
        Date,
        Revoked,
        Weak,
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

    // The engine refused chain, presented for host, with complaint. Accepted only
    // on Linux (where the engine does not read the system's store), when its
    // one complaint is the authority and Qt Network verifies the chain for
    // host against the system's store.
    static Verdict judgePage(PageComplaint complaint,
                             const QList<QSslCertificate> &chain, const QString &host);
    // Qt Network refused chain, presented for host, with errors.
    static Verdict judgeList(const QList<QSslError> &errors, const QList<QSslCertificate> &chain,
                             const QString &host);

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
