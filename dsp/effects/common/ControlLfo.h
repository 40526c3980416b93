#pragma once

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
class vqParameterTypeString;

/** The low-frequency oscillator of the effects that move a control once per control tick (the
    decimator's rate, the talk box's vowel): a phase advanced by one increment a tick, free in Hz
    or synced to one of sixteen tempo divisions, and seven shapes, four of them periodic and three
    drawn from the random source once a cycle (and run at twice the rate). */
class ControlLfo
{
public:
    enum Shape : int32_t
    {
        parabolic,    ///< a sine-like curve of two parabolas: 0.5 at 0, 1 at 1/4, 0 at 3/4
        triangle,     ///< 0 at 0, 1 at 1/2
        ramp,         ///< rising from 0 to 1
        square,       ///< 1 for the first half, then 0
        randomSquare, ///< 1 or 0, drawn once a cycle
        randomHold,   ///< a value of 0 … 1, drawn once a cycle
        randomGlide,  ///< from the last drawn value to the new one in a straight line
    };

    /** The sixteen divisions a synced rate offers ("8/4" … "16"), for the effects' descriptors. */
    static const vqParameterTypeString& divisionType();

    void setShape(Shape newShape) { shape = newShape; }
    Shape getShape() const { return shape; }

    /** The increment a tick of tickPeriod samples: synced, the division chosen by the normalised
        rateValue at the description's tempo (0 without a usable tempo); free, the shared LFO rate
        law of rateValue in Hz. The random shapes run at twice it. */
    void setRate(bool synced, float rateValue, const vqStreamInfo* info, float inverseSampleRate,
                 int32_t tickPeriod);

    /** One tick: the next value, 0 … 1. */
    float next()
    {
        phase += increment;
        if (phase > 1.0f)
        {
            phase -= 1.0f;
            if (phase > 1.0f) phase -= std::floor(phase);
            const float previous = randomValue;
            randomValue = randomUnipolar();
            randomStep = previous - randomValue;
        }
        const float p = phase;
        switch (shape)
        {
        case parabolic:
            return p < 0.5f ? 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f) : 8.0f * (p - 0.75f) * (p - 0.75f);
        case triangle:
            return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
        case ramp:
            return p;
        case square:
            return p < 0.5f ? 1.0f : 0.0f;
        case randomSquare:
            return randomValue > 0.5f ? 1.0f : 0.0f;
        case randomHold:
            return randomValue;
        default:
            return (1.0f - p) * randomStep + randomValue;
        }
    }

    /** Synced: the phase takes the host's beat position at the block's start (a phase just past
        the cycle's end keeps counting on), except with randomGlide, which keeps its own. */
    void followBeat(const vqStreamInfo& info)
    {
        const double beats = (info.position - info.phaseOrigin) * double(syncCyclesPerBeat) + 1.0;
        if (std::isfinite(beats))
        {
            const float fresh = float(beats - std::floor(beats));
            if (shape != randomGlide) phase = fresh < phase - 0.9f ? fresh + 1.0f : fresh;
        }
    }

    /** While the effect's output sleeps: the phase runs on by the whole ticks of frames samples. */
    void skip(int64_t frames, int32_t tickPeriod)
    {
        phase += float(frames / tickPeriod) * increment;
        phase -= std::floor(phase);
    }

    float getIncrement() const { return increment; }
    float getPhase() const { return phase; }

private:
    Shape shape = parabolic;
    float syncCyclesPerBeat = 1.0f;
    float increment = 0.0f, phase = 0.0f, randomValue = 0.0f, randomStep = 0.0f;
};
} // namespace Duzar::Ruzave
