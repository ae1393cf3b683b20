#include "pagemodule.h"

#include "service/profilefolder.h"
#include "ui/bookingpage.h"
#include "vantorelconfig.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>

#include <utility>

namespace {

struct State
{
    // Set before the attempt, not after a success: true with a null engine means the failure is
    // final.
    bool tried = false;
    PageEngine *engine = nullptr;
    QString failure;
};

State &state()
{
    static State s;
    return s;
}

QString quoted(const QString &path)
{
    return QStringLiteral("« %1 »").arg(QDir::toNativeSeparators(path));
}

// Loads path, or says why not.
PageEngine *load(const QString &path, QString *reason)
{
    // Kept loaded for the rest of the process, whatever happens to this object.
    QLibrary library(path);
    if (!library.load()) {
        *reason = library.errorString();
        return nullptr;
    }
    const auto version = reinterpret_cast<VantorelPageInterfaceVersion>(
        library.resolve(VANTOREL_PAGE_INTERFACE_VERSION_SYMBOL));
    const auto factory =
        reinterpret_cast<VantorelPageEngineFactory>(library.resolve(VANTOREL_PAGE_ENGINE_SYMBOL));
    if (!version || !factory) {
        *reason = library.errorString();
        library.unload();
        return nullptr;
    }
    if (const int found = version(); found != PageEngine::interfaceVersion) {
        *reason = QStringLiteral("version d'interface %1, celle de ce programme est %2")
                      .arg(found)
                      .arg(PageEngine::interfaceVersion);
        library.unload();
        return nullptr;
    }
    PageEngine *engine = factory(ProfileFolder::keepingFolder());
    if (!engine) {
        // The module loaded but its engine cannot run here (a runtime missing).
        const auto refusal = reinterpret_cast<VantorelPageRefusal>(library.resolve(VANTOREL_PAGE_REFUSAL_SYMBOL));
        *reason = refusal && refusal() ? QString::fromUtf8(refusal()) : QString();
    }
    return engine;
}

} // namespace

QStringList PageModule::candidates()
{
    const QString file = QString::fromUtf8(VantorelConfig::pageModuleFile);
    const QDir programFolder(QCoreApplication::applicationDirPath());
    QStringList paths{programFolder.filePath(file)};
    // The configured folder is taken relative to the program's: from /usr/bin, ../lib/vantorel
    // would become /usr/lib/vantorel.
    const QString installed = QDir::cleanPath(
        programFolder.filePath(QString::fromUtf8(VantorelConfig::pageModuleDir) + u'/' + file));
    // When both places are the same, one entry is enough, and the failure text doesn't name it
    // twice.
    if (QDir::cleanPath(installed) != QDir::cleanPath(paths.first()))
        paths << installed;
    return paths;
}

PageEngine *PageModule::engine()
{
    State &s = state();
    if (std::exchange(s.tried, true))
        return s.engine;
    const QStringList paths = candidates();
    for (const QString &path : paths) {
        // The first file found is the one meant: a broken one is not passed over
        // for an older one elsewhere.
        if (!QFileInfo::exists(path))
            continue;
        QString reason;
        s.engine = load(path, &reason);
        if (!s.engine) {
            s.failure = QStringLiteral("La page ne peut pas être affichée : le module de page %1 n'a pas pu "
                                       "être chargé (%2).")
                            .arg(quoted(path), reason);
        }
        break;
    }
    // An empty failure here means no candidate existed, since a failed load() has already written
    // its own text.
    if (!s.engine && s.failure.isEmpty()) {
        // None there: the loader's own words for the first place looked in.
        QLibrary missing(paths.first());
        missing.load();
        QStringList places;
        for (const QString &path : paths)
            places << quoted(path);
        s.failure = QStringLiteral("La page ne peut pas être affichée : le module de page est introuvable, "
                                   "cherché à %1 (%2).")
                        .arg(places.join(QStringLiteral(" puis à ")), missing.errorString());
    }
    if (!s.engine)
        qWarning().noquote() << s.failure;
    return s.engine;
}

bool PageModule::isLoaded()
{
    return state().engine;
}

QString PageModule::failure()
{
    return state().failure;
}

void PageModule::release()
{
    // The pointer stays in State, so engine() and isLoaded() answer as before.
    if (PageEngine *engine = state().engine)
        engine->release();
}
