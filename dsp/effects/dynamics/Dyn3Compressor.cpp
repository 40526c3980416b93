/*
 * Compresses a stereo signal with one gain for both channels, worked out per frame in the log2
 * domain. The setters turn normalised controls into targets: times, gains, a knee and three gain
 * polynomials. prepare must run first, since it sets up the meter windows and snaps the gliding
 * copies to those targets. process then follows the louder channel with an envelope, looks up its
 * log2, picks the polynomial for that level and applies the result with the make-up gain to the
 * wet share. Along the way it gathers the meter values that getProperty hands out.
 */
#include "dsp/effects/dynamics/Dyn3Compressor.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
const Dyn3Compressor::vqParameterTypeRatioDyn3 ratioType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp attackType("s", nullptr, 0.0001f, 0.3f);
const vqParameterTypeExp releaseType("s", nullptr, 0.01f, 4.0f);
const vqParameterTypeFloat outputType("%.1f", "dB", 0.0f, 30.0f);

const vqParameterDescriptor table[Dyn3Compressor::parameterCount] = {
    {"Threshold", "Threshold", &thresholdType, nullptr, 0, 0, 0.8f, 0},
    {"Ratio", "Ratio", &ratioType, nullptr, 1, 0, 0.75f, 0},
    {"Knee", "Knee", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Attack", "Attack", &attackType, nullptr, 3, 0, 0.5f, 0},
    {"Release", "Release", &releaseType, nullptr, 4, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 5, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 6, 0, 1.0f, 0},
};

/** Every stored curve value carries 1e-14, so no coefficient is exactly 0. */
constexpr double curveBias = 1e-14;
} // namespace

// The range matches the ends of the ratio formula: x = 0 gives 1 and x = 1 gives 100.
Dyn3Compressor::vqParameterTypeRatioDyn3::vqParameterTypeRatioDyn3()
    : vqParameterTypeFloat("%.1f:1", nullptr, 1.0f, 100.0f)
{
}

void Dyn3Compressor::vqParameterTypeRatioDyn3::valueToText(char* text, size_t size, float x) const
{
    // x = 0.75 gives 1 / 0.2575 = 3.88, shown as 3.9:1. The formula has to match setRatio, or the
    // text would disagree with the sound.
    ParameterText::formatNumber(text, size, format, double(1.0f / (1.0f - 0.99f * x)), false);
}

float Dyn3Compressor::vqParameterTypeRatioDyn3::textToNormalised(const char* text, float current) const
{
    float r = normalisedToValue(current);
    ParameterText::readFloat(text, r);
    // Input beyond the range lands on the nearer end, which also keeps zero and negative numbers
    // out of the division.
    if (r < 1.0f) return 0.0f;
    if (r > 100.0f) return 1.0f;
    // Inverts the display formula; 1.010101 is 1/0.99. A typed 4 gives 0.75 · 1.010101 = 0.7576,
    // which is shown as 4 again.
    return (1.0f - 1.0f / r) * 1.010101f;
}

const vqParameterDescriptor* Dyn3Compressor::parameterTable()
{
    return table;
}

Dyn3Compressor::Dyn3Compressor(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    windowLength = 0;
    levelOffset = 1e-10f;
    ln2 = 0.6931472f;
    log2Table[0] = -10.0f;
    // Entry k holds log2(k/4096): −1 at 2048, 0 at 4096. The loop starts at 1 because log2(0) is
    // not finite.
    for (int32_t k = 1; k < log2TableSize; ++k)
        log2Table[k] = float(std::log2(double(k) / 4096.0));
    setParameterTable(table, parameterCount, parameterCount);
}

Dyn3Compressor::~Dyn3Compressor() = default;

bool Dyn3Compressor::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    smoothCounter = 1;
    // Neutral starting values: the replay below begins with Threshold, which already calls
    // updateCurve before Ratio and Knee are set.
    kneeWidth = 0.0f;
    ratioValue = 1.0f;
    // process glides once every 8 frames, so the time constant is 8/265 s, about 30 ms, at any
    // sample rate.
    glideRate = 265.0f * inverseSampleRate;
    envelope = 0.1f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Has to follow the replay, which only sets targets; the copies let the first block start
    // without a glide.
    glided.makeupGain = makeupGain;
    glided.curve[0] = curveBelow;
    glided.curve[1] = curveKnee;
    glided.curve[2] = curveAbove;
    glided.kneeStart = kneeStart;
    glided.kneeSpan = kneeSpan;
    smoothedMix = mixValue;
    meterHold = 1.0f;
    inputPeak[0] = inputPeak[1] = 0.0f;
    outputPeak[0] = outputPeak[1] = 0.0f;
    outputMeanSquareMax = 0.0f;

    Dynamics::prepareMeanSquareWindows(inputWindow, outputWindow, windowLength, sampleRate);
    // Each sum must equal the total of the squares stored in its window, since process subtracts
    // the entry it overwrites. Sums and windows have to be reset together.
    inputSum = outputSum = 0.0;
    windowPosition = 0;
    inputMeanSquareMax = outputMeanSquareMax = 0.0f;
    tailLength = windowLength;
    return true;
}

