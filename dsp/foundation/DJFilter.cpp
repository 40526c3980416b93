/*
 * Filters a stereo signal from one position control: the lower half sweeps a low pass, the upper
 * half a high pass, and a narrow band around the middle fades to the dry signal. setPosition only
 * sets targets and picks a processing path; process then moves the sweep, redesigns a section when
 * its cutoff changes, and glides the section blend, the wet mix and the output gain. The path
 * follows the mode and the blend, so it must be chosen again whenever either changes. Setting the
 * sample rate puts position, resonance and mode back to their defaults.
 */
#include "dsp/foundation/DJFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
// Neighbouring cutoffs mostly differ by a ratio near 1.05 (999, 1046, 1094), so the entries are
// spaced roughly evenly in pitch rather than in hertz.
const float DJFilter::cutoffTable[cutoffCount] = {
    60,    63,    66,    69,    72,    75,    79,    82,   86,    90,    94,    99,    103,   108,   113,
    118,   124,   130,   136,   142,   149,   156,   163,  170,   178,   187,   195,   204,   214,   224,
    234,   245,   256,   268,   281,   294,   307,   321,  336,   352,   368,   385,   403,   422,   442,
    462,   484,   506,   529,   554,   580,   607,   635,  664,   695,   727,   761,   796,   833,   872,
    913,   955,   999,   1046,  1094,  1145,  1198,  1254, 1312,  1373,  1436,  1503,  1573,  1646,  1722,
    1802,  1886,  1973,  2065,  2161,  2261,  2366,  2476, 2591,  2711,  2837,  2968,  3106,  3250,  3401,
    3559,  3724,  3897,  4078,  4267,  4465,  4672,  4889, 5116,  5354,  5602,  5862,  6134,  6419,  6717,
    7028,  7355,  7696,  8053,  8427,  8818,  9227,  9655, 10103, 10572, 11063, 11576, 12114, 12676, 13264,
    13880, 14524, 15198, 15903, 16641, 17414, 18222, 20000};

const float DJFilter::qTable[qCount] = {0.7f,  0.853333333f, 1.00666667f, 1.16f, 1.31333333f, 1.46666667f,
                                        1.62f, 1.77333333f,  1.92666667f, 2.08f, 2.23333333f, 2.38666667f,
                                        2.54f, 2.69333333f,  2.84666667f, 3.0f};

namespace
{
// These must equal the first and last entries of cutoffTable, because updateOutputGain compares
// cutoffs with them exactly.
constexpr float lowestCutoff = 60.0f;
constexpr float highestCutoff = 20000.0f;
} // namespace

DJFilter::DJFilter()
{
    wetMix.init(0.0f);
    outputGain.init(0.0f);
    sectionBlend.init(0.0f);
    sweepSteps = 0;
    lowPassCutoff = highPassCutoff = 0.0f;
    setSampleRate(44100.0f);
}

void DJFilter::setSampleRate(float sr)
{
    sampleRate = sr;
    for (SnappingSmoother* smoother : {&wetMix, &outputGain, &sectionBlend})
        smoother->setSampleRate(sr);
    lowPassMode = false;
    capped = false;
    sweepSteps = sr > 0.0f ? static_cast<std::int64_t>(0.2f * sr) : 0;

    // Both sections start at their open ends, the low pass at 20 kHz and the high pass at 60 Hz,
    // so the first sweep sets out from a nearly unfiltered sound.
    lowPassPosition = lowPassTarget = 1.0f;
    highPassPosition = highPassTarget = 0.0f;
    lowPassStep = highPassStep = 0.0f;
    lowPassStepsLeft = highPassStepsLeft = 0;
    lowPassCutoff = highestCutoff;
    highPassCutoff = lowestCutoff;
    q = qTable[0];
    keepSoundAtEnds = 0;
    designLowPassSection();
    designHighPassSection();

    outputGain.reinit(1.0f);
    wetMix.reinit(0.0f);
    sectionBlend.reinit(0.5f);
    bypassed = true;
    wetMix.setTarget(0.0f);
    update();
    capped = false;
    lowPassSection.clear();
    highPassSection.clear();
    processPath = &DJFilter::highPassPath;
}

