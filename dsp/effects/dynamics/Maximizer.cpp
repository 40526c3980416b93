#include "dsp/effects/dynamics/Maximizer.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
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

/** Adds one square to a running window sum at a ring position; returns the new sum. */
inline double pushSquare(float* window, int32_t position, float mid, double& sum)
{
    float& entry = window[position];
    sum += double(mid) * mid - double(entry) * entry;
    entry = mid;
    return sum;
}
} // namespace

const vqParameterDescriptor* Maximizer::parameterTable()
{
    return table;
}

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

    Dynamics::prepareMeanSquareWindows(inputWindow, outputWindow, windowLength, sampleRate);
    windowPosition = 0;
    inputSum = outputSum = 0.0;
    tailLength = windowLength;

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

    processedSincePrepare = false;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);

    settleBeforeAudio();
    inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
    inputMeanSquareMax = outputMeanSquareMax = 0.0f;
    meterHold = 1.0f;
    return true;
}

void Maximizer::settleBeforeAudio()
{
    smoothedDrive = driveGain;
    smoothedCeiling = ceilingGain;
    releaseInForce = releaseCoefficient;
    // The line holds nothing yet: the taps can sit at the look-ahead at once, where the detector
    // expects the frames to be heard, instead of crossfading there from where prepare left them.
    if (delayLength > 0) readTapOld = readTapNew = (writeIndex + latency) % delayLength;
    tapFraction = 0.0f;
}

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
        const int32_t latencyBefore = latency;
        shortMode = x < 0.1f;
        const float s = 0.02f * sampleRate * x * x;
        segmentLength = std::max(1, int32_t(s / 8.0f));
        latency = queueLength * segmentLength;
        // The segment queue only knows the peaks it measured at the old length (nothing at all after
        // the short mode): the frames already in the line would be heard unlimited.
        if (!shortMode && latency != latencyBefore) queueNeedsPriming = true;
        break;
    }
    case release:
        releaseCoefficient = 1.0f - std::exp(-std::exp(4.5f - 4.5f * x) * inverseSampleRate);
        break;
    case knee:
        kneeAmount = std::clamp(kneeType.normalisedToIndex(x), 0, 1) == 1 ? 1.0f : 0.0f;
        break;
    case lowMono:
        lowMonoCoefficient =
            onePoleCoefficient((x < 0.01f ? 1.0f : lowMonoType.normalisedToValue(x)) * inverseSampleRate);
        break;
    default:
        break;
    }
    // A setting that arrives between prepare and the first block (a state or a preset being
    // loaded) is in force from the first frame, as if prepare had found it.
    if (!processedSincePrepare) settleBeforeAudio();
}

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
    processedSincePrepare = true;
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

