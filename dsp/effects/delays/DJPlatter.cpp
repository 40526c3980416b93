/*
 * Records the stereo input into a 16-bit ring and, while switched on, plays that ring back at a
 * speed that bends down to zero. setParameter turns normalised values into working quantities and,
 * on switching on, leaves a trigger that process picks up at its next block. For each sample
 * process then writes to the ring, reads at the current speed, mixes, and calls motion, which sets
 * the target speed and level for the following sample. prepare has to come first, since it sizes
 * the ring and sets the rates; until then process copies input to output.
 */
#include "dsp/effects/delays/DJPlatter.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onType;
const vqParameterTypeString modeType("Backspin|Stop", -1);
const vqParameterTypeString backspinBeatsType("Beats 1/4|Beats 1/2|Beats 1|Beats 2|Beats 4|Beats 8", -1);
const vqParameterTypeString stopBeatsType("Beats 1/4|Beats 1/2|Beats 1|Beats 2|Beats 4|Beats 8", -1);
const vqParameterTypeString spinupType("Slow|Mid|Fast", -1);
const vqParameterTypeBiPercent curveType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat startSpeedType("%.0f", "%", 100.0f, 800.0f);
const vqParameterTypeString noStartSpeedType("--", -1);
const vqParameterTypeFloat hpType("%.0f", "Hz", 20.0f, 80.0f);

// Rows stand in the order of the Parameter enum, which indexes both this table and values.
const vqParameterDescriptor table[DJPlatter::parameterCount] = {
    {"On", "On", &onType, nullptr, 0, 0, 0.0f, 0},
    {"Mode", "Mode", &modeType, nullptr, 1, 0, 0.0f, 0},
    {"Beats", "Beats", &backspinBeatsType, nullptr, 2, 0, 0.5f, 0},
    {"Spinup", "Spinup", &spinupType, nullptr, 3, 0, 0.0f, 0},
    {"Curve", "Curve", &curveType, nullptr, 4, 0, 0.5f, 0},
    {"StartSpeed", "StartSpeed", &startSpeedType, nullptr, 5, 0, 0.1428f, 0},
    {"HP", "HP", &hpType, nullptr, 6, 0, 0.5f, 0},
};

constexpr float beatsByOption[6] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr float spinupSeconds[3] = {0.7f, 0.3f, 0.1f};

// Limits the value before the lookup and the index after it. The inner max keeps the upper bound
// from falling below 0, which std::clamp does not allow.
int32_t optionIndex(const vqParameterType& type, float value)
{
    const float v = unitRange(value);
    return std::clamp(type.normalisedToIndex(v), 0, std::max(0, type.getStepCount()));
}

} // namespace

const vqParameterDescriptor* DJPlatter::parameterTable()
{
    return table;
}

int16_t DJPlatter::toRecording(float x)
{
    // 1.0 scales to 3276.8 and is stored as 3276; 12.0 scales to 39321.6 and is held at 32767. NaN
    // fails the comparison below too, so it is caught there and stored as 0.
    const float scaled = x * recordScale;
    // Beyond ±10 the recording saturates rather than wrapping round.
    if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;
    if (scaled >= 32767.0f) return 32767;
    // Converting a float outside the int16_t range is undefined, so both ends are cut off before
    // this cast.
    return int16_t(scaled);
}

DJPlatter::DJPlatter(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info),
      beatsDescriptor(table[beatsParameter], &backspinBeatsType, &stopBeatsType),
      startSpeedDescriptor(table[startSpeedParameter], &startSpeedType, &noStartSpeedType)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

DJPlatter::~DJPlatter() = default;

// The static table is shared by all instances, so the two rows that change with the mode come from
// descriptors this instance owns.
const vqParameterDescriptor* DJPlatter::getParameterDescriptor(int64_t index) const
{
    if (index == beatsParameter) return beatsDescriptor.get();
    if (index == startSpeedParameter) return startSpeedDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

// ---- parameters -------------------------------------------------------------------------------

void DJPlatter::computeDecayRate()
{
    const float sr = rateOrDefault(sampleRate);
    // The beat length of the last usable tempo: a stream without one keeps the motion's length.
    const float samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sr);
    // Progress gained per sample. With 24000 samples per beat and 2 beats it is 1/48000, so
    // progress reaches 1 after 48000 samples.
    decayRate = 1.0f / (samplesPerBeat * beats);
}

