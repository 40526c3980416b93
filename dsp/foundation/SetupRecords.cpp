/*
 * Sets up small records of effect coefficients and state: the crossover derives its section
 * coefficients from a frequency, while the others reset storage or split a signed amount.
 */
#include "dsp/foundation/SetupRecords.h"

#include <cmath>

namespace Duzar::Ruzave
{
AllpassCrossover::AllpassCrossover()
{
    setFrequency(0.5f);
}

void AllpassCrossover::setFrequency(float normalisedFrequency)
{
    prototype1 = 0.1489;
    prototype2 = 0.6017;
    double x = normalisedFrequency;
    if (x < 0.0004) x = 0.0004;
    const double angle = x > 0.999 ? 1.5692255943591604 : 1.5707963705062866 * x;
    // This equals tan(pi/4 - angle): at 0.5 the angle is pi/4, so c is about 0, both B1 terms
    // vanish and the B2 terms are about -0.1489 and -0.6017.
    const double c = (std::cos(angle) - std::sin(angle)) / (std::cos(angle) + std::sin(angle));
    warp = c;
    section1B1 = 2.0 * c * 1.1489 / (0.1489 * c * c + 1.0);
    section1B2 = -(0.1489 + c * c) / (0.1489 * c * c + 1.0);
    section2B1 = 2.0 * c * 1.6017 / (0.6017 * c * c + 1.0);
    section2B2 = -(c * c + 0.6017) / (0.6017 * c * c + 1.0);
}

DelayLineBank::DelayLineBank()
{
    reset();
}

void DelayLineBank::reset()
{
    length = 1;
    threshold = 1e-8f;
    for (auto& line : lines)
    {
        for (float& value : line.storage)
            value = 0.0f;
        // The range points into the line's own storage, so a memberwise copy would refer to the
        // source's samples.
        line.begin = line.storage;
        line.end = line.storage + 1;
    }
}

void CurveShaper::setAmount(float newLevel, float signedAmount)
{
    level = newLevel;
    sign = signedAmount < 0.0f ? -1.0f : 1.0f;
    amount = std::fabs(signedAmount);
}

void FilterState::clear()
{
    for (float& value : values)
        value = 0.0f;
    counter = 0;
}
} // namespace Duzar::Ruzave
