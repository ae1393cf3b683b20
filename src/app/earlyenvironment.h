#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// What Vantorel changes in its own environment before Qt and the web engine
// read it. Pure: the process's values go in, the changes come out, so that
// every desktop's case is tested without that desktop.
namespace EarlyEnvironment {

// An unset variable and an empty one are the same here, as they are to Qt.
struct Values
{
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM: the user's own choice of platform
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray display;        // DISPLAY: an X server, Xwayland on a Wayland session
    QByteArray sessionType;    // XDG_SESSION_TYPE, which Qt itself follows
};

struct PlatformChoice
{
    QByteArray platform; // for QT_QPA_PLATFORM; empty: leave Qt's choice alone
    QString notice;      // one line for standard error; empty: nothing to say
};

// On Wayland a client cannot place its own window; through Xwayland it can,
// so a Wayland session with an X display runs Vantorel on xcb.
PlatformChoice choosePlatform(const Values &values);

// The web engine keeps the page out of the screen reader's reach on Linux
// unless QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY is there. Gives the value it
// should have, or nullopt for "unset", from the user's own (nullopt: unset).
std::optional<QByteArray> pageAccessibility(const std::optional<QByteArray> &userValue);

Values fromProcess();

} // namespace EarlyEnvironment
