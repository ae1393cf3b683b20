#include "rendererrecovery.h"

#include "core/clock.h"
#include "core/clocktimer.h"
#include "jitter.h"
#include "retryschedule.h"

RendererRecovery::RendererRecovery(QObject *parent, Jitter *jitter)
    : QObject(parent)
    , m_clock(Clock::instance())
    , m_jitter(jitter)
    , m_timer(m_clock->createTimer(this))
{
    setObjectName(QStringLiteral("RendererRecovery"));
    connect(m_timer, &ClockTimer::timeout, this, &RendererRecovery::reloadDue);
}

RendererRecovery::~RendererRecovery() = default;

RendererRecovery::Step RendererRecovery::rendererGone()
{
    const qint64 now = m_clock->monotonicMs();
    while (!m_ends.isEmpty() && m_ends.first() <= now - windowMs)
        m_ends.removeFirst();
    m_ends.append(now);
    m_timer->stop();
    m_waitMs = 0;
    if (m_ends.size() >= endsBeforeGivingUp)
        return Step::GiveUp;
    if (m_ends.size() == 1)
        return Step::ReloadNow;
    Jitter *jitter = m_jitter ? m_jitter : Jitter::instance();
    m_waitMs = jitter->spread(RetrySchedule::delayBefore(int(m_ends.size()) - 2));
    m_timer->start(m_waitMs);
    return Step::ReloadLater;
}

bool RendererRecovery::isReloadPending() const
{
    return m_timer->isActive();
}

void RendererRecovery::pageShown()
{
    m_timer->stop();
}

QString RendererRecovery::givingUpText(const QString &lastWhy)
{
    return QStringLiteral("la page a perdu %1 fois en %2 minutes le programme qui la dessine ; la dernière fois, "
                          "%3 ; le moteur web sera réessayé au prochain démarrage")
        .arg(endsBeforeGivingUp)
        .arg(windowMs / 60000)
        .arg(lastWhy);
}
