/*
 * Rebuilds a stereo pair from its sum and a difference signal whose three bands are scaled
 * separately, then delays the right side and trims both. setParameter turns stored values into
 * targets for the band gains, the delay and the trims, and raises parametersChanged. process uses
 * that flag to choose between a render that glides and one with fixed values, and drops it once
 * the delay has settled and no ramp moves. The filter states, the delay line and its write
 * position carry over from block to block. prepare has to run first, since process renders nothing
 * without a delay buffer.
 */
#include "dsp/effects/modulation/StereoWidth.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat widthType("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeSquared delayType("%.1f", "ms", 0.0f, 8.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);

const vqParameterDescriptor table[] = {
    {"Width", "Width", &widthType, nullptr, 0, 0, 0.5f, 0},
    {"Low", "Low", &widthType, nullptr, 1, 0, 0.5f, 0},
    {"Mid", "Mid", &widthType, nullptr, 2, 0, 0.5f, 0},
    {"High", "High", &widthType, nullptr, 3, 0, 0.5f, 0},
    {"Delay", "Delay", &delayType, nullptr, 4, 0, 0.0f, 0},
    {"LevelTrim", "Level Trim", &levelType, nullptr, 5, 0, 0.5f, 0},
    {"PanTrim", "Pan Trim", &panType, nullptr, 6, 0, 0.5f, 0},
};

// Longer than the 8 ms the delay parameter can ask for, so the line has room to spare at ordinary
// sample rates.
constexpr float lineSeconds = 0.01f;
// Keeps the low-pass states near 1e-8 in silence instead of letting them decay into slow denormal
// numbers.
constexpr float denormalGuard = 1e-8f;
/** Share of the ramp step by which a changing delay closes on its target each sample. */
constexpr float delayGlide = 0.3f;
/** A delay this close to its target counts as settled. */
constexpr float delaySettled = 0.01f;
} // namespace

const vqParameterDescriptor* StereoWidth::descriptors()
{
    return table;
}

StereoWidth::StereoWidth(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

StereoWidth::~StereoWidth() = default;

void StereoWidth::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    switch (index)
    {
    case width:
        // The overall width is a factor in all three band gains, so the stored band values are
        // applied again. The band index minus low selects the gain, which ties the order of the
        // Band enum to low, mid, high here.
        for (int64_t band = low; band <= high; ++band)
            setParameter(band, values[band]);
        break;
    case low:
    case mid:
    case high:
        // The product of the two percentages: 100 % and 100 % give 1.
        bandGains[index - low].target = 4.0f * values[width] * values[index];
        break;
    case delay:
    {
        // The squared law gives fine control of short delays: 0.5 means 2 ms, or 96 samples at 48
        // kHz. The target is a whole number, so a settled delay reads the line without
        // interpolation.
        const float samples = std::floor(8.0f * values[delay] * values[delay] * 0.001f * sampleRate);
        // The inner max keeps the upper bound at 0 while no line exists, because std::clamp needs
        // its bounds in order.
        targetDelay = std::clamp(samples, 0.0f, float(std::max(delayLength - 1, 0)));
        break;
    }
    case levelTrim:
    case panTrim:
    {
        const float g = 4.0f * values[levelTrim] * values[levelTrim];
        const float pan = values[panTrim];
        // The centre gives each side 0.5 g, which undoes the doubling that sum plus difference
        // brings. Hard right gives d = 0.7071 g, all of it on the right, so that side rises by
        // about 3 dB over the centre.
        const float d = (1.0f - 0.5858f * std::fabs(pan - 0.5f)) * g;
        rightTrim.target = pan * d;
        leftTrim.target = d - pan * d;
        break;
    }
    default:
        break;
    }
    parametersChanged = true;
}

bool StereoWidth::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    writePosition = 0;
    const int32_t length = std::max(int32_t(sampleRate * lineSeconds), 1);
    wrapPosition = length;
    if (!delayBuffer || delayLength + guardCount != length + 1)
    {
        delayBuffer = std::make_unique<float[]>(size_t(length) + 1);
        delayLength = length;
        guardCount = 1;
    }
    std::fill(delayBuffer.get(), delayBuffer.get() + length + 1, 0.0f);
    lowPass280 = 0.0f;
    lowPass3600 = 0.0f;
    coefficient280 = onePoleCoefficient(280.0f * inverseSampleRate);
    coefficient3600 = onePoleCoefficient(3600.0f * inverseSampleRate);
    // Runs after the line is sized, because the delay target is limited by delayLength, and before
    // the jumps below, which need the new targets.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    currentDelay = targetDelay;
    for (auto& gain : bandGains)
        gain.jumpToTarget();
    leftTrim.jumpToTarget();
    rightTrim.jumpToTarget();
    return true;
}

