/*
 * Generates a random control value that is redrawn at intervals and shaped on its way out. The
 * parameter block turns raw settings into lengths, frequencies and modes, and each running state
 * reads it through a pointer on every tick, so edits reach sounding notes. A draw sets target,
 * which is copied to decayingTarget; that shrinks toward 0 while value follows it, and the fade
 * level scales the result. start must bind a block before tick or setRateModulation is called,
 * because both read through the pointer.
 */
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modes("Time|Sync|Beat-Sync|Note", -1);
const vqParameterTypeString polarities("Bipolar|Up|Down", -1);
const vqParameterTypePlenumLFOFade fades;
const vqParameterTypeString divisions("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|"
                                      "1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32|1/64D|1/32T|1/64",
                                      -1);
const vqParameterTypeExp times("", "%.0f ms", 50000.0f, 10.0f);

// Twice each length in quarter-note beats, shortest first: read from the end and halved.
constexpr float doubledLengths[23] = {0.125f, 1.0f / 6.0f, 0.1875f, 0.25f, 1.0f / 3.0f, 0.375f,
                                      0.5f,   2.0f / 3.0f, 0.75f,   1.0f,  4.0f / 3.0f, 1.5f,
                                      2.0f,   8.0f / 3.0f, 3.0f,    4.0f,  5.0f,        6.0f,
                                      7.0f,   8.0f,        10.0f,   12.0f, 16.0f};

constexpr float rateMultipliers[12] = {1.0f, 1.25f, 1.5f,  2.0f,  3.0f,  4.0f,
                                       6.0f, 8.0f,  12.0f, 16.0f, 24.0f, 32.0f};

int32_t multiplierIndex(float scaled)
{
    // |m| above 1 would read past the table: it stays at the fastest step.
    return std::clamp(int32_t(scaled), 0, 11);
}

float cubedFrequency(float x)
{
    // The cube gives fine control at the slow end: x = 0 gives 50, 0.5 gives 6.25 and 1 gives 0.
    const float y = 1.0f - x;
    return 50.0f * y * y * y;
}
} // namespace

// ---- TimeSyncLfoParams ------------------------------------------------------------------------

float TimeSyncLfoParams::setParameter(int32_t index, float x)
{
    ++version;
    if (index < 0 || index > smoothIndex) return x;
    values[index] = x;
    switch (index)
    {
    case modeIndex:
        mode = modes.normalisedToIndex(x);
        break;
    case polarityIndex:
        polarity = polarities.normalisedToIndex(x);
        break;
    case rateIndex:
        // The one raw value is kept both as beats and as milliseconds, so a later mode change
        // needs no new rate write.
        syncLength = divisionBeats(divisions.normalisedToIndex(x));
        timeMs = times.normalisedToValue(x);
        ++rateChanges;
        break;
    case driftIndex:
        drift = x;
        break;
    case decayIndex:
        decayFrequency = cubedFrequency(x);
        break;
    case fadeIndex:
        fade = x;
        break;
    default:
        smoothFrequency = cubedFrequency(x);
        break;
    }
    return x;
}

const vqParameterType* TimeSyncLfoParams::getParameterType(int32_t index) const
{
    if (index != rateIndex) return nullptr;
    if (mode == syncMode || mode == beatSyncMode) return &divisions;
    return &times;
}

const vqParameterTypeString& TimeSyncLfoParams::modeType()
{
    return modes;
}

const vqParameterTypeString& TimeSyncLfoParams::polarityType()
{
    return polarities;
}

const vqParameterTypePlenumLFOFade& TimeSyncLfoParams::fadeType()
{
    return fades;
}

const vqParameterTypeString& TimeSyncLfoParams::divisionType()
{
    return divisions;
}

const vqParameterTypeExp& TimeSyncLfoParams::timeType()
{
    return times;
}

float TimeSyncLfoParams::divisionBeats(int32_t i)
{
    // The options run longest first and the table shortest first, hence the reversed index: option
    // 10, "1/4", reads entry 12, which is 2, and gives 1 beat.
    return doubledLengths[22 - std::clamp(i, 0, 22)] * 0.5f;
}

// ---- TimeSyncLfo ------------------------------------------------------------------------------

