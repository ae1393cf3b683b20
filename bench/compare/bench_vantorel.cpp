// The real window, started as the vantorel program starts it, but against the
// local service and with a preferences folder of its own. Nothing else runs
// in it, so its figures are the product's.
//
//   bench_vantorel <endpoint> <service certificate.pem> [--off-the-record]
//
// --off-the-record runs the window on a profile that keeps nothing, as Qt's
// default one, to weigh what the persistent profile costs. It exists here
// only; the program has no such setting.

#include "app/app.h"
#include "app/sessionend.h"
#include "service/webprofile.h"
#include "ui/window1.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

#include <cstdio>

int main(int argc, char *argv[])
{
    const bool offTheRecord = argc == 4 && qstrcmp(argv[3], "--off-the-record") == 0;
    if (argc != 3 && !offTheRecord) {
        std::fprintf(stderr, "usage: bench_vantorel <endpoint> <service certificate.pem> [--off-the-record]\n");
        return 64;
    }
    const QString endpoint = QString::fromLocal8Bit(argv[1]);
    QFile pem(QString::fromLocal8Bit(argv[2]));
    if (!pem.open(QIODevice::ReadOnly))
        return 1;
    const QSslCertificate trusted(pem.readAll());

    App::prepare();
    int appArgc = 1; // as main.cpp: no argument reaches Qt or the web engine
    App app(appArgc, argv);
    SessionEnd sessionEnd;
    if (offTheRecord)
        WebProfile::useOffTheRecordForComparison();
    QTemporaryDir preferences;
    if (!preferences.isValid())
        return 1;

    Window1 window(endpoint, preferences.path());
    QObject::connect(window.HTMLViewer1()->page(), &QWebEnginePage::certificateError,
                     [trusted](QWebEngineCertificateError error) {
                         const auto chain = error.certificateChain();
                         if (!chain.isEmpty() && chain.first() == trusted)
                             error.acceptCertificate();
                         else
                             error.rejectCertificate();
                     });
    window.show();
    return app.exec();
}
