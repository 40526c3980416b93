/*
 * Feeds the sum of both inputs into one modulated delay line and adds the same wet signal to each
 * dry channel. setParameter derives targets, computeRamps turns them into per-sample steps at the
 * start of a block, and process applies those while it sweeps, reads, filters and writes the line.
 * The wet signal also returns to the line through the feedback gain and the darkening filter. The
 * LFO phase runs from 0 to 2 and moves on through blocks that are not rendered. prepare sizes and
 * clears the line and has to come before rendering.
 */
#include "dsp/effects/modulation/VintageChorus.h"

#include "dsp/effects/common/LoopCoefficient.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat rateType("%.2f", "Hz", 0.4f, 3.2f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[VintageChorus::totalParameters] = {
    {"Rate", "Rate", &rateType, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.0f, 0},
};

// The interpolation reads four neighbouring samples, so a read starting at the last slot reaches
// three places past the line's end.
constexpr int32_t guardSamples = 3;

/** An input sample fit to circulate: NaN becomes silence, and magnitudes are held to 1e15, so
    neither NaN nor an overflow can ever get into the line and stay there. */
float boundedSample(float x)
{
    constexpr float limit = 1e15f;
    // NaN fails this comparison and is caught below as the value that differs from itself;
    // infinities end up at the limit with their sign.
    if (std::fabs(x) <= limit) return x;
    return x != x ? 0.0f : std::copysign(limit, x);
}
} // namespace

const vqParameterDescriptor* VintageChorus::parameterTable()
{
    return table;
}

VintageChorus::VintageChorus(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameters, totalParameters);
}

VintageChorus::~VintageChorus() = default;

const void* VintageChorus::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("lfo "))
    {
        // Reads 1 during the falling half of the sweep. The returned pointer refers to a member,
        // which the next query for this code overwrites.
        lfoIndicator = phase > 1.0f ? 1.0f : 0.0f;
        if (size != nullptr) *size = sizeof(float);
        return &lfoIndicator;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

void VintageChorus::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case rate:
        // The factor 2 matches the phase's period of 2.
        phaseIncrement = rateType.normalisedToValue(x) * 2.0f * inverseSampleRate;
        break;
    case depth:
        // Full depth is 9.8 ms; with the 1.75 ms base delay the sweep peaks at 11.55 ms, inside
        // the 12 ms line.
        depthSamplesTarget = 0.0098f * x * x * sampleRate;
        break;
    case mix:
        dryGainTarget[0] = dryGainTarget[1] = 1.0f - 0.29f * x;
        // More feedback lowers the wet level: at full mix it falls from 0.2175 without feedback to
        // about 0.122 at the highest feedback gain, 0.44.
        wetGainTarget[0] = wetGainTarget[1] = 0.2175f * (1.0f - feedbackGainTarget) * x;
        break;
    case feedback:
        feedbackGainTarget = 0.44f * (2.0f * x - x * x);
        // The wet gain depends on the feedback target, so the mix is applied again after that
        // target has changed.
        setParameter(mix, values[mix]);
        break;
    default:
        break;
    }
    // A new rate needs no ramp: it alters only the phase increment, and the phase itself stays
    // continuous.
    if (index != rate) parametersChanged = true;
}

bool VintageChorus::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Written as a negation so that a NaN rate also falls back to the default stream info.
    if (!(sampleRate > 0.0f))
    {
        const vqStreamInfo standard;
        computeRateCaches(standard);
    }
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    lineStage1 = lineStage2 = lineBand = lineLow = 0.0f;
    // Two fits of the darkening filter's coefficient, one up to 64 kHz and one above; at
    // 22.05 kHz and below the fit passes what the filter's loop (damping 1) holds.
    filterCoefficient = stableLoopCoefficient(
        sampleRate <= 64000.0f ? 19051.0f / sampleRate + 0.24f : 33290.0f / sampleRate + 0.029f, 1.0f);
    lfoSmoothing = 200.0f * inverseSampleRate;
    phase = 0.0f;

    const int32_t length = std::max(int32_t(0.012f * sampleRate), 4);
    if (!delayBuffer || delayLength + guardLength != length + guardSamples)
    {
        delayBuffer = std::make_unique<float[]>(size_t(length + guardSamples));
        guardLength = guardSamples;
    }
    delayLength = length;
    std::fill_n(delayBuffer.get(), length + guardSamples, 0.0f);
    wrapIndex = delayLength;
    writeIndex = 0;

    lfoSmoothed = 0.0f;
    baseDelaySamples = 0.00175f * sampleRate;
    // The setParameter calls above raised this flag. It is cleared here because the current values
    // are set to their targets below, which leaves nothing to glide.
    parametersChanged = false;
    dryGain[0] = dryGainTarget[0];
    dryGain[1] = dryGainTarget[1];
    wetGain[0] = wetGainTarget[0];
    wetGain[1] = wetGainTarget[1];
    feedbackGain = feedbackGainTarget;
    depthSamples = depthSamplesTarget;
    return true;
}

