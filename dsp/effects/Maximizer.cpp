/*
 * Implements a stereo look-ahead peak limiter with drive and ceiling. Each piece runs in two
 * passes: the input pass applies the drive, folds low frequencies to mono and fills two delay
 * lines; the output pass derives a gain from the peaks found there and applies it, with the
 * ceiling, to the delayed frames. setParameter() turns values from 0 to 1 into targets and
 * coefficients for these passes. prepare() allocates the buffers and must run before process(),
 * which does nothing without them. getProperty() reports the latency and the meters, and its first
 * latency query may also change the look-ahead.
 */
#include "dsp/effects/Maximizer.h"

#include "dsp/effects/DynamicsShared.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat thresholdType("%.1f", "dB", -40.0f, 0.0f);
const vqParameterTypeFloat ceilingType("%.1f", "dB FS", -20.0f, 0.0f);
const vqParameterTypeSquared lookAheadType("%.1f", "ms", 0.0f, 20.0f);
const vqParameterTypeExp releaseType("s", nullptr, 0.01f, 10.0f);
const vqParameterTypeString kneeType("Hard|Soft", -1);
const vqParameterTypeExp lowMonoType("Hz", nullptr, 10.0f, 1000.0f);
// The ranges of the first two parameters once "limt" made the effect a plain limiter.
const vqParameterTypeFloat limiterDriveType("%.1f", "dB", -12.0f, 36.0f);
const vqParameterTypeFloat limiterCeilingType("%.1f", "dB", -24.0f, 0.0f);

const vqParameterDescriptor table[Maximizer::parameterCount] = {
    {"Threshold", "Threshold", &thresholdType, nullptr, 0, 0, 0.5f, 0},
    {"Ceiling", "Ceiling", &ceilingType, nullptr, 1, 0, 0.75f, 0},
    {"LookAhead", "LookAhead", &lookAheadType, nullptr, 2, 0, 0.0f, 0},
    {"Release", "Release", &releaseType, nullptr, 3, 0, 0.5f, 0},
    {"Knee", "Knee", &kneeType, nullptr, 4, 0, 0.0f, 2},
    {"LowMono", "LF Mono", &lowMonoType, nullptr, 5, 0, 0.0f, 0},
};

/** How much of a segment's reduction is in force 1 … 8 segments before its frames are heard. */
constexpr float attackCurve[Maximizer::queueLength] = {0.0553936f, 0.1982507f, 0.3935861f, 0.6064140f,
                                                       0.8017492f, 0.9446064f, 1.0f,       1.0f};

/** The look-ahead the first latency query or "LAH5" sets: 2.45 ms. */
constexpr float lockedLookAhead = 0.35f;

// Returns the amount to add per frame, worked out once per piece from the distance left. The value
// itself changes here only when that amount falls below 1e-6: it then lands exactly on the target
// instead of creeping towards it.
float rampTowards(float& value, float target, float rampStep)
{
    const float step = (target - value) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        value = target;
        return 0.0f;
    }
    return step;
}

/** Adds one square to a running window sum at a ring position; returns the new mean square. */
float pushMeanSquare(float* window, int32_t position, float mid, double& sum, double inverseLength)
{
    float& entry = window[position];
    // Subtracting the frame that leaves as the new one enters makes the cost independent of the
    // window's length. The ring keeps samples, not squares, and squares them in double both times,
    // so what was added is what is later removed.
    sum += double(mid) * mid - double(entry) * entry;
    entry = mid;
    return float(sum * inverseLength);
}
} // namespace

const vqParameterDescriptor* Maximizer::parameterTable()
{
    return table;
}

// The first two descriptors are copied because "limt" swaps their types for this instance alone,
// while the table is shared.
Maximizer::Maximizer(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), thresholdDescriptor(table[threshold]), ceilingDescriptor(table[ceiling])
{
    lookAheadLocked = false;
    maximizerMode = true;
    setParameterTable(table, parameterCount, parameterCount);
}

Maximizer::~Maximizer() = default;

const vqParameterDescriptor* Maximizer::getParameterDescriptor(int64_t index) const
{
    if (index == threshold) return &thresholdDescriptor;
    if (index == ceiling) return &ceilingDescriptor;
    return TarnEffect::getParameterDescriptor(index);
}

