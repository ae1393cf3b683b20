#pragma once

#include <QtCore/QObject>

class QSocketNotifier;

// Ends Vantorel through the event loop when the user's session ends, as the
// quit item does, so that the windows and the web profile close in order and
// the profile writes its cookies: SIGTERM and SIGHUP on Linux and macOS, the
// session manager's end-of-session request on Windows. One per process, made
// after the App.
class SessionEnd : public QObject
{
    Q_OBJECT

public:
    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;

Q_SIGNALS:
    // The session is ending Vantorel: the quit follows.
    void ending();

private:
    void quitApplication();

#ifdef Q_OS_UNIX
    QSocketNotifier *m_notifier = nullptr;
#endif
};
