/*
 * Holds what the surround panners share: the pan curve, the five-slot circle, the rotation LFO and
 * the block loop. prepare resets the state, replays the parameters and has the derived class
 * design its first matrix. process then cuts each block into runs that end at control ticks; a
 * tick advances the phase, calls computeGains, and the derived render ramps towards the new
 * design. fieldPosition, speakerGains and takeDesign are the steps computeGains builds on, and
 * countdown carries an unfinished period over to the next block.
 */
#include "dsp/effects/surround/SurroundPanLaw.h"

#include "dsp/effects/common/ControlLfo.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
constexpr float leakage = 1e-15f;

// LFO cycles per beat by division index. cyclesPerBeat clamps to 0 … 15, so the table and that
// clamp have to change together.
constexpr float divisionCycles[16] = {
    1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f, 1.0f / 4.0f, 1.0f / 3.0f, 3.0f / 8.0f, 1.0f / 2.0f, 2.0f / 3.0f,
    3.0f / 4.0f, 1.0f,        4.0f / 3.0f, 3.0f / 2.0f, 2.0f,        8.0f / 3.0f, 3.0f,        4.0f};

const vqParameterTypeString autoType("Off|Left|Right", -1);
const vqParameterTypeString rearOrderType("LR|RL", -1);
const vqParameterTypeOnOff syncType;

/** Keeps a free-running phase in (−1, 1] however far it moved: one subtraction instead of a loop
    that a very long silent stretch could make long. */
float wrapPhase(float phase)
{
    // The LFO only runs upwards, so only the upper end is wrapped: 5.5 gives ceil(2.25) = 3 and
    // 5.5 − 6 = −0.5.
    if (phase > 1.0f) phase -= 2.0f * std::ceil((phase - 1.0f) * 0.5f);
    return phase;
}
} // namespace

// A polynomial close to cos(πt/2): 1 at 0, about 0.708 at 0.5 and 0 at 1, so two neighbours
// weighted with t and 1 − t keep a nearly constant power. Beyond ±1, and for NaN, the weight is 0.
float panWeight(float t)
{
    const float t2 = t * t;
    return t2 < 1.0f ? 1.0f - 1.225f * t2 + 0.225f * t2 * t2 : 0.0f;
}

// pos counts whole turns and slot k sits at k / 5. Only the two slots around the position get the
// gain: 0.3 falls halfway between slots 1 and 2, and each receives about 0.708 of it.
void panCircle(float pos, float gain, float speakers[5])
{
    for (int k = 0; k < 5; ++k)
        speakers[k] = leakage;
    if (!std::isfinite(pos)) pos = 0.0f;
    float f = pos - std::floor(pos);
    // A whole number lands on 0; the same speaker as a full turn.
    if (f <= 0.0f) f = 1.0f;
    const int k = f < 0.2f ? 0 : f < 0.4f ? 1 : f < 0.6f ? 2 : f < 0.8f ? 3 : 4;
    const float t = 5.0f * f - float(k);
    speakers[k] = gain * panWeight(t) + leakage;
    speakers[(k + 1) % 5] = gain * panWeight(1.0f - t) + leakage;
}

float SurroundPanBase::cyclesPerBeat(int32_t division)
{
    return divisionCycles[std::clamp(division, 0, 15)];
}

const vqParameterType& SurroundPanBase::autoOptions()
{
    return autoType;
}

const vqParameterType& SurroundPanBase::rearOrderOptions()
{
    return rearOrderType;
}

const vqParameterType& SurroundPanBase::syncSwitch()
{
    return syncType;
}

SurroundPanBase::SurroundPanBase(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                 const vqParameterDescriptor& rateRow, int64_t firstSharedRow)
    : TarnEffect(parentSide, info), firstShared(firstSharedRow), syncIndex(firstSharedRow + sharedSync),
      rateIndex(firstSharedRow + sharedRate),
      rateDescriptor(rateRow, &sharedParameterTypes().lfoRate, &ControlLfo::divisionType())
{
}