bool Maximizer::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    const int32_t blockSize = std::max(1, stream != nullptr ? stream->blockSize : 1);
    writeIndex = 0;

    // The input pass writes a whole piece before any of it is read back, so a line must hold the
    // longest look-ahead plus one block. At 48 kHz with blocks of 512 that needs 960 + 512 places,
    // and 1056 + 512 are made.
    const int32_t l = int32_t(0.022f * sampleRate) + blockSize;
    if (l != delayLength || !delayLeft || !delayRight)
    {
        delayLeft = std::make_unique<float[]>(size_t(l));
        delayRight = std::make_unique<float[]>(size_t(l));
    }
    std::fill(delayLeft.get(), delayLeft.get() + l, 0.0f);
    std::fill(delayRight.get(), delayRight.get() + l, 0.0f);
    delayLength = l;
    if (blockSize != scratchLength || !scratch)
    {
        scratch = std::make_unique<float[]>(size_t(blockSize));
        scratchLength = blockSize;
    }

    const int32_t n = std::max(1, int32_t(0.7f * sampleRate));
    if (n != windowLength || !inputWindow || !outputWindow)
    {
        inputWindow = std::make_unique<float[]>(size_t(n));
        outputWindow = std::make_unique<float[]>(size_t(n));
    }
    std::fill(inputWindow.get(), inputWindow.get() + n, 0.0f);
    std::fill(outputWindow.get(), outputWindow.get() + n, 0.0f);
    windowLength = n;
    windowPosition = 0;
    inputSum = outputSum = 0.0;
    tailLength = n;

    segmentCounter = 0;
    gain = 1.0f;
    targetGain = 1.0f;
    targetSlope = 0.0f;
    segmentPeak = 0.0f;
    previousSum = 0.0f;
    tapFraction = 0.0f;
    envelopeDecay = 1.0f - std::exp(-4447.065f * inverseSampleRate);
    sideLow1 = sideLow2 = 0.0f;
    std::copy(std::begin(attackCurve), std::end(attackCurve), attackShape);
    std::fill(std::begin(pendingReduction), std::end(pendingReduction), 0.0f);

    // The coefficients and the look-ahead depend on the sample rate, so they are derived again
    // from the stored values. This must come before the smoothed values and both taps are started
    // at their targets below.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);

    smoothedDrive = driveGain;
    smoothedCeiling = ceilingGain;
    releaseInForce = releaseCoefficient;
    readTapOld = readTapNew = latency;
    inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
    inputMeanSquareMax = outputMeanSquareMax = 0.0f;
    meterHold = 1.0f;
    return true;
}

// In maximizer mode a lower threshold means more drive: 0.5 gives exp(2.3026) = 10, or +20 dB. The
// ceiling factor runs from 0.1 to 1, times 0.99 as a small margin. The plain limiter converts
// decibel values instead.
void Maximizer::updateDriveAndCeiling()
{
    const float t = values[threshold];
    const float c = values[ceiling];
    if (maximizerMode)
    {
        driveGain = std::exp((1.0f - t) * 4.60517f);
        ceilingGain = 0.99f * std::exp((1.0f - c) * -2.3026f);
    }
    else
    {
        driveGain = std::pow(10.0f, 0.05f * limiterDriveType.normalisedToValue(t));
        ceilingGain = std::pow(10.0f, 0.05f * (limiterCeilingType.normalisedToValue(c) - 0.1f));
    }
}

