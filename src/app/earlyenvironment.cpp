#include "earlyenvironment.h"

#include <QtCore/QByteArrayList>
#include <QtCore/QtGlobal>

namespace EarlyEnvironment {

PlatformChoice choosePlatform(const Values &values)
{
    if (!values.qpaPlatform.isEmpty())
        return {}; // the user chose: theirs holds, whatever it costs the corner
    const bool wayland = !values.waylandDisplay.isEmpty()
                      || values.sessionType.split(':').contains("wayland");
    if (!wayland)
        return {};
    if (!values.display.isEmpty())
        return {.platform = "xcb"};
    return {.notice = QStringLiteral(
                "Vantorel : sur ce bureau Wayland sans affichage X (Xwayland), c'est le bureau "
                "qui place la fenêtre, pas Vantorel ; elle peut ne pas être dans le coin de "
                "l'écran. Voir « Desktops » dans docs/using.md.")};
}

std::optional<QByteArray> pageAccessibility(const std::optional<QByteArray> &userValue)
{
    if (!userValue)
        return QByteArray("1");
    // Qt 6.4's engine looks only whether the variable is there; later ones
    // read "0" as off. A user's "0" means off with either.
    if (userValue->trimmed() == "0")
        return std::nullopt;
    return userValue;
}

QList<std::pair<QByteArray, QByteArray>> pageDrawing(const Values &values)
{
    if (!values.quickBackend.isEmpty() || !values.rhiBackend.isEmpty())
        return {}; // the user's own way of drawing, graphics card included
    QList<std::pair<QByteArray, QByteArray>> set{{"QT_QUICK_BACKEND", "software"}};
    // Read by the X11 platform only. Without it Qt would still load the
    // graphics driver for a context that nothing draws with.
    if (values.xcbGl.isEmpty())
        set.emplaceBack("QT_XCB_GL_INTEGRATION", "none");
    return set;
}

Values fromProcess()
{
    return {.qpaPlatform = qgetenv("QT_QPA_PLATFORM"),
            .waylandDisplay = qgetenv("WAYLAND_DISPLAY"),
            .display = qgetenv("DISPLAY"),
            .sessionType = qgetenv("XDG_SESSION_TYPE"),
            .quickBackend = qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? qgetenv("QMLSCENE_DEVICE")
                                                                            : qgetenv("QT_QUICK_BACKEND"),
            .rhiBackend = qgetenv("QSG_RHI_BACKEND"),
            .xcbGl = qgetenv("QT_XCB_GL_INTEGRATION")};
}

} // namespace EarlyEnvironment
