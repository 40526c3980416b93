/*
 * Varies the level of both channels with an LFO, either along a smooth curve or by switching
 * between a rise and a slower fall. tempoChanged turns the Rate position into a phase step, from
 * the song tempo or in hertz, and setParameter derives the remaining values. When synced, process
 * takes its phase from the song position at the start of the block, then runs one of two loops.
 * Both loops use the same phase and gain states, so a change of shape continues from the current
 * level.
 */
#include "dsp/effects/modulation/VintageTremolo.h"

#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
// tempoChanged repeats this range as 0.25 · 52^x Hz, which ends at 13 Hz; the two have to agree.
const vqParameterTypeExp rateType("Hz", "%.2f", 0.25f, 13.0f);
const vqParameterTypeString shapeType("Sine|Square", -1);
const vqParameterTypeFloat syncPhaseType("%+.0f", "deg", -180.0f, 180.0f);
const vqParameterTypeString modeType("Trem|Pan", -1);

const vqParameterDescriptor table[VintageTremolo::parameterCount] = {
    {"Depth", "Depth", &percentType, nullptr, 0, 0, 0.75f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"Rate", "Rate", &rateType, nullptr, 2, 0, 0.78f, 0},
    {"Shape", "Shape", &shapeType, nullptr, 3, 0, 1.0f, 0},
    {"SyncPhase", "Sync Phase", &syncPhaseType, nullptr, 4, 0, 0.5f, 0},
    {"Mode", "Mode", &modeType, nullptr, 5, 0, 0.0f, 0},
};

} // namespace

const vqParameterDescriptor* VintageTremolo::parameterTable()
{
    return table;
}

VintageTremolo::VintageTremolo(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SyncedRateEffect(parentSide, info, table, rate, &rateType)
{
    setParameterTable(table, parameterCount, parameterCount);
}

VintageTremolo::~VintageTremolo() = default;

void VintageTremolo::tempoChanged(int32_t flags, float unused)
{
    const float x = values[rate];
    cyclesPerBeat = divisionCyclesPerBeat(x);
    if (syncOn)
    {
        // Without stream information the tempo is taken as 2 beats per second, or 120 BPM.
        const double beatsPerSample =
            streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 2.0 * double(inverseSampleRate);
        phaseIncrement = float(double(cyclesPerBeat) * beatsPerSample);
    }
    else
    {
        phaseIncrement = 0.25f * std::pow(52.0f, x) * inverseSampleRate;
    }
}

void VintageTremolo::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    // The base call comes first because tempoChanged and the Mode test below read the positions
    // back from values.
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case depth:
        depthTarget = x;
        break;
    case sync:
        applySync(x);
        break;
    case rate:
        tempoChanged(0, 0.0f);
        // The lamp's constants: fixed for "Trem", following the knob's position for "Pan"
        // (synced or not).
        if (modeType.normalisedToIndex(values[mode]) == 0)
        {
            // Per-sample fractions of one-pole followers: the rise has a time constant of 1/60.3 s
            // ≈ 17 ms and the fall 1/16.4 s ≈ 61 ms.
            riseCoefficient = 1.0f - std::exp(-60.3f * inverseSampleRate);
            switchPoint = 0.58f;
            fallCoefficient = 1.0f - std::exp(-16.4f * inverseSampleRate);
        }
        else
        {
            // From x = 0 to 1 the rise speeds up from about 37 to 181 per second and the fall from
            // about 16 to 122, so the gain can still follow faster cycles. The switch point moves
            // from 0.57 to 0.72 of the cycle.
            riseCoefficient = 1.0f - std::exp(-std::exp(1.6f * x + 3.6f) * inverseSampleRate);
            switchPoint = 0.15f * x * x + 0.57f;
            fallCoefficient = 1.0f - std::exp(-std::exp(2.0f * x + 2.8f) * inverseSampleRate);
        }
        break;
    case shape:
        squareShape = shapeType.normalisedToIndex(x) != 0;
        break;
    case syncPhase:
        // The knob becomes a lead in cycles: −90° (x = 0.25) gives 0.25, 0° gives a whole cycle,
        // which equals none, and +90° (x = 0.75) gives 0.75, a quarter cycle late.
        songPhaseOffset = x < 0.5f ? 0.5f - x : 1.5f - x;
        break;
    case mode:
        // Half a cycle between the channels makes one loud while the other is quiet. Rate is
        // replayed because its lamp constants depend on the mode.
        rightPhaseOffset = modeType.normalisedToIndex(x) != 0 ? 0.5f : 0.0f;
        setParameter(rate, values[rate]);
        break;
    default:
        break;
    }
}

