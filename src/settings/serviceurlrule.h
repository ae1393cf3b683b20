#pragma once

#include <QtCore/QString>

// The one rule a reservation service address must follow, wherever it is set:
// on the command line, in a policy, in the system-wide settings, at build time
// (cmake/ServiceUrl.cmake) or in the Debian package's question
// (resources/linux/debian/config). The three say the same reasons in the same
// order; a test holds them to it. The Windows installer
// (resources/windows/vantorel.wxs) refuses what its conditions can tell, with
// the same reasons.
namespace ServiceUrlRule {

// Why address breaks the rule, in French, as the end of a sentence about it
// ("elle doit commencer par https://"); empty when it follows the rule.
QString problem(const QString &address);

} // namespace ServiceUrlRule
