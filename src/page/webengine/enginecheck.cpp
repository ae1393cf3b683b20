#include "enginecheck.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QStringList>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const QString resourcesFile = QStringLiteral("qtwebengine_resources.pak");

QString quoted(const QString &path)
{
    return QStringLiteral("« %1 »").arg(QDir::toNativeSeparators(path));
}

QString places(const QStringList &paths)
{
    QStringList said;
    for (const QString &path : paths)
        said << quoted(path);
    return said.join(QStringLiteral(", "));
}

QString cannotStart(const QString &why)
{
    // What to do first: the places, at the end, may not all fit the page's place.
    return QStringLiteral("Le moteur web n'est pas utilisé : le moteur web ne peut pas démarrer, Qt WebEngine "
                          "est incomplet et à réinstaller : %1")
        .arg(why);
}

// The engine's own order: the variable alone when it is set, else Qt's
// folders, then the program's.
QStringList helperCandidates()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("QtWebEngineProcess.exe");
#else
    const QString name = QStringLiteral("QtWebEngineProcess");
#endif
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment};
    QStringList candidates;
#ifdef Q_OS_MACOS
    candidates << QLibraryInfo::path(QLibraryInfo::LibrariesPath)
                      + QStringLiteral("/QtWebEngineCore.framework/Helpers/QtWebEngineProcess.app/Contents/MacOS/")
                      + name;
#endif
    candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u'/' + name
               << QLibraryInfo::path(QLibraryInfo::BinariesPath) + u'/' + name
               << QCoreApplication::applicationDirPath() + u'/' + name;
    return candidates;
}

QStringList resourcesCandidates()
{
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment};
    QStringList candidates;
#ifdef Q_OS_MACOS
    candidates << QLibraryInfo::path(QLibraryInfo::LibrariesPath)
                      + QStringLiteral("/QtWebEngineCore.framework/Resources");
#endif
    const QString data = QLibraryInfo::path(QLibraryInfo::DataPath);
    candidates << data + QStringLiteral("/resources") << data << QCoreApplication::applicationDirPath()
               << QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    return candidates;
}

} // namespace

namespace EngineCheck {

Found look()
{
    Found found;
#ifndef VANTOREL_PAGE_ENGINE_QT_WEBENGINE
    // Another engine's module (or none built): its needs are its own.
    return found;
#endif
    const QStringList helpers = helperCandidates();
    for (const QString &candidate : helpers) {
        // The engine takes the first that exists, whatever it is.
        if (QFileInfo::exists(candidate)) {
            found.helper = candidate;
            break;
        }
    }
    if (found.helper.isEmpty()) {
        found.problem = cannotStart(QStringLiteral("programme QtWebEngineProcess introuvable, cherché à %1.")
                                        .arg(places(helpers)));
        return found;
    }
    const QFileInfo helper(found.helper);
    if (!helper.isFile() || !helper.isExecutable()) {
        // The engine would start it all the same and show nothing.
        found.problem = cannotStart(QStringLiteral("programme %1, qui n'est pas un fichier exécutable.")
                                        .arg(quoted(found.helper)));
        return found;
    }

    const QStringList folders = resourcesCandidates();
    for (const QString &candidate : folders) {
        if (QFileInfo::exists(candidate + u'/' + resourcesFile)) {
            found.resources = candidate + u'/' + resourcesFile;
            break;
        }
    }
    if (found.resources.isEmpty()) {
        found.problem = cannotStart(QStringLiteral("ressources « %1 » introuvables, cherchées dans %2.")
                                        .arg(resourcesFile, places(folders)));
        return found;
    }
#ifndef Q_OS_LINUX
    // Qt's builds carry their own ICU, whose data the engine reads beside its
    // resources; a Linux distribution's links the system's ICU instead, and
    // which one this is shows only once the engine runs.
    const QString icu = QFileInfo(found.resources).dir().filePath(QStringLiteral("icudtl.dat"));
    if (!QFileInfo(icu).isFile())
        found.problem = cannotStart(QStringLiteral("données ICU %1 introuvables.").arg(quoted(icu)));
#endif
    return found;
}

QString endsTheProcessBecause()
{
#if defined(VANTOREL_PAGE_ENGINE_QT_WEBENGINE) && defined(Q_OS_LINUX)
    // Qt WebEngine gives Chromium --no-sandbox when the variable is set at all.
    const bool sandboxed = !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
        && !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").simplified().split(' ').contains("--no-sandbox");
    if (::geteuid() == 0 && sandboxed) {
        return QStringLiteral("Vantorel tourne en tant que root : le moteur web n'y démarre qu'avec son bac à "
                              "sable désactivé, par la variable d'environnement QTWEBENGINE_DISABLE_SANDBOX=1.");
    }
#endif
    return {};
}

} // namespace EngineCheck
