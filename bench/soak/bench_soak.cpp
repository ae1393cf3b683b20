// Drives the real window against the local reservation service for thousands
// of page reloads and app-list round trips, and prints how much memory the
// process and its web-engine children hold along the way. Figures only.
//
//   bench_soak [cycles=5000] [warm-up=500] [apps=1000] [checkpoint every=500] [switch]
//
// A cycle is one reload (Raffraichir, then the page's loadFinished) and one
// round trip (tab 1, the reply of `apps` apps filling the list, back to tab 0).
// With "switch", the reload is instead choosing another app in the list
// (Entrée on the next row), so that every load is of a new address, as when
// the user changes apps: the case where the page's history can grow.
// Everything runs from the application's own event loop, as in the real
// program, so deferred deletions happen where they would in real use.

#include "app/app.h"
#include "localreservationservice.h"
#include "testsupport.h"
#include "ui/window1.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebEngineCore/QWebEngineHistory>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// kB value of a "Key:   123 kB" line of a /proc status-like file; -1 if absent.
qint64 procField(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = key + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// This process and all its descendants with their depth (1: the web engine's
// zygotes, 2: the renderers they fork), from the parent links in /proc/<pid>/stat.
std::vector<std::pair<qint64, int>> processTree(qint64 root)
{
    std::multimap<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name may hold spaces and parentheses: fields follow the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields.at(1).toLongLong(), pid);
    }
    std::vector<std::pair<qint64, int>> tree{{root, 0}};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i].first);
        for (auto it = first; it != last; ++it)
            tree.emplace_back(it->second, tree[i].second + 1);
    }
    return tree;
}

struct Sample
{
    qint64 cycles = 0;
    double seconds = 0;
    qint64 rssKb = 0;          // this process
    qint64 heapInUseKb = 0;    // malloc's in-use bytes in this process
    // Over this process and its descendants. PSS shares the libraries' pages
    // with every process that maps them, other programs' included, so it
    // moves when they come and go; anonymous PSS is what this tree allocated.
    qint64 treePssKb = 0;
    qint64 treeAnonKb = 0;
    qint64 rendererAnonKb = 0; // processes forked by the zygotes
    int processes = 0;
    int historyEntries = 0;
    int replies = 0;           // QNetworkReply objects still alive
    int listRows = 0;
};

class Soak : public QObject
{
public:
    Soak(Window1 &window, LocalReservationService &service, qint64 cycles, qint64 warmup,
         int apps, qint64 every, bool switchApps)
        : m_window(window), m_service(service), m_cycles(cycles), m_warmup(warmup),
          m_apps(apps), m_every(every), m_switch(switchApps)
    {
        QList<LocalReservationService::App> list;
        list.reserve(apps);
        for (int i = 1; i <= apps; ++i)
            list.append({i, QStringLiteral("Instrument n° %1 — plateforme d'imagerie é%2").arg(i).arg(i % 97)});
        m_reply = LocalReservationService::appListReply(list);

        QWebEnginePage *page = engineView(&m_window)->page();
        connect(page, &QWebEnginePage::loadFinished, this, &Soak::pageLoaded);
        // Connected after the window's own handler, so the list is filled when this runs.
        connect(m_window.http(), &QNetworkAccessManager::finished, this, &Soak::listReplied);

        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(60000);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            std::fprintf(stderr, "bench_soak: no progress for 60 s at cycle %lld (%s)\n",
                         m_done, m_phase == Phase::Reload ? "waiting for the page" : "waiting for the list");
            QCoreApplication::exit(2);
        });
        m_watchdog.start();
        m_clock.start();
    }

private:
    enum class Phase { FirstLoad, Reload, RoundTrip };

    void pageLoaded(bool ok)
    {
        if (!ok)
            ++m_failedLoads;
        if (m_phase == Phase::FirstLoad) {
            m_phase = Phase::Reload;
            // Let the first page settle before the baseline is taken.
            QTimer::singleShot(1000, this, [this] {
                record();
                nextCycle();
            });
            return;
        }
        if (m_phase != Phase::Reload)
            return;
        m_watchdog.start();
        m_phase = Phase::RoundTrip;
        m_service.answerNext({.method = "POST", .body = m_reply});
        m_window.TabPanel1()->setCurrentIndex(1);
    }

    void listReplied(QNetworkReply *reply)
    {
        if (m_phase != Phase::RoundTrip || reply->error() == QNetworkReply::OperationCanceledError)
            return;
        if (m_window.Listbox1()->topLevelItemCount() != m_apps) {
            std::fprintf(stderr, "bench_soak: the list holds %d rows after cycle %lld, not %d\n",
                         m_window.Listbox1()->topLevelItemCount(), m_done, m_apps);
            QCoreApplication::exit(3);
            return;
        }
        if (!m_switch)
            m_window.TabPanel1()->setCurrentIndex(0);
        ++m_done;
        // The service is part of this process: keep its request log from growing.
        m_service.clearRequests();
        // Back to the event loop between cycles, as between two clicks; the
        // sample comes after it, once the reply's deferred deletion has run.
        QTimer::singleShot(0, this, [this] {
            if (m_done == m_warmup || m_done % m_every == 0 || m_done == m_cycles)
                record();
            if (m_done >= m_cycles)
                finish();
            else
                nextCycle();
        });
    }

    void nextCycle()
    {
        m_watchdog.start();
        m_phase = Phase::Reload;
        QTreeWidget *list = m_window.Listbox1();
        if (m_switch && list->topLevelItemCount() > 1) {
            // Choosing the row brings tab 0 back and loads that app's page.
            list->setCurrentItem(list->topLevelItem(int(m_done % 2)));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &enter);
        } else {
            m_window.BevelButton1()->click();
        }
    }

    void record()
    {
        Sample s;
        s.cycles = m_done;
        s.seconds = m_clock.elapsed() / 1000.0;
        s.rssKb = procField(QStringLiteral("/proc/self/status"), "VmRSS");
        for (const auto &[pid, depth] : processTree(getpid())) {
            const QString rollup = QStringLiteral("/proc/%1/smaps_rollup").arg(pid);
            const qint64 pss = procField(rollup, "Pss");
            const qint64 anon = procField(rollup, "Pss_Anon");
            if (pss < 0)
                continue;
            s.treePssKb += pss;
            s.treeAnonKb += qMax<qint64>(anon, 0);
            if (depth >= 2)
                s.rendererAnonKb += qMax<qint64>(anon, 0);
            ++s.processes;
        }
        s.heapInUseKb = qint64(mallinfo2().uordblks / 1024);
        s.historyEntries = engineView(&m_window)->page()->history()->count();
        s.replies = int(m_window.http()->findChildren<QNetworkReply *>().size());
        s.listRows = m_window.Listbox1()->topLevelItemCount();
        m_samples.push_back(s);
        std::printf("%7lld %8.1f %8.1f %8.1f %9.1f %9.1f %9.1f %3d %7d %7d %5d\n", s.cycles,
                    s.seconds, s.rssKb / 1024.0, s.heapInUseKb / 1024.0, s.treePssKb / 1024.0,
                    s.treeAnonKb / 1024.0, s.rendererAnonKb / 1024.0, s.processes,
                    s.historyEntries, s.replies, s.listRows);
        std::fflush(stdout);
    }

    // Least-squares slope of value against cycles over the samples after warm-up, per 1,000 cycles.
    double slopePerThousand(qint64 Sample::*value) const
    {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Sample &s : m_samples) {
            if (s.cycles < m_warmup)
                continue;
            const double x = s.cycles / 1000.0, y = (s.*value) / 1024.0;
            n += 1; sx += x; sy += y; sxx += x * x; sxy += x * y;
        }
        const double d = n * sxx - sx * sx;
        return n >= 2 && d != 0 ? (n * sxy - sx * sy) / d : 0;
    }

    void finish()
    {
        const Sample *start = &m_samples.front();
        const Sample *warm = start;
        for (const Sample &s : m_samples) {
            if (s.cycles == m_warmup)
                warm = &s;
        }
        const Sample &end = m_samples.back();
        const double thousands = (end.cycles - warm->cycles) / 1000.0;
        auto perK = [&](qint64 Sample::*v) {
            return thousands > 0 ? (end.*v - warm->*v) / 1024.0 / thousands : 0.0;
        };
        std::printf("\n%lld cycles (%lld reloads, %lld round trips of %d apps) in %.0f s, "
                    "%lld failed loads\n",
                    end.cycles, end.cycles, end.cycles, m_apps, end.seconds, m_failedLoads);
        // A collector's sawtooth makes two end points disagree with the trend:
        // the range in each half of the run after warm-up says whether it climbs.
        const qint64 middle = warm->cycles + (end.cycles - warm->cycles) / 2;
        auto range = [&](qint64 Sample::*v, bool secondHalf) {
            double lo = 1e18, hi = -1e18;
            for (const Sample &s : m_samples) {
                if (s.cycles < warm->cycles || (secondHalf ? s.cycles <= middle : s.cycles > middle))
                    continue;
                lo = qMin(lo, (s.*v) / 1024.0);
                hi = qMax(hi, (s.*v) / 1024.0);
            }
            return QStringLiteral("%1-%2").arg(lo, 0, 'f', 1).arg(hi, 0, 'f', 1);
        };
        std::printf("%-22s %7s %7s %7s %10s %10s %13s %13s\n", "MiB", "start", "warm", "end",
                    "/1k (ends)", "/1k (fit)", "1st half", "2nd half");
        auto row = [&](const char *name, qint64 Sample::*v) {
            std::printf("%-22s %7.1f %7.1f %7.1f %10.2f %10.2f %13s %13s\n", name,
                        start->*v / 1024.0, warm->*v / 1024.0, end.*v / 1024.0, perK(v),
                        slopePerThousand(v), qPrintable(range(v, false)), qPrintable(range(v, true)));
        };
        row("RSS (this process)", &Sample::rssKb);
        row("heap in use (this)", &Sample::heapInUseKb);
        row("PSS (whole tree)", &Sample::treePssKb);
        row("anon PSS (whole tree)", &Sample::treeAnonKb);
        row("anon PSS (renderers)", &Sample::rendererAnonKb);
        std::printf("history entries: %d at start, %d at the end; live replies at the end: %d\n",
                    start->historyEntries, end.historyEntries, end.replies);
        std::fflush(stdout);
        QCoreApplication::exit(m_failedLoads ? 4 : 0);
    }

    Window1 &m_window;
    LocalReservationService &m_service;
    const qint64 m_cycles, m_warmup;
    const int m_apps;
    const qint64 m_every;
    const bool m_switch;
    QByteArray m_reply;
    Phase m_phase = Phase::FirstLoad;
    qint64 m_done = 0;
    qint64 m_failedLoads = 0;
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    std::vector<Sample> m_samples;
};

} // namespace

int main(int argc, char *argv[])
{
    const qint64 cycles = argc > 1 ? QByteArray(argv[1]).toLongLong() : 5000;
    const qint64 warmup = argc > 2 ? QByteArray(argv[2]).toLongLong() : 500;
    const int apps = argc > 3 ? QByteArray(argv[3]).toInt() : 1000;
    const qint64 every = argc > 4 ? QByteArray(argv[4]).toLongLong() : 500;
    const bool switchApps = argc > 5 && QByteArray(argv[5]) == "switch";
    if (cycles <= 0 || warmup < 0 || warmup > cycles || apps <= 0 || every <= 0) {
        std::fprintf(stderr, "usage: bench_soak [cycles] [warm-up cycles] [apps] [checkpoint every] [switch]\n");
        return 64;
    }

    App::prepare();
    int appArgc = 1; // as the real program: no argument reaches Qt or the web engine
    App app(appArgc, argv);

    LocalReservationService service;
    if (!service.start()) {
        std::fprintf(stderr, "bench_soak: the local reservation service could not start\n");
        return 1;
    }
    LocalReservationService::trustAuthorityForNetworkAccess();
    QTemporaryDir preferences;
    if (!preferences.isValid())
        return 1;

    Window1 window(service.endpoint(), preferences.path());
    service.trustIn(engineView(&window)->page());
    const QWebEngineProfile *profile = engineView(&window)->page()->profile();
    std::printf("service %s\nweb profile: %s, http cache %d, cookies %d, storage %s\n",
                qPrintable(service.endpoint()), profile->isOffTheRecord() ? "off the record" : "on disk",
                int(profile->httpCacheType()), int(profile->persistentCookiesPolicy()),
                qPrintable(profile->persistentStoragePath()));
    std::printf("%s\n", switchApps ? "each load chooses the other app in the list"
                                    : "each load is Raffraichir on the same app");
    std::printf("%7s %8s %8s %8s %9s %9s %9s %3s %7s %7s %5s\n", "cycles", "seconds", "RSS",
                "heap", "tree PSS", "tree anon", "renderer", "n", "history", "replies", "rows");
    std::printf("(MiB. RSS, heap: this process. tree PSS, tree anon: PSS and its anonymous part over\n"
                " the process and all its descendants. renderer: anonymous PSS of the processes the\n"
                " zygotes fork. n: processes. history: the page's history entries. replies: live\n"
                " QNetworkReply objects. rows: list rows.)\n");
    std::fflush(stdout);

    Soak soak(window, service, cycles, warmup, apps, every, switchApps);
    window.show();
    return app.exec();
}