void DJFilter::setHighPassPosition(float x)
{
    bypassed = false;
    wetMix.setTarget(1.0f);
    lowPassMode = false;
    sectionBlend.setTarget(1.0f);
    if (x > 0.992f)
    {
        capped = true;
        x = 0.992f;
    }
    // The upper half maps to 0 … 1: position 0.75 gives 0.5, and the cap at 0.992 gives 0.984,
    // just short of the top.
    highPassTarget = (x - 0.5f) * 2.0f;
    if (sweepSteps != 0)
        highPassStep = (highPassTarget - highPassPosition) / static_cast<float>(sweepSteps);
    else
    {
        highPassPosition = highPassTarget;
        highPassStep = 0.0f;
    }
    // A new target during a sweep restarts the full step count from the position reached, so the
    // cutoff does not jump.
    highPassStepsLeft = sweepSteps;
}

void DJFilter::setLowPassPosition(float x)
{
    bypassed = false;
    wetMix.setTarget(1.0f);
    lowPassMode = true;
    sectionBlend.setTarget(0.0f);
    lowPassTarget = 2.0f * x;
    if (sweepSteps != 0)
        lowPassStep = (lowPassTarget - lowPassPosition) / static_cast<float>(sweepSteps);
    else
    {
        lowPassPosition = lowPassTarget;
        lowPassStep = 0.0f;
    }
    lowPassStepsLeft = sweepSteps;
}

void DJFilter::enterDeadBand()
{
    // The mode and the path stay as they were, so the section last in use keeps running while the
    // wet mix fades out.
    bypassed = true;
    wetMix.setTarget(0.0f);
}

void DJFilter::setPosition(float x)
{
    if (x > 0.505f)
        setHighPassPosition(x);
    else if (x < 0.495f)
        setLowPassPosition(x);
    else
        enterDeadBand();
    // The setters above must come first: update and the path choice both read the mode and the
    // blend target they have set.
    update();
    capped = false;
    selectProcessPath();
}

void DJFilter::setResonance(float x)
{
    q = lookupTable(qTable, qCount, x);
    // Only the section of the current mode is redesigned here; the other picks up the new q the
    // next time its cutoff changes.
    if (lowPassMode)
        designLowPassSection();
    else
        designHighPassSection();
}

void DJFilter::setBypassed(bool flag)
{
    bypassed = flag;
    wetMix.setTarget(flag ? 0.0f : 1.0f);
}

void DJFilter::setMode(int word)
{
    keepSoundAtEnds = word;
    update();
}

void DJFilter::designSection(DJFilterSection& section, float cutoff, bool highPass)
{
    if (!(sampleRate > 0.0f)) return;
    // Above Nyquist the tangent turns negative and the section unstable; only rates below 40.8 kHz reach
    // that with the table's cutoffs.
    const float limited = std::min(cutoff, 0.49f * sampleRate);
    // This is the bilinear transform with the cutoff prewarped by the tangent. At a quarter of the
    // sample rate k is 1, so with q 0.7 n is about 0.292, a1 is 0 and a2 about −0.167. Both
    // feedback terms have the opposite sign to the usual denominator, and the low pass has gain 1
    // at 0 Hz, the high pass at Nyquist.
    const float k = std::tan(3.14159265358979f * limited / sampleRate);
    const float k2 = k * k;
    const float n = 1.0f / (1.0f + k / q + k2);
    const float a1 = -2.0f * (k2 - 1.0f) * n;
    const float a2 = -(1.0f - k / q + k2) * n;
    if (highPass)
        section.setCoefficients(n, -2.0f * n, n, a1, a2);
    else
        section.setCoefficients(k2 * n, 2.0f * k2 * n, k2 * n, a1, a2);
}

void DJFilter::designLowPassSection()
{
    designSection(lowPassSection, lowPassCutoff, false);
}

void DJFilter::designHighPassSection()
{
    designSection(highPassSection, highPassCutoff, true);
}

inline void DJFilter::update()
{
    // During a blend both sections are heard, so both cutoffs are followed. The tangent is
    // computed only when a cutoff has really changed, which keeps the call cheap enough to make at
    // each sweep step.
    const bool blending = !sectionBlend.isSettled();
    bool changed = false;
    if (lowPassMode || blending)
    {
        const float cutoff = lookupTable(cutoffTable, cutoffCount, lowPassPosition);
        if (cutoff != lowPassCutoff)
        {
            lowPassCutoff = cutoff;
            changed = true;
            // A muted filter keeps its design until it is heard again.
            if (outputGain.current() > 0.0f) designLowPassSection();
        }
    }
    if (!lowPassMode || blending)
    {
        const float cutoff = lookupTable(cutoffTable, cutoffCount, highPassPosition);
        if (cutoff != highPassCutoff)
        {
            highPassCutoff = cutoff;
            changed = true;
            if (outputGain.current() > 0.0f) designHighPassSection();
        }
    }
    if (changed) updateOutputGain();
}

