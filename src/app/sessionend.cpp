#include "sessionend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMetaObject>

#ifdef Q_OS_UNIX
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if defined(Q_OS_WIN) && !defined(QT_NO_SESSIONMANAGER)
#include <QtGui/QGuiApplication>
#include <QtGui/QSessionManager>
#endif

#ifdef Q_OS_UNIX
namespace {

constexpr int endingSignals[] = {SIGTERM, SIGHUP};

// The self-pipe: the handler writes one byte, the event loop reads it.
int s_pipe[2] = {-1, -1};
struct sigaction s_previous[2];

extern "C" void onEndingSignal(int)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace
#endif

SessionEnd::SessionEnd(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (s_pipe[0] != -1) {
        qWarning("SessionEnd: already installed in this process");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_pipe) != 0) {
        qWarning("SessionEnd: no socket pair; SIGTERM and SIGHUP end Vantorel without saving its session");
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    for (int fd : s_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {
        }
        quitApplication();
    });
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        ::sigaction(endingSignals[i], &action, &s_previous[i]);
#elif defined(Q_OS_WIN) && !defined(QT_NO_SESSIONMANAGER)
    // Qt delivers WM_QUERYENDSESSION as commitDataRequest. Windows ends the
    // process as soon as the WM_ENDSESSION that follows is answered, too soon
    // for the web engine to write its cookies, so the quit starts here.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { quitApplication(); }, Qt::DirectConnection);
    }
#endif
}

SessionEnd::~SessionEnd()
{
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    for (int i = 0; i < 2; ++i)
        ::sigaction(endingSignals[i], &s_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
#endif
}

void SessionEnd::quitApplication()
{
    emit ending();
    // Queued: the quit runs from the event loop once the current event is
    // done, as the quit item's does.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                              Qt::QueuedConnection);
}
