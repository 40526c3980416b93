/*
 * Runs a high-passed mono signal through a short delay line and subtracts two taps, swept in
 * opposite directions, from the dry signal. For each sample writeHighPassed fills the line,
 * stepOscillator moves the triangle and readTaps reads with the new phase, in that order. The
 * caller of stepOscillator has to reverse phaseIncrement when it reports a turn. Parameter changes
 * set ramp targets that process starts per block, while prepare sizes the line and puts each ramp
 * on its target.
 */
#include "dsp/effects/modulation/DimensionChorus.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat speedType("%.2f", "Hz", 0.1f, 1.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;

const vqParameterDescriptor table[] = {
    {"Speed", "Speed", &speedType, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Intensity", "Intensity", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Spread", "Stereo Spread", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"MonoMode", "MonoMode", &onOffType, nullptr, 5, 0, 0.0f, 0},
};

// The longest delay is 10 ms base plus 4.5 ms sweep plus 1 ms spread, 15.5 ms in all, so it fits
// in the line.
constexpr float lineSeconds = 0.0165f;
constexpr int32_t guardSamples = 1;

/** A read position taken into 0 … length; a position that rounding put on the end wraps too. */
float wrapPosition(float p, int32_t length)
{
    // One correction each way is enough, because no delay is longer than the line.
    if (p < 0.0f) p += float(length);
    if (p >= float(length)) p -= float(length);
    return p;
}
} // namespace

const vqParameterDescriptor* DimensionChorus::descriptors()
{
    return table;
}

DimensionChorus::DimensionChorus(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

DimensionChorus::~DimensionChorus() = default;

void DimensionChorus::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    const float x = unitRange(value);
    switch (index)
    {
    case speed:
        // A new speed always sweeps upwards first.
        phaseIncrement = 2.0f * (0.1f + 0.9f * x) * inverseSampleRate;
        return;
    case depth:
        // 1 ms to 4.5 ms; the factor is the single-precision value nearest below 0.0035.
        depthSamples.target = (0.001f + 0.0034999996f * x) * sampleRate;
        break;
    case intensity:
        // 5 ms to 10 ms, 6.25 ms at the middle setting. The 5 ms floor exceeds the deepest sweep
        // of 4.5 ms, so a tap stays at least 0.5 ms behind the write position.
        baseDelaySamples.target = (0.005f + 0.005f * x * x) * sampleRate;
        break;
    case spread:
        // Spread acts twice: it delays the second tap by up to 1 ms, and it lowers the weight of
        // one tap on each side.
        spreadSamples.target = 0.001f * x * sampleRate;
        spreadGain.target = 2.0f * x;
        break;
    case mix:
        wetAmount.target = 0.5f * x;
        break;
    case monoModeSwitch:
        // Leaves without raising parametersChanged, as there is nothing to ramp; the next block
        // simply takes the other path.
        monoMode = x >= 0.5f;
        return;
    default:
        return;
    }
    parametersChanged = true;
}

bool DimensionChorus::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    lineLength = std::max(int32_t(lineSeconds * sampleRate), 2);
    if (!delayBuffer || bufferLength + guardLength != lineLength + guardSamples)
    {
        delayBuffer = std::make_unique<float[]>(size_t(lineLength + guardSamples));
        bufferLength = lineLength;
        guardLength = guardSamples;
    }
    std::fill(delayBuffer.get(), delayBuffer.get() + lineLength + guardSamples, 0.0f);
    phase = 0.0f;
    writeIndex = 0;
    const float u = 80.0f * inverseSampleRate;
    // At 48 kHz u is about 0.00167 and the coefficient about 0.0048, so the filter forgets a
    // constant input slowly and leaves the audible range mostly alone.
    highPassCoefficient = ((1.448f * u - 3.482f) * u + 2.897f) * u;
    previousInput = 0.0f;
    highPassState = 0.0f;
    // No fade-in: every value starts on its target.
    parametersChanged = false;
    baseDelaySamples.jumpToTarget();
    depthSamples.jumpToTarget();
    spreadSamples.jumpToTarget();
    wetAmount.jumpToTarget();
    spreadGain.jumpToTarget();
    return true;
}

int64_t DimensionChorus::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    if (!SilenceProtocol::blockRuns(flags, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || outputs == nullptr || !delayBuffer) return 0;
    // The mono path takes its signal from the first output buffer, so missing inputs matter to the
    // stereo path alone.
    if (!monoMode && inputs == nullptr) return 0;

    bool ramping = false;
    if (parametersChanged)
    {
        ramping = baseDelaySamples.startBlock(rampStep);
        ramping |= depthSamples.startBlock(rampStep);
        ramping |= spreadSamples.startBlock(rampStep);
        ramping |= wetAmount.startBlock(rampStep);
        ramping |= spreadGain.startBlock(rampStep);
        // Stays raised while a value is still on its way, so the next block starts its ramps
        // again.
        parametersChanged = ramping;
    }

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (monoMode)
        ramping ? processMono<true>(outL, outR, frames) : processMono<false>(outL, outR, frames);
    else
    {
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        ramping ? processStereo<true>(inL, inR, outL, outR, frames)
                : processStereo<false>(inL, inR, outL, outR, frames);
    }
    return 0;
}

