// The real window, started as the vantorel program starts it, but against the
// local service and with a preferences folder of its own. Nothing else runs
// in it, so its figures are the product's.
//
//   bench_vantorel <endpoint> <service certificate.pem> [--off-the-record | --plain-page]
//
// --off-the-record runs the window on a profile that keeps nothing, as Qt's
// default one, to weigh what the persistent profile costs. It exists here
// only; the program has no such setting. --plain-page runs it with the plain
// page, as the program runs where no page module loads; it prints "shown
// <CLOCK_MONOTONIC seconds>" once the booking's text is painted, as the
// engine's page asks for its beacon (which the plain page, running no
// script, never does).

#include "app/app.h"
#include "app/sessionend.h"
#if __has_include("service/profilefolder.h") // the page in a module of its own
#include "service/profilefolder.h"
#define VANTOREL_PROFILE_FOLDER ProfileFolder
#else
#include "service/webprofile.h"
#define VANTOREL_PROFILE_FOLDER WebProfile
#endif
#if __has_include("ui/firstframe.h") // not in a --baseline from before the first frame
#include "ui/firstframe.h"
#define VANTOREL_FIRST_FRAME 1
#endif
#include "ui/window1.h"
#if __has_include("app/pagechoice.h") // not in a --baseline from before the plain page
#include "page/pagechoice.h"
#define VANTOREL_PLAIN_PAGE 1
#include <QtWidgets/QTextBrowser>
#endif

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <memory>
#include <ctime>

namespace {

void printNow(const char *what)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %.6f\n", what, double(now.tv_sec) + now.tv_nsec / 1e9);
    std::fflush(stdout);
}

#ifdef VANTOREL_PLAIN_PAGE
// The first paint of the plain page's text once it holds the booking.
class PlainShownWatch : public QObject
{
public:
    explicit PlainShownWatch(Window1 *window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *view = qobject_cast<QTextBrowser *>(m_window->HTMLViewer1());
        if (m_done || event->type() != QEvent::Paint || !view || watched != view->viewport()
            || !view->toPlainText().contains(QStringLiteral("Réservé par")))
            return false;
        m_done = true;
        qApp->removeEventFilter(this);
        // After this frame has gone out.
        QTimer::singleShot(0, this, [] { printNow("shown"); });
        return false;
    }

private:
    Window1 *m_window;
    bool m_done = false;
};
#endif

} // namespace

#ifdef VANTOREL_FIRST_FRAME
namespace {

// Prints "readable <CLOCK_MONOTONIC seconds>" once the first frame that shows
// the last page's picture has gone out, as the bare window prints its first
// paint; without a picture the page's beacon is the first readable frame.
// It watches the application's events, ahead of the window's own filters,
// so that its check is queued before the engine's start that the window
// queues after the same frame.
class ReadableWatch : public QObject
{
public:
    explicit ReadableWatch(FirstFrame *frame) : QObject(frame), m_frame(frame) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_done || m_queued || event->type() != QEvent::Paint
            || (watched != m_frame && watched != m_frame->parent()))
            return false;
        m_queued = true;
        QTimer::singleShot(0, this, [this] {
            m_queued = false;
            if (m_done || !m_frame->isShowingPicture())
                return;
            m_done = true;
            qApp->removeEventFilter(this);
            printNow("readable");
        });
        return false;
    }

private:
    FirstFrame *m_frame;
    bool m_queued = false;
    bool m_done = false;
};

} // namespace
#endif

// As the program makes it: the window ahead of the web engine, where the
// window can (not in a --baseline from before).
template <typename W>
std::unique_ptr<W> makeWindow(const QString &endpoint, const QString &preferences)
{
    if constexpr (requires { typename W::EngineStart; })
        return std::make_unique<W>(endpoint, preferences, QString(), W::EngineStart::AfterFirstFrame);
    else
        return std::make_unique<W>(endpoint, preferences);
}

int main(int argc, char *argv[])
{
    const bool offTheRecord = argc == 4 && qstrcmp(argv[3], "--off-the-record") == 0;
    const bool plainPage = argc == 4 && qstrcmp(argv[3], "--plain-page") == 0;
    if (argc != 3 && !offTheRecord && !plainPage) {
        std::fprintf(stderr, "usage: bench_vantorel <endpoint> <service certificate.pem> "
                             "[--off-the-record | --plain-page]\n");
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
        VANTOREL_PROFILE_FOLDER::useOffTheRecordForComparison();
    QTemporaryDir preferences;
    if (!preferences.isValid())
        return 1;

    // The product answers the engine's certificate question itself, as with
    // an authority of the system's store: the test authority stands for one.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(tls);

#ifdef VANTOREL_PLAIN_PAGE
    PageChoice::setModuleSetAside(plainPage);
#else
    if (plainPage)
        return 64;
#endif
    const std::unique_ptr<Window1> shown = makeWindow<Window1>(endpoint, preferences.path());
    Window1 &window = *shown;
#ifdef VANTOREL_PLAIN_PAGE
    if (plainPage)
        new PlainShownWatch(&window);
#endif
#ifdef VANTOREL_FIRST_FRAME
    if (auto *frame = window.findChild<FirstFrame *>())
        new ReadableWatch(frame);
#endif
    window.show();
    return app.exec();
}