void Maximizer::processPiece(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             int32_t n)
{
    // The state lives in locals for the block: stores through the sample pointers could alias
    // the members and would force every member back to memory at every frame.
    float* const left = delayLeft.get();
    float* const right = delayRight.get();
    float* const inWindow = inputWindow.get();
    float* const outWindow = outputWindow.get();
    const int32_t l = delayLength;
    const int32_t windowN = windowLength;
    const double inverseWindow = 1.0 / double(windowN);
    const float driveStep = blockRampStep(smoothedDrive, driveGain, rampStep);
    const float ceilingStep = blockRampStep(smoothedCeiling, ceilingGain, rampStep);
    const bool limiterMode = !maximizerMode;

    // Input pass: meters, drive, mono lows, into the delay lines (positions move downwards).
    const int32_t firstPosition = writeIndex;
    {
        const float c = lowMonoCoefficient;
        const float keep = 1.0f - c;
        float drive = smoothedDrive;
        float low1 = sideLow1, low2 = sideLow2;
        float peakL = inputPeak[0], peakR = inputPeak[1];
        // The largest mean square is the largest sum over the window length: the division and
        // the rounding to float wait for the end of the block.
        double largestSum = 0.0;
        double sum = inputSum;
        int32_t windowAt = windowPosition;
        int32_t write = writeIndex;
        for (int32_t i = 0; i < n; ++i)
        {
            drive += driveStep;
            float inL = Dynamics::finiteOrZero(inLeft[i]);
            float inR = Dynamics::finiteOrZero(inRight[i]);
            const float drivenL = inL * drive;
            const float drivenR = inR * drive;
            if (limiterMode)
            {
                inL = drivenL;
                inR = drivenR;
            }
            peakL = std::max(peakL, std::fabs(inL));
            peakR = std::max(peakR, std::fabs(inR));
            largestSum = std::max(largestSum, pushSquare(inWindow, windowAt, (inL + inR) * 0.5f, sum));
            if (++windowAt >= windowN) windowAt = 0;

            const float m = drivenL + drivenR;
            const float s = drivenL - drivenR;
            // The side minus its lows, two one-poles deep; written as decay plus input so each
            // state's own chain is one multiply and one add.
            low1 = low1 * keep + (s + 1e-8f) * c;
            const float h = s - (low1 + low2);
            low2 = low2 * keep + c * (s - low1);
            if (limiterMode)
            {
                left[write] = (m + h) * 0.5f;
                right[write] = (m - h) * 0.5f;
            }
            else
            {
                left[write] = m + h;
                right[write] = m - h;
            }
            if (--write < 0) write = l - 1;
        }
        smoothedDrive = drive;
        sideLow1 = low1;
        sideLow2 = low2;
        inputPeak[0] = peakL;
        inputPeak[1] = peakR;
        if (n > 0) inputMeanSquareMax = std::max(inputMeanSquareMax, float(largestSum * inverseWindow));
        inputSum = sum;
        writeIndex = write;
    }

    float ceilingNow = smoothedCeiling;
    float g = gain;
    float releaseNow = releaseInForce;
    float hold = meterHold;
    float peakL = outputPeak[0], peakR = outputPeak[1];
    double largestSum = 0.0;
    double sum = outputSum;
    int32_t windowAt = windowPosition;
    int32_t tapOld = readTapOld, tapNew = readTapNew;
    float fraction = tapFraction;
    const int32_t lookAheadFrames = latency;

    auto outputFrame = [&](int32_t i, int32_t position, float frameGain) __attribute__((always_inline))
    {
        float outL, outR;
        if (tapOld == tapNew)
        {
            // The crossfade between equal taps is the tap itself.
            outL = left[tapOld] * frameGain;
            outR = right[tapOld] * frameGain;
        }
        else
        {
            const float oldL = left[tapOld], oldR = right[tapOld];
            outL = (oldL + (left[tapNew] - oldL) * fraction) * frameGain;
            outR = (oldR + (right[tapNew] - oldR) * fraction) * frameGain;
        }
        outLeft[i] = outL;
        outRight[i] = outR;
        peakL = std::max(peakL, std::fabs(outL));
        peakR = std::max(peakR, std::fabs(outR));
        largestSum = std::max(largestSum, pushSquare(outWindow, windowAt, (outL + outR) * 0.5f, sum));
        if (++windowAt >= windowN) windowAt = 0;
        if (--tapOld < 0) tapOld = l - 1;
        if (--tapNew < 0) tapNew = l - 1;
        // A new look-ahead takes over with a 1000-frame crossfade between the two taps.
        fraction += 0.001f;
        if (fraction >= 1.0f)
        {
            fraction -= 1.0f;
            tapOld = tapNew;
            const int32_t next = position == 0 ? l - 1 : position - 1;
            tapNew = (next + lookAheadFrames) % l;
        }
    };

    if (shortMode)
    {
        // Backward over the block: each frame sees the largest peak ahead of it, decaying.
        float* const envelope = scratch.get();
        // e + (1e-8 − e)·decay as e·(1 − decay) + 1e-8·decay: one multiply and one add per frame
        // on the chain.
        const float keep = 1.0f - envelopeDecay;
        const float floorTerm = 1e-8f * envelopeDecay;
        float e = 0.0f;
        int32_t position = firstPosition - (n - 1);
        if (position < 0) position += l;
        for (int32_t i = n - 1; i >= 0; --i)
        {
            e = std::max(std::max(std::fabs(left[position]), std::fabs(right[position])),
                         e * keep + floorTerm);
            envelope[i] = e;
            if (++position >= l) position = 0;
        }
        const float knee = kneeAmount;
        const float release = releaseCoefficient;
        position = firstPosition;
        for (int32_t i = 0; i < n; ++i)
        {
            const float v = envelope[i] + knee;
            const float target = v > 1.0f ? 1.0f / v : 1.0f;
            if (g > target)
            {
                g = target;
                releaseNow = release;
            }
            else
            {
                g += (target - g) * releaseNow;
            }
            hold = std::min(hold, g);
            ceilingNow += ceilingStep;
            outputFrame(i, position, g * ceilingNow);
            if (--position < 0) position = l - 1;
        }
    }
    else
    {
        float previous = previousSum;
        float peak = segmentPeak;
        int32_t counter = segmentCounter;
        float target = targetGain, slope = targetSlope;
        if (queueNeedsPriming)
        {
            // Every frame already inside the new look-ahead reduces at once: the largest of them
            // fills the whole queue, and the gain starts there.
            queueNeedsPriming = false;
            float windowPeak = 0.0f;
            int32_t at = firstPosition;
            for (int32_t k = std::min(lookAheadFrames, l - 1); k > 0; --k)
            {
                if (++at >= l) at = 0;
                windowPeak = std::max(windowPeak, std::max(std::fabs(left[at]), std::fabs(right[at])));
            }
            const float u = windowPeak + kneeAmount;
            const float reduction = u > 1.0f ? 1.0f / u - 1.0f : 0.0f;
            std::fill(std::begin(pendingReduction), std::end(pendingReduction), reduction);
            target = std::min(target, 1.0f + reduction);
            g = std::min(g, target);
            slope = 0.0f;
            counter = 0;
            peak = 0.0f;
        }
        int32_t position = firstPosition;
        for (int32_t i = 0; i < n; ++i)
        {
            const float a = left[position], b = right[position];
            const float t = a + b;
            if (previous * t < 0.0f) releaseNow = releaseCoefficient; // a zero crossing
            previous = t;
            peak = std::max(peak, std::max(std::fabs(a), std::fabs(b)));
            // At least, not exactly: a shorter look-ahead may arrive in the middle of a segment.
            if (++counter >= segmentLength)
            {
                const float u = peak + kneeAmount;
                peak = 0.0f;
                const float reduction = u > 1.0f ? 1.0f / u - 1.0f : 0.0f;
                for (int32_t k = 0; k < queueLength - 1; ++k)
                    pendingReduction[k] = std::min(attackShape[k] * reduction, pendingReduction[k + 1]);
                pendingReduction[queueLength - 1] = reduction;
                slope = (1.0f + pendingReduction[0] - target) / float(segmentLength);
                hold = std::min(hold, g);
                counter = 0;
            }
            target += slope;
            if (g > target)
            {
                g = target;
                releaseNow = 0.0f; // the release waits for the next zero crossing
            }
            else
            {
                g += (target - g) * releaseNow;
            }
            ceilingNow += ceilingStep;
            outputFrame(i, position, g * ceilingNow);
            if (--position < 0) position = l - 1;
        }
        previousSum = previous;
        segmentPeak = peak;
        segmentCounter = counter;
        targetGain = target;
        targetSlope = slope;
    }

    smoothedCeiling = ceilingNow;
    gain = g;
    releaseInForce = releaseNow;
    meterHold = hold;
    outputPeak[0] = peakL;
    outputPeak[1] = peakR;
    if (n > 0) outputMeanSquareMax = std::max(outputMeanSquareMax, float(largestSum * inverseWindow));
    outputSum = sum;
    windowPosition = windowAt;
    readTapOld = tapOld;
    readTapNew = tapNew;
    tapFraction = fraction;
}

const void* Maximizer::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("ltcy"))
    {
        applyLookAheadOnce();
        latencyValue = latency;
        if (size != nullptr) *size = sizeof(latencyValue);
        return &latencyValue;
    }
    if (code == fourCharCode("rmet"))
        return meter.reduction(meterHold, size, Dynamics::GainAboveUnity::readsAsHeld);
    if (code == fourCharCode("iRMt")) return meter.meanSquare(inputMeanSquareMax, size);
    if (code == fourCharCode("RMmt")) return meter.meanSquare(outputMeanSquareMax, size);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
