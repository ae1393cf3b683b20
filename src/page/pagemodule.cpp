#include "pagemodule.h"

#include "page/webengine/enginecheck.h"
#include "enginestartrecord.h"
#include "service/profilefolder.h"
#include "bookingpage.h"
#include "vantorelconfig.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtWidgets/QWidget>

#include <memory>
#include <utility>

namespace {

QString quoted(const QString &path)
{
    return QStringLiteral("« %1 »").arg(QDir::toNativeSeparators(path));
}

// Where the engine's starts are remembered: beside the web profile.
QString recordFolder()
{
    const QString profile = ProfileFolder::storageFolder();
    return profile.isEmpty() ? QString() : QFileInfo(profile).path();
}

// The module's engine, as the window sees it: its first page that ends a load
// tells that the engine has started.
class WatchedEngine : public PageEngine
{
public:
    WatchedEngine(PageEngine *engine, std::function<void()> started)
        : m_engine(engine), m_started(std::move(started))
    {
    }

    BookingPage *makePage(QWidget *parent) override
    {
        BookingPage *page = m_engine->makePage(parent);
        page->listenLoads(page->view(), [started = m_started](const BookingPage::LoadEvent &event) {
            if (event.kind != PageLoadOutcome::Kind::Started)
                started();
        });
        return page;
    }
    PageCookies *cookies() override { return m_engine->cookies(); }
    QObject *profile() override { return m_engine->profile(); }
    void release() override { m_engine->release(); }

private:
    PageEngine *m_engine;
    std::function<void()> m_started;
};

// That the engine ended the process as it started, and why when it shows.
QString endedWhileStartingText()
{
    QString text = QStringLiteral("Le moteur web a mis fin à Vantorel pendant son démarrage, avant d'avoir "
                                  "montré une page : Vantorel démarrera sans lui la prochaine fois.");
    if (const QString why = EngineCheck::endsTheProcessBecause(); !why.isEmpty())
        text += u' ' + why;
    return text;
}

struct State
{
    ~State()
    {
        // Destroyed while the engine still starts: the engine called exit()
        // (a crash destroys nothing, a clean end has finished the record).
        // The record keeps its marker, for the next start to count.
        if (record && record->isStarting())
            qWarning().noquote() << endedWhileStartingText();
    }

    bool tried = false;
    std::unique_ptr<WatchedEngine> engine;
    QString failure;
    // Made with the engine's first look: the application's name places it.
    std::unique_ptr<EngineStartRecord> record;
};

State &state()
{
    static State s;
    return s;
}

// Changes whenever the files the engine starts from, or its flags, do.
QString installation(const QString &module, const EngineCheck::Found &found)
{
    QStringList parts{QString::fromUtf8(VantorelConfig::version),
                      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")};
    for (const QString &path : {module, found.helper, found.resources}) {
        const QFileInfo file(path);
        parts << QStringLiteral("%1 %2 %3")
                     .arg(file.absoluteFilePath())
                     .arg(file.size())
                     .arg(file.lastModified().toMSecsSinceEpoch());
    }
    return parts.join(u'|');
}

QString deathReason(EngineStartRecord::Verdict verdict, const QString &record)
{
    QString reason;
    if (verdict == EngineStartRecord::Verdict::DiedLastTime) {
        reason = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web s'est arrêté au démarrage "
                                "précédent, avant d'avoir montré une page. Vantorel le réessaiera au prochain "
                                "démarrage.");
    } else {
        reason = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web s'est arrêté à deux démarrages "
                                "de suite. Il ne sera relancé qu'après une mise à jour ou une réinstallation, ou "
                                "la suppression de %1.")
                     .arg(quoted(record));
    }
    // What would end it again, where that shows.
    if (const QString why = EngineCheck::endsTheProcessBecause(); !why.isEmpty())
        reason += u' ' + why;
    return reason;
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
    const QString installed = QDir::cleanPath(
        programFolder.filePath(QString::fromUtf8(VantorelConfig::pageModuleDir) + u'/' + file));
    if (QDir::cleanPath(installed) != QDir::cleanPath(paths.first()))
        paths << installed;
    return paths;
}

PageEngine *PageModule::engine()
{
    State &s = state();
    if (std::exchange(s.tried, true))
        return s.engine.get();
    const QStringList paths = candidates();
    for (const QString &path : paths) {
        // The first file found is the one meant: a broken one is not passed over
        // for an older one elsewhere.
        if (!QFileInfo::exists(path))
            continue;
        // What can be seen before the engine ends the process, then what
        // earlier starts left; a dead start's marker is counted either way.
        const EngineCheck::Found found = EngineCheck::look();
        const QString files = installation(path, found);
        s.record = std::make_unique<EngineStartRecord>(recordFolder());
        const EngineStartRecord::Verdict verdict = s.record->judge(files);
        if (!found.problem.isEmpty()) {
            s.failure = found.problem;
            break;
        }
        if (verdict != EngineStartRecord::Verdict::Start) {
            s.failure = deathReason(verdict, s.record->recordPath());
            break;
        }
        s.record->begin(files);
        QString reason;
        PageEngine *engine = load(path, &reason);
        if (!engine) {
            s.record->finish();
            s.failure = QStringLiteral("Le moteur web n'est pas utilisé : le module de page %1 n'a pas pu "
                                       "être chargé (%2).")
                            .arg(quoted(path), reason);
        } else {
            s.engine = std::make_unique<WatchedEngine>(engine, [] { state().record->finish(); });
        }
        break;
    }
    if (!s.engine && s.failure.isEmpty()) {
        // None there: the loader's own words for the first place looked in.
        QLibrary missing(paths.first());
        missing.load();
        QStringList places;
        for (const QString &path : paths)
            places << quoted(path);
        s.failure = QStringLiteral("Le moteur web n'est pas utilisé : le module de page est introuvable, "
                                   "cherché à %1 (%2).")
                        .arg(places.join(QStringLiteral(" puis à ")), missing.errorString());
    }
    if (!s.engine)
        qWarning().noquote() << s.failure;
    return s.engine.get();
}

bool PageModule::isLoaded()
{
    return bool(state().engine);
}

QString PageModule::failure()
{
    return state().failure;
}

void PageModule::release()
{
    if (PageEngine *engine = state().engine.get())
        engine->release();
    endingCleanly();
}

void PageModule::endingCleanly()
{
    if (EngineStartRecord *record = state().record.get())
        record->finish();
}