int64_t StereoWidth::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    if (!SilenceProtocol::blockRuns(flags, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || !delayBuffer) return 0;

    if (parametersChanged)
    {
        // Near a long delay the per-sample glide rounds away before it comes within the settle
        // distance; a glide that can no longer move has settled too, or the effect would never
        // stop ramping (nor report a silent output).
        const float glide = (targetDelay - currentDelay) * rampStep * delayGlide;
        // The flag is cleared only here, so an unsettled delay keeps the gliding render in use
        // even when all gains rest.
        if (std::fabs(currentDelay - targetDelay) <= delaySettled || currentDelay + glide == currentDelay)
        {
            currentDelay = targetDelay;
            parametersChanged = false;
        }
        for (auto& gain : bandGains)
            parametersChanged |= gain.startBlock(rampStep);
        parametersChanged |= leftTrim.startBlock(rampStep);
        parametersChanged |= rightTrim.startBlock(rampStep);
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (parametersChanged)
        render<true>(inL, inR, outL, outR, frames);
    else
        render<false>(inL, inR, outL, outR, frames);
    return 0;
}

template <bool moving>
void StereoWidth::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float* line = delayBuffer.get();
    const int32_t length = delayLength;
    const float delayStep = rampStep * delayGlide;
    float a = lowPass3600, b = lowPass280;
    const float c3600 = coefficient3600, c280 = coefficient280;
    float lowGain = bandGains[lowBand].current, midGain = bandGains[midBand].current;
    float highGain = bandGains[highBand].current;
    float left = leftTrim.current, right = rightTrim.current;
    float delaySamples = currentDelay;
    int32_t write = writePosition;

    for (int64_t i = 0; i < frames; ++i)
    {
        if constexpr (moving)
        {
            lowGain += bandGains[lowBand].step;
            midGain += bandGains[midBand].step;
            highGain += bandGains[highBand].step;
            left += leftTrim.step;
            right += rightTrim.step;
            delaySamples += (targetDelay - delaySamples) * delayStep;
        }
        const float sum = inL[i] + inR[i];
        const float difference = inL[i] - inR[i];
        // Two cascaded one-pole low-passes: a keeps the difference below 3600 Hz, and b filters a
        // again at 280 Hz. The bands are taken as remainders, so with all gains at 1 they add up
        // to the difference again and leave it unchanged.
        a += ((difference + denormalGuard) - a) * c3600;
        b += (a - b) * c280;
        const float processed = (difference - a) * highGain + (a - b) * midGain + b * lowGain;

        const int32_t whole = int32_t(delaySamples);
        const float fraction = delaySamples - float(whole);
        // The write position moves downwards, so older samples lie at higher indices. The delay is
        // at most length - 1, so one subtraction is enough to wrap.
        int32_t read = write + whole;
        if (read >= length) read -= length;

        // Written before the line is read, so a delay of 0 returns the current sample.
        line[write] = sum - processed;
        // The guard copy lets the interpolation read line[read + 1] when read is the last slot.
        // After it, write becomes length and the decrement at the end of the loop takes it to
        // length - 1.
        if (write == 0)
        {
            line[length] = line[0];
            write = wrapPosition;
        }
        const float delayed = line[read] + (line[read + 1] - line[read]) * fraction;
        outL[i] = (sum + processed) * left;
        outR[i] = delayed * right;
        --write;
    }

    lowPass3600 = a;
    lowPass280 = b;
    writePosition = write;
    if constexpr (moving)
    {
        bandGains[lowBand].current = lowGain;
        bandGains[midBand].current = midGain;
        bandGains[highBand].current = highGain;
        leftTrim.current = left;
        rightTrim.current = right;
        currentDelay = delaySamples;
    }
}
} // namespace Duzar::Ruzave