bool VintageTremolo::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    // The end of the cycle, so the first step wraps round to its beginning.
    phase = 1.0f;
    gainLeft = gainRight = 1.0f;
    depthCurrent = 1.3f * depthTarget;
    return true;
}

int64_t VintageTremolo::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;

    if (tailRunOut(flagWord, frames))
    {
        // A free-running LFO is moved on by the skipped frames; a synced one needs no such step,
        // as its phase comes from the song position.
        if (!syncOn) phase = std::fmod(float(frames) * phaseIncrement + phase, 1.0f);
        gainLeft = gainRight = 1.0f;
        return 0;
    }

    if (syncOn && streamInfo != nullptr)
    {
        // The difference is taken in double precision before it is narrowed, so the phase stays
        // exact however far the song has run.
        const float sinceBar = float(streamInfo->position - streamInfo->phaseOrigin);
        // Three beats after the origin, at 0.5 cycles per beat and an offset of 1, the sum is 2.5
        // and the phase 0.5.
        const float p = std::fmod(sinceBar * cyclesPerBeat + songPhaseOffset, 1.0f);
        // A position behind the bar start gives a negative remainder: fold it into the cycle.
        if (std::isfinite(p)) phase = p < 0.0f ? p + 1.0f : p;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float increment = phaseIncrement;
    const float offsetRight = rightPhaseOffset;
    if (!squareShape)
    {
        const float target = 1.3f * depthTarget;
        float step = (target - depthCurrent) * rampStep;
        // The glide closes a fraction of the remaining distance, so it would only creep towards
        // the end; below this step it lands exactly.
        if (std::fabs(step) < 1e-6f)
        {
            depthCurrent = target;
            step = 0.0f;
        }
        for (int64_t n = 0; n < frames; ++n)
        {
            phase += increment;
            if (phase > 1.0f) phase -= 1.0f;
            const float t = 2.0f * phase - 1.0f;
            // t − t³ peaks at ±0.3849 for t = ±0.577, so w runs from 0 to 0.7698. The factor 1.3
            // in the depth brings that to about 1, which takes the gain down to practically zero
            // at full depth.
            const float w = t - t * t * t + 0.3849f;
            gainLeft += (1.0f - w * depthCurrent - gainLeft) * 0.003f;
            float p = phase + offsetRight;
            if (p > 1.0f) p -= 1.0f;
            const float tr = 2.0f * p - 1.0f;
            const float wr = tr - tr * tr * tr + 0.3849f;
            gainRight += (1.0f - wr * depthCurrent - gainRight) * 0.003f;
            depthCurrent += step;
            outL[n] = finiteOrZero(inL[n]) * gainLeft;
            outR[n] = finiteOrZero(inR[n]) * gainRight;
        }
    }
    else
    {
        // The lower level before squaring: a depth of 0.75 gives 0.4375, heard as a gain of about
        // 0.19. The tiny minimum keeps the decaying gain out of the denormal range at full depth.
        const float floor = std::max(1e-8f, 1.0f - depthTarget * depthTarget);
        const float rise = riseCoefficient;
        const float fall = fallCoefficient;
        const float switchAt = switchPoint;
        for (int64_t n = 0; n < frames; ++n)
        {
            phase += increment;
            if (phase > 1.0f) phase -= 1.0f;
            // The gain heads for full level up to the switch point and for the floor after it, and
            // the followers round the edges.
            if (phase < switchAt)
                gainLeft += (1.0f - gainLeft) * rise;
            else
                gainLeft += (floor - gainLeft) * fall;
            float p = phase + offsetRight;
            if (p > 1.0f) p -= 1.0f;
            if (p < switchAt)
                gainRight += (1.0f - gainRight) * rise;
            else
                gainRight += (floor - gainRight) * fall;
            // The gain is squared on output only, so the follower itself stays linear and the fade
            // sounds steeper.
            outL[n] = finiteOrZero(inL[n]) * gainLeft * gainLeft;
            outR[n] = finiteOrZero(inR[n]) * gainRight * gainRight;
        }
    }

    // While the input is silent but the output is not, the countdown starts over and processing
    // goes on.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
