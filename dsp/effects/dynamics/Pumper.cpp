/*
 * Turns the host's song position into a repeating dip in volume: process counts frames down to the
 * next beat division, trigger restarts the envelope there, and an output frame is the input times
 * envelope * gainRange + floorInForce. Attack, hold and release each move stagePosition from 0 to
 * 1 at a per-frame rate that setParameter derives from the sample rate, so prepare settles rate
 * and tempo before it replays the parameters. Two counters decide a trigger: framesToTrigger
 * proposes one, and framesSinceTrigger can refuse it. tempoChanged resets both when the transport
 * moves.
 */
#include "dsp/effects/dynamics/Pumper.h"

#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiSquared shiftType("%.1f", "ms", -100.0f, 100.0f);
const vqParameterTypeString speedType("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T", -1);

const vqParameterDescriptor table[Pumper::parameterCount] = {
    {"Depth", "Depth", &percentType, nullptr, 0, 0, 0.8f, 0},
    {"AttackTime", "Attack Time", &percentType, nullptr, 1, 0, 0.05f, 0},
    {"HoldTime", "Hold Time", &percentType, nullptr, 2, 0, 0.1f, 0},
    {"ReleaseTime", "Release Time", &percentType, nullptr, 3, 0, 0.6f, 0},
    {"ReleaseShape", "Release Shape", &percentType, nullptr, 4, 0, 0.1f, 0},
    {"Shift", "Trigger Offset", &shiftType, nullptr, 5, 0, 0.5f, 0},
    {"Speed", "Speed", &speedType, nullptr, 6, 0, 0.3f, 2},
};

/** Triggers per beat for each Speed option. */
constexpr float triggersPerBeat[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f};

/** A trigger distance beyond any song: keeps a near-zero tempo from overflowing the count. */
constexpr double longestDistance = 1e15;

/** The count since the last trigger stops here instead of overflowing (after 12 hours at
    48 kHz without a trigger, as with a tempo of 0). */
constexpr int32_t longestSinceTrigger = INT32_MAX - 1;
} // namespace

const vqParameterDescriptor* Pumper::parameterTable()
{
    return table;
}

Pumper::Pumper(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Pumper::~Pumper() = default;

void Pumper::updateBeatTiming()
{
    if (streamInfo == nullptr) return;
    const double tempo = streamInfo->tempo;
    // A tempo of 0 (or none at all) would make a beat infinitely long: the last good one stays.
    if (!(tempo > 0.0) || !std::isfinite(tempo)) return;
    // At 48 kHz and 120 beats per minute this gives 24000 frames per beat and 2 beats per second.
    samplesPerBeat = float(double(pumpSampleRate) * 60.0 / tempo);
    beatsPerSecond = float(tempo / 60.0);
}

bool Pumper::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // A rate of 0 keeps the earlier one, so the divisions by pumpSampleRate stay finite.
    if (sampleRate > 0.0f) pumpSampleRate = sampleRate;
    updateBeatTiming();
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Read only after the loop, because replaying depth is what sets depthFloor.
    floorInForce = depthFloor;
    gain = 1.0f;
    gainRange = 1.0f - depthFloor;
    return true;
}

void Pumper::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case depth:
        // Squared, so the default 0.8 gives a floor of 0.04. It waits in depthFloor until the next
        // trigger, which keeps a running cycle on one floor.
        depthFloor = (1.0f - x) * (1.0f - x);
        break;
    case attackTime:
        // The stage lasts (x + 0.01) * 0.1 seconds: 6 ms at 0.05. The added constants here and in
        // the next two cases keep a setting of 0 from dividing by zero; the shortest stages are 1
        // ms, 0.5 ms and 10 ms.
        stageRate[stageAttack] = 1.0f / (x + 0.01f) / (0.1f * pumpSampleRate);
        break;
    case holdTime:
        stageRate[stageHold] = 1.0f / (x * x + 0.001f) / (0.5f * pumpSampleRate);
        break;
    case releaseTime:
        stageRate[stageRelease] = 1.0f / (x * x + 0.01f) / pumpSampleRate;
        break;
    case releaseShape:
        // Runs from 1 to 100. A higher power shrinks the exponent sooner in envelopeValue, so the
        // gain recovers earlier in the release.
        releaseShapePower = std::pow(100.0f, x);
        break;
    case triggerShift:
        triggerOffset = shiftType.normalisedToValue(x);
        break;
    case speed:
        // The clamp keeps the index inside the eleven entries of triggersPerBeat.
        divisionRate = triggersPerBeat[std::clamp(speedType.normalisedToIndex(x), 0, 10)];
        break;
    default:
        break;
    }
    if (index >= depth && index <= releaseShape) ++changeCounter;
}

int64_t Pumper::framesToNextTrigger(int64_t frame) const
{
    double f = 0.0;
    if (streamInfo != nullptr)
    {
        // Beats since the phase origin. The frame is added to the stream's position, so that
        // position has to belong to frame 0 of the process call.
        f = double(frame) * streamInfo->beatsPerSample + (streamInfo->position - streamInfo->phaseOrigin);
        const double beatsPerBar = streamInfo->beatsPerBar;
        if (!std::isfinite(f))
            f = 0.0;
        else if (f < 0.0)
        {
            // Back into the bar; a bar without length counts as its start.
            if (beatsPerBar > 0.0 && std::isfinite(beatsPerBar))
            {
                f = std::fmod(f, beatsPerBar);
                if (f < 0.0) f += beatsPerBar;
            }
            else
            {
                f = 0.0;
            }
        }
    }
    const double division = 1.0 / double(divisionRate);
    // At the very start the distance is 0, so the first beat fires at once; on a later boundary it
    // is a whole division.
    const double d = f < 1e-6 ? 0.0 : division - std::fmod(f, division);
    // With 24000 frames per beat, one trigger per beat and f = 2.25, 0.75 beat remains: 18000
    // frames. An offset of 10 ms at 48 kHz adds 480.
    const double frames = std::trunc(d * double(samplesPerBeat)) +
                          std::trunc(double(triggerOffset) * double(pumpSampleRate) * 0.001);
    return int64_t(std::clamp(frames, 1.0, longestDistance));
}

