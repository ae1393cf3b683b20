#include "app.h"

#include "menubar1.h"

#include <QtGui/QGuiApplication>

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vantorel"));
    setApplicationDisplayName(QStringLiteral("Vantorel"));
    setApplicationVersion(QStringLiteral("1.0.0"));
    setDesktopFileName(QStringLiteral("org.vantorel.Vantorel"));
    // Installs the application-wide menu bar where the platform has one (macOS);
    // the main window takes the same instance.
    MenuBar1::instance();
}

QString App::PackageInfo()
{
    return QStringLiteral("Vantorel, par l'équipe Vantorel : la prochaine réservation d'un instrument, toujours à l'écran.");
}

void App::prepare()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Follow each monitor's scale exactly, as the Windows manifest declares.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
