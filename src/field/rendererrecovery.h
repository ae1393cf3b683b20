#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

class Clock;
class ClockTimer;
class Jitter;

// Decides what follows when the page's renderer is gone (died, or ended for
// not answering): the page is loaded again at once the first time, then
// after the retry schedule's delays (10 s, 20 s, spread by the Jitter), and
// at the fourth end within ten minutes the page is given up for this run.
// A page that ends its renderer at every load so costs the service four
// page requests and reaches the plain page in about half a minute, while a
// renderer that the system ends once a day is replaced each time at once.
// A page shown between two ends does not forget the first: a page whose
// script brings its renderer down once loaded is shown every time.
// Renderers' ends are no outage of the service: the retry schedule never
// hears of them.
class RendererRecovery : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 windowMs = 10 * 60 * 1000;
    static constexpr int endsBeforeGivingUp = 4;

    enum class Step {
        ReloadNow,   // load the page again now
        ReloadLater, // reloadDue() comes after waitMs()
        GiveUp,      // this engine's page cannot be kept: another in its place
    };
    Q_ENUM(Step)

    // jitter: nullptr for the process's own.
    explicit RendererRecovery(QObject *parent = nullptr, Jitter *jitter = nullptr);
    ~RendererRecovery() override;

    // The renderer went, now: what to do.
    Step rendererGone();
    // The wait of the last ReloadLater.
    qint64 waitMs() const { return m_waitMs; }
    bool isReloadPending() const;
    // The booking is on screen again: no reload is wanted any more.
    void pageShown();

    // Why the page was given up, in French, for the plain page's line;
    // lastWhy: what the page said of the last renderer's end.
    static QString givingUpText(const QString &lastWhy);

Q_SIGNALS:
    void reloadDue();

private:
    Clock *m_clock;
    Jitter *m_jitter;
    ClockTimer *m_timer;
    QList<qint64> m_ends; // monotonic, oldest first, within windowMs
    qint64 m_waitMs = 0;
};
