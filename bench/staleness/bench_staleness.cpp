// How long the page stays stale once the reservation service is back: the
// real window against the local service, which goes away for a given time
// and comes back. Timed from the moment the service listens again to the
// moment the fresh page has been painted (the page fetches a beacon two
// animation frames after load).
//
//   bench_staleness <runs> <outage seconds>...
//
// Two cases for each outage length:
//   start: the service is away when the window opens (a computer whose
//          network comes up after the session);
//   mid:   the page is shown, then the service goes away just as a reload
//          begins (Raffraichir, or a tick), and comes back later.

#include "app/app.h"
#include "localreservationservice.h"
#include "testsupport.h"
#include "ui/window1.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr char beaconPath[] = "/vantorel-bench/rendered";

class BeaconService : public LocalReservationService
{
public:
    QElapsedTimer *clock = nullptr;
    qint64 renderedAt = -1;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        if (request.url().path() == QLatin1String(beaconPath)) {
            renderedAt = clock->elapsed();
            makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NoContent);
            return true;
        }
        if (request.method() == QHttpServerRequest::Method::Get
            && request.url().path() == QLatin1String(endpointPath)) {
            const qint64 id = QUrlQuery(request.url()).queryItemValue(QStringLiteral("vantorel")).toLongLong();
            answerNext({.method = "GET", .body = withRenderBeacon(nextBookingPage(id), beaconPath), .contentType = "text/html; charset=utf-8"});
        }
        return LocalReservationService::handleRequest(request, socket);
    }
};

struct Run
{
    QElapsedTimer clock;
    std::unique_ptr<BeaconService> service;
    quint16 port = 0;

    bool up()
    {
        service = std::make_unique<BeaconService>();
        service->clock = &clock;
        return service->start(port);
    }
};

// Seconds from the service's return to the fresh page painted; -1 on failure.
double measure(bool atStart, int outageMs)
{
    Run run;
    run.clock.start();
    {
        LocalReservationService probe;
        if (!probe.start())
            return -1;
        run.port = probe.port();
    }
    QTemporaryDir preferences;
    const QString endpoint = QStringLiteral("https://127.0.0.1:%1").arg(run.port)
        + QLatin1String(LocalReservationService::endpointPath);
    Window1 window(endpoint, preferences.path());
    LocalReservationService().trustIn(engineView(&window)->page());

    if (atStart) {
        window.show();
    } else {
        if (!run.up())
            return -1;
        window.show();
        if (!QTest::qWaitFor([&] { return run.service->renderedAt >= 0; }, 30000))
            return -1;
        run.service.reset();
        QTest::mouseClick(window.BevelButton1(), Qt::LeftButton);
    }
    QTest::qWait(outageMs);
    if (!run.up())
        return -1;
    const qint64 back = run.clock.elapsed();
    if (!QTest::qWaitFor([&] { return run.service->renderedAt >= 0; }, 400000))
        return -1;
    return (run.service->renderedAt - back) / 1000.0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_staleness <runs> <outage seconds>...\n");
        return 64;
    }
    const int runs = QByteArray(argv[1]).toInt();
    std::printf("%-6s %8s  %s\n", "case", "outage", "stale after return, s: median (min-max) [runs]");
    for (int i = 2; i < argc; ++i) {
        const int outage = QByteArray(argv[i]).toInt();
        for (const bool atStart : {true, false}) {
            QList<double> stale;
            for (int r = 0; r < runs; ++r) {
                const double seconds = measure(atStart, outage * 1000);
                if (seconds < 0) {
                    std::fprintf(stderr, "bench_staleness: run failed\n");
                    return 1;
                }
                stale << seconds;
            }
            QStringList each;
            for (double v : stale)
                each << QString::number(v, 'f', 2);
            std::printf("%-6s %7d s  %.2f (%.2f-%.2f) [%s]\n", atStart ? "start" : "mid", outage,
                        median(stale), *std::min_element(stale.begin(), stale.end()),
                        *std::max_element(stale.begin(), stale.end()), qPrintable(each.join(u' ')));
            std::fflush(stdout);
        }
    }
    return 0;
}
