// The web engine alone: a bare QWebEngineView filling a 346 x 181 window in
// the bottom-right corner, loading the page it is given and nothing else. No
// menu, tabs, list, timer or preference file: what Vantorel costs on top of
// the engine is the difference between the two.
//
//   bench_bareview <page address> <service certificate.pem>

#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtGui/QScreen>
#include <QtNetwork/QSslCertificate>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_bareview <page address> <service certificate.pem>\n");
        return 64;
    }
    const QUrl page = QUrl::fromUserInput(QString::fromLocal8Bit(argv[1]));
    QFile pem(QString::fromLocal8Bit(argv[2]));
    if (!pem.open(QIODevice::ReadOnly))
        return 1;
    const QSslCertificate trusted(pem.readAll());

    // What any web-engine program needs before its application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int appArgc = 1; // as Vantorel: no argument reaches Qt or the web engine
    QApplication app(appArgc, argv);

    QWebEngineView view;
    // The same certificate handling as the Vantorel contender, so that neither
    // pays for a handshake the other does not.
    QObject::connect(view.page(), &QWebEnginePage::certificateError,
                     [trusted](QWebEngineCertificateError error) {
                         const auto chain = error.certificateChain();
                         if (!chain.isEmpty() && chain.first() == trusted)
                             error.acceptCertificate();
                         else
                             error.rejectCertificate();
                     });
    view.setWindowTitle(QStringLiteral("Bare view"));
    view.setFixedSize(346, 181);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        view.move(area.right() - 346, area.bottom() - 181);
    }
    view.load(page);
    view.show();
    return app.exec();
}
