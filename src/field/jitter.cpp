/*
 * Turns uniform random draws into scattered waits; a fixed seed makes the sequence repeatable.
 */
#include "jitter.h"

#include <cmath>

namespace {

Jitter *installed = nullptr;

} // namespace

Jitter::Jitter()
    : m_random(QRandomGenerator::securelySeeded())
{
}

Jitter::Jitter(quint32 seed)
    : m_random(seed)
{
}

Jitter::~Jitter() = default;

double Jitter::uniform()
{
    return m_random.generateDouble();
}

qint64 Jitter::spread(qint64 delayMs)
{
    // A draw in [0, 1) maps to a factor from 0.8 to 1.2, so 10000 ms becomes 8000 to 12000.
    const double factor = 1.0 - spreadFraction + 2.0 * spreadFraction * uniform();
    return qint64(std::llround(double(delayMs) * factor));
}

qint64 Jitter::worldBackWaitMs()
{
    return qint64(std::llround(double(worldBackMaxMs) * uniform()));
}

Jitter *Jitter::instance()
{
    static Jitter system;
    return installed ? installed : &system;
}

void Jitter::setInstance(Jitter *jitter)
{
    installed = jitter;
}
