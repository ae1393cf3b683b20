#pragma once

#include "retryschedule.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>

class Clock;
class ClockTimer;
class QWebEngineLoadingInfo;
class QWebEngineNavigationRequest;
class QWebEnginePage;
class WakeWatcher;

// Keeps the page current when the service or the network is not: retries a
// failed load on the RetrySchedule, reloads when the network comes back or
// the computer wakes, and never lets a failure's content stay on screen (no
// engine error page, no gateway's error body: the last sound page is put back).
// It asks for loads; the window decides which address to load.
class FreshnessKeeper : public QObject
{
    Q_OBJECT

public:
    // A load with no answer for this long is stopped and counts as failed.
    static constexpr qint64 loadTimeoutMs = 30000;

    explicit FreshnessKeeper(QWebEnginePage *page, QObject *parent = nullptr);
    ~FreshnessKeeper() override;

    // How long until the next five-minute tick, to tell the user the earlier try.
    void setNextTickSource(std::function<qint64()> msToNextTick);

    bool isOffline() const { return m_schedule.inOutage(); }
    WakeWatcher *wakeWatcher() const { return m_wake; }

public Q_SLOTS:
    // The network is back or the computer woke up.
    void worldCameBack();

Q_SIGNALS:
    void reloadRequested();
    // pageTime: when the page on screen was loaded; invalid when none ever was.
    void offline(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now);
    void online();

private:
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void navigationRequested(QWebEngineNavigationRequest &request);
    void failed();
    void succeeded(const QUrl &url);
    void retryDue();
    void armRetry();
    void loadTimedOut();
    void reportOffline();

    QPointer<QWebEnginePage> m_page;
    Clock *m_clock;
    RetrySchedule m_schedule;
    ClockTimer *m_retryTimer;
    ClockTimer *m_loadTimer;
    WakeWatcher *m_wake;
    std::function<qint64()> m_msToNextTick;

    bool m_failureExpected = false; // the load under way was refused or stopped by us
    bool m_restoring = false;       // the load under way puts the last sound page back
    QString m_soundHtml;
    QUrl m_soundUrl;
    QDateTime m_soundTime;
    qint64 m_soundMonotonic = 0;
};
