#include "enginestartrecord.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QLockFile>
#include <QtCore/QSettings>

#include <utility>

namespace {

constexpr char deathsKey[] = "deaths";
constexpr char installationKey[] = "installation";

} // namespace

EngineStartRecord::EngineStartRecord(const QString &folder)
    : m_folder(folder)
{
}

EngineStartRecord::~EngineStartRecord()
{
    if (!m_begun || !m_marker)
        return;
    // Still starting as it goes: the process ends by exit() from inside the
    // engine. Unlocking would remove the marker, and with it the death; it is
    // kept, reachable so that a leak checker sees no leak.
    static auto *const leftForTheNextStart = new QList<QLockFile *>;
    leftForTheNextStart->append(m_marker.release());
}

QString EngineStartRecord::recordPath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(QStringLiteral("web engine record"));
}

QString EngineStartRecord::markerPath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(QStringLiteral("web engine starting"));
}

EngineStartRecord::Verdict EngineStartRecord::judge(const QString &installation)
{
    if (m_folder.isEmpty())
        return Verdict::Start;
    bool died = false;
    if (QFileInfo::exists(markerPath())) {
        QLockFile marker(markerPath());
        // Only a holder that is gone frees it: one that has run for long is
        // still starting (or another session's).
        marker.setStaleLockTime(0);
        died = marker.tryLock(0);
    }
    QSettings record(recordPath(), QSettings::IniFormat);
    if (record.value(installationKey).toString() != installation) {
        // Whatever died did so with other files: this installation is tried afresh.
        QFile::remove(recordPath());
        return Verdict::Start;
    }
    int deaths = record.value(deathsKey).toInt();
    if (died) {
        record.setValue(deathsKey, ++deaths);
        record.sync();
        return deaths >= 2 ? Verdict::DiedTwice : Verdict::DiedLastTime;
    }
    return deaths >= 2 ? Verdict::DiedTwice : Verdict::Start;
}

void EngineStartRecord::begin(const QString &installation)
{
    if (m_folder.isEmpty() || m_begun)
        return;
    m_begun = true;
    QDir().mkpath(m_folder);
    {
        // The installation first: a death is held against the files it died with.
        QSettings record(recordPath(), QSettings::IniFormat);
        record.setValue(installationKey, installation);
        record.sync();
    }
    m_marker = std::make_unique<QLockFile>(markerPath());
    m_marker->setStaleLockTime(0);
    // Held by a live Vantorel of another session: its marker stands for both.
    if (!m_marker->tryLock(0))
        m_marker.reset();
}

void EngineStartRecord::finish()
{
    if (!std::exchange(m_begun, false))
        return;
    QFile::remove(recordPath());
    m_marker.reset(); // unlocks: the marker goes
}
