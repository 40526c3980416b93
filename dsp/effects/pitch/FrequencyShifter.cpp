/*
 * Shifts a stereo signal in frequency by combining the two outputs of a Hilbert network with a
 * sine and cosine, or ring-modulates it with the cosine alone. setParameter turns normalised
 * values into targets, and process picks those up once per block, ramps the mix and hands the
 * block to one of two render loops. Both loops share the oscillator, the feedback samples and the
 * DC trackers, so these carry on from block to block. prepare must run before process, since the
 * oscillator increment and DC coefficient depend on the sample rate.
 */
#include "dsp/effects/pitch/FrequencyShifter.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/pitch/HilbertNetwork.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("Up|Down|Up & Down|Stereo", -1);
// The limits match the formula in setParameter, 0.01 * 10^(6x); changing one without the other
// makes the displayed value wrong.
const vqParameterTypeExp freqType("Hz", nullptr, 0.01f, 10000.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// Rows follow the order of the Parameter enum, whose values setParameter switches on and whose
// parameterCount gives the table length.
const vqParameterDescriptor table[] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"Freq", "Freq", &freqType, nullptr, 1, 0, 0.25f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 3, 0, 1.0f, 0},
};

// A tiny offset on the input that keeps the recursive filters from decaying into slow denormal
// numbers.
constexpr float denormalGuard = 1e-8f;
constexpr float wetLimit = 2.0f;
/** Inputs beyond this (or not numbers at all) would overflow the allpass sections for good. */
constexpr float inputLimit = 10000.0f;

inline float usableInput(float x)
{
    // Infinities end at the limits; a NaN fails all three comparisons and becomes 0.
    if (std::fabs(x) <= inputLimit) return x;
    if (x > inputLimit) return inputLimit;
    if (x < -inputLimit) return -inputLimit;
    return 0.0f;
}

/** Bounds the wet signal; a NaN lands on the lower limit instead of staying in the loop. */
inline float clampWet(float w)
{
    return std::fmin(std::fmax(w, -wetLimit), wetLimit);
}
} // namespace

const vqParameterDescriptor* FrequencyShifter::descriptors()
{
    return table;
}

FrequencyShifter::FrequencyShifter(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info)
{
    oscillator.reset();
    setParameterTable(table, parameterCount, parameterCount);
}

FrequencyShifter::~FrequencyShifter() = default;

void FrequencyShifter::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = std::isfinite(values[index]) ? std::clamp(values[index], 0.0f, 1.0f) : 0.0f;
    switch (index)
    {
    case mode:
        // Rounds to the nearest of four modes: 0.5 gives int(2.0) = 2, upAndDown.
        requestedMode = std::min(3, int32_t(3.0f * x + 0.5f));
        break;
    case freq:
    {
        // Six decades: x = 0.5 gives 10 Hz. r is then the fraction of half the sample rate, about
        // 0.000417 at 48 kHz.
        const float f = 0.01f * std::pow(10.0f, 6.0f * x);
        float r = std::fabs(2.0f * f * inverseSampleRate);
        if (r < 2e-6f) r = 0.0f;
        // At r = 1 the product below would be 2^31, one more than int32_t holds, so the cap also
        // prevents overflow.
        r = std::min(0.996f, r);
        oscillator.increment = int32_t(double(r) * 2147483648.0);
        break;
    }
    case feedback:
        feedbackTarget = x * 0.95f;
        break;
    case mix:
        mixTarget = x;
        break;
    default:
        break;
    }
}

void FrequencyShifter::clearWetState()
{
    HilbertNetwork::reinitialise(leftNetwork);
    HilbertNetwork::reinitialise(rightNetwork);
    lastLeft = lastRight = 0.0f;
    dcLeft = dcRight = 0.0f;
}

bool FrequencyShifter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    clearWetState();
    oscillator.reset();
    // Sets the corner of the DC removal at 250 / 2π, about 40 Hz, whatever the sample rate.
    dcCoefficient = 250.0f * inverseSampleRate;
    // Replays the stored values because the oscillator increment depends on the sample rate; the
    // smoothed values are then set to their targets so that playback starts without a fade.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    feedbackGain = feedbackTarget;
    mixCurrent = mixTarget;
    activeMode = requestedMode;
    return true;
}