void Maximizer::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case threshold:
    case ceiling:
        updateDriveAndCeiling();
        break;
    case lookAhead:
    {
        shortMode = x < 0.1f;
        // Squaring x gives finer control over short times. At 48 kHz, 0.35 gives 117.6 frames,
        // hence segments of 14 and a latency of 8 * 14 = 112; at 0 the segments are 1 frame long
        // and the latency is 8.
        const float s = 0.02f * sampleRate * x * x;
        segmentLength = std::max(1, int32_t(s / 8.0f));
        latency = queueLength * segmentLength;
        break;
    }
    case release:
        // The release rate falls from e^4.5, about 90 per second (11 ms), at 0 to 1 per second at
        // 1; the default 0.5 gives about 105 ms.
        releaseCoefficient = 1.0f - std::exp(-std::exp(4.5f - 4.5f * x) * inverseSampleRate);
        break;
    case knee:
        // This is added to the peak before the gain is taken. With 1, a peak of 0.5 already gives
        // 1 / 1.5 = 0.67, so reduction sets in gradually; with 0, peaks up to 1 cause no
        // reduction.
        kneeAmount = std::clamp(kneeType.normalisedToIndex(x), 0, 1) == 1 ? 1.0f : 0.0f;
        break;
    case lowMono:
        lowMonoCoefficient =
            onePoleCoefficient((x < 0.01f ? 1.0f : lowMonoType.normalisedToValue(x)) * inverseSampleRate);
        break;
    default:
        break;
    }
}

// Only the first call has an effect. It replaces a look-ahead set earlier, and a later
// setParameter() call can replace it in turn.
void Maximizer::applyLookAheadOnce()
{
    if (lookAheadLocked) return;
    lookAheadLocked = true;
    setParameter(lookAhead, lockedLookAhead);
}

bool Maximizer::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == fourCharCode("LAH5") && !lookAheadLocked)
    {
        applyLookAheadOnce();
        return true;
    }
    if (code == fourCharCode("limt") && maximizerMode)
    {
        // Cleared before the two setParameter() calls so that they use the limiter's formulas. A
        // second "limt" is answered with false.
        maximizerMode = false;
        thresholdDescriptor.type = &limiterDriveType;
        ceilingDescriptor.type = &limiterCeilingType;
        setParameter(threshold, 0.25f); // 0 dB of drive
        setParameter(ceiling, 1.0f);    // a 0 dB ceiling, less 0.1 dB
        return true;
    }
    return false;
}

int64_t Maximizer::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0 || !scratch) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        // The pieces below are skipped, so no ramp would run: the smoothed values jump to their
        // targets here, and the next processed block starts from them.
        releaseInForce = releaseCoefficient;
        smoothedDrive = driveGain;
        smoothedCeiling = ceilingGain;
        meterHold = 1.0f;
        targetGain = 1.0f;
        targetSlope = 0.0f;
        windowPosition = 0;
        inputSum = outputSum = 0.0;
        inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
        inputMeanSquareMax = outputMeanSquareMax = 0.0f;
        return 0;
    }
    // The delay lines and the scratch hold one prepared block beyond the look-ahead: a longer
    // call is taken in pieces rather than written past them.
    for (int64_t done = 0; done < frames;)
    {
        const int32_t n = int32_t(std::min<int64_t>(frames - done, scratchLength));
        const int64_t at = offset + done;
        processPiece(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
        done += n;
    }
    return 0;
}

