#include "dsp/effects/delays/DiffusingDelay.h"

#include <cmath>

namespace Duzar::Ruzave
{
void DiffusingDelay::tempoChanged(int32_t flags, float unused)
{
    samplesPerBeat = beatClock.samplesPerBeatFromBeatsPerSample(streamInfo, sampleRate);
    // The lengths' own update, without storing Delay again: the host calls this at every
    // control tick, and the observer need not hear of a value that did not change.
    updateDelayLengths();
}

bool DiffusingDelay::setSharedParameter(int64_t index, float x)
{
    switch (index)
    {
    case mix:
        mixValue = x;
        return true;
    case delay:
        updateDelayLengths();
        return true;
    case fdbk:
        feedbackGain = 0.995f * x;
        return true;
    case hiDamp:
        // Brighter with x (0.107 at 0, 0.318 at the centre at 44.1 kHz); open from 0.98 on.
        dampingCoefficient =
            x < 0.98f ? 1.0f - std::exp(-(95000.0f * x * x * x + 5000.0f) * inverseSampleRate) : 1.0f;
        return true;
    case diffusion:
        loop.setDiffusion(x * x);
        setParameter(delay, values[delay]);
        return true;
    default:
        return false;
    }
}
} // namespace Duzar::Ruzave
