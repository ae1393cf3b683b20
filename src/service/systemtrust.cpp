#include "systemtrust.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLocale>

#include <algorithm>

namespace {

using Fault = SystemTrust::Fault;

// The names a certificate is made for, as a user would type them.
QStringList namesOf(const QSslCertificate &certificate)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList names = alternatives.values(QSsl::DnsEntry);
    names += alternatives.values(QSsl::IpAddressEntry);
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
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

// The more an administrator can act on a fault, the earlier it comes: among
// several, the first one is told.
int rank(Fault fault)
{
    switch (fault) {
    case Fault::Revoked: return 0;
    case Fault::Expired: return 1;
    case Fault::NotYetValid: return 2;
    case Fault::OtherName: return 3;
    case Fault::UnknownAuthority: return 4;
    case Fault::Weak: return 5;
    case Fault::Invalid: return 6;
    case Fault::None: break;
    }
    return 7;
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

SystemTrust::Verdict fromErrors(const QList<QSslError> &errors, const QList<QSslCertificate> &chain,
                                const QString &host)
{
    SystemTrust::Verdict verdict;
    verdict.certificate = chain.value(0);
    verdict.host = host;
    QSslError worst;
    for (const QSslError &error : errors) {
        const Fault fault = faultOf(error.error());
        if (fault != Fault::None && (verdict.fault == Fault::None || rank(fault) < rank(verdict.fault))) {
            verdict.fault = fault;
            worst = error;
        }
    }
    if (verdict.certificate.isNull()) {
        // No chain to judge at all: nothing vouches for the server.
        if (verdict.fault == Fault::None)
            verdict.fault = Fault::UnknownAuthority;
        return verdict;
    }
    // The certificate whose date failed may be an authority of the chain.
    const QSslCertificate dated = worst.certificate().isNull() ? verdict.certificate : worst.certificate();
    if (verdict.fault == Fault::Expired)
        verdict.when = dated.expiryDate();
    else if (verdict.fault == Fault::NotYetValid)
        verdict.when = dated.effectiveDate();
    verdict.accepted = verdict.fault == Fault::None;
    return verdict;
}

} // namespace

SystemTrust::Verdict SystemTrust::judgePage(PageComplaint complaint,
                                            const QList<QSslCertificate> &chain, const QString &host)
{
    if (complaint == PageComplaint::Authority) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        // The engine names the gravest of its complaints, and an unknown
        // authority ranks above a wrong name or date: verifying again here,
        // for this host and on today's date, catches those too. With the
        // default configuration's authorities and the system's store.
        if (chain.isEmpty())
            return fromErrors({}, chain, host);
        return fromErrors(QSslCertificate::verify(chain, host), chain, host);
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

    Verdict verdict;
    verdict.certificate = chain.value(0);
    verdict.host = host;
    switch (complaint) {
    case PageComplaint::Name:
        verdict.fault = Fault::OtherName;
        break;
    case PageComplaint::Date: {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        verdict.fault = Fault::Expired;
        for (const QSslCertificate &certificate : chain) {
            if (certificate.effectiveDate() > now) {
                verdict.fault = Fault::NotYetValid;
                verdict.when = certificate.effectiveDate();
                break;
            }
            if (certificate.expiryDate() < now) {
                verdict.when = certificate.expiryDate();
                break;
            }
        }
        break;
    }
    case PageComplaint::Revoked:
        verdict.fault = Fault::Revoked;
        break;
    case PageComplaint::Weak:
        verdict.fault = Fault::Weak;
        break;
    case PageComplaint::Authority:
    case PageComplaint::Other:
        verdict.fault = Fault::Invalid;
        break;
    }
    return verdict;
}

SystemTrust::Verdict SystemTrust::judgeList(const QList<QSslError> &errors,
                                            const QList<QSslCertificate> &chain, const QString &host)
{
    Verdict verdict = fromErrors(errors, chain, host);
    // Refused, even when Qt Network gave no reason this judgement knows.
    if (verdict.fault == Fault::None)
        verdict.fault = Fault::Invalid;
    verdict.accepted = false;
    return verdict;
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
    case Fault::Revoked:
        reason = QStringLiteral("il a été révoqué");
        break;
    case Fault::Weak:
        reason = QStringLiteral("sa signature est trop faible");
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
    case Fault::Revoked:
        return QStringLiteral("révoqué");
    case Fault::Weak:
        return QStringLiteral("signature trop faible");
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
