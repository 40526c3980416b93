/*
 * Bends pitch by writing each channel into a circular line and reading it back at a delay that
 * keeps moving. Parameter writes mostly set targets, and the audio paths glide, ramp or step in
 * segments towards them, so a control change does not jump. The block path adds random wander, a
 * stereo phase offset, the cross term and the mix; the single-sample path keeps only the depth,
 * rate, balance and bypass handling. Both paths share the lines, write index and phases, and both
 * do nothing until prepare() has sized the lines.
 */
#include "dsp/effects/modulation/DoubleVibrato.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/modulation/RateDrift.h"
#include "dsp/effects/modulation/VibratoWaveform.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
// These ranges shape the sound as well as the display, because setParameter() converts through the
// same objects.
const vqParameterTypeFloat fastRateType("%.2f", "Hz", 0.5f, 20.0f);
const vqParameterTypeFloat slowRateType("%.2f", "Hz", 0.1f, 4.0f);
const vqParameterTypeString crossModulationTypes("Mult|Diff", -1);
const vqParameterTypeStyleMix balanceType("F", "S");

// Rows stand in the order of the Parameter enum, and their fifth field repeats that index. The
// last row, depthOffset, lies beyond visibleParameters.
const vqParameterDescriptor table[DoubleVibrato::totalParameters] = {
    {"VibDepth", "Pitch Depth", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"VibVary", "Pitch Vary", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"VibFlutterRate", "Pitch Fast Rate", &fastRateType, nullptr, 2, 0, 0.35f, 0},
    {"VibDrift", "Pitch Drift", &percentType, nullptr, 3, 0, 0.3f, 0},
    {"VibStereo", "Pitch Stereo", &percentType, nullptr, 4, 0, 0.0f, 0},
    {"VibWowRate", "Pitch Slow Rate", &slowRateType, nullptr, 5, 0, 0.5f, 0},
    {"VibXMod", "Pitch X-Mod", &percentType, nullptr, 6, 0, 0.0f, 0},
    {"VibXModType", "Pitch X-Mod Type", &crossModulationTypes, nullptr, 7, 0, 0.0f, 0},
    {"VibMix", "Pitch Mix", &percentType, nullptr, 8, 0, 1.0f, 0},
    {"VibWowFluttBal", "Pitch Fast/Slow", &balanceType, nullptr, 9, 0, 0.0f, 0},
    {"VibDepthOffset", "Pitch Depth Offset", &percentType, nullptr, 10, 0, 1.0f, 0},
};

/** An input sample fit for the lines and the product path: NaN becomes silence and magnitudes
    are held to 1e15, so no product overflows into the cross filter and stays there. */
float boundedSample(float x)
{
    constexpr float limit = 1e15f;
    // NaN fails this comparison too and is sorted out on the next line, while infinities become
    // ±1e15. Two bounded samples multiply to at most 1e30, well inside float range.
    if (std::fabs(x) <= limit) return x;
    return x != x ? 0.0f : std::copysign(limit, x);
}

/** The glide profile of a segment at r = countdown / length (1 down to 1/length): slow at both
    ends, fastest in the middle; its weights over a whole segment add up to about length. */
float segmentWeight(float r)
{
    // For a length of 4, r runs 1, 0.75, 0.5, 0.25 and the weights are 0, 1, 2, 1, which add up to
    // 4. A step of distance / length therefore covers the distance in one segment.
    return r < 0.5f ? 4.0f * r : 4.0f - 4.0f * r;
}

/** A line read delay samples back from the sample just written at index, between the two
    nearest samples; delay is at least 1, which reads the sample just written. */
[[gnu::always_inline]] inline float readTap(const float* line, int32_t length, int32_t index, float delay)
{
    // The clamp keeps n at length − 1 or less, so adding length once is enough to wrap j. A delay
    // of 2.25 gives n = 2 and f = 0.25: a quarter of the sample two before index plus three
    // quarters of the one before it.
    const float d = std::min(delay, float(length - 1));
    const int32_t n = int32_t(d);
    const float f = d - float(n);
    int32_t j = index - n;
    if (j < 0) j += length;
    const int32_t j2 = j + 1 < length ? j + 1 : 0;
    return f * line[j] + (1.0f - f) * line[j2];
}

