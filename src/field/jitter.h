#pragma once

#include <QtCore/QRandomGenerator>
#include <QtCore/QtGlobal>

// Spreads the moments at which a lab's windows go back to the service, so
// that tens of them that failed together, or saw the network come back
// together, do not ask in the same second. The process has one, random
// unless a test or a simulation installs its own.
class Jitter
{
public:
    // Each delay within this fraction either side of its nominal value, as
    // gRPC's connection backoff does.
    static constexpr double spreadFraction = 0.2;
    // A reload for the network coming back or a wake waits up to this long.
    static constexpr qint64 worldBackMaxMs = 5000;

    Jitter();
    explicit Jitter(quint32 seed);
    virtual ~Jitter();

    virtual qint64 spread(qint64 delayMs);
    virtual qint64 worldBackWaitMs();

    static Jitter *instance();
    // nullptr puts the random one back. The caller keeps ownership.
    static void setInstance(Jitter *jitter);

private:
    double uniform();

    QRandomGenerator m_random;
};

// Every delay as nominal: what a fleet did before the spread, and what tests
// that count exact seconds want.
class NoJitter : public Jitter
{
public:
    qint64 spread(qint64 delayMs) override { return delayMs; }
    qint64 worldBackWaitMs() override { return 0; }
};