void DJFilter::updateOutputGain()
{
    // A low pass closed down to 60 Hz or a high pass at 20 kHz fades to silence, unless setMode
    // was given a nonzero word.
    float target = 1.0f;
    if (lowPassMode)
        target = lowPassCutoff == lowestCutoff && keepSoundAtEnds == 0 ? 0.0f : 1.0f;
    else if ((highPassCutoff == highestCutoff || capped) && keepSoundAtEnds == 0)
        target = 0.0f;
    else
        target = capped ? 0.7f : 1.0f;
    outputGain.setTarget(target);
}

void DJFilter::selectProcessPath()
{
    choosePath();
}

inline void DJFilter::choosePath()
{
    if (!sectionBlend.isSettled())
        processPath = &DJFilter::bothSectionsPath;
    else if (lowPassMode)
        processPath = &DJFilter::lowPassPath;
    else
        processPath = &DJFilter::highPassPath;
}

inline void DJFilter::advanceHighPassSweep()
{
    if (highPassStepsLeft < 0) return;
    // Counting back from the target avoids accumulated rounding, and the step with 0 left lands
    // exactly on it. The count then becomes −1, which marks the sweep as finished.
    highPassPosition = highPassTarget - static_cast<float>(highPassStepsLeft) * highPassStep;
    --highPassStepsLeft;
    update();
}

inline void DJFilter::advanceLowPassSweep()
{
    if (lowPassStepsLeft < 0) return;
    lowPassPosition = lowPassTarget - static_cast<float>(lowPassStepsLeft) * lowPassStep;
    --lowPassStepsLeft;
    update();
}

inline float DJFilter::highPassPath(int channel, float x)
{
    advanceHighPassSweep();
    return highPassSection.process(channel, x);
}

inline float DJFilter::lowPassPath(int channel, float x)
{
    advanceLowPassSweep();
    return lowPassSection.process(channel, x);
}

inline float DJFilter::bothSectionsPath(int channel, float x)
{
    // One sweep advances per call, and an unfinished low-pass sweep goes first; the high-pass
    // sweep waits until it is done.
    if (lowPassStepsLeft >= 0)
        advanceLowPassSweep();
    else
        advanceHighPassSweep();
    const float low = lowPassSection.process(channel, x);
    const float high = highPassSection.process(channel, x);
    sectionBlend.step();
    // Once the blend has settled, the next call already runs a single section, even if that call
    // is for the other channel of the same frame.
    choosePath();
    return low + sectionBlend.current() * (high - low);
}

inline float DJFilter::runProcessPath(int channel, float x)
{
    // The path in use, called directly so that it inlines into the loop below.
    if (processPath == &DJFilter::lowPassPath) return lowPassPath(channel, x);
    if (processPath == &DJFilter::highPassPath) return highPassPath(channel, x);
    if (processPath == &DJFilter::bothSectionsPath) return bothSectionsPath(channel, x);
    return (this->*processPath)(channel, x);
}

void DJFilter::process(const float* const* inputs, float* const* outputs, std::int64_t frames)
{
    if (frames <= 0) return;
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    // The dry copy starts only after the wet mix has settled, so bypassing does not click. Sweeps
    // and smoothers stand still meanwhile and resume from where they stopped.
    if (bypassed && wetMix.isSettled())
    {
        if (outL != inL) std::memmove(outL, inL, static_cast<std::size_t>(frames) * sizeof(float));
        if (outR != inR) std::memmove(outR, inR, static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < frames; ++i)
    {
        const float xL = inL[i];
        const float xR = inR[i];
        // Each call advances the sweep, so a frame takes two steps: the 8820 steps at 44.1 kHz
        // pass in about 4410 frames. Both inputs were read beforehand, so outputs may share the
        // input buffers.
        const float yL = runProcessPath(0, xL);
        const float yR = runProcessPath(1, xR);
        wetMix.step();
        outputGain.step();
        const float gain = outputGain.current();
        const float wet = wetMix.current();
        // The wet mix moves from dry to filtered: x 0.2, y 0.6 and wet 0.5 give 0.4 before the
        // gain, which scales the dry part too.
        outL[i] = gain * (xL + wet * (yL - xL));
        outR[i] = gain * (xR + wet * (yR - xR));
    }
}
} // namespace Duzar::Ruzave
