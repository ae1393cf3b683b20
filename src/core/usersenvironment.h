#pragma once

#include <QtCore/QList>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <optional>
#include <utility>

// What Vantorel, Qt and the engine set for themselves stays theirs: a program
// Vantorel starts (a browser for a link) gets the environment the user
// started Vantorel with.
namespace UsersEnvironment {

// Keeps the environment as the user started Vantorel, before anything changes
// it. First thing, before Qt starts; later calls keep the first.
void keepTheUsersOwn();

// What a program Vantorel starts is given: what keepTheUsersOwn() kept
// (this process's environment when nothing was), without the start-up
// notification's token (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), which was
// Vantorel's own start's to use.
QProcessEnvironment forStartedPrograms();

// For the platform calls that start a program from the process's own
// environment and take no other: this process's environment is the one
// forStartedPrograms() gives while it lives, Vantorel's again after.
class UsersOwnWhileAlive
{
public:
    UsersOwnWhileAlive();
    ~UsersOwnWhileAlive();
    UsersOwnWhileAlive(const UsersOwnWhileAlive &) = delete;
    UsersOwnWhileAlive &operator=(const UsersOwnWhileAlive &) = delete;

private:
    // Vantorel's values of what differs; nullopt: unset.
    QList<std::pair<QString, std::optional<QString>>> m_vantorels;
};

} // namespace UsersEnvironment
