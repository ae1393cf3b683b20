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

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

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
    // bench_service writes its authority beside its certificate.
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(
        QFileInfo(pem.fileName()).dir().filePath(QStringLiteral("authority.pem")));
    if (trusted.isNull() || authority.isEmpty())
        return 1;

    App::prepare();
    int appArgc = 1; // as main.cpp: no argument reaches Qt or the web engine
    App app(appArgc, argv);
    SessionEnd sessionEnd;
    if (offTheRecord)
        WebProfile::useOffTheRecordForComparison();
    QTemporaryDir preferences;
    if (!preferences.isValid())
        return 1;

    // The product answers the engine's certificate question itself, as with
    // an authority of the system's store: the test authority stands for one.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(tls);

    Window1 window(endpoint, preferences.path());
    window.show();
    return app.exec();
}