inline float DimensionChorus::writeHighPassed(float input)
{
    // A steady input adds no difference, so the state shrinks by the coefficient each sample and
    // DC dies away.
    float h = (highPassState + input - previousInput) * (1.0f - highPassCoefficient);
    // Adding and taking away 1 flushes what is too small to matter beside it (denormals among
    // them) to zero.
    h += 1.0f;
    // Has to remain a separate step: folding the two into one would cancel the rounding that does
    // the flushing.
    h -= 1.0f;
    highPassState = h;
    previousInput = input;

    float* line = delayBuffer.get();
    line[writeIndex] = h;
    if (writeIndex + 1 == lineLength)
        writeIndex = 0;
    else
    {
        // Slot 0 is repeated behind the end, so that interpolating from the last slot finds its
        // neighbour. The index then points at the next slot to write, which makes the newest
        // sample one step back.
        if (writeIndex == 0) line[lineLength] = line[0];
        ++writeIndex;
    }
    return h;
}

inline bool DimensionChorus::stepOscillator()
{
    phase += phaseIncrement;
    if (phase * phase >= 1.0f)
    {
        // Undoes the step that crossed the limit and takes one the other way: from 0.99998 with a
        // step of 0.00004, the phase goes to 1.00002 and then 0.99994. Without the caller's change
        // of sign it would climb to the limit again and stay there trembling.
        phase -= 2.0f * phaseIncrement;
        return true;
    }
    return false;
}

inline void DimensionChorus::readTaps(float& a, float& b) const
{
    const float* line = delayBuffer.get();
    const float w = float(writeIndex);
    const float sweep = phase * depthSamples.current;
    // The sweep is added for one tap and subtracted for the other, so one delay shortens as the
    // other grows. With a length of 792, w = 100, base 300, sweep 50 and spread 24, the positions
    // -150 and -274 wrap to 642 and 518, which are delays of 250 and 374.
    const float positionA = wrapPosition(w - baseDelaySamples.current + sweep, lineLength);
    const float positionB =
        wrapPosition(w - baseDelaySamples.current - sweep - spreadSamples.current, lineLength);
    // Within bounds whatever a caller does (a block longer than announced could carry a ramp
    // past its target).
    const int32_t ia = std::clamp(int32_t(positionA), 0, lineLength - 1);
    const int32_t ib = std::clamp(int32_t(positionB), 0, lineLength - 1);
    const float fa = positionA - float(ia), fb = positionB - float(ib);
    a = line[ia] + (line[ia + 1] - line[ia]) * fa;
    b = line[ib] + (line[ib + 1] - line[ib]) * fb;
}

template <bool ramping>
void DimensionChorus::processStereo(const float* inL, const float* inR, float* outL, float* outR,
                                    int64_t frames)
{
    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written, so the buffers may be the same.
        const float xL = inL[i], xR = inR[i];
        if constexpr (ramping)
        {
            baseDelaySamples.advance();
            depthSamples.advance();
            spreadSamples.advance();
            wetAmount.advance();
            spreadGain.advance();
        }
        const float h = writeHighPassed(0.5f * (xL + xR));
        const bool turn = stepOscillator();
        float a, b;
        readTaps(a, b);
        // Runs from 1 to -1 as Spread goes up. At the middle it is 0, leaving each side a
        // different tap; beyond that the weighted tap changes sign, which widens the difference
        // between the sides.
        const float weight = 1.0f - spreadGain.current;
        const float wet = wetAmount.current;
        // The wet part, including the undelayed high-passed signal h, is subtracted. At full Mix
        // it counts half and the dry signal stays at full level.
        outL[i] = xL - wet * (weight * a + b + h);
        outR[i] = xR - wet * (weight * b + a + h);
        if (turn) phaseIncrement = -phaseIncrement;
    }
}

template <bool ramping> void DimensionChorus::processMono(float* outL, float* outR, int64_t frames)
{
    for (int64_t i = 0; i < frames; ++i)
    {
        // Works in place: the source is the first output buffer, read before it is overwritten.
        // The second buffer is written but not read.
        const float x = outL[i];
        if constexpr (ramping)
        {
            baseDelaySamples.advance();
            depthSamples.advance();
            spreadSamples.advance();
            wetAmount.advance();
            spreadGain.advance();
        }
        const float h = writeHighPassed(x);
        const bool turn = stepOscillator();
        float a, b;
        readTaps(a, b);
        const float wet = wetAmount.current;
        outL[i] = x - wet * (a + b + h);
        // Spread weights the first tap on the right side alone, so at Spread 0 both outputs are
        // equal.
        outR[i] = x - wet * ((1.0f - spreadGain.current) * a + b + h);
        if (turn) phaseIncrement = -phaseIncrement;
    }
}
} // namespace Duzar::Ruzave