void Pumper::tempoChanged(int32_t flags, float value)
{
    updateBeatTiming();
    if (value < -0.01f || value > 0.01f || (flags & transportChanged) != 0)
    {
        // Large enough to pass the debounce in process at ordinary tempos, so the first trigger
        // after a jump is not refused.
        framesSinceTrigger = 1000000;
        framesToTrigger = framesToNextTrigger(0);
    }
}

void Pumper::trigger()
{
    floorInForce = depthFloor;
    // A floor raised above the current gain would make gainRange negative and turn the dip upside
    // down.
    if (floorInForce > gain) gain = floorInForce;
    gainRange = gain - floorInForce;
    stage = stageAttack;
    stagePosition = 0.0f;
    cyclePosition = 0.0f;
    framesSinceTrigger = 0;
}

float Pumper::envelopeValue(int64_t stageIndex, float position)
{
    switch (stageIndex)
    {
    case stageAttack:
        // Falls from 1 to 0.01 as position goes from 0 to 1, since lnPointNine * curveScale is ln
        // 0.01. The minimum stops a retrigger from lifting the envelope above its last value.
        return std::min(lastEnvelope, std::exp(lnPointNine * curveScale * position));
    case stageHold:
        return holdValue;
    case stageRelease:
    {
        // The release curve is computed every 20 frames and interpolated in between.
        if (releaseFraction >= 1.0f)
        {
            releasePrevious = releaseNext;
            // Evaluated 20 frames ahead, at the end of the new segment. At v = 0 the power is 0
            // and the envelope reaches exactly 1.
            const float v = std::max(0.0f, 1.0f - (position + 20.0f * stageRate[stageRelease]));
            releaseNext = std::pow(0.9f, std::pow(v, releaseShapePower) * curveScale);
            releaseFraction = 0.0f;
        }
        const float e = (1.0f - releaseFraction) * releasePrevious + releaseFraction * releaseNext;
        releaseFraction += 0.05f;
        return e;
    }
    default:
        return 1.0f;
    }
}

int64_t Pumper::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                        int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    // Without a stream, or with 0 beats per sample, the debounce test below cannot pass and
    // nothing triggers.
    const double beatsPerSample = streamInfo != nullptr ? streamInfo->beatsPerSample : 0.0;
    const double debounce = 0.1 / double(divisionRate);
    for (int64_t i = 0; i < frames; ++i)
    {
        if (framesToTrigger <= 0)
        {
            framesToTrigger = framesToNextTrigger(i);
            // At least a tenth of a division since the last trigger: a division boundary that
            // rounding put one frame early does not fire twice.
            if (beatsPerSample * double(framesSinceTrigger) > debounce) trigger();
        }

        const float e = envelopeValue(stage, stagePosition);
        lastEnvelope = e;
        gain = e * gainRange + floorInForce;
        outLeft[i] = Dynamics::finiteOrZero(inLeft[i]) * gain;
        outRight[i] = Dynamics::finiteOrZero(inRight[i]) * gain;

        // Tested after the gain is applied, so the stage's end value is heard before the next
        // stage starts at 0.
        if (stagePosition >= 1.0f)
        {
            switch (stage)
            {
            case stageAttack:
                stage = stageHold;
                // The range is rebuilt so the gain hardly moves between stages: from unity with a
                // floor of 0.04, attack ends near 0.0496 and hold sits near 0.0495.
                gainRange = 1.0f - gain;
                break;
            case stageHold:
                stage = stageRelease;
                gainRange = 1.0f - floorInForce;
                releasePrevious = releaseNext = releaseStart;
                // A full fraction makes envelopeValue compute a segment on the first release
                // frame.
                releaseFraction = 1.0f;
                break;
            default:
                stage = stageIdle;
                gainRange = 1.0f - floorInForce;
                break;
            }
            stagePosition = 0.0f;
        }
        else
        {
            // setParameter leaves the idle rate at 0, so idle lasts until a trigger.
            stagePosition += stageRate[stage];
        }
        if (framesSinceTrigger < longestSinceTrigger) ++framesSinceTrigger;
        --framesToTrigger;
    }
    cyclePosition += float(frames) / pumpSampleRate;
    return 0;
}

const void* Pumper::getProperty(uint32_t code, size_t* size)
{
    // On a big-endian machine the first four bytes would be the high half, and the counter would
    // seem to stand still.
    static_assert(std::endian::native == std::endian::little, "code 8 hands out the low half by address");
    if (code == 8)
    {
        if (size != nullptr) *size = 4;
        return &changeCounter;
    }
    if (code == 9 || code == fourCharCode("cPos"))
    {
        if (size != nullptr) *size = sizeof(cyclePosition);
        return &cyclePosition;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave
