// The local reservation service as a program of its own, for comparing
// clients that run in other processes. Prints its endpoint, writes its
// certificate where asked, then one line per request:
//   <CLOCK_MONOTONIC seconds> <method> <path and query>
// The page it serves asks for a "rendered" beacon once a frame has been drawn
// after load, so that every client is timed on the same page the same way;
// the beacon's path ends with the number of the answer that carried it.
//
//   bench_service <folder>

#include "localreservationservice.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

#include <cstdio>
#include <utility>
#include <ctime>

namespace {

constexpr char beaconPath[] = "/vantorel-bench/rendered";

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

class LoggingService : public LocalReservationService
{
protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const double at = monotonicSeconds();
        const QByteArray method = request.method() == QHttpServerRequest::Method::Get ? "GET"
                                : request.method() == QHttpServerRequest::Method::Post ? "POST"
                                                                                        : "OTHER";
        QString target = request.url().path();
        if (!request.url().query().isEmpty())
            target += u'?' + request.url().query();
        std::printf("%.6f %s %s\n", at, method.constData(), qPrintable(target));
        std::fflush(stdout);
        clearRequests(); // runs for hours: keep no log in memory

        if (request.url().path().startsWith(QLatin1String(beaconPath))) {
            makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NoContent);
            return true;
        }
        if (method == "GET" && request.url().path() == QLatin1String(endpointPath)) {
            const qint64 id = QUrlQuery(request.url()).queryItemValue(QStringLiteral("vantorel")).toLongLong();
            // Each answer's beacon says which answer it is: a copy of the
            // page that a client puts back itself says an older one.
            const QByteArray beacon = beaconPath + QByteArray("/") + QByteArray::number(++m_answers);
            answerNext({.method = "GET", .body = withRenderBeacon(nextBookingPage(id), beacon), .contentType = "text/html; charset=utf-8"});
        }
        return LocalReservationService::handleRequest(request, socket);
    }

private:
    qint64 m_answers = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_service <folder>\n");
        return 64;
    }
    LoggingService service;
    if (!service.start()) {
        std::fprintf(stderr, "bench_service: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const auto &[name, pem] : {std::pair{"certificate.pem", service.certificate().toPem()},
                                    std::pair{"authority.pem", LocalReservationService::authority().toPem()}}) {
        QFile file(folder.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(pem) != pem.size()) {
            std::fprintf(stderr, "bench_service: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    std::printf("endpoint %s\n", qPrintable(service.endpoint()));
    std::fflush(stdout);
    return app.exec();
}
