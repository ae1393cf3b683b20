#include "newwindowlinks.h"

#include "core/usersenvironment.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

namespace {

// The program to start and its arguments for url; an empty list when none is
// found on environment's PATH.
QStringList openerCommand(const QUrl &url, const QProcessEnvironment &environment)
{
    const QStringList path = environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(),
                                                                              Qt::SkipEmptyParts);
    // Qt's own order of choice.
    QStringList candidates{QStringLiteral("xdg-open")};
    for (const QString &variable : {QStringLiteral("DEFAULT_BROWSER"), QStringLiteral("BROWSER")}) {
        if (const QString named = environment.value(variable); !named.isEmpty()) {
            candidates << named;
            break;
        }
    }
    candidates << QStringLiteral("google-chrome") << QStringLiteral("firefox") << QStringLiteral("mozilla")
               << QStringLiteral("opera");
    for (const QString &candidate : std::as_const(candidates)) {
        const QString program = QStandardPaths::findExecutable(candidate, path);
        if (!program.isEmpty())
            return {program, QString::fromLatin1(url.toEncoded())};
    }
    return {};
}

} // namespace

bool NewWindowLinks::opensInBrowser(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

void NewWindowLinks::open(const QUrl &url)
{
    if (!opensInBrowser(url))
        return;
#ifdef Q_OS_WIN
    // The shell starts the browser from this process's environment block.
    const UsersEnvironment::UsersOwnWhileAlive usersOwn;
#endif
    QDesktopServices::openUrl(url);
}

void NewWindowLinks::startBrowsersAsTheUserWould(QObject *application)
{
    // Left to Qt, xdg-open would start with this process's environment. On
    // Windows the shell starts the browser (see open); macOS's launch
    // service starts it with an environment of its own.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    new BrowserStarter(application);
#else
    Q_UNUSED(application);
#endif
}

BrowserStarter::BrowserStarter(QObject *parent)
    : QObject(parent)
{
    for (const QString &scheme : schemes())
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

BrowserStarter::~BrowserStarter()
{
    for (const QString &scheme : schemes())
        QDesktopServices::unsetUrlHandler(scheme);
}

QStringList BrowserStarter::schemes()
{
    return {QStringLiteral("https"), QStringLiteral("http")};
}

void BrowserStarter::open(const QUrl &url)
{
    const QProcessEnvironment environment = UsersEnvironment::forStartedPrograms();
    QStringList arguments = openerCommand(url, environment);
    if (arguments.isEmpty()) {
        if (!m_saidNoOpener) {
            m_saidNoOpener = true;
            qWarning().noquote() << QStringLiteral(
                "Vantorel : aucun programme pour ouvrir les liens dans le navigateur "
                "(xdg-open, du paquet xdg-utils, est introuvable).");
        }
        return;
    }
    QProcess opener;
    opener.setProgram(arguments.takeFirst());
    opener.setArguments(arguments);
    opener.setProcessEnvironment(environment);
    opener.startDetached();
}