/** The modulation term of a phase: 1 + wave, 0 … about 2. */
float modulationTerm(float phase)
{
    // The floor at 0 keeps a waveform value slightly below −1 from shortening the delay under its
    // base of 1.
    const float v = 1.0f + VibratoWaveform::at(phase);
    return v > 0.0f ? v : 0.0f;
}

/** value += (target − value)·k, landing on the target within 1e-6. */
void glide(float& value, float target, float k)
{
    value += (target - value) * k;
    if (std::fabs(target - value) < 1e-6f) value = target;
}

float wrapPhase(float p)
{
    // One subtraction is enough because callers add at most half a cycle or one sample's advance
    // to a phase already in range: 0.8 + 0.5 becomes 0.3. Exactly 1 is left as it is.
    return p > 1.0f ? p - 1.0f : p;
}

} // namespace

const vqParameterDescriptor* DoubleVibrato::parameterTable()
{
    return table;
}

DoubleVibrato::DoubleVibrato(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), compressor(std::make_unique<Compressor>(parentSide, info))
{
    setParameterTable(table, visibleParameters, totalParameters);
    VibratoWaveform::prepare();
}

// Defined here because the header only forward-declares Compressor, and unique_ptr needs the
// complete type to delete it.
DoubleVibrato::~DoubleVibrato() = default;

bool DoubleVibrato::handleCommand(uint32_t code, int64_t argument, void* data)
{
    // Only setParameter() reads the flag, so the current rate stays until Fast Rate is written
    // again, which the replay in prepare() also does.
    if (code != fourCharCode("exfr")) return false;
    extendedFastRate = true;
    return true;
}

void DoubleVibrato::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case depth:
    {
        // The sweep width squares the depth later, so the 1.5 power here makes the sweep follow
        // the cube of y: y = 0.5 gives a target of 0.354 and a width of 0.125. Below y = 0.05 the
        // dry signal fades in, half at 0.025 and fully at 0, since even an unmodulated line would
        // still pass through the cross term.
        const float y = x * depthScale;
        depthTarget = y * std::sqrt(y);
        bypassTarget = y < 0.05f ? 1.0f - 20.0f * y : 0.0f;
        break;
    }
    case vary:
        varyAmount = 0.8f * x;
        break;
    case fastRate:
        // The running target is set along with the centre rate, so the glide starts at once
        // instead of waiting for the next random draw.
        fastRateHz = fastRateTarget = extendedFastRate ? 0.2f + 20.0f * x : fastRateType.normalisedToValue(x);
        break;
    case drift:
        fastDrift = slowDrift = 4.0f * x;
        break;
    case stereo:
        // At most half a cycle, which puts the right channel's modulation in opposite phase to the
        // left's.
        stereoFastTarget = stereoSlowTarget = 0.5f * x;
        break;
    case slowRate:
        slowRateHz = slowRateTarget = slowRateType.normalisedToValue(x);
        break;
    case crossModulation:
        // The lower half raises the product with the direct tap at full level; the upper half
        // fades the direct tap out. At x = 0.25 the pair is direct 1 and product 0.25, at 0.5 both
        // are 1, and at 0.75 direct is 0.25 and product 1, so the halves meet without a jump.
        if (x > 0.5f)
        {
            const float direct = 2.0f - 2.0f * x;
            crossDirectTarget = direct * direct;
            crossProductTarget = 1.0f;
        }
        else
        {
            crossDirectTarget = 1.0f;
            crossProductTarget = 4.0f * x * x;
        }
        break;
    case crossModulationType:
        crossDifference = x > 0.5f;
        break;
    case mix:
        mixTarget = x;
        break;
    case fastSlowBalance:
        balanceTarget = x;
        break;
    case depthOffset:
        // Depth has to be worked out again under the new scale. This also makes the replay in
        // prepare() come out right, where depth is written before its scale.
        depthScale = x;
        setParameter(depth, values[depth]);
        break;
    default:
        break;
    }
}

