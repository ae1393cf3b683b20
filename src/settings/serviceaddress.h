#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

// Where a deployed Vantorel takes the reservation service's address from,
// first found wins: the command line, then (Windows) the administrator's
// policy for the machine and for the user, then the system-wide setting, then
// the address set at build time. A user's own settings are not read: on a
// shared computer the administrator decides.
namespace ServiceAddress {

// The value's name in the policy key and in the system-wide settings.
inline constexpr char valueName[] = "ServiceUrl";
// Where Group Policy writes, under HKEY_LOCAL_MACHINE then HKEY_CURRENT_USER.
inline constexpr char policyKey[] = "SOFTWARE\\Policies\\Vantorel";
inline constexpr char machineHive[] = "HKEY_LOCAL_MACHINE";
inline constexpr char userHive[] = "HKEY_CURRENT_USER";
// QSettings' organization and application for the system-wide settings.
inline constexpr char settingsOrganization[] = "Vantorel";
inline constexpr char settingsApplication[] = "Vantorel";

enum class Source { CommandLine, MachinePolicy, UserPolicy, SystemSetting, BuildDefault };

struct Resolution
{
    Source source = Source::BuildDefault;
    QString address; // the value found, used or refused
    QString origin;  // where it was found, as the user would look for it
    QString problem; // why the rule refuses it; empty when it is used

    bool isRefused() const { return !problem.isEmpty(); }
    // « Adresse du service refusée (<origin>) : <problem> »; empty when used.
    QString refusalLine() const;
};

// One registry value (REG_SZ) by its full key, "HKEY_LOCAL_MACHINE\SOFTWARE\...";
// nothing when the key or the value is absent.
using RegistryReader = std::function<std::optional<QString>(const QString &key, const QString &name)>;

struct Sources
{
    std::optional<QString> commandLine; // --service, when given
    RegistryReader policy;              // Windows' registry; none elsewhere
    QString buildDefault;
};

// The first source that holds a value decides: a value that breaks the rule
// is refused there, and the sources below it are not tried, so that a
// mistyped setting is seen rather than hidden by a fallback. The system-wide
// setting is read through QSettings in SystemScope: on Linux
// Vantorel/Vantorel.conf in each folder of XDG_CONFIG_DIRS (/etc/xdg by
// default), the first that has the value winning; a file that cannot be read
// is refused as a bad value is.
Resolution resolve(const Sources &sources);

// This platform's sources: the registry on Windows, the build-time address.
Sources platformSources(const std::optional<QString> &commandLine);

// The policy read through QSettings' native format: Windows' registry.
RegistryReader windowsRegistry();

// Where an administrator sets the address on this platform, for the notice
// shown when none was set.
QString whereToSet();

} // namespace ServiceAddress
