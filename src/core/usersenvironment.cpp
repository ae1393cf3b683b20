#include "usersenvironment.h"

namespace UsersEnvironment {

namespace {

std::optional<QProcessEnvironment> &keptAtStart()
{
    static std::optional<QProcessEnvironment> environment;
    return environment;
}

void put(const QString &name, const std::optional<QString> &value)
{
    const QByteArray variable = name.toLocal8Bit();
    if (value)
        qputenv(variable.constData(), value->toLocal8Bit());
    else
        qunsetenv(variable.constData());
}

} // namespace

void keepTheUsersOwn()
{
    if (!keptAtStart())
        keptAtStart() = QProcessEnvironment::systemEnvironment();
}

QProcessEnvironment forStartedPrograms()
{
    QProcessEnvironment environment = keptAtStart().value_or(QProcessEnvironment::systemEnvironment());
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    return environment;
}

UsersOwnWhileAlive::UsersOwnWhileAlive()
{
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment users = forStartedPrograms();
    // Windows' folder of each drive (=C:) is the shell's, and no variable.
    auto isVariable = [](const QString &name) { return !name.startsWith(u'='); };
    for (const QString &name : now.keys()) {
        if (isVariable(name) && !users.contains(name))
            m_vantorels.append({name, now.value(name)});
    }
    for (const QString &name : users.keys()) {
        if (!isVariable(name))
            continue;
        if (!now.contains(name))
            m_vantorels.append({name, std::nullopt});
        else if (now.value(name) != users.value(name))
            m_vantorels.append({name, now.value(name)});
    }
    for (const auto &[name, vantorels] : std::as_const(m_vantorels))
        put(name, users.contains(name) ? std::optional<QString>(users.value(name)) : std::nullopt);
}

UsersOwnWhileAlive::~UsersOwnWhileAlive()
{
    for (const auto &[name, vantorels] : std::as_const(m_vantorels))
        put(name, vantorels);
}

} // namespace UsersEnvironment
