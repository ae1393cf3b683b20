#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <utility>

// What Vantorel changes in its own environment before Qt and the web engine
// read it. The choices are pure: the process's values go in, the changes come
// out, so that every desktop's case is tested without that desktop. What
// Vantorel, Qt and the engine set for themselves stays theirs: a program
// Vantorel starts gets the environment the user started it with
// (core/usersenvironment.h).
namespace EarlyEnvironment {

// An unset variable and an empty one are the same here, as they are to Qt.
struct Values
{
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM: the user's own choice of platform
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray display;        // DISPLAY: an X server, Xwayland on a Wayland session
    QByteArray sessionType;    // XDG_SESSION_TYPE, which Qt itself follows
    QByteArray quickBackend;   // QT_QUICK_BACKEND (or its old name QMLSCENE_DEVICE)
    QByteArray rhiBackend;     // QSG_RHI_BACKEND: a graphics API the user asked for
    QByteArray xcbGl;          // QT_XCB_GL_INTEGRATION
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

// The page is drawn in software unless the user chose how it is drawn. A
// booking page gains nothing from a graphics card, and an OpenGL surface costs
// the start the load of a graphics driver (a tenth of a second and more) and
// a window that is made again when the page arrives after its first frame.
// Gives the variables to set, in order.
QList<std::pair<QByteArray, QByteArray>> pageDrawing(const Values &values);

Values fromProcess();

} // namespace EarlyEnvironment