// The rate row changes its type with Sync, so it comes from rateDescriptor, which applySync
// switches, and not from the fixed table.
const vqParameterDescriptor* SurroundPanBase::getParameterDescriptor(int64_t index) const
{
    if (index == rateIndex) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool SurroundPanBase::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // At least one sample: a rate below 700 Hz would otherwise give a period of 0.
    period = std::max(1, int32_t(sampleRate * 0.0014512471f));
    inverseN = 1.0f / float(period);
    // A countdown of 1 makes the first rendered sample start with a control tick.
    countdown = 1;
    syncOn = false;
    cycleFactor = 0.0f;
    phaseStep = 0.0f;
    phase = 1.0f;
    rotation = 0.0f;
    autoDirection = 0.0f;
    lfeTarget = 0.0f;
    clearControls();
    rearSwap = true;
    // The replay needs period to be set already, because applyRate multiplies by it.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    recompute = false;
    computeGains(true);
    return true;
}

void SurroundPanBase::tempoChanged(int32_t, float)
{
    if (!syncOn) return;
    applyRate(values[rateIndex]);
}

bool SurroundPanBase::applySharedControl(int64_t index, float x)
{
    switch (index - firstShared)
    {
    case sharedRearOrder:
        applyRearOrder(x);
        return true;
    case sharedLfeLevel:
        applyLfeLevel(x);
        return true;
    case sharedRotate:
        applyRotation(x);
        return true;
    case sharedAuto:
        applyAuto(x);
        return true;
    case sharedSync:
        applySync(x);
        return true;
    case sharedRate:
        applyRate(x);
        return true;
    default:
        return false;
    }
}

void SurroundPanBase::applyRotation(float x)
{
    // ±100 is one full turn either way, so both ends of the control and its middle put the field
    // in the same place.
    rotation = (unitRange(x) - 0.5f) * 200.0f;
}

void SurroundPanBase::applyAuto(float x)
{
    const int32_t option = autoType.normalisedToIndex(unitRange(x));
    // The phase covers 2 units per cycle, so a factor of ±0.5 makes one cycle exactly one turn.
    autoDirection = option == 2 ? 0.5f : option == 1 ? -0.5f : 0.0f;
}

void SurroundPanBase::applyLfeLevel(float x)
{
    // 2·x²: +6 dB at the top of the control, whatever its display says.
    x = unitRange(x);
    lfeTarget = 2.0f * x * x;
}

void SurroundPanBase::applyRearOrder(float x)
{
    rearSwap = rearOrderType.normalisedToIndex(unitRange(x)) != 0;
}

void SurroundPanBase::applySync(float x)
{
    syncOn = syncType.normalisedToIndex(unitRange(x)) != 0;
    // syncOn and the descriptor switch first; replaying the rate then makes applyRate read the
    // same control value as a division or as a free rate.
    rateDescriptor.choose(syncOn);
    setParameter(rateIndex, values[rateIndex]);
}

void SurroundPanBase::applyRate(float x)
{
    x = unitRange(x);
    float increment;
    if (syncOn)
    {
        cycleFactor = 2.0f * cyclesPerBeat(ControlLfo::divisionType().normalisedToIndex(x));
        const double beatsPerSample = streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 0.0;
        increment = cycleFactor * float(beatsPerSample);
    }
    else
    {
        // The factor 2 matches the phase range of −1 to 1. At 1 Hz, 48000 Hz and a period of 69
        // samples, phaseStep becomes 69 · 2 / 48000, about 0.0029.
        increment = 2.0f * sharedParameterTypes().lfoRate.normalisedToValue(x) * inverseSampleRate;
    }
    phaseStep = float(period) * increment;
}

