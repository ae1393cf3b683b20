#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>

// A single-shot timer of a Clock. This one runs on the event loop's own
// timers; a test clock fires its timers when it is told that time has passed.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit ClockTimer(QObject *parent = nullptr);

    // (Re)starts: timeout() once, ms from now.
    virtual void start(qint64 ms);
    virtual void stop();
    virtual bool isActive() const;

Q_SIGNALS:
    void timeout();

private:
    QTimer m_timer;
};