bool DoubleVibrato::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Written as a negation so that NaN is caught as well as zero and negative rates; the
    // divisions by sampleRate below depend on it.
    if (!(sampleRate > 0.0f))
    {
        const vqStreamInfo standard;
        computeRateCaches(standard);
    }

    compressor->prepare(info);
    compressor->setParameter(Compressor::attack, 0.0f);
    compressor->setParameter(Compressor::threshold, 0.7f); // −12 dB
    compressor->setParameter(Compressor::knee, 0.5f);      // 0 %
    compressor->setParameter(Compressor::output, 0.6f);    // +4 dB

    // Without a description the lines keep their size; a vibrato never sized sizes them from the
    // rate it has, so it never runs on an empty line.
    if (info != nullptr || !lineLeft)
    {
        // Two samples is the least that works: readTap() clamps to length − 1, which must still
        // allow the minimum delay of 1.
        lineLength = std::max(int32_t(sampleRate), 2);
        if (allocatedLength != lineLength)
        {
            lineLeft = std::make_unique<float[]>(size_t(lineLength));
            lineRight = std::make_unique<float[]>(size_t(lineLength));
            allocatedLength = lineLength;
        }
        // Each modulation swings up to this far, so at 48 kHz both together reach about 1 + 2 ·
        // 959 samples, far inside the one-second line.
        maxDepthSamples = maxDelaySeconds * 0.999f * sampleRate;
    }
    std::fill_n(lineLeft.get(), lineLength, 0.0f);
    std::fill_n(lineRight.get(), lineLength, 0.0f);
    writeIndex = 0;

    // 0.999 per sample at 48 kHz: a 20.8 ms time constant at any rate.
    rateSmoothing = 1.0f - std::pow(1.392206e-21f, 1.0f / sampleRate);
    crossLowCoefficient = onePoleCoefficient(50.0f * inverseSampleRate);

    crossLowLeft = crossLowRight = 0.0f;
    fastPhase = slowPhase = 0.0f;
    // A countdown of 1 expires on the first sample, so every segment starts with a fresh draw or
    // step. The lengths must not be 0, as process() divides by them before any segment has begun.
    fastCountdown = slowCountdown = varyCountdown = depthCountdown = 1;
    varyLength = depthLength = 1;

    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);

    // The snap to the targets has to follow the replay above, which is what computes them.
    bypass = bypassTarget;
    depthCurrent = depthTarget;
    depthStep = 0.0f;
    varyLevel = 1.0f;
    varyStep = 0.0f;
    fastRateSmoothed = fastRateHz;
    slowRateSmoothed = slowRateHz;
    stereoFast = stereoFastTarget;
    stereoSlow = stereoSlowTarget;
    balance = balanceTarget;
    crossDirect = crossDirectTarget;
    crossProduct = crossProductTarget;
    mixCurrent = mixTarget;
    return true;
}

// The sweep sizes for the single-sample path, from the current depth, balance and smoothed rates.
// process() works out the same formulas inside its loop, so a change to one belongs in the other.
void DoubleVibrato::computeAmplitudes()
{
    const float a = varyLevel * depthCurrent;
    const float width = a * a;
    // Balance 0 is fast only, 0.5 gives both in full and 1 is slow only: at 0.25 the slow share is
    // half the width, at 0.75 the fast share is.
    const float b = balance;
    const float fastShare = b < 0.5f ? width : (2.0f - 2.0f * b) * width;
    const float slowShare = b < 0.5f ? 2.0f * b * width : width;
    // Faster modulations are made shallower in proportion above 6 Hz.
    fastAmplitude =
        0.5f * maxDepthSamples * fastShare * (fastRateSmoothed > 6.0f ? 6.0f / fastRateSmoothed : 1.0f);
    slowAmplitude =
        0.5f * maxDepthSamples * slowShare * (slowRateSmoothed > 6.0f ? 6.0f / slowRateSmoothed : 1.0f);
}

