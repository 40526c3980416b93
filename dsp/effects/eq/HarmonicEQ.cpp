/*
 * Estimates the pitch of the left input and drives a comb or a ring modulator from it on both
 * channels. Each frame goes into an interleaved stereo delay line, and every few frames a left
 * sample also goes into a smaller analysis ring. When its countdown expires, the autocorrelation
 * of that ring sets a new target period and frequency, towards which the working values glide
 * frame by frame. Preparing sizes both buffers and must have run before processing produces
 * anything.
 */
#include "dsp/effects/eq/HarmonicEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// The order must match the Mode enumeration, because the chosen index is used directly as the
// mode.
const vqParameterTypeString modeType("EQ|Lowpass|Bandpass|Highpass|Comb|Ring Mod", -1);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp harmonicType("", "%.2f", 0.5f, 4.0f);

const vqParameterDescriptor table[HarmonicEQ::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"Smoothing", "Smoothing", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Harmonic", "Harmonic", &harmonicType, nullptr, 2, 0, 0.5f, 0},
    {"Gain", "Gain", &percentType, nullptr, 3, 0, 0.5f, 0},
};

constexpr int32_t frameSize = 85;
constexpr int32_t minimumLag = 3;
} // namespace

const vqParameterDescriptor* HarmonicEQ::parameterTable()
{
    return table;
}

HarmonicEQ::HarmonicEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

HarmonicEQ::~HarmonicEQ() = default;

bool HarmonicEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    // A tenth of a second in frames. The minimum of 2 keeps the longest comb delay, span − 2, from
    // going negative, which would break the clamp in process.
    const int32_t span = std::max(int32_t(0.1f * sr), 2);
    delayLength = delayWritePosition = 2 * span;
    // Lengths count floats, two per frame: 4800 frames at 48 kHz make a length of 9600, plus one
    // spare frame for interpolation.
    if (delayLine.size() != size_t(2 * span + 2)) delayLine.assign(size_t(2 * span + 2), 0.0f);
    std::fill(delayLine.begin(), delayLine.end(), 0.0f);

    decimationCountdown = analysisCountdown = 1;
    // Below 7200 Hz there is nothing to decimate, and a factor of 0 would divide by zero.
    decimation = std::max(int32_t(sr / 7200.0f), 1);
    minimumAnalysisInterval = 43;
    targetPeriod = period = sr / 1800.0f;
    targetFrequency = frequency = 1800.0f / sr;

    // Lags count decimated samples. At 48 kHz the longest is 48000 / (6 · 95) = 84 and the ring
    // holds 84 + 85 = 169; the minimum of two above the shortest lag keeps the search range from
    // being empty at odd rates.
    const int32_t longestLag = std::max(int32_t(sr / float(decimation * 95)), minimumLag + 2);
    ringLength = ringPosition = longestLag + frameSize;
    if (analysisRing.size() != size_t(2 * ringLength)) analysisRing.assign(size_t(2 * ringLength), 0.0f);
    std::fill(analysisRing.begin(), analysisRing.end(), 0.0f);
    analyser.setSize(frameSize, longestLag);

    ringPhase = 0.0f;
    firstDetection = true;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void HarmonicEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = Equalisers::unitRange(value);
    vqDSP::setParameter(index, x);
    const float sr = rateOrDefault(sampleRate);
    switch (index)
    {
    case mode:
        // The clamp keeps the mode within the six entries whatever the type returns.
        currentMode = std::clamp(modeType.normalisedToIndex(x), 0, 5);
        break;
    case smoothing:
        // A time constant of e^(12x − 8) seconds: 0.34 ms at 0, 0.135 s at 0.5, 55 s at 1.
        smoothingCoefficient = 1.0f - std::exp(-std::exp(8.0f - 12.0f * x) / sr);
        break;
    case harmonic:
        // Runs from 0.5 to 4 exponentially, as the parameter type displays it; the middle of the
        // control gives 1.41.
        harmonicFactor = 0.5f * std::pow(8.0f, x);
        break;
    case gain:
        amount = x;
        break;
    default:
        break;
    }
}