bool VintageChorus::computeRamps(float steps[6])
{
    parametersChanged = false;
    float* current[6] = {&dryGain[0], &dryGain[1], &wetGain[0], &wetGain[1], &feedbackGain, &depthSamples};
    const float targets[6] = {dryGainTarget[0], dryGainTarget[1],   wetGainTarget[0],
                              wetGainTarget[1], feedbackGainTarget, depthSamplesTarget};
    for (int i = 0; i < 6; ++i)
    {
        float& v = *current[i];
        // Each step is a share of the distance left at the start of the block, so the glide slows
        // as it nears its target. Steps under 1e-6 snap to the target, which lets a ramp end.
        steps[i] = (targets[i] - v) * rampStep;
        if (std::fabs(steps[i]) < 1e-6f)
        {
            v = targets[i];
            steps[i] = 0.0f;
        }
        else if (i < 5)
        {
            parametersChanged = true;
        }
    }
    // The depth keeps gliding only while it is clearly away from its target, so a resting
    // sweep does not keep every block ramping.
    if (std::fabs(depthSamplesTarget - depthSamples) > 0.1f + 0.001f * depthSamples) parametersChanged = true;
    return parametersChanged;
}

int64_t VintageChorus::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    if (!SilenceProtocol::blockRuns(flags, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
    {
        // The sweep keeps its place in time while nothing is rendered.
        phase = std::fmod(phase + float(frames) * phaseIncrement, 2.0f);
        return 0;
    }
    if (!delayBuffer) return 0; // never prepared

    float steps[6] = {};
    // Without a pending change computeRamps is not called. When it returns false, the steps go
    // unused and the depth may rest slightly off its target.
    const bool ramping = parametersChanged && computeRamps(steps);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* line = delayBuffer.get();
    const int32_t length = delayLength;
    const float longest = float(length - 1);
    const float k = filterCoefficient;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (ramping)
        {
            dryGain[0] += steps[0];
            dryGain[1] += steps[1];
            wetGain[0] += steps[2];
            wetGain[1] += steps[3];
            feedbackGain += steps[4];
            depthSamples += steps[5];
        }
        const float xL = boundedSample(inL[i]);
        const float xR = boundedSample(inR[i]);

        phase += phaseIncrement;
        if (phase > 2.0f) phase -= 2.0f;
        const float t = phase > 1.0f ? 2.0f - phase : phase;
        // A triangle bowed slightly downwards: the ends stay at 0 and 1, while the middle drops
        // from 0.5 to 0.475. The smoothing after it rounds the corners where the sweep turns.
        const float shape = t + 0.1f * (t * t - t);
        lfoSmoothed += (shape - lfoSmoothed) * lfoSmoothing;

        const float d = std::clamp(depthSamples * lfoSmoothed + baseDelaySamples, 0.0f, longest);
        const int32_t n = int32_t(d);
        const float f = d - float(n);
        // writeIndex still points at the newest stored sample, and older ones follow at higher
        // indices. The clamp on d keeps n below length, so one subtraction wraps p.
        int32_t p = writeIndex + n;
        if (p >= length) p -= length;
        const float y0 = line[p];
        const float y1 = line[p + 1];
        const float y2 = line[p + 2];
        const float y3 = line[p + 3];
        // Twice the Catmull-Rom value between y1 and y2.
        const float c1 = y2 - y0;
        const float c2 = 2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3;
        const float c3 = 3.0f * (y1 - y2) - y0 + y3;
        const float r = ((c3 * f + c2) * f + c1) * f + 2.0f * y1;
        // Since r is twice the interpolated value, the factor amounts to 0.91 at the short end of
        // the sweep and 1.0 at the long end.
        const float wet = (0.455f + 0.045f * lfoSmoothed) * r;

        // The first three samples are copied behind the end before writing restarts at the top, so
        // reads across the end find the right neighbours without wrapping each index.
        if (writeIndex < 1)
        {
            line[length] = line[0];
            line[length + 1] = line[1];
            line[length + 2] = line[2];
            writeIndex = wrapIndex;
        }
        --writeIndex;

        outL[i] = dryGain[0] * xL + wetGain[0] * wet;
        outR[i] = dryGain[1] * xR + wetGain[1] * wet;

        // The small constant keeps the filter states out of the denormal range during silence.
        const float x = wet * feedbackGain + (xL + xR) + 1e-8f;
        lineStage1 += k * (x - lineStage1);
        const float previous = lineStage2;
        lineStage2 += k * (lineStage1 - lineStage2);
        // Adding two successive outputs cancels the highest frequency and doubles the lowest ones.
        // With the feedback gain at most 0.44, the loop gain at low frequencies therefore peaks at
        // 0.88, and the echoes die away.
        const float u = lineStage2 + previous;
        // A two-pole low-pass follows; lineBand is updated first, and lineLow then uses its new
        // value.
        lineBand += k * (u - lineLow - lineBand);
        lineLow += k * lineBand;
        line[writeIndex] = lineLow;
    }
    return 0;
}
} // namespace Duzar::Ruzave
