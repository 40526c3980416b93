/*
 * Gates a stereo signal with one gain shared by both channels, and can follow it with a
 * first-order low-pass whose cutoff drops as the high bands fall quiet. setParameter turns
 * normalised settings into per-frame steps, factors and linear thresholds. prepare runs it again
 * for the current sample rate, designs the band filters and puts the gate in its open starting
 * state, so it has to come before process. process works frame by frame on local copies of the
 * state and stores them at the end of the block, so gain, hold and filters run on across blocks.
 * getProperty reads the extremes that process holds and lets them decay.
 */
#include "dsp/effects/dynamics/NoiseGate.h"

#include "dsp/effects/dynamics/DynamicsShared.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Duzar::Ruzave
{
namespace
{
// Serves both the gate and the denoise threshold, and setParameter converts both through it, so a
// change of range here moves both.
const vqParameterTypeFloat thresholdType("%.1f", "dB", -120.0f, 0.0f);
const vqParameterTypeExp attackType("ms", "%.2f", 0.01f, 1000.0f);
const vqParameterTypeFloat holdType("%.0f", "ms", 0.0f, 1000.0f);
const vqParameterTypeExp releaseType("ms", "%.2f", 1.0f, 3000.0f);
const vqParameterTypeFloat depthType("%.0f", "dB", 0.0f, -120.0f);
const vqParameterTypeOnOff onOffType;

const vqParameterDescriptor table[NoiseGate::parameterCount] = {
    {"Thresh", "Threshold", &thresholdType, nullptr, 0, 0, 0.6f, 0},
    {"Attack", "Attack", &attackType, nullptr, 1, 0, 0.25f, 0},
    {"Hold", "Hold", &holdType, nullptr, 2, 0, 0.25f, 0},
    {"Release", "Release", &releaseType, nullptr, 3, 0, 0.25f, 0},
    {"Depth", "Depth", &depthType, nullptr, 4, 0, 1.0f, 0},
    {"DenoiseFilter", "Denoise Filter", &onOffType, nullptr, 5, 0, 0.0f, 0},
    {"DenoiseFilterThresh", "Denoise Threshold", &thresholdType, nullptr, 6, 0, 0.5f, 0},
};

// The four band tables are read with the same index and run from the highest band to the lowest.
// detectCutoff stops at the first band that is loud enough, so reordering them would change which
// band wins.
constexpr float bandFrequency[NoiseGate::bandCount] = {8000.0f, 4000.0f, 2000.0f, 1000.0f, 500.0f, 250.0f};
constexpr float bandAttackMs[NoiseGate::bandCount] = {0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
constexpr float bandReleaseMs[NoiseGate::bandCount] = {20.0f, 30.0f, 50.0f, 70.0f, 80.0f, 120.0f};
constexpr float bandCutoff[NoiseGate::bandCount] = {22000.0f, 10000.0f, 5000.0f, 2500.0f, 1250.0f, 625.0f};
// The cutoff used when no band exceeds the denoise threshold; it lies under the lowest entry of
// bandCutoff.
constexpr float quietCutoff = 362.0f;

/** The output low-pass's pole is −k = (cos w − sin w) / (sin w + cos w): inside the unit circle
    only while w < π/2, the cutoff under Nyquist. The 22 kHz cutoff passes that under 44.1 kHz; the
    angle is held just under π/2 (0.499 π), above the 0.4989 π that 22 kHz reaches at 44.1 kHz. */
constexpr float largestOutputAngle = 1.5676535f;
} // namespace

const vqParameterDescriptor* NoiseGate::parameterTable()
{
    return table;
}

NoiseGate::NoiseGate(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

NoiseGate::~NoiseGate() = default;

bool NoiseGate::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Attack, hold and release are stored as frame counts or per-frame factors, so they must be
    // worked out again whenever the rate changes. This also has to precede the copies of the
    // thresholds and of denoiseRequested further down.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    for (int32_t b = 0; b < bandCount; ++b)
    {
        Band& band = bands[b];
        // A band above 0.45 of the rate (only at rates under 17.8 kHz) would put the high-pass's
        // poles on the unit circle.
        const double f = std::min(double(bandFrequency[b]), 0.45 * double(sampleRate));
        const double w = 2.0 * std::numbers::pi * f / double(sampleRate);
        // Half the sine is the usual biquad alpha for a Q of 1. The coefficients below are divided
        // by 1 + alpha in advance, so detectCutoff needs no division.
        const double alpha = std::sin(w) / 2.0;
        const double k = 1.0 / (1.0 + alpha);
        band.b0 = band.b2 = float(k * (1.0 + std::cos(w)) / 2.0);
        band.b1 = float(-k * (1.0 + std::cos(w)));
        band.a1 = float(-2.0 * k * std::cos(w));
        band.a2 = float(k * (1.0 - alpha));
        // The envelope's distance from its target shrinks to a tenth in the stated time: 1 ms at
        // 48 kHz is 48 frames, and the factor raised to the 48th power is 0.1.
        band.attackFactor = std::pow(0.1f, 1.0f / (bandAttackMs[b] * 0.001f * sampleRate));
        band.releaseFactor = std::pow(0.1f, 1.0f / (bandReleaseMs[b] * 0.001f * sampleRate));
    }
    clearDenoiseState();
    cutoffOpening = std::pow(0.02f, 44100.0f * inverseSampleRate);
    cutoffClosing = std::pow(0.0005f, 44100.0f * inverseSampleRate);
    cutoffSmoothing = cutoffClosing;
    // A count of 0 still passes the hold test in process, so the gate is open for the first frame
    // and then releases from a gain of 1 unless the input exceeds the threshold.
    holdCounter = 0;
    gain = 1.0f;
    lastCutoff = smoothedCutoff = 22000.0f;
    activeDenoiseThreshold = denoiseThresholdLevel;
    activeThreshold = closeThreshold;
    denoiseApplied = denoiseRequested;
    inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
    meterHold = 1.0f;
    return true;
}

void NoiseGate::clearDenoiseState()
{
    for (Band& band : bands)
        band.w1 = band.w2 = band.envelope = 0.0f;
    outputState[0] = outputState[1] = 0.0f;
}

void NoiseGate::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case threshold:
    {
        const float db = thresholdType.normalisedToValue(x);
        openThreshold = std::pow(10.0f, db / 20.0f);
        // The closing threshold lies 6 dB under the opening one, so a level hovering near the
        // setting does not make the gate chatter. At -40 dB the gate opens above 0.01 and is held
        // open above about 0.005.
        closeThreshold = std::pow(10.0f, (db - 6.0f) / 20.0f);
        break;
    }
    case attack:
    {
        const float e = attackType.normalisedToValue(x) * 0.001f * sampleRate;
        // The attack is a linear ramp: 1 ms at 48 kHz gives a step of 1/48 per frame. A time
        // shorter than one frame opens the gate fully in one step.
        attackStep = e < 1.0f ? 1.0f : 1.0f / e;
        break;
    }
    case hold:
        holdSamples = int32_t(holdType.normalisedToValue(x) * 0.001f * sampleRate);
        break;
    case release:
    {
        const float e = releaseType.normalisedToValue(x) * 0.001f * sampleRate;
        // The release is exponential, losing 20 dB in each release time. From a gain of 1, a depth
        // of -40 dB is therefore reached after two release times.
        releaseFactor = e <= 0.0f ? 0.0f : std::pow(0.1f, 1.0f / e);
        break;
    }
    case depth:
        depthGain = std::pow(10.0f, depthType.normalisedToValue(x) / 20.0f);
        break;
    case denoiseFilter:
        denoiseRequested = x > 0.5f;
        break;
    case denoiseThreshold:
        // Setting the active threshold as well drops the halving or doubling that process last
        // applied, so the new level counts as set until the cutoff target next changes.
        denoiseThresholdLevel = activeDenoiseThreshold =
            std::pow(10.0f, thresholdType.normalisedToValue(x) / 20.0f);
        break;
    default:
        break;
    }
}

__attribute__((always_inline)) inline float NoiseGate::detectCutoff(Band* detector, float mid,
                                                                    float threshold)
{
    // From the highest band down; the first band over the threshold decides, and the bands
    // under it are not run for this frame.
    for (int32_t b = 0; b < bandCount; ++b)
    {
        Band& band = detector[b];
        // A direct form II biquad: w1 and w2 are the two previous values of w0, so w2 must take
        // the old w1 before w1 is overwritten.
        const float w0 = mid - band.a1 * band.w1 - band.a2 * band.w2;
        const float y = band.b0 * w0 + band.b1 * band.w1 + band.b2 * band.w2;
        band.w2 = band.w1;
        band.w1 = w0;
        const float e = std::fabs(y);
        band.envelope =
            e + (band.envelope - e) * (e > band.envelope ? band.attackFactor : band.releaseFactor);
        if (band.envelope > threshold) return bandCutoff[b];
    }
    return quietCutoff;
}

int64_t NoiseGate::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    // A spent tail returns the gate to the open starting state that prepare sets, so sound that
    // comes back meets a gain of 1 and a 22 kHz cutoff, not a closed gate.
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        denoiseApplied = !denoiseRequested; // clears the detector when processing resumes
        holdCounter = 0;
        gain = 1.0f;
        cutoffSmoothing = cutoffClosing;
        lastCutoff = smoothedCutoff = 22000.0f;
        activeDenoiseThreshold = denoiseThresholdLevel;
        activeThreshold = closeThreshold;
        meterHold = 1.0f;
        inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
        return 0;
    }
    // The detector and the output filter stand still while denoising is off, so their old contents
    // are cleared before they run again. The gliding cutoff is not cleared and carries on from
    // where it stood.
    if (denoiseApplied != denoiseRequested)
    {
        denoiseApplied = denoiseRequested;
        clearDenoiseState();
    }

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    const float angleScale = std::numbers::pi_v<float> * inverseSampleRate;

    // The state lives in locals for the block: stores through the sample pointers could alias
    // the members and would force every member back to memory at every frame.
    Band detector[bandCount];
    std::copy(std::begin(bands), std::end(bands), detector);
    const bool denoise = denoiseApplied;
    const float open = openThreshold, close = closeThreshold, floorGain = depthGain;
    const float attack = attackStep, release = releaseFactor;
    const int32_t holdLength = holdSamples;
    int32_t hold = holdCounter;
    float g = gain;
    float threshold = activeThreshold;
    float denoiseThresholdNow = activeDenoiseThreshold;
    float cutoffTarget = lastCutoff, cutoffNow = smoothedCutoff, smoothing = cutoffSmoothing;
    float k = outputK, filterGain = outputG, designed = designedCutoff;
    float stateL = outputState[0], stateR = outputState[1];
    float inPeakL = inputPeak[0], inPeakR = inputPeak[1];
    float outPeakL = outputPeak[0], outPeakR = outputPeak[1];
    float lowest = meterHold;
    for (int64_t i = 0; i < frames; ++i)
    {
        // The band filters and the output low-pass are recursive: a NaN that got into their state
        // would stay there for every later frame.
        const float left = Dynamics::finiteOrZero(inLeft[i]);
        const float right = Dynamics::finiteOrZero(inRight[i]);
        inPeakL = std::max(inPeakL, std::fabs(left));
        inPeakR = std::max(inPeakR, std::fabs(right));

        // The level is the mean of both magnitudes, so a sound in one channel alone must be twice
        // as strong to open the gate. Each frame over the threshold restarts the hold: a hold of
        // 48 keeps the gate open for that frame and 48 more.
        if ((std::fabs(left) + std::fabs(right)) * 0.5f > threshold) hold = holdLength;
        if (hold >= 0)
        {
            g += attack;
            threshold = close;
        }
        else
        {
            g *= release;
            threshold = open;
        }
        // The floor is the Depth gain, so a depth of 0 dB pins the gain at 1 and the gate has no
        // effect.
        g = std::clamp(g, floorGain, 1.0f);

        float outL, outR;
        if (!denoise)
        {
            outL = left * g;
            outR = right * g;
        }
        else
        {
            const float cutoff = detectCutoff(detector, (left + right) * 0.5f, denoiseThresholdNow);
            // Exact comparison works because both values are copied from the same constants; the
            // starting 22000 equals the first entry of bandCutoff.
            if (cutoff != cutoffTarget)
            {
                const bool opening = cutoff > cutoffTarget;
                smoothing = opening ? cutoffOpening : cutoffClosing;
                // Hysteresis for the band decision, worked out from the set level each time so
                // that it does not build up. With a level of 0.001, the bands need only 0.0005
                // after a move upwards, but 0.002 after a move downwards.
                denoiseThresholdNow = denoiseThresholdLevel * (opening ? 0.5f : 2.0f);
                cutoffTarget = cutoff;
            }
            cutoffNow += (cutoff - cutoffNow) * smoothing;
            if (cutoffNow != designed)
            {
                // A bilinear first-order low-pass at the gliding cutoff, redesigned only while
                // the cutoff still moves: k = −sin(π/4 − w) / sin(π/4 + w), which is
                // (sin w − cos w) / (sin w + cos w).
                designed = cutoffNow;
                const float w = std::min(cutoffNow * angleScale, largestOutputAngle);
                const float s = std::sin(w), c = std::cos(w);
                k = (s - c) / (s + c);
                // This scale gives the low-pass a gain of 1 at 0 Hz for any k. At a quarter of the
                // sample rate w is π/4, k is 0 and the scale is 0.5, so the output is the mean of
                // two successive gated frames.
                filterGain = (k + 1.0f) * 0.5f;
            }
            const float v0 = left * g - k * stateL;
            outL = filterGain * v0 + filterGain * stateL;
            stateL = v0;
            const float v1 = right * g - k * stateR;
            outR = filterGain * v1 + filterGain * stateR;
            stateR = v1;
        }
        // Both inputs of the frame were read before this point, so the outputs may be the same
        // buffers as the inputs.
        outLeft[i] = outL;
        outRight[i] = outR;
        lowest = std::min(lowest, g);
        outPeakL = std::max(outPeakL, std::fabs(outL));
        outPeakR = std::max(outPeakR, std::fabs(outR));
        // Released counts rest at −1: counting on would wrap the 32-bit count after 2^31 frames
        // and open the gate on silence.
        if (hold >= 0) --hold;
    }
    // Any local that the loop changes has to be stored back here, or it would restart from its old
    // value at the next block.
    std::copy(std::begin(detector), std::end(detector), bands);
    holdCounter = hold;
    gain = g;
    activeThreshold = threshold;
    activeDenoiseThreshold = denoiseThresholdNow;
    lastCutoff = cutoffTarget;
    smoothedCutoff = cutoffNow;
    cutoffSmoothing = smoothing;
    outputK = k;
    outputG = filterGain;
    designedCutoff = designed;
    outputState[0] = stateL;
    outputState[1] = stateR;
    inputPeak[0] = inPeakL;
    inputPeak[1] = inPeakR;
    outputPeak[0] = outPeakL;
    outputPeak[1] = outPeakR;
    meterHold = lowest;
    return 0;
}

const void* NoiseGate::getProperty(uint32_t code, size_t* size)
{
    // Reading a meter changes it, and all the meters answer through one shared value, so the
    // caller must use a result before asking for the next. The gate's gain never exceeds 1, so the
    // choice for gains above unity makes no difference here.
    if (code == fourCharCode("gmet"))
        return meter.reduction(meterHold, size, Dynamics::GainAboveUnity::readsAsHeld);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