void TimeSyncLfo::draw()
{
    // Only target changes here; the caller must copy it to decayingTarget for the draw to be
    // heard. An unknown polarity keeps the previous target.
    switch (params->polarity)
    {
    case TimeSyncLfoParams::bipolar:
        target = randomBipolar();
        break;
    case TimeSyncLfoParams::up:
        target = randomUnipolar();
        break;
    case TimeSyncLfoParams::down:
        target = -randomUnipolar();
        break;
    default:
        break;
    }
}

void TimeSyncLfo::updateSmoothCoefficient()
{
    smoothFrequencySeen = params->smoothFrequency;
    // Above 49 the coefficient is 1, so value lands on its target within one tick. The added 0.1
    // keeps the cutoff above zero when the setting itself is 0.
    smoothCoefficient =
        smoothFrequencySeen > 49.0f ? 1.0f : onePoleCoefficient((smoothFrequencySeen + 0.1f) / controlRate);
}

void TimeSyncLfo::updateDecayCoefficient()
{
    decayFrequencySeen = params->decayFrequency;
    // Below 0.1, reached at raw settings above about 0.87, the factor is exactly 1 and a drawn
    // value holds without decay.
    decayCoefficient =
        decayFrequencySeen < 0.1f ? 1.0f : 1.0f - onePoleCoefficient(decayFrequencySeen / controlRate);
}

void TimeSyncLfo::driftRate(float scale)
{
    const float d = randomBipolar();
    const float k = scale * params->drift * d;
    // k takes the sign of d, so equal draws up and down are reciprocal. With scale 4, drift 1 and
    // d = 0.5 the factor goes from 1 to 3, and with d = −0.5 to 1/3. The next line then pulls
    // these a quarter of the way back to 1, giving 2.5 and 0.5. With no drift the factor simply
    // settles at 1.
    rateFactor = d > 0.0f ? (1.0f + k) * rateFactor : rateFactor / (1.0f - k);
    rateFactor = std::clamp(0.75f * rateFactor + 0.25f, 0.02f, 50.0f);
}

float TimeSyncLfo::start(const TimeSyncLfoParams* block, bool withoutFade, float rate, float tempo)
{
    // The block is referenced, not copied, so it must outlive this state.
    params = block;
    controlRate = rate;
    controlPeriod = 1.0f / rate;
    phase = 0.0f;
    rateMultiplier = 1.0f;
    noFade = withoutFade;
    rateChangesSeen = block->rateChanges;
    modeSeen = block->mode;

    beatsPerStep = tempo / (60.0f * rate);
    phaseIncrement = 1000.0f / (rate * block->timeMs);

    updateSmoothCoefficient();
    updateDecayCoefficient();

    draw();
    value = decayingTarget = target;
    rateFactor = syncFactor = 1.0f;
    syncLength = block->syncLength;

    const float f = block->fade;
    if (!noFade && f > 0.505f)
    {
        fading = true;
        fadeLevel = 0.0f;
        fadeTarget = 1.0f;
        // The fade-in lasts 40·(f − 0.5) seconds: 10 s at 0.75 and 20 s at 1. The cap at 1 stops a
        // fade shorter than one control period from overshooting.
        fadeStep = std::min(controlPeriod / ((f - 0.5f) * 2.0f * 20.0f), 1.0f);
    }
    else if (!noFade && f < 0.495f)
    {
        // 40·f² seconds; at 0 the whole depth goes in one step.
        fading = true;
        fadeLevel = 1.0f;
        fadeTarget = 0.0f;
        const float seconds = 40.0f * f * f;
        fadeStep = seconds > controlPeriod ? -controlPeriod / seconds : -1.0f;
    }
    else
    {
        fading = false;
        fadeLevel = fadeTarget = 1.0f;
    }
    return fadeLevel * value;
}