float SurroundPanBase::fieldPosition()
{
    if (autoDirection == 0.0f)
    {
        // Parking the phase at 1 lets a free LFO start at a whole turn, which is the same place as
        // no turn, so switching Auto on does not make the field jump.
        phase = 1.0f;
        return rotation / 100.0f;
    }
    return autoDirection * (phase + 1.0f) + rotation / 100.0f;
}

void SurroundPanBase::takeDesign(float* current, float* steps, const float* design, int count, bool initial)
{
    if (initial)
    {
        std::copy(design, design + count, current);
        std::fill(steps, steps + count, 0.0f);
        lfeGain = lfeTarget;
        lfeStep = 0.0f;
        return;
    }
    // The steps start from the gains actually reached, so rounding errors of one ramp are
    // corrected by the next.
    for (int k = 0; k < count; ++k)
        steps[k] = (design[k] - current[k]) * inverseN;
    lfeStep = (lfeTarget - lfeGain) * inverseN;
}

void SurroundPanBase::speakerGains(const float circle[5], float keepCentre, float phantom, float amount,
                                   float floor, float out[5]) const
{
    out[toC] = circle[circleC] * keepCentre;
    out[toL] = circle[circleL] + circle[circleC] * phantom;
    out[toR] = circle[circleR] + circle[circleC] * phantom;
    out[toLs] = circle[circleLs];
    out[toRs] = circle[circleRs];
    // Divergence fades from the designed gain to an even floor: a gain of 1 with amount 0.5 and
    // floor 0.2 becomes 0.6.
    for (int o = 0; o < 5; ++o)
        out[o] = amount * out[o] + floor * (1.0f - amount);
    if (rearSwap) std::swap(out[toLs], out[toRs]);
}

void SurroundPanBase::controlTick()
{
    // The phase moves before the design, so the ramp arrives at the position that belongs to the
    // end of the period.
    phase += phaseStep;
    if (phase > 1.0f) phase -= 2.0f;
    computeGains(false);
}

int64_t SurroundPanBase::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    frames = std::max<int64_t>(frames, 0);
    if (tailRunOut(word, frames))
    {
        // The free LFO keeps turning while nothing is heard, so the field comes back where it
        // would have been; the first audible block then starts from a fresh design.
        if (!syncOn) phase = wrapPhase(phase + float(double(frames) * phaseStep * inverseN));
        recompute = true;
        return 0;
    }
    if (syncOn && streamInfo != nullptr)
        phase = float(std::fmod(streamInfo->beatsSinceOrigin() * double(cycleFactor) + 1.0, 2.0) - 1.0);
    if (recompute)
    {
        recompute = false;
        computeGains(true);
        // The fresh design has zero steps, so its gains hold for period − 1 samples until the next
        // tick.
        countdown = period;
    }
    word |= 0x700000;
    if (outputs == nullptr) return 0;

    const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, 6, frames);
    for (int64_t start = 0; start < frames; start += stretch)
    {
        const int64_t length = std::min(stretch, frames - start);
        channels.point(inputs, outputs, 6, offset + start);
        const float* in[6];
        float* out[6];
        std::copy(channels.in, channels.in + 6, in);
        std::copy(channels.out, channels.out + 6, out);
        int64_t done = 0;
        while (done < length)
        {
            if (countdown <= 1)
            {
                // This sample ends the period: design anew, then the next period starts.
                countdown = period + 1;
                controlTick();
            }
            // After a tick countdown − 1 equals period, which prepare keeps at 1 or more; a period
            // of 0 would make this run empty and the loop endless. With a period of 69, a block of
            // 100 that begins on a tick runs 69 and 31 samples and leaves 38 for the next block.
            const int64_t run = std::min<int64_t>(countdown - 1, length - done);
            render(in, out, run);
            for (int c = 0; c < 6; ++c)
            {
                in[c] += run;
                out[c] += run;
            }
            countdown -= int32_t(run);
            done += run;
        }
    }
    return 0;
}
} // namespace Duzar::Ruzave
