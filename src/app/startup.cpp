#include "startup.h"

#include "app.h"
#include "commandline.h"
#include "instanceguard.h"
#include "integratedsignin.h"
#include "page/pagemodule.h"
#include "service/profilefolder.h"
#include "sessionend.h"
#include "settings/serviceaddress.h"
#include "ui/window1.h"

#include <QtCore/QStringList>
#include <QtCore/QSysInfo>
#include <QtWidgets/QMessageBox>

#include <cstdio>
#include <vector>

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Where the web profile is another Vantorel's: said on this session's own
// display, beside the window that runs without it. With the guard, that one
// runs in another session; without it, perhaps in this one. The titles end
// with the program's name, as the window system would otherwise add it.
const char otherSessionTitle[] = "Déjà ouvert dans une autre session - Vantorel";
const char otherWindowTitle[] = "Déjà ouvert - Vantorel";

QString profileInUseText(bool otherSession, const QString &holder = {})
{
    return (otherSession ? QStringLiteral("Vantorel est déjà ouvert dans une autre session de votre compte%1, qui ")
                         : QStringLiteral("Un autre Vantorel de votre compte est déjà ouvert%1 et "))
               .arg(holder)
        + QStringLiteral("garde votre profil web. Celui-ci s'ouvre sans lui : il ne garde ni votre connexion "
                         "au service ni la dernière page, et le service peut vous redemander de vous "
                         "identifier. Quittez l'autre Vantorel pour retrouver votre profil ici au "
                         "prochain démarrage.");
}

QString holderText(const ProfileFolder::Claim &claim)
{
    if (claim.holderPid <= 0)
        return {};
    if (claim.holderHost.isEmpty()
        || claim.holderHost.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0)
        return QStringLiteral(" (processus %1)").arg(claim.holderPid);
    return QStringLiteral(" (processus %1 sur « %2 »)").arg(claim.holderPid).arg(claim.holderHost);
}

} // namespace

namespace Startup {

int run(int argc, char *argv[], const WindowHook &beforeShow)
{
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    const CommandLine asked = CommandLine::parse(commandLine);
    switch (asked.action) {
    case CommandLine::Action::Help:
        print(stdout, CommandLine::helpText());
        return 0;
    case CommandLine::Action::Version:
        print(stdout, CommandLine::versionText() + u'\n');
        return 0;
    case CommandLine::Action::Refuse:
        print(stderr, asked.error + u'\n');
        return CommandLine::exitRefused;
    case CommandLine::Action::Run:
        break;
    }
    const ServiceAddress::Resolution service =
        ServiceAddress::resolve(ServiceAddress::platformSources(asked.service));

    App::prepare();
    // Qt and the web engine get none of the command line.
    QByteArrayList arguments{QByteArray(argv[0])};
#ifdef Q_OS_WIN
    // Windows sign-in with the session's account, for the service's host only.
    if (!service.isRefused())
        arguments += IntegratedSignIn::engineArguments(service.address);
#endif
    std::vector<char *> appArgv;
    for (QByteArray &argument : arguments)
        appArgv.push_back(argument.data());
    appArgv.push_back(nullptr);
    int appArgc = int(arguments.size());
    App app(appArgc, appArgv.data());
    // A start while Vantorel already runs for this user shows that one and
    // ends here, before any window, page, request or preference file.
    InstanceGuard guard;
    if (guard.claim() == InstanceGuard::Role::Second) {
        if (asked.service) {
            print(stderr, QStringLiteral("Vantorel est déjà ouvert : il garde son adresse de service, "
                                         "--service n'y change rien. Quittez-le (Fichier › Quitter) "
                                         "pour le rouvrir avec cette adresse.\n"));
        }
        return 0;
    }
    if (!guard.problem().isEmpty())
        print(stderr, guard.problem() + u'\n');
    const ProfileFolder::Claim profile = ProfileFolder::claimForThisRun();
    const bool otherSession = guard.isServing();
    if (!profile.ours)
        print(stderr, profileInUseText(otherSession, holderText(profile)) + u'\n');
    if (service.isRefused())
        print(stderr, service.refusalLine() + u'\n');
    SessionEnd sessionEnd; // SIGTERM, SIGHUP, the end of the session: through the event loop
    // A session that ends while the engine starts is no death of the engine,
    // even if the process is killed before its quit is done.
    QObject::connect(&sessionEnd, &SessionEnd::ending, [] { PageModule::endingCleanly(); });
    // The window, with the last page's picture, before the web engine.
    Window1 window(service.address, Window1::defaultPreferencesFolder(), service.refusalLine(),
                   Window1::EngineStart::AfterFirstFrame);
    guard.showOnRequest(&window);
    if (beforeShow)
        beforeShow(window);
    window.show();
    if (!profile.ours) {
        // Not modal: the window works meanwhile, and nothing waits for it.
        auto *note = new QMessageBox(QMessageBox::Information,
                                     QString::fromUtf8(otherSession ? otherSessionTitle : otherWindowTitle),
                                     profileInUseText(otherSession), QMessageBox::Ok, &window);
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->setWindowModality(Qt::NonModal);
        note->show();
    }
    return app.exec();
}

} // namespace Startup
