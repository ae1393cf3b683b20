#include "serviceurlrule.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {

// Letters, digits and hyphens in dot-separated labels (an IPv4 address is one
// such name), or an IPv6 address in brackets. Kept plain ASCII so that
// CMake's and the shell's patterns say exactly the same. Each pattern holds
// the whole string: $ alone would let a final line feed through.
bool isHost(const QString &host)
{
    static const QRegularExpression name(QRegularExpression::anchoredPattern(QStringLiteral(
        "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")));
    static const QRegularExpression ipv6(QRegularExpression::anchoredPattern(QStringLiteral("\\[[0-9A-Fa-f:.]+\\]")));
    return name.match(host).hasMatch() || ipv6.match(host).hasMatch();
}

bool isPort(const QString &port)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    return digits.match(port).hasMatch() && port.toInt() >= 1 && port.toInt() <= 65535;
}

// A line break, a tab, DEL or any other control character, C1's included:
// the shell's rule reads line by line, and none belongs in an address.
bool hasControlCharacter(const QString &address)
{
    return std::any_of(address.cbegin(), address.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

namespace ServiceUrlRule {

QString problem(const QString &address)
{
    if (address.isEmpty())
        return QStringLiteral("elle est vide");
    if (hasControlCharacter(address))
        return QStringLiteral("elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)");
    const QString scheme = QStringLiteral("https://");
    if (!address.startsWith(scheme))
        return QStringLiteral("elle doit commencer par https://");
    const QString rest = address.mid(scheme.size());
    qsizetype authorityEnd = rest.size();
    for (QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QString authority = rest.left(authorityEnd);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        return authority.left(at).contains(u':')
                   ? QStringLiteral("elle ne doit pas contenir de mot de passe")
                   : QStringLiteral("elle ne doit pas contenir de nom d'utilisateur");
    }
    if (authority.isEmpty())
        return QStringLiteral("elle doit nommer un hôte après https://");
    // The port follows the last colon outside an IPv6 address's brackets.
    QString host = authority;
    std::optional<QString> port;
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0 && colon > authority.lastIndexOf(u']')) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    if (!isHost(host))
        return QStringLiteral("son hôte doit être un nom fait de lettres, chiffres, tirets et points, "
                              "ou une adresse IP");
    if (port && !isPort(*port))
        return QStringLiteral("son port doit être un nombre de 1 à 65535");
    const QString afterAuthority = rest.mid(authorityEnd);
    if (afterAuthority.contains(u'?'))
        return QStringLiteral("elle ne doit pas contenir de requête (?…)");
    if (afterAuthority.contains(u'#'))
        return QStringLiteral("elle ne doit pas contenir de fragment (#…)");
    return {};
}

} // namespace ServiceUrlRule