void DJPlatter::computeSpinupRate()
{
    const float sr = rateOrDefault(sampleRate);
    // The spin falls in a straight line from 1 to -startSpeed, a distance of startSpeed + 1. With
    // startSpeed 2, 0.7 s and 48000 Hz that is 3 / 33600 per sample.
    spinupRate = (startSpeed + 1.0f) / (spinupTime * sr);
}

void DJPlatter::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float v = values[index];
    const float x = unitRange(v);
    switch (index)
    {
    case onParameter:
    {
        const bool next = v > 0.5f;
        if (next && !on)
        {
            // A restart needs the effect fully faded out. Switching on again during the fade-out
            // only turns the ramp round, and the motion goes on from where it is.
            if (engage <= 0.0f && engageIncrement == 0.0f) trigger = true;
            engageIncrement = engageRate;
        }
        else if (!next && on)
            engageIncrement = -engageRate;
        on = next;
        break;
    }
    case modeParameter:
        mode = optionIndex(modeType, v);
        beatsDescriptor.choose(mode == stop);
        startSpeedDescriptor.choose(mode == stop);
        reapply(beatsParameter);
        reapply(startSpeedParameter);
        reapply(spinupParameter);
        // Choosing a mode overwrites Curve: backspin gets a power of about 1.33, stop about 0.75.
        // A curve of the caller's own therefore has to be set after the mode.
        setParameter(curveParameter, mode == backspin ? 0.666667f : 0.333333f);
        break;
    case beatsParameter:
        // One type serves both modes here because the two beat lists hold the same six options in
        // the same order.
        beats = beatsByOption[optionIndex(backspinBeatsType, v)];
        computeDecayRate();
        break;
    case spinupParameter:
        spinupTime = spinupSeconds[optionIndex(spinupType, v)];
        computeSpinupRate();
        break;
    case curveParameter:
    {
        const float d = 2.0f * (x - 0.5f);
        // Gives powers from 1/4 to 4, with 1 (a straight line) at the centre. Halfway through the
        // motion, power 4 still leaves about 94% of the speed, while power 1/4 leaves about 16%.
        const float p = 3.0f * d * d + 1.0f;
        power = x > 0.5f ? p : 1.0f / p;
        break;
    }
    case startSpeedParameter:
        startSpeed = startSpeedType.normalisedToValue(x) * 0.01f;
        // The spin-up rate depends on startSpeed, so it is worked out again; 200% gives a
        // startSpeed of 2.
        reapply(spinupParameter);
        break;
    case hpParameter:
        cutoff = hpType.normalisedToValue(x);
        highPass.setHighPass(false, cutoff, rateOrDefault(sampleRate));
        break;
    default:
        break;
    }
}

// ---- life -------------------------------------------------------------------------------------

bool DJPlatter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    // 888000 samples at 48000 Hz. The minimum of 1 keeps a prepared length above 0, which process
    // takes as the sign that a ring exists.
    const int64_t n = std::max<int64_t>(1, int64_t(18.5f * sr));
    if (n != length)
    {
        left.assign(size_t(n), 0);
        right.assign(size_t(n), 0);
    }
    else
    {
        std::fill(left.begin(), left.end(), int16_t(0));
        std::fill(right.begin(), right.end(), int16_t(0));
    }
    length = n;
    writePosition = 0;
    readPosition = 0.0;
    // A full fade takes 5 ms, which is 240 samples at 48000 Hz.
    engageRate = 1.0f / (0.005f * sr);
    trigger = false;
    smoothing = onePoleCoefficient(100.0f / sr);
    speed = targetSpeed = 1.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        reapply(i);
    highPass.setHighPass(true, cutoff, sr);
    // Follows the loop above because that loop settles on. The mix lands at its end value here
    // instead of fading.
    engage = on ? 1.0f : 0.0f;
    engageIncrement = 0.0f;
    progress = 0.0f;
    decayStartSpeed = 1.0f;
    levelTarget = level = 1.0f;
    return true;
}

// Only the rate changes; progress is kept, so a motion under way goes on from its place at the new
// pace.
void DJPlatter::tempoChanged(int32_t, float)
{
    computeDecayRate();
}

// ---- playing ----------------------------------------------------------------------------------

