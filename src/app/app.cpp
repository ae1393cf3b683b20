#include "app.h"

#include "core/usersenvironment.h"
#include "earlyenvironment.h"
#include "enginelogging.h"
#include "ui/menubar1.h"
#include "page/pagemodule.h"
#include "ui/newwindowlinks.h"

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtNetwork/QNetworkProxyFactory>

#include <cstdio>

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vantorel"));
    setApplicationDisplayName(QStringLiteral("Vantorel"));
    setApplicationVersion(QStringLiteral("1.0.0"));
    setDesktopFileName(QStringLiteral("org.vantorel.Vantorel"));
    // One image per size: small ones are rendered at their size, not shrunk.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vantorel-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    installFrenchTranslations();
    // What Vantorel, Qt and the engine set for themselves stays with them.
    NewWindowLinks::startBrowsersAsTheUserWould(this);
    // Installs the application-wide menu bar where the platform has one (macOS);
    // the main window takes the same instance.
    MenuBar1::instance();
}

App::~App()
{
    PageModule::release();
}

QString App::PackageInfo()
{
    return QStringLiteral("Vantorel, par l'équipe Vantorel : la prochaine réservation d'un instrument, toujours à l'écran.");
}

void App::installFrenchTranslations()
{
    // The interface is French whatever the system's language, Qt's own texts
    // (standard buttons, context menus) included.
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtwebengine")}) {
        auto *translator = new QTranslator(this);
        if (translator->load(french, catalogue, QStringLiteral("_"), folder))
            installTranslator(translator);
        else
            delete translator; // not installed on this system: Qt's English texts stay
    }
}

void App::prepare()
{
    // Before Vantorel, Qt or the web engine sets anything for itself.
    UsersEnvironment::keepTheUsersOwn();
    applyEarlyEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Follow each monitor's scale exactly, as the Windows manifest declares.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The page and the app list both use the system's proxy configuration,
    // whatever default Qt was built with: the web engine follows this same
    // switch (off, it would take Qt's application proxy, none by default).
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // A start from a terminal shows Vantorel's own lines only.
    EngineLogging::quietUnlessAsked();
}

void App::applyEarlyEnvironment()
{
    const EarlyEnvironment::Values values = EarlyEnvironment::fromProcess();
    const EarlyEnvironment::PlatformChoice platform = EarlyEnvironment::choosePlatform(values);
    if (!platform.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.platform);
    if (!platform.notice.isEmpty()) {
        std::fputs(qPrintable(platform.notice + u'\n'), stderr);
        std::fflush(stderr);
    }
    const auto drawing = EarlyEnvironment::pageDrawing(values);
    for (const auto &[name, value] : drawing)
        qputenv(name.constData(), value);
    if (!drawing.isEmpty())
        EngineLogging::quietAboutNoOpenGl();
#ifdef Q_OS_LINUX
    constexpr char pageAccessibility[] = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    std::optional<QByteArray> user;
    if (qEnvironmentVariableIsSet(pageAccessibility))
        user = qgetenv(pageAccessibility);
    if (const auto value = EarlyEnvironment::pageAccessibility(user))
        qputenv(pageAccessibility, *value);
    else
        qunsetenv(pageAccessibility);
#endif
}
