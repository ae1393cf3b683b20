/*
 * Picks one service address out of several sources and judges it. resolve() asks them in a fixed
 * order and stops at the first that holds a value, even an empty or a bad one. found() puts that
 * value through ServiceUrlRule and packs it with its origin, so a refusal reaches the caller as
 * text in problem. The registry is reached only through the reader in Sources, while the
 * system-wide settings are opened here through QSettings.
 */
#include "serviceaddress.h"

#include "serviceurlrule.h"
#include "vantorelconfig.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QSettings>
#include <QtCore/QStringList>

namespace {

QString policyKeyUnder(const char *hive)
{
    return QString::fromLatin1(hive) + u'\\' + QString::fromLatin1(ServiceAddress::policyKey);
}

QString valueNameText()
{
    return QString::fromLatin1(ServiceAddress::valueName);
}

ServiceAddress::Resolution found(ServiceAddress::Source source, const QString &address, const QString &origin)
{
    // The address is kept even when refused; callers must look at isRefused() before using it.
    return {source, address, origin, ServiceUrlRule::problem(address)};
}

// The files QSettings reads in SystemScope, in its order: Vantorel's own in
// each folder of XDG_CONFIG_DIRS, then the organisation's beside them.
QStringList systemSettingFiles()
{
    QStringList files;
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QStringList folders = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    if (folders.isEmpty())
        folders << QLibraryInfo::path(QLibraryInfo::SettingsPath);
    const QString organization = QString::fromLatin1(ServiceAddress::settingsOrganization);
    // Two passes keep the order: for "/a:/b" the list is /a/Vantorel/Vantorel.conf,
    // /b/Vantorel/Vantorel.conf, /a/Vantorel.conf, /b/Vantorel.conf.
    for (const QString &folder : std::as_const(folders)) {
        files << QDir::cleanPath(QDir(folder).filePath(
            organization + u'/' + QString::fromLatin1(ServiceAddress::settingsApplication) + QStringLiteral(".conf")));
    }
    for (const QString &folder : std::as_const(folders))
        files << QDir::cleanPath(QDir(folder).filePath(organization + QStringLiteral(".conf")));
#endif
    return files;
}

// Where the administrator has to look: the file the value came from, or the
// one that could not be read.
QString systemSettingOrigin(const QSettings &settings, bool unreadable)
{
    for (const QString &file : systemSettingFiles()) {
        const QFileInfo info(file);
        if (!info.exists())
            continue;
        // Looks for the first file that cannot be read, or else the first that holds the value.
        // Each file is opened alone, because the combined settings don't tell which one answered.
        if (unreadable ? !(info.isFile() && info.isReadable())
                       : QSettings(file, QSettings::IniFormat).contains(valueNameText()))
            return file;
    }
    // Reached when no listed file matches, and on platforms where the list is empty.
    return QDir::toNativeSeparators(settings.fileName());
}

QString asText(const QVariant &value)
{
    // An unquoted comma makes QSettings read a list out of an ini value.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

} // namespace

namespace ServiceAddress {

QString Resolution::refusalLine() const
{
    if (!isRefused())
        return {};
    // Both texts go into one arg() call, so a "%2" inside origin is left as it is.
    return QStringLiteral("Adresse du service refusée (%1) : %2").arg(origin, problem);
}

Resolution resolve(const Sources &sources)
{
    // Tests whether the option was given, not whether it has text: an empty --service is refused
    // rather than passed over.
    if (sources.commandLine)
        return found(Source::CommandLine, *sources.commandLine, QStringLiteral("ligne de commande, --service"));

    // An empty std::function throws when called, so a platform without a policy reader must skip
    // this block.
    if (sources.policy) {
        const std::pair<Source, const char *> policies[] = {{Source::MachinePolicy, machineHive},
                                                            {Source::UserPolicy, userHive}};
        for (const auto &[source, hive] : policies) {
            const QString key = policyKeyUnder(hive);
            if (const std::optional<QString> value = sources.policy(key, valueNameText()))
                return found(source, *value, key + QStringLiteral(", ") + valueNameText());
        }
    }

    QSettings system(QSettings::SystemScope, QString::fromLatin1(settingsOrganization),
                     QString::fromLatin1(settingsApplication));
    // Checked before contains(): a file that failed to load would look like one without the value,
    // and the build-time address would silently be used.
    if (system.status() != QSettings::NoError) {
        // Unreadable or malformed: the administrator meant something there.
        const QString origin = systemSettingOrigin(system, true) + QStringLiteral(", ") + valueNameText();
        // There is no value to judge, so the reason is set directly; it must not be empty, or the
        // result would count as usable.
        return {Source::SystemSetting, QString(), origin, QStringLiteral("le réglage ne peut pas être lu")};
    }
    if (system.contains(valueNameText())) {
        return found(Source::SystemSetting, asText(system.value(valueNameText())),
                     systemSettingOrigin(system, false) + QStringLiteral(", ") + valueNameText());
    }

    // The build-time address passes the same rule as the others and can be refused too.
    return found(Source::BuildDefault, sources.buildDefault,
                 QStringLiteral("adresse de construction, VANTOREL_SERVICE_URL"));
}

Sources platformSources(const std::optional<QString> &commandLine)
{
    Sources sources;
    sources.commandLine = commandLine;
#ifdef Q_OS_WIN
    sources.policy = windowsRegistry();
#endif
    sources.buildDefault = QString::fromUtf8(VantorelConfig::serviceUrl);
    return sources;
}

RegistryReader windowsRegistry()
{
    // The key is opened afresh on each call, so a later call sees a policy changed in the
    // meantime.
    return [](const QString &key, const QString &name) -> std::optional<QString> {
        const QSettings registry(key, QSettings::NativeFormat);
        if (!registry.contains(name))
            return std::nullopt;
        return asText(registry.value(name));
    };
}

QString whereToSet()
{
#ifdef Q_OS_WIN
    return QStringLiteral("la stratégie de groupe (%1, %2)").arg(policyKeyUnder(machineHive), valueNameText());
#else
    // Same scope and names as in resolve(), so the file named to the administrator is one that
    // resolve() reads. The name is given even if the file doesn't exist yet.
    const QSettings system(QSettings::SystemScope, QString::fromLatin1(settingsOrganization),
                           QString::fromLatin1(settingsApplication));
    return QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(system.fileName()), valueNameText());
#endif
}

} // namespace ServiceAddress