int64_t FrequencyShifter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                  int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        feedbackGain = feedbackTarget;
        mixCurrent = mixTarget;
        activeMode = requestedMode;
        return 0;
    }
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;

    feedbackGain = feedbackTarget;
    // A pending mode change steers the mix to 0. mixStep is fixed before the switch below, so the
    // block that switches still heads for 0 and the next one starts to rise.
    const float goal = requestedMode == activeMode ? mixTarget : 0.0f;
    const float mixStep = blockRampStep(mixCurrent, goal, rampStep);
    if (mixCurrent < 0.01f && requestedMode != activeMode)
    {
        // The oscillator keeps its phase; only the wet path starts again.
        activeMode = requestedMode;
        clearWetState();
    }
    HilbertNetwork::flipBias(leftNetwork);
    HilbertNetwork::flipBias(rightNetwork);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (activeMode == upAndDown)
        renderRing(inL, inR, outL, outR, frames, mixStep);
    else
        renderSingleSideband(inL, inR, outL, outR, frames, mixStep);
    return 0;
}

void FrequencyShifter::renderSingleSideband(const float* inL, const float* inR, float* outL, float* outR,
                                            int64_t frames, float mixStep)
{
    // In stereo mode the left channel gets the sign of down and the right that of up, so they move
    // in opposite directions.
    const float leftSign = activeMode == up ? 1.0f : -1.0f;
    const float rightSign = activeMode == down ? -1.0f : 1.0f;
    const float fb = feedbackGain;
    float m = mixCurrent;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = usableInput(inL[i]) + denormalGuard;
        const float xR = usableInput(inR[i]) + denormalGuard;
        HilbertNetwork::process(leftNetwork, xL + fb * lastLeft);
        HilbertNetwork::process(rightNetwork, xR + fb * lastRight);
        oscillator.step();
        const float c = oscillator.negatedCosine;
        const float s = oscillator.sine;
        // The sign of the sine term decides which sideband cancels. The tracked DC is subtracted
        // before the limit, so the feedback and the tracker both receive the bounded signal.
        float wL = c * HilbertNetwork::quadrature(leftNetwork) +
                   leftSign * s * HilbertNetwork::inPhase(leftNetwork) - dcLeft;
        float wR = c * HilbertNetwork::quadrature(rightNetwork) +
                   rightSign * s * HilbertNetwork::inPhase(rightNetwork) - dcRight;
        wL = clampWet(wL);
        wR = clampWet(wR);
        lastLeft = wL;
        lastRight = wR;
        dcLeft += dcCoefficient * wL;
        dcRight += dcCoefficient * wR;
        outL[i] = xL + (wL - xL) * m;
        outR[i] = xR + (wR - xR) * m;
        m += mixStep;
    }
    mixCurrent = m;
}

void FrequencyShifter::renderRing(const float* inL, const float* inR, float* outL, float* outR,
                                  int64_t frames, float mixStep)
{
    const float fb = feedbackGain;
    // Feedback raises the wet level, so the output is turned down, to 0.335 at the full feedback
    // of 0.95; the loop itself is not scaled.
    const float compensation = 1.0f - 0.7f * fb;
    float m = mixCurrent;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = usableInput(inL[i]) + denormalGuard;
        const float xR = usableInput(inR[i]) + denormalGuard;
        oscillator.step();
        const float c = oscillator.negatedCosine;
        // Multiplying by a cosine splits each frequency into two sidebands of half the level, and
        // the factor 2 brings them back up.
        const float wL = clampWet(c * (fb * lastLeft + 2.0f * xL) - dcLeft);
        const float wR = clampWet(c * (fb * lastRight + 2.0f * xR) - dcRight);
        lastLeft = wL;
        lastRight = wR;
        dcLeft += dcCoefficient * wL;
        dcRight += dcCoefficient * wR;
        outL[i] = xL + (wL * compensation - xL) * m;
        outR[i] = xR + (wR * compensation - xR) * m;
        m += mixStep;
    }
    mixCurrent = m;
    // The networks keep running on silence so they stay settled for a switch back.
    HilbertNetwork::process(leftNetwork, 0.0f);
    HilbertNetwork::process(rightNetwork, 0.0f);
}
} // namespace Duzar::Ruzave