int64_t DoubleVibrato::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    // No output is written on this path. Settings jump to their targets since nothing is sounding,
    // while phases, countdowns and the vary level stay where they were.
    if (tailRunOut(flagWord, frames))
    {
        bypass = bypassTarget;
        depthCurrent = depthTarget;
        // A step left from the interrupted segment would carry the depth past the target it has
        // just been set to.
        depthStep = 0.0f;
        stereoFast = stereoFastTarget;
        stereoSlow = stereoSlowTarget;
        balance = balanceTarget;
        crossDirect = crossDirectTarget;
        crossProduct = crossProductTarget;
        mixCurrent = mixTarget;
        fastRateSmoothed = fastRateHz;
        slowRateSmoothed = slowRateHz;
        if (lineLength > 0)
        {
            // The lines take the silence, so sound resumes from an empty tape.
            const int64_t count = std::min<int64_t>(frames, lineLength);
            for (int64_t i = 0; i < count; ++i)
            {
                // With a length of 48000, an index of 47990 and 20 frames, this clears 47990 to
                // 47999 and 0 to 9, and the index moves on to 10. A block longer than the line
                // clears each cell once.
                const int32_t j = int32_t((int64_t(writeIndex) + i) % lineLength);
                lineLeft[j] = lineRight[j] = 0.0f;
            }
            writeIndex = int32_t((int64_t(writeIndex) + frames) % lineLength);
        }
        return 0;
    }
    if (lineLength == 0) return 0; // never prepared

    const float mixStep = blockRampStep(mixCurrent, mixTarget, rampStep);
    const float directStep = blockRampStep(crossDirect, crossDirectTarget, rampStep);
    const float productStep = blockRampStep(crossProduct, crossProductTarget, rampStep);
    const float bypassStep = blockRampStep(bypass, bypassTarget, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* left = lineLeft.get();
    float* right = lineRight.get();
    const int32_t length = lineLength;
    const float rate = sampleRate;
    const float period = inverseSampleRate;
    const float k = rateSmoothing;
    const float crossK = crossLowCoefficient;
    const bool difference = crossDifference;
    const float halfSweep = 0.5f * maxDepthSamples;

    // The running state lives in locals for the loop: the output stores could otherwise alias
    // every member and force it back to memory each sample.
    int32_t index = writeIndex;
    int32_t fastLeft = fastCountdown, slowLeft = slowCountdown;
    int32_t varyLeft = varyCountdown, varySpan = varyLength;
    int32_t depthLeft = depthCountdown, depthSpan = depthLength;
    float varyInverse = 1.0f / float(varySpan), depthInverse = 1.0f / float(depthSpan);
    float fastTarget = fastRateTarget, slowTarget = slowRateTarget;
    float fastHz = fastRateSmoothed, slowHz = slowRateSmoothed;
    float stereoF = stereoFast, stereoS = stereoSlow, bal = balance;
    float level = varyLevel, levelStep = varyStep, depthNow = depthCurrent, depthIncrement = depthStep;
    float phaseF = fastPhase, phaseS = slowPhase;
    float lowL = crossLowLeft, lowR = crossLowRight;
    float wetShare = mixCurrent, direct = crossDirect, product = crossProduct, dry = bypass;
    const float stereoFTarget = stereoFastTarget, stereoSTarget = stereoSlowTarget, balTarget = balanceTarget;

    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written, so processing in place works.
        const float xL = boundedSample(inL[i]);
        const float xR = boundedSample(inR[i]);

        // Random segments: one new fast rate per fast period, one new slow rate per quarter of
        // a slow period, a new depth factor every 0.4 … 1.2 s, the depth settling every 0.1 s.
        if (--fastLeft <= 0)
        {
            // Drawn around the set rate rather than the previous draw, so the wander does not
            // build on itself.
            fastTarget = RateDrift::draw(fastRateHz, fastDrift);
            fastLeft = RateDrift::countdown(rate, fastTarget);
        }
        if (--slowLeft <= 0)
        {
            slowTarget = RateDrift::draw(slowRateHz, slowDrift);
            slowLeft = RateDrift::countdown(rate, 4.0f * slowTarget);
        }
        if (--varyLeft <= 0)
        {
            // With Vary at full, v falls between about 0.21 and 1; as the level is squared below,
            // the sweep can shrink to about 4 % of its width. With Vary at 0, v is 1.
            const float v = 1.0f - 0.99f * varyAmount * randomUnipolar();
            const int32_t n = std::max(int32_t((0.4f + 0.8f * randomUnipolar()) * rate), 1);
            varyLeft = varySpan = n;
            varyInverse = 1.0f / float(n);
            // From level 1 to v = 0.6 over 4 samples the step is −0.1, applied with weights 0, 1,
            // 2, 1. Any rounding left over is taken up by the next segment, which measures from
            // the level actually reached.
            levelStep = (v - level) * varyInverse;
        }
        if (--depthLeft <= 0)
        {
            const int32_t n = std::max(int32_t(0.1f * rate), 1);
            depthLeft = depthSpan = n;
            depthInverse = 1.0f / float(n);
            // The target is read only here, so a depth change waits for the running segment to
            // end, up to 0.1 s.
            depthIncrement = (depthTarget - depthNow) * depthInverse;
        }

        // Written before the taps are read, because a delay of 1 must return this very sample.
        left[index] = xL;
        right[index] = xR;

        level += levelStep * segmentWeight(float(varyLeft) * varyInverse);
        depthNow += depthIncrement * segmentWeight(float(depthLeft) * depthInverse);
        glide(fastHz, fastTarget, k);
        glide(slowHz, slowTarget, k);
        glide(stereoF, stereoFTarget, k);
        glide(stereoS, stereoSTarget, k);
        glide(bal, balTarget, k);

        // Faster modulations are made shallower in proportion above 6 Hz.
        const float a = level * depthNow;
        const float width = a * a;
        const float fastAmp = halfSweep * (bal < 0.5f ? width : (2.0f - 2.0f * bal) * width) *
                              (fastHz > 6.0f ? 6.0f / fastHz : 1.0f);
        const float slowAmp =
            halfSweep * (bal < 0.5f ? 2.0f * bal * width : width) * (slowHz > 6.0f ? 6.0f / slowHz : 1.0f);

        phaseF = wrapPhase(phaseF + fastHz * period);
        phaseS = wrapPhase(phaseS + slowHz * period);
        const float delayL =
            std::max(1.0f + fastAmp * modulationTerm(phaseF) + slowAmp * modulationTerm(phaseS), 1.0f);
        // The right channel has no phases of its own: it reads the left's phases shifted by the
        // offset, so the two cannot drift apart. With no offset both delays are equal.
        const float delayR = std::max(1.0f + fastAmp * modulationTerm(wrapPhase(phaseF + stereoF)) +
                                          slowAmp * modulationTerm(wrapPhase(phaseS + stereoS)),
                                      1.0f);

        wetShare += mixStep;
        direct += directStep;
        product += productStep;
        dry += bypassStep;

        const float tL = readTap(left, length, index, delayL);
        const float tR = readTap(right, length, index, delayR);
        float eL;
        float eR;
        if (difference)
        {
            // The difference is added to the direct tap, so with direct at 1 the wet signal is 2 ·
            // tap − input, and with direct at 0 the difference alone.
            eL = tL - xL;
            eR = tR - xR;
        }
        else
        {
            // The product of dry and wobbled signal above 50 Hz, compressed.
            const float pL = xL * tL;
            const float pR = xR * tR;
            // Tap and input are often nearly alike, so their product is largely positive and
            // carries a slow offset; subtracting this low-pass removes it. The product level is
            // applied ahead of the compressor and so also sets how hard it is driven.
            lowL += (pL - lowL) * crossK;
            lowR += (pR - lowR) * crossK;
            eL = (pL - lowL) * 12.0f * product;
            eR = (pR - lowR) * 12.0f * product;
            compressor->processSamplePair(eL, eR);
        }
        const float vL = direct * tL + eL;
        const float vR = direct * tR + eR;
        // Bypass sits outside the mix: at 1 the output is the bounded input whatever Mix says.
        // With both at 0.5 the result is 0.75 of the input and 0.25 of the wet signal.
        outL[i] = dry * xL + (1.0f - dry) * (wetShare * vL + (1.0f - wetShare) * xL);
        outR[i] = dry * xR + (1.0f - dry) * (wetShare * vR + (1.0f - wetShare) * xR);

        if (++index >= length) index = 0;
    }

    // Every running local goes back to its member here; one left out would restart from its old
    // value at the next block, heard as a jump.
    writeIndex = index;
    fastCountdown = fastLeft;
    slowCountdown = slowLeft;
    varyCountdown = varyLeft;
    varyLength = varySpan;
    depthCountdown = depthLeft;
    depthLength = depthSpan;
    fastRateTarget = fastTarget;
    slowRateTarget = slowTarget;
    fastRateSmoothed = fastHz;
    slowRateSmoothed = slowHz;
    stereoFast = stereoF;
    stereoSlow = stereoS;
    balance = bal;
    varyLevel = level;
    varyStep = levelStep;
    depthCurrent = depthNow;
    depthStep = depthIncrement;
    fastPhase = phaseF;
    slowPhase = phaseS;
    crossLowLeft = lowL;
    crossLowRight = lowR;
    mixCurrent = wetShare;
    crossDirect = direct;
    crossProduct = product;
    bypass = dry;
    computeAmplitudes();
    return 0;
}

