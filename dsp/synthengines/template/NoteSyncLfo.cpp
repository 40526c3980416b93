/*
 * Turns an LFO's five normalised settings into rate, division, shape, mode and fade, and starts or
 * copies the running states that read them. Every state keeps a pointer to its settings block, so
 * the block must outlive it, and later writes reach a running LFO through that pointer. Starting a
 * state picks its phase by trigger mode, takes the first output there and arms the depth ramp that
 * process then steps once per sample. The rate factor set by modulation multiplies that phase
 * increment and returns to 1 at each start.
 */
#include "dsp/synthengines/template/NoteSyncLfo.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeLfoRate freeRate("Hz", 0.01f, 60.0f);
const vqParameterTypeString divisions("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|"
                                      "1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32|1/64D|1/32T|1/64",
                                      -1);
const vqParameterTypeString modes("Free|Beat-Sync|First Note|Note", -1);
const vqParameterTypePlenumLFOFade fades;
const vqParameterTypeString shapes("Sine|Triangle|Square|Ramp Up|Ramp Down", -1);

// Twice each note value in quarter notes: the engines count their song position in these beats.
constexpr float divisionTable[23] = {16.0f,       12.0f, 10.0f,   8.0f,        7.0f,  6.0f,
                                     5.0f,        4.0f,  3.0f,    8.0f / 3.0f, 2.0f,  1.5f,
                                     4.0f / 3.0f, 1.0f,  0.75f,   2.0f / 3.0f, 0.5f,  0.375f,
                                     1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f};

constexpr float rateMultipliers[12] = {1.0f, 1.25f, 1.5f,  2.0f,  3.0f,  4.0f,
                                       6.0f, 8.0f,  12.0f, 16.0f, 24.0f, 32.0f};

int32_t multiplierIndex(float scaled)
{
    // |amount| above 1 would read past the table: it stays at the fastest step.
    return std::clamp(int32_t(scaled), 0, 11);
}

/** The fractional part in [0, 1), 0 for anything not finite: a count-in (negative position)
    starts inside the cycle like any other position. */
float wrapPhase(double cycles)
{
    if (!std::isfinite(cycles)) return 0.0f;
    // Subtracting the floor keeps the result positive: −0.25 cycles has floor −1 and gives phase
    // 0.75.
    const float p = float(cycles - std::floor(cycles));
    // A fraction just below 1 can round up to 1.0f in the conversion to float; it then counts as
    // the start of the next cycle.
    return p < 1.0f ? p : 0.0f;
}
} // namespace

void NoteSyncLfoParams::setParameter(int32_t index, float x)
{
    if (index < 0 || index > fadeIndex) return;
    values[index] = x;
    switch (index)
    {
    case syncIndex:
        syncOn = x > 0.5f;
        updateRate();
        break;
    case rateIndex:
        updateRate();
        break;
    case shapeIndex:
        shape = shapes.normalisedToIndex(x);
        break;
    case modeIndex:
        mode = modes.normalisedToIndex(x);
        break;
    // The range check above leaves only fadeIndex for this branch.
    default:
        fade = x;
        break;
    }
}

void NoteSyncLfoParams::updateRate()
{
    // Both readings of the rate value are kept current, because a running state holds the sync
    // choice from its start and may still use the one that syncOn no longer selects.
    rateHz = freeRate.normalisedToValue(values[rateIndex]);
    division = divisionBeats(divisions.normalisedToIndex(values[rateIndex]));
}

const vqParameterType* NoteSyncLfoParams::getParameterType(int32_t index) const
{
    if (index != rateIndex) return nullptr;
    if (syncOn) return &divisions;
    return &freeRate;
}

const vqParameterTypeLfoRate& NoteSyncLfoParams::freeRateType()
{
    return freeRate;
}

const vqParameterTypeString& NoteSyncLfoParams::divisionType()
{
    return divisions;
}

const vqParameterTypeString& NoteSyncLfoParams::modeType()
{
    return modes;
}