float TimeSyncLfo::tick(float position, float tempo)
{
    const TimeSyncLfoParams& p = *params;
    modeSeen = p.mode;
    if (fading)
    {
        fadeLevel += fadeStep;
        // Once less than one step remains, the level snaps to its target, so rounding cannot carry
        // it past or leave it just short.
        if (std::fabs(fadeStep) > std::fabs(fadeLevel - fadeTarget))
        {
            fading = false;
            fadeLevel = fadeTarget;
        }
    }
    else
    {
        fadeLevel = fadeTarget;
    }

    // Note mode leaves here, after the fade but before decay, smoothing and redraws, so value
    // stays as it was.
    if (modeSeen == TimeSyncLfoParams::noteMode) return fadeLevel * value;

    rateChangesSeen = p.rateChanges;
    syncLength = syncFactor * p.syncLength / rateMultiplier;
    beatsPerStep = tempo / (60.0f * controlRate);

    switch (modeSeen)
    {
    case TimeSyncLfoParams::timeMode:
        phaseIncrement = rateMultiplier * rateFactor * controlPeriod * 1000.0f / p.timeMs;
        // The increment is the fraction of an interval covered per tick: 500 ms at 1000 ticks a
        // second gives 0.002, a redraw about every 500 ticks.
        break;
    case TimeSyncLfoParams::syncMode:
        phaseIncrement = rateMultiplier * rateFactor * beatsPerStep / p.syncLength;
        break;
    default:
        phaseIncrement = 0.0f;
        break;
    }

    if (p.smoothFrequency != smoothFrequencySeen) updateSmoothCoefficient();
    if (p.decayFrequency != decayFrequencySeen) updateDecayCoefficient();

    // Decay and smoothing run before the redraw test, so a new draw first shows in the output on
    // the following tick.
    decayingTarget *= decayCoefficient;
    value += (decayingTarget - value) * smoothCoefficient;

    if (modeSeen == TimeSyncLfoParams::beatSyncMode)
    {
        // Floor, not truncation: a count-in before beat 0 keeps the same grid as the song.
        if (std::floor(position / syncLength) != std::floor((position - beatsPerStep) / syncLength))
        {
            draw();
            decayingTarget = target;
            driftRate(2.0f);
            // The drifting factor is snapped to a power of two that multiplies the division
            // length, so a factor of 2.5 becomes 2 and doubles the grid spacing.
            syncFactor = rateFactor > 3.0f     ? 4.0f
                         : rateFactor > 1.5f   ? 2.0f
                         : rateFactor < 0.33f  ? 0.25f
                         : rateFactor < 0.666f ? 0.5f
                                               : 1.0f;
            syncLength = syncFactor * p.syncLength;
        }
    }
    else
    {
        phase += phaseIncrement;
        if (phase > 1.0f)
        {
            draw();
            decayingTarget = target;
            driftRate(4.0f);
            // Keeping the remainder instead of resetting to 0 stops the intervals from stretching
            // to whole ticks.
            phase -= 1.0f;
            // A factor of 2.3 becomes 2, and 0.3 becomes 1/3. The divisor cannot be 0, because the
            // inverse of a factor below 1 rounds to at least 1. The rounded factor is also where
            // the next drift starts.
            if (modeSeen == TimeSyncLfoParams::syncMode)
                // Synced, the drifting rate stays a whole ratio of the division.
                rateFactor =
                    rateFactor >= 1.0f ? std::round(rateFactor) : 1.0f / std::round(1.0f / rateFactor);
        }
    }
    return fadeLevel * value;
}

void TimeSyncLfo::setRateModulation(float m)
{
    const int32_t mode = params->mode;
    // In the synced modes m = 0.5 picks entry 6 and runs 6 times faster, and −0.5 gives 1/6;
    // otherwise the same values give 17 and 1/17. The multiplier keeps the form of the mode it was
    // set in until the next call, and start resets it to 1.
    if (mode == TimeSyncLfoParams::syncMode || mode == TimeSyncLfoParams::beatSyncMode)
        rateMultiplier = m >= 0.0f ? rateMultipliers[multiplierIndex(11.0f * m + 0.5f)]
                                   : 1.0f / rateMultipliers[multiplierIndex(0.5f - 11.0f * m)];
    else
        rateMultiplier = m > 0.0f ? 32.0f * m + 1.0f : 1.0f / (1.0f - 32.0f * m);
}

float TimeSyncLfo::copyFrom(const TimeSyncLfo& other)
{
    *this = other;
    // Only start reads this flag, so clearing it leaves a copied fade running as it was.
    noFade = false;
    return output();
}
} // namespace Duzar::Ruzave