// Reads all n input frames before writing any output, so the outputs may be the input buffers. n
// must not exceed the prepared block, which bounds the scratch and the spare room in the delay
// lines.
void Maximizer::processPiece(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             int32_t n)
{
    float* left = delayLeft.get();
    float* right = delayRight.get();
    const int32_t l = delayLength;
    const int32_t windowN = windowLength;
    const double inverseWindow = 1.0 / double(windowN);
    const float driveStep = rampTowards(smoothedDrive, driveGain, rampStep);
    const float ceilingStep = rampTowards(smoothedCeiling, ceilingGain, rampStep);

    // Input pass: meters, drive, mono lows, into the delay lines (positions move downwards).
    const int32_t firstPosition = writeIndex;
    const float c = lowMonoCoefficient;
    // A copy is used because outputFrame advances windowPosition itself by the same n frames,
    // which keeps both windows in step.
    int32_t inputWindowPosition = windowPosition;
    for (int32_t i = 0; i < n; ++i)
    {
        smoothedDrive += driveStep;
        // A non-finite sample would otherwise lodge in the side filter and the running sums long
        // after it had passed.
        float inL = Dynamics::finiteOrZero(inLeft[i]);
        float inR = Dynamics::finiteOrZero(inRight[i]);
        const float drivenL = inL * smoothedDrive;
        const float drivenR = inR * smoothedDrive;
        if (!maximizerMode)
        {
            inL = drivenL;
            inR = drivenR;
        }
        inputPeak[0] = std::max(inputPeak[0], std::fabs(inL));
        inputPeak[1] = std::max(inputPeak[1], std::fabs(inR));
        inputMeanSquareMax =
            std::max(inputMeanSquareMax, pushMeanSquare(inputWindow.get(), inputWindowPosition,
                                                        (inL + inR) * 0.5f, inputSum, inverseWindow));
        if (++inputWindowPosition >= windowN) inputWindowPosition = 0;

        const float m = drivenL + drivenR;
        const float s = drivenL - drivenR;
        // Two one-pole stages in series take the lows out of the side signal, so well below the
        // corner both channels carry only the mid. The 1e-8 keeps the filter state from sinking
        // into slow denormal numbers.
        sideLow1 += (s + 1e-8f - sideLow1) * c;
        const float h = s - (sideLow1 + sideLow2);
        sideLow2 += c * h;
        if (maximizerMode)
        {
            left[writeIndex] = m + h;
            right[writeIndex] = m - h;
        }
        else
        {
            left[writeIndex] = (m + h) * 0.5f;
            right[writeIndex] = (m - h) * 0.5f;
        }
        if (--writeIndex < 0) writeIndex = l - 1;
    }

    auto outputFrame = [&](int32_t i, int32_t position, float g)
    {
        // While the look-ahead is unchanged both taps stand on the same place and the blend has no
        // effect. After a change the running 1000-frame stretch finishes first, so the new delay
        // is fully in force within about 2000 frames.
        const float oldL = left[readTapOld], oldR = right[readTapOld];
        const float outL = (oldL + (left[readTapNew] - oldL) * tapFraction) * g;
        const float outR = (oldR + (right[readTapNew] - oldR) * tapFraction) * g;
        outLeft[i] = outL;
        outRight[i] = outR;
        outputPeak[0] = std::max(outputPeak[0], std::fabs(outL));
        outputPeak[1] = std::max(outputPeak[1], std::fabs(outR));
        outputMeanSquareMax =
            std::max(outputMeanSquareMax, pushMeanSquare(outputWindow.get(), windowPosition,
                                                         (outL + outR) * 0.5f, outputSum, inverseWindow));
        if (++windowPosition >= windowN) windowPosition = 0;
        if (--readTapOld < 0) readTapOld = l - 1;
        if (--readTapNew < 0) readTapNew = l - 1;
        // A new look-ahead takes over with a 1000-frame crossfade between the two taps.
        tapFraction += 0.001f;
        if (tapFraction >= 1.0f)
        {
            tapFraction -= 1.0f;
            readTapOld = readTapNew;
            const int32_t next = position == 0 ? l - 1 : position - 1;
            readTapNew = (next + latency) % l;
        }
    };

    if (shortMode)
    {
        // Backward over the block: each frame sees the largest peak ahead of it, decaying.
        float e = 0.0f;
        // The scan starts at the piece's newest frame and climbs towards older ones. It cannot see
        // into the next piece, but a peak there still lowers the gain latency frames before it is
        // heard.
        int32_t position = firstPosition - (n - 1);
        if (position < 0) position += l;
        for (int32_t i = n - 1; i >= 0; --i)
        {
            // At 48 kHz a peak of 2 counts as about 1.82 one frame earlier and 1.66 two frames
            // earlier, so the gain slopes down to it.
            e = std::max(std::max(std::fabs(left[position]), std::fabs(right[position])),
                         e + (1e-8f - e) * envelopeDecay);
            scratch[size_t(i)] = e;
            if (++position >= l) position = 0;
        }
        position = firstPosition;
        for (int32_t i = 0; i < n; ++i)
        {
            const float v = scratch[size_t(i)] + kneeAmount;
            const float g = v > 1.0f ? 1.0f / v : 1.0f;
            if (gain > g)
            {
                gain = g;
                releaseInForce = releaseCoefficient;
            }
            else
            {
                gain += (g - gain) * releaseInForce;
            }
            meterHold = std::min(meterHold, gain);
            smoothedCeiling += ceilingStep;
            outputFrame(i, position, gain * smoothedCeiling);
            if (--position < 0) position = l - 1;
        }
        return;
    }

    int32_t position = firstPosition;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = left[position], b = right[position];
        const float t = a + b;
        // After a reduction the release stays at 0 until the sum of the channels changes sign,
        // even across pieces, since previousSum is kept.
        if (previousSum * t < 0.0f) releaseInForce = releaseCoefficient; // a zero crossing
        previousSum = t;
        segmentPeak = std::max(segmentPeak, std::max(std::fabs(a), std::fabs(b)));
        // At least, not exactly: a shorter look-ahead may arrive in the middle of a segment.
        if (++segmentCounter >= segmentLength)
        {
            // With the hard knee a peak of 2 gives 1 / 2 - 1 = -0.5. Reductions are zero or
            // negative, so the smaller value is the stronger.
            const float u = segmentPeak + kneeAmount;
            segmentPeak = 0.0f;
            const float reduction = u > 1.0f ? 1.0f / u - 1.0f : 0.0f;
            // Shifts the queue by one segment and lays the new reduction's curve over it, the
            // stronger value winning. The loop must run upwards because it reads each next slot
            // before overwriting it. A reduction of -0.5 alone aims for 0.972 after one segment,
            // 0.901 after two and 0.5 after seven, held through the eighth, in which the peak is
            // heard.
            for (int32_t k = 0; k < queueLength - 1; ++k)
                pendingReduction[k] = std::min(attackShape[k] * reduction, pendingReduction[k + 1]);
            pendingReduction[queueLength - 1] = reduction;
            targetSlope = (1.0f + pendingReduction[0] - targetGain) / float(segmentLength);
            meterHold = std::min(meterHold, gain);
            segmentCounter = 0;
        }
        targetGain += targetSlope;
        if (gain > targetGain)
        {
            gain = targetGain;
            releaseInForce = 0.0f; // the release waits for the next zero crossing
        }
        else
        {
            gain += (targetGain - gain) * releaseInForce;
        }
        smoothedCeiling += ceilingStep;
        outputFrame(i, position, gain * smoothedCeiling);
        if (--position < 0) position = l - 1;
    }
}