const vqParameterTypePlenumLFOFade& NoteSyncLfoParams::fadeType()
{
    return fades;
}

const vqParameterTypeString& NoteSyncLfoParams::shapeType()
{
    return shapes;
}

float NoteSyncLfoParams::divisionBeats(int32_t i)
{
    return divisionTable[std::clamp(i, 0, 22)];
}

float NoteSyncLfo::start(const NoteSyncLfoParams* block, bool randomise, bool noFade, float sampleRate,
                         float tempo, float position)
{
    params = block;
    samplePeriod = 1.0f / sampleRate;
    rateFactor = 1.0f;
    sync = block->syncOn;
    value = 0.0f;

    if (block->mode == NoteSyncLfoParams::beatSyncMode)
    {
        // Synced, position 10 with division 8 is 1.25 cycles, so phase 0.25. Unsynced, position 10
        // at tempo 120 is 5 seconds, which at 0.25 Hz is also 1.25 cycles.
        if (sync)
            phase = wrapPhase(double(position) / double(block->division));
        else if (tempo > 0.0f)
            // The cycles the free rate would have run since song position 0.
            phase = wrapPhase(double(position) / double(tempo) * 60.0 * double(block->rateHz));
        else
            phase = 0.0f;
    }
    else if (block->mode == NoteSyncLfoParams::freeMode && randomise)
    {
        phase = randomUnipolar();
    }
    else
    {
        phase = 0.0f;
    }

    // The first output is taken at the start phase itself, while process advances the phase before
    // it reads the shape.
    value = shapeValue(phase);
    startFade(noFade);
    return value * level;
}

float NoteSyncLfo::copyFrom(const NoteSyncLfo& other)
{
    *this = other;
    // The block's sync switch may have changed since the other state started, so it is read again.
    // The other state must have been started, since its params pointer is followed here.
    sync = params->syncOn;
    startFade(false);
    return value * level;
}

void NoteSyncLfo::startFade(bool noFade)
{
    const float f = params->fade;
    if (noFade)
    {
        fading = false;
        level = targetLevel = 1.0f;
    }
    else if (f > 0.505f)
    {
        // (f − 0.5)·40 seconds: 0.2 s just above the middle, 20 s at the top.
        fading = true;
        level = 0.0f;
        targetLevel = 1.0f;
        // A setting of 0.75 fades in over 10 seconds, a step of 1/480000 at 48 kHz. The band
        // around 0.5 handled below keeps this divisor at 0.2 seconds or more.
        levelStep = std::min(samplePeriod / ((f - 0.5f) * 2.0f * 20.0f), 1.0f);
    }
    else if (f < 0.495f)
    {
        // 40·f² seconds; at 0 the whole depth goes in one step.
        fading = true;
        level = 1.0f;
        targetLevel = 0.0f;
        const float seconds = 40.0f * f * f;
        // The comparison also keeps a fade of 0 from dividing by zero. The step is negative
        // because the level falls; process compares magnitudes, so one ending test serves both
        // directions.
        levelStep = seconds > samplePeriod ? -samplePeriod / seconds : -1.0f;
    }
    else
    {
        fading = false;
        level = targetLevel = 1.0f;
    }
}

// Adding 0.5 before the truncation to int rounds to the nearest table step: amount 0.5 while
// synced gives index 6, six times the rate, and −0.5 gives a sixth of it. Unsynced, the same
// amounts give 17 and 1/17. Call it after start, which resets the factor.
void NoteSyncLfo::setRateModulation(float m)
{
    if (sync)
        rateFactor = m >= 0.0f ? rateMultipliers[multiplierIndex(11.0f * m + 0.5f)]
                               : 1.0f / rateMultipliers[multiplierIndex(0.5f - 11.0f * m)];
    else
        rateFactor = m > 0.0f ? 32.0f * m + 1.0f : 1.0f / (1.0f - 32.0f * m);
}
} // namespace Duzar::Ruzave
