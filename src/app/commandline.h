#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// What a start was asked on the command line. Read before Qt starts; nothing
// of it is passed on to Qt or the web engine.
struct CommandLine
{
    enum class Action {
        Run,     // open the window
        Help,    // print helpText() on standard output and end with 0
        Version, // print versionText() on standard output and end with 0
        Refuse,  // print error on standard error and end with exitRefused
    };
    static constexpr int exitRefused = 2;

    Action action = Action::Run;
    std::optional<QString> service; // --service's address, when given
    QString error;                  // one French line, for Refuse

    // arguments: the whole command line, the program's name first.
    static CommandLine parse(const QStringList &arguments);

    static QString helpText();
    static QString versionText(); // "Vantorel 1.0.0"
};
