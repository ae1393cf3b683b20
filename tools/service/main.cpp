// The local reservation service as a program of its own, for a try of
// Vantorel or its package before the lab's service is ready, and for a
// service's developer to see what Vantorel asks. scripts/service runs it.
//
//   vantorel-service [--port N] [--authority FILE]

#include "localreservationservice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>
#include <QtHttpServer/QHttpServerRequest>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 defaultPort = 8443;
// Shared with the signal handler, which takes no context argument. Index 1 is the handler's
// writing end, index 0 the end the event loop watches; both stay -1 until main makes the pair.
int signalPipe[2] = {-1, -1};

// May interrupt the program at any point, so it does no more than a write, which is
// async-signal-safe. Calling into Qt or printf here could deadlock or corrupt state.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Prints each request as it comes, as Vantorel sent it.
class PrintingService : public LocalReservationService
{
protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const bool handled = LocalReservationService::handleRequest(request, socket);
        // Relies on the base class having recorded this request before it returns, since constLast
        // needs a non-empty list. Taking a copy keeps it independent of the clearing below.
        const Request seen = requests().constLast();
        QByteArray line = seen.method + ' ' + seen.pathAndQuery.toUtf8();
        if (!seen.body.isEmpty())
            line += ' ' + seen.body;
        std::printf("%s\n", line.constData());
        // Stdout into a pipe or file is block-buffered; without the flush, requests would show up
        // late.
        std::fflush(stdout);
        clearRequests(); // may run for days: keep no log in memory
        return handled;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local reservation service, for a try of Vantorel."));
    parser.addHelpOption();
    // The help text and the fallback value both come from defaultPort, so they cannot drift apart.
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 (default %1).").arg(defaultPort), QStringLiteral("port"),
        QString::number(defaultPort));
    const QCommandLineOption authorityOption(QStringLiteral("authority"),
        QStringLiteral("Where to write the certificate authority (default: authority.pem here)."),
        QStringLiteral("file"), QStringLiteral("authority.pem"));
    parser.addOptions({portOption, authorityOption});
    // Ends the program itself on --help or an unknown option, so the code below sees only
    // well-formed options.
    parser.process(app);

    bool portIsNumber = false;
    // Parsed wider than a port so that the range check can work: "abc" clears the flag, while
    // 70000 parses and is then refused, where a bare cast to quint16 would wrap it to 4464.
    const uint port = parser.value(portOption).toUInt(&portIsNumber);
    if (!portIsNumber || port < 1 || port > 65535) {
        std::fprintf(stderr, "vantorel-service: the port must be a number from 1 to 65535\n");
        return 64;
    }

    PrintingService service;
    // Listening comes before writing the authority, so a taken port leaves an existing file
    // untouched.
    if (!service.start(quint16(port))) {
        std::fprintf(stderr, "vantorel-service: cannot listen on 127.0.0.1:%u (is it taken?)\n", port);
        return 1;
    }
    const QString authorityPath = QFileInfo(parser.value(authorityOption)).absoluteFilePath();
    // Writes to a temporary file that replaces the target only on commit, so a failed write keeps
    // the earlier authority whole.
    QSaveFile authority(authorityPath);
    const QByteArray pem = LocalReservationService::authority().toPem();
    if (!authority.open(QIODevice::WriteOnly) || authority.write(pem) != pem.size() || !authority.commit()) {
        std::fprintf(stderr, "vantorel-service: cannot write %s\n", qPrintable(authorityPath));
        return 1;
    }

    // Ctrl-C and kill end it through the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Installed only once the pair and its notifier exist, so the handler never writes to -1. A
    // signal that lands before exec leaves its byte waiting, and the loop quits as soon as it
    // starts.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    const QByteArray file = QDir::toNativeSeparators(authorityPath).toLocal8Bit();
    std::printf(
        "Reservation service for a try on 127.0.0.1:%u. Ctrl-C ends it.\n"
        "\n"
        "The address to give Vantorel:\n"
        "  %s\n"
        "for example:\n"
        "  vantorel --service %s\n"
        "\n"
        "Its certificate authority is in %s\n"
        "Vantorel accepts the service's certificate only from an authority the system trusts;\n"
        "the page and the app list both follow the system's store. For a try (Debian, Ubuntu):\n"
        "    sudo cp '%s' /usr/local/share/ca-certificates/vantorel-try.crt\n"
        "    sudo update-ca-certificates\n"
        "After the try:\n"
        "    sudo rm /usr/local/share/ca-certificates/vantorel-try.crt\n"
        "    sudo update-ca-certificates --fresh\n"
        "\n"
        "Requests, one a line:\n",
        port, qPrintable(service.endpoint()), qPrintable(service.endpoint()), file.constData(),
        file.constData());
    std::fflush(stdout);
    // Blocks until the notifier calls quit, which makes exec return 0, so Ctrl-C counts as a
    // normal end.
    const int code = app.exec();
    std::printf("Service ended.\n");
    return code;
}