// One frame for owners with their own loop. The vary countdown and length time the depth segments
// here, while process() uses them for the random vary level, so switching paths midway carries
// over a count meant for the other.
template <bool WithSlow> void DoubleVibrato::processStereoSample(float& leftSample, float& rightSample)
{
    // Without lines the samples pass through unchanged.
    if (lineLength == 0) return;
    const float bypassStep = blockRampStep(bypass, bypassTarget, rampStep);
    bypass += bypassStep;

    // The depth settles along the segment profile over 0.3 s segments.
    if (--varyCountdown <= 0)
    {
        const int32_t n = std::max(int32_t(0.3f * sampleRate), 1);
        varyCountdown = varyLength = n;
        depthStep = (depthTarget - depthCurrent) / float(n);
    }
    depthCurrent += depthStep * segmentWeight(float(varyCountdown) / float(varyLength));

    const float xL = boundedSample(leftSample);
    const float xR = boundedSample(rightSample);
    lineLeft[writeIndex] = xL;
    lineRight[writeIndex] = xR;

    // The rates glide straight to their settings, with no drawn targets. All three glides come
    // before computeAmplitudes(), which reads their results.
    glide(fastRateSmoothed, fastRateHz, rateSmoothing);
    glide(slowRateSmoothed, slowRateHz, rateSmoothing);
    glide(balance, balanceTarget, rateSmoothing);
    computeAmplitudes();

    fastPhase = wrapPhase(fastPhase + fastRateSmoothed * inverseSampleRate);
    slowPhase = wrapPhase(slowPhase + slowRateSmoothed * inverseSampleRate);
    float d = 1.0f + fastAmplitude * modulationTerm(fastPhase);
    // Left out at compile time in the fast-only version, although the slow phase above advances in
    // both.
    if constexpr (WithSlow) d += slowAmplitude * modulationTerm(slowPhase);
    d = std::max(d, 1.0f);

    // Both channels share one delay, so they bend together.
    leftSample = bypass * xL + (1.0f - bypass) * readTap(lineLeft.get(), lineLength, writeIndex, d);
    rightSample = bypass * xR + (1.0f - bypass) * readTap(lineRight.get(), lineLength, writeIndex, d);
    if (++writeIndex >= lineLength) writeIndex = 0;
}

// The template is private and its body is visible only in this file, so other files reach it
// through these two plain methods.
void DoubleVibrato::processStereoSampleFast(float& left, float& right)
{
    processStereoSample<false>(left, right);
}

void DoubleVibrato::processStereoSampleFastSlow(float& left, float& right)
{
    processStereoSample<true>(left, right);
}
} // namespace Duzar::Ruzave