void Dyn3Compressor::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case threshold:
        // The control is turned round: x = 0.8 passes 0.2, which setThreshold takes as −12 dB.
        setThreshold(1.0f - x);
        break;
    case ratio:
        setRatio(x);
        break;
    case knee:
        setKnee(x);
        break;
    case attack:
        setAttackTime(attackType.normalisedToValue(x));
        break;
    case release:
        setReleaseTime(releaseType.normalisedToValue(x));
        break;
    case output:
        setOutput(x);
        break;
    case mix:
        mixValue = x;
        break;
    default:
        break;
    }
}

void Dyn3Compressor::setThreshold(float u)
{
    // One log2 unit is 6.0206 dB, so −12 dB becomes −1.993.
    thresholdLog2 = u * -60.0f / 6.0206003f;
    updateOutputGain();
    updateCurve();
}

void Dyn3Compressor::setRatio(float x)
{
    // For x from 0 to 1 the divisor stays between 1 and 0.01, so the ratio remains finite.
    ratioValue = 1.0f / (1.0f - 0.99f * x);
    updateOutputGain();
    updateCurve();
}

void Dyn3Compressor::setKnee(float x)
{
    // 0.30103 is log10(2): the full setting gives 4.98 log2 units, a knee 30 dB wide, and half of
    // it 15 dB.
    kneeWidth = x * 1.5f / 0.30103f;
    updateCurve();
}

void Dyn3Compressor::setAttackTime(float seconds)
{
    // 2.3025851 is ln 10, so the envelope covers about 90 % of a step in the given time. At 48
    // kHz, 1 ms is 48 samples and gives 2.3026 / 50.3026 = 0.0458.
    attackCoefficient = -2.3025851f / (-2.3025851f - seconds * sampleRate);
}

void Dyn3Compressor::setReleaseTime(float seconds)
{
    // As for the attack: the envelope falls to about a tenth in the given time.
    releaseCoefficient = -2.3025851f / (-2.3025851f - seconds * sampleRate);
}

void Dyn3Compressor::setOutput(float x)
{
    outputValue = x;
    updateOutputGain();
}

void Dyn3Compressor::updateOutputGain()
{
    makeupGain = std::pow(10.0f, 0.05f * outputType.normalisedToValue(outputValue));
}

void Dyn3Compressor::updateCurve()
{
    const double r = ratioValue;
    const double t = thresholdLog2;
    const double w = kneeWidth;
    // The share of the excess over the threshold that is removed, 0.75 at 4:1. A zero knee width
    // would divide by zero below, so e becomes 0 there.
    const double k = 1.0 - 1.0 / r;
    const double e = w != 0.0 ? k / (2.0 * w) : 0.0;
    const double start = t - w / 2.0;
    const double end = t + w / 2.0;
    kneeStart = float(start + curveBias);
    kneeEnd = float(end + curveBias);
    kneeSpan = float((end - start) + curveBias);
    curveBelow = {float(curveBias), float(curveBias), float(curveBias)};
    // Inside the knee the gain is −k·u²/(2W) at the position u from its start, written in
    // D = level − knee end like the other two pieces.
    curveKnee = {float(-e + curveBias), float((start - end) * 2.0 * e + curveBias),
                 float((2.0 * start * end - end * end - start * start) * e + curveBias)};
    // Above the knee the gain is −k·(level − threshold). With ratio 4, threshold −2 and width 2
    // the knee ends at −1, where this piece and the knee piece both give −0.75, about −4.5 dB,
    // with equal slope, so the curve has no step or kink.
    curveAbove = {float(curveBias), float(1.0 / r - 1.0 + curveBias), float(k * (t - end) + curveBias)};
}

void Dyn3Compressor::glideTowards(Glided& g) const
{
    // Each call covers the fraction glideRate of the remaining distance. The knee end is not
    // glided itself, because process derives it from kneeStart and kneeSpan.
    auto glide = [this](float& value, float target) { value -= (value - target) * glideRate; };
    glide(g.makeupGain, makeupGain);
    const Curve* targets[3] = {&curveBelow, &curveKnee, &curveAbove};
    for (int c = 0; c < 3; ++c)
    {
        glide(g.curve[c].a, targets[c]->a);
        glide(g.curve[c].b, targets[c]->b);
        glide(g.curve[c].c, targets[c]->c);
    }
    glide(g.kneeStart, kneeStart);
    glide(g.kneeSpan, kneeSpan);
}

int64_t Dyn3Compressor::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    // inputWindow is null until prepare has set it up, so an earlier call leaves the outputs
    // untouched.
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0 || !inputWindow) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        // The loop no longer runs once the tail is over, so the envelope and level meters are
        // cleared here instead of keeping their last values.
        envelope = 0.0f;
        inputMeanSquareMax = outputMeanSquareMax = 0.0f;
        inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
        glided.makeupGain = makeupGain;
        glided.kneeStart = kneeStart;
        glided.kneeSpan = kneeSpan;
        return 0;
    }

    const float mixStep = blockRampStep(smoothedMix, mixValue, rampStep);
    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;

    // The state lives in locals for the block: stores through the sample pointers could alias
    // the members and would force every member back to memory at every frame.
    float* const inWindow = inputWindow.get();
    float* const outWindow = outputWindow.get();
    const int32_t windowN = windowLength;
    const float attack = attackCoefficient, release = releaseCoefficient, offsetLevel = levelOffset;
    Glided g = glided;
    float mix = smoothedMix;
    int64_t counter = smoothCounter;
    float env = envelope;
    float hold = meterHold;
    float inPeakL = inputPeak[0], inPeakR = inputPeak[1];
    float outPeakL = outputPeak[0], outPeakR = outputPeak[1];
    double inSum = inputSum, outSum = outputSum;
    // The largest mean square is the largest sum over the window length: the division and the
    // rounding to float wait for the end of the block.
    double inLargest = 0.0, outLargest = 0.0;
    int32_t windowAt = windowPosition;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float left = Dynamics::finiteOrZero(inLeft[i]);
        const float right = Dynamics::finiteOrZero(inRight[i]);
        mix += mixStep;
        // The counter carries over between blocks, so the glide keeps its pace whatever the block
        // size.
        if (--counter <= 0)
        {
            counter = 8;
            glideTowards(g);
        }

        inPeakL = std::max(inPeakL, std::fabs(left));
        inPeakR = std::max(inPeakR, std::fabs(right));
        const float mid = (left + right) * 0.5f;
        float& inputEntry = inWindow[windowAt];
        // Adds the new square and takes out the one leaving the window. The product of two floats
        // is exact in double, so the amount subtracted is the amount once added.
        inSum += double(mid) * mid - double(inputEntry) * inputEntry;
        inputEntry = mid;
        inLargest = std::max(inLargest, inSum);

        const float d = std::max(std::fabs(left), std::fabs(right)) + offsetLevel - env;
        // When falling, the envelope decays towards zero, not towards the current level; once it
        // drops below that level, the attack branch lifts it again.
        env = d >= 0.0f ? env + d * attack : env - release * env;

        // Below the knee, inside it or above it, picked without a branch.
        const float position = log2Lookup(env) - g.kneeStart;
        const float past = position - g.kneeSpan;
        // With a knee start of −3 and a span of 2, a level of −2.5 gives position 0.5 and past
        // −1.5, so piece 1; a level of −0.5 gives 2.5 and 0.5, so piece 2.
        const int piece = int(position >= 0.0f) + int(past >= 0.0f);
        const float x = piece == 0 ? position : past;
        const Curve& curve = g.curve[piece];
        // exp(p · ln 2) is 2^p: a polynomial value of −1 halves the signal, about −6 dB.
        const float gainNow = std::exp(((curve.a * x + curve.b) * x + curve.c) * ln2);
        // Holds the gain furthest from 1, taken before the make-up gain.
        if (std::fabs(1.0f - gainNow) > std::fabs(1.0f - hold)) hold = gainNow;

        // Make-up gain belongs to the wet share, so at mix 0 the input passes unchanged.
        const float wet = g.makeupGain * gainNow;
        const float outL = left * (1.0f - mix) + left * mix * wet;
        const float outR = right * (1.0f - mix) + right * mix * wet;
        outLeft[i] = outL;
        outRight[i] = outR;

        outPeakL = std::max(outPeakL, std::fabs(outL));
        outPeakR = std::max(outPeakR, std::fabs(outR));
        // The output meter sees the mixed signal. Both windows share windowAt, so it may advance
        // only after both entries are replaced.
        const float outMid = (outL + outR) * 0.5f;
        float& outputEntry = outWindow[windowAt];
        outSum += double(outMid) * outMid - double(outputEntry) * outputEntry;
        outputEntry = outMid;
        outLargest = std::max(outLargest, outSum);

        if (++windowAt >= windowN) windowAt = 0;
    }
    const double inverseLength = 1.0 / double(windowN);
    // Every local changed in the loop has to be written back, or the next block would resume from
    // stale state.
    glided = g;
    smoothedMix = mix;
    smoothCounter = counter;
    envelope = env;
    meterHold = hold;
    inputPeak[0] = inPeakL;
    inputPeak[1] = inPeakR;
    outputPeak[0] = outPeakL;
    outputPeak[1] = outPeakR;
    inputSum = inSum;
    outputSum = outSum;
    inputMeanSquareMax = std::max(inputMeanSquareMax, float(inLargest * inverseLength));
    outputMeanSquareMax = std::max(outputMeanSquareMax, float(outLargest * inverseLength));
    windowPosition = windowAt;
    return 0;
}

const void* Dyn3Compressor::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("rmet"))
        return meter.reduction(meterHold, size, Dynamics::GainAboveUnity::readsAsUnity);
    if (code == fourCharCode("iRMt")) return meter.meanSquare(inputMeanSquareMax, size);
    if (code == fourCharCode("RMmt")) return meter.meanSquare(outputMeanSquareMax, size);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