void HarmonicEQ::analyse()
{
    float confidence = 0.0f;
    // The highest lag passed is one below the size given to the analyser: 169 − 86 = 83 at 48 kHz.
    const float lag = analyser.compute(analysisRing.data() + ringPosition, minimumLag,
                                       ringLength - (frameSize + 1), &confidence);
    // A weak result leaves the targets alone, so the last pitch is held through noise or pauses.
    if (confidence > 0.1f)
    {
        targetPeriod = float(decimation) * lag;
        targetFrequency = 1.0f / targetPeriod;
        // The first detection is adopted at once; gliding from the 1800 Hz starting value would be
        // heard as a sweep.
        if (firstDetection)
        {
            period = targetPeriod;
            frequency = targetFrequency;
            firstDetection = false;
        }
        // The next analysis waits one detected period, but at least 43 decimated samples: a lag of
        // 80 waits 80, a lag of 20 waits 43.
        analysisCountdown = int32_t(lag);
    }
    analysisCountdown = std::max(analysisCountdown, minimumAnalysisInterval);
}

int64_t HarmonicEQ::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    if (delayLine.empty() || analysisRing.empty()) return 0;
    const auto start =
        Equalisers::beginStereoBlock(inputs, outputs, flags, frames, tailCountdown, tailLength);
    if (start == Equalisers::BlockStart::missing) return 0;
    if (start == Equalisers::BlockStart::tailSpent)
    {
        // The next sound is tracked from scratch, without gliding from the last one.
        firstDetection = true;
        return 0;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* line = delayLine.data();
    const float longestDelay = float(delayLength / 2 - 2);
    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written, which allows processing in place.
        const float xl = inL[i], xr = inR[i];
        delayWritePosition -= 2;
        if (delayWritePosition < 0)
        {
            // A copy of the frame at the start sits behind the end, so that an interpolated
            // read never has to wrap between its two frames.
            line[delayLength] = line[0];
            line[delayLength + 1] = line[1];
            delayWritePosition += delayLength;
        }
        line[delayWritePosition] = xl;
        line[delayWritePosition + 1] = xr;

        if (--decimationCountdown <= 0)
        {
            decimationCountdown = decimation;
            // The ring fills backwards and each sample is stored twice, ringLength apart, so the
            // analyser can read ringLength consecutive samples from any position, newest first.
            if (--ringPosition < 0) ringPosition = ringLength - 1;
            analysisRing[size_t(ringPosition)] = xl;
            analysisRing[size_t(ringPosition + ringLength)] = xl;
            if (--analysisCountdown <= 0) analyse();
        }

        // Period and frequency glide separately, so mid-glide they are not exact reciprocals. The
        // comb uses the period, the ring modulator the frequency.
        period += (targetPeriod - period) * smoothingCoefficient;
        frequency += (targetFrequency - frequency) * smoothingCoefficient;

        switch (currentMode)
        {
        case ringModMode:
        {
            // The phase spans −1 to 1, so a cycle is 2 units long and the increment is doubled.
            ringPhase += 2.0f * harmonicFactor * frequency;
            if (ringPhase > 1.0f) ringPhase -= 2.0f;
            // A parabolic sine: the carrier at Harmonic times the fundamental.
            const float carrier = 4.0f * ringPhase * (1.0f - std::fabs(ringPhase));
            outL[i] = xl + amount * (carrier * xl - xl);
            outR[i] = xr + amount * (carrier * xr - xr);
            break;
        }
        case combMode:
        {
            const float delay = std::clamp(period / harmonicFactor, 0.0f, longestDelay);
            const int32_t whole = int32_t(delay);
            const float fraction = delay - float(whole);
            // Newer frames lie at lower positions, so a delay counts upwards from the write
            // position, two floats per frame, and wraps at most once.
            int32_t at = delayWritePosition + 2 * whole;
            if (at >= delayLength) at -= delayLength;
            const float delayedL = line[at] + fraction * (line[at + 2] - line[at]);
            const float delayedR = line[at + 1] + fraction * (line[at + 3] - line[at + 1]);
            // The middle of the Gain control gives no comb at all; below it the delayed signal is
            // subtracted, above it added.
            const float weight = 2.0f * amount - 1.0f;
            outL[i] = xl + weight * delayedL;
            outR[i] = xr + weight * delayedR;
            break;
        }
        default:
            outL[i] = xl;
            outR[i] = xr;
            break;
        }
    }
    // A detection that went wrong (a NaN in the input) must not stick.
    if (!std::isfinite(period) || !std::isfinite(targetPeriod) || !std::isfinite(ringPhase))
    {
        const float sr = rateOrDefault(sampleRate);
        // The same starting state as in prepare, so the next confident detection is adopted
        // without a glide.
        targetPeriod = period = sr / 1800.0f;
        targetFrequency = frequency = 1800.0f / sr;
        ringPhase = 0.0f;
        firstDetection = true;
    }
    return 0;
}
} // namespace Duzar::Ruzave