inline void DJPlatter::motion()
{
    if (spinningUp)
    {
        targetSpeed = spin;
        spin -= spinupRate;
        // decayStartSpeed is negative in a backspin, so the falling spin passes it from above.
        if (spin < decayStartSpeed) spinningUp = false;
        return;
    }
    progress += decayRate;
    if (progress >= 1.0f)
    {
        targetSpeed = 0.0f;
        levelTarget = 0.0f;
        return;
    }
    targetSpeed = (1.0f - std::pow(progress, power)) * decayStartSpeed;
    // Close to the end the power can round to 1 while progress is still below 1, so the level is
    // released here as well.
    if (targetSpeed == 0.0f) levelTarget = 0.0f;
}

int64_t DJPlatter::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    if (flags != nullptr && (*flags & flagInputSilent) == 0) *flags &= ~flagOutputSilent;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;
    if (length <= 0)
    {
        // Not prepared: nothing recorded to play, so the input passes.
        std::copy(inputs[0] + offset, inputs[0] + offset + frames, outputs[0] + offset);
        std::copy(inputs[1] + offset, inputs[1] + offset + frames, outputs[1] + offset);
        return 0;
    }
    const float sr = rateOrDefault(sampleRate);

    if (trigger)
    {
        trigger = false;
        // Reading starts at the slot the loop is about to write, so the first sample played is the
        // current input.
        readPosition = double(writePosition);
        if (mode == stop)
            decayStartSpeed = targetSpeed = 1.0f;
        else
        {
            spin = 1.0f;
            decayStartSpeed = targetSpeed = -startSpeed;
            spinningUp = true;
        }
        progress = 0.0f;
        levelTarget = level = 1.0f;
        highPass.setHighPass(true, cutoff, sr);
    }
    // The one-pole glides only approach their targets, so the last 1e-6 is closed here, once per
    // block.
    if (std::fabs(targetSpeed - speed) < 1e-6f) speed = targetSpeed;
    if (std::fabs(levelTarget - level) < 1e-6f) level = levelTarget;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const double end = double(length);
    constexpr float inverseScale = 1.0f / recordScale;
    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are taken before either output is written, so the buffers may be the same.
        const float l = inL[i], r = inR[i];
        if (engageIncrement != 0.0f)
        {
            engage += engageIncrement;
            if (engage >= 1.0f)
            {
                engage = 1.0f;
                engageIncrement = 0.0f;
            }
            else if (engage <= 0.0f)
            {
                engage = 0.0f;
                engageIncrement = 0.0f;
            }
        }
        speed += (targetSpeed - speed) * smoothing;
        // Recording goes on while the effect is off too, so a backspin finds earlier sound behind
        // the write position. The write also has to precede the read below, which can land on this
        // very slot.
        left[size_t(writePosition)] = toRecording(l);
        right[size_t(writePosition)] = toRecording(r);
        if (++writePosition >= length) writePosition = 0;

        if (!on)
        {
            const bool ramping = engageIncrement != 0.0f;
            outL[i] = l;
            outR[i] = r;
            // The motion keeps running during the fade-out, so switching on again within it
            // resumes without a gap.
            if (ramping) motion();
            continue;
        }
        // The position is never negative here, so the cast rounds down. At 100.25 the result is
        // 75% of sample 100 and 25% of sample 101.
        const int64_t k = int64_t(readPosition);
        const float fraction = float(readPosition - double(k));
        readPosition += double(speed);
        if (readPosition >= end)
            readPosition -= end;
        else if (readPosition < 0.0)
            readPosition += end;
        // A position a hair below 0 rounds to the end itself when wrapped.
        if (readPosition >= end) readPosition = 0.0;
        const int64_t k1 = k + 1 < length ? k + 1 : 0;
        float valueL =
            (float(left[size_t(k1)]) * fraction + float(left[size_t(k)]) * (1.0f - fraction)) * inverseScale;
        float valueR = (float(right[size_t(k1)]) * fraction + float(right[size_t(k)]) * (1.0f - fraction)) *
                       inverseScale;
        // A nearly halted read position repeats almost the same sample, leaving a constant offset
        // that the high pass takes out.
        highPass.processStereo(valueL, valueR, &valueL, &valueR);
        level += (levelTarget - level) * smoothing;
        // Level scales only the played-back part. At engage 0.25 the mix is 75% input and 25%
        // playback; at engage 1 a level of 0 means silence.
        outL[i] = l * (1.0f - engage) + level * engage * valueL;
        outR[i] = r * (1.0f - engage) + level * engage * valueR;
        motion();
    }
    return 0;
}
} // namespace Duzar::Ruzave
