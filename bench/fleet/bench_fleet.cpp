// A lab of windows against one reservation service, simulated: the real
// retry schedule and freshness keeper of each window on one manual clock,
// with loads answered by a model of the service (no web engine). Prints, for
// a service outage and for a network outage that ends for everyone at once,
// the service's busiest second after the return and how long the windows
// stay stale, with the delays as nominal and spread.
#include "manualclock.h"
#include "simulatedwindow.h"

#include "field/jitter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using Kind = PageLoadOutcome::Kind;
using Load = SimulatedWindow::Load;

constexpr qint64 s = 1000;
constexpr qint64 outageMs = 10 * 60 * s;

enum class Scenario { ServiceOutage, NetworkOutage };

struct Figures
{
    int peak = 0;          // requests the service got in its busiest second after the return
    double medianMs = 0;   // service back -> fresh page
    double p95Ms = 0;
    double maxMs = 0;
};

double percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return double(values[at]);
}

Figures simulate(Scenario scenario, int count, bool spread, quint32 seed)
{
    ManualClock clock; // installs exact delays, unless the windows get a jitter of their own
    Jitter jitter(seed);
    std::mt19937 random(seed);
    bool reachable = true;
    auto serve = [&] {
        // A sound page takes a fraction of a second; a refused connection or
        // a lookup with no network fails at once.
        if (reachable)
            return Load{Kind::Sound, std::uniform_int_distribution<qint64>(150, 400)(random)};
        return Load{Kind::Failed, 20};
    };

    std::vector<std::unique_ptr<SimulatedWindow>> windows;
    for (int i = 0; i < count; ++i) {
        const qint64 phase = std::uniform_int_distribution<qint64>(1, SimulatedWindow::tickMs)(random);
        windows.push_back(std::make_unique<SimulatedWindow>(serve, phase, spread ? &jitter : nullptr));
        windows.back()->load();
    }
    clock.advance(20 * 60 * s); // a quiet morning

    reachable = false;
    clock.advance(outageMs);
    reachable = true;
    const qint64 back = clock.monotonicMs();
    if (scenario == Scenario::NetworkOutage) {
        // Every computer is told at the same instant that the network is back.
        for (auto &window : windows)
            window->keeper().worldCameBack();
    }
    clock.advance(15 * 60 * s);

    Figures figures;
    QHash<qint64, int> perSecond;
    std::vector<qint64> staleness;
    for (auto &window : windows) {
        for (qint64 at : window->requests()) {
            if (at >= back)
                ++perSecond[(at - back) / s];
        }
        const qint64 fresh = window->firstSoundFrom(back);
        staleness.push_back(fresh >= 0 ? fresh - back : 15 * 60 * s);
    }
    for (int requests : std::as_const(perSecond))
        figures.peak = std::max(figures.peak, requests);
    figures.medianMs = percentile(staleness, 0.5);
    figures.p95Ms = percentile(staleness, 0.95);
    figures.maxMs = percentile(staleness, 1.0);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const quint32 seed = argc > 2 ? quint32(strtoul(argv[2], nullptr, 10)) : 20261213u;

    std::printf("%d windows, seed %u; outages of %lld min; ticks at random phases\n\n", count, seed,
                outageMs / 60 / s);
    std::printf("| scenario | delays | busiest second after the return | staleness median | p95 | max |\n");
    std::printf("|---|---|--:|--:|--:|--:|\n");
    for (Scenario scenario : {Scenario::ServiceOutage, Scenario::NetworkOutage}) {
        for (bool spread : {false, true}) {
            const Figures f = simulate(scenario, count, spread, seed);
            std::printf("| %s | %s | %d (%.1f %%) | %.1f s | %.1f s | %.1f s |\n",
                        scenario == Scenario::ServiceOutage ? "(a) service away 10 min"
                                                             : "(b) network back at once",
                        spread ? "spread (±20 %, 0–5 s)" : "nominal", f.peak, 100.0 * f.peak / count,
                        f.medianMs / s, f.p95Ms / s, f.maxMs / s);
            std::fflush(stdout);
        }
    }
    return 0;
}