const void* Maximizer::getProperty(uint32_t code, size_t* size)
{
    auto answer = [&](float value) -> const void*
    {
        meterValue = value;
        if (size != nullptr) *size = sizeof(meterValue);
        return &meterValue;
    };
    auto peak = [&](float& held) -> const void*
    {
        meterLinear = held;
        // Halving on each read makes the meter fall by 6 dB per query unless a new peak lifts it.
        held *= 0.5f;
        return answer(Dynamics::levelMeterValue(meterLinear));
    };
    auto meanSquare = [&](float& held) -> const void*
    {
        meterLinear = Dynamics::meterSquareRoot(held);
        held = 0.0f;
        return answer(Dynamics::levelMeterValue(meterLinear));
    };
    if (code == fourCharCode("ltcy"))
    {
        // The look-ahead is settled first, so the answer is not a latency that this same query is
        // about to change.
        applyLookAheadOnce();
        latencyValue = latency;
        if (size != nullptr) *size = sizeof(latencyValue);
        return &latencyValue;
    }
    if (code == fourCharCode("rmet"))
    {
        const float old = meterHold;
        meterLinear = old;
        // Each read moves the held gain halfway back to 1: 0.5, then 0.75, then 0.875.
        meterHold = (meterHold - 1.0f) * 0.5f + 1.0f;
        return answer(Dynamics::reductionMeterValue(old));
    }
    if (code == fourCharCode("imtl")) return peak(inputPeak[0]);
    if (code == fourCharCode("imtr")) return peak(inputPeak[1]);
    if (code == fourCharCode("omtl")) return peak(outputPeak[0]);
    if (code == fourCharCode("omtr")) return peak(outputPeak[1]);
    if (code == fourCharCode("iRMt")) return meanSquare(inputMeanSquareMax);
    if (code == fourCharCode("RMmt")) return meanSquare(outputMeanSquareMax);
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave
