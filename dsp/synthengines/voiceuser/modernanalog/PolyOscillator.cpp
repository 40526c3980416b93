/*
 * Renders a stack of detuned saw or square voices one sample at a time, to two sides and a mono
 * sum. A restart fixes the voice count and draws new start phases; each render call then smooths
 * the level, refreshes the active voices' pitch and amplitude once in four samples, and adds the
 * voices up. The voices share level, drift rate and sharpness but keep their own phase and drift
 * segment. Call prepare first, since the restart derives its smoothing coefficients from the
 * sample rate, then setParameters with restart, then render.
 */
#include "dsp/synthengines/voiceuser/modernanalog/PolyOscillator.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr float detune[PolyOscillator::maximumVoices] = {0.9715319f, 1.0293022f, 0.9788547f, 1.0216020f,
                                                         0.9862327f, 1.0139595f, 0.9609278f, 1.0139595f};
constexpr int32_t octaveRank[PolyOscillator::maximumVoices] = {0, 1, 5, 6, 4, 7, 2, 3};
constexpr float leftGain[PolyOscillator::maximumVoices] = {1.7f, 0.0f, 0.0f, 1.7f, 1.7f, 0.0f, 0.0f, 1.7f};
constexpr float rightGain[PolyOscillator::maximumVoices] = {0.0f, 1.7f, 1.7f, 0.0f, 0.0f, 1.7f, 1.7f, 0.0f};
constexpr int32_t controlPeriod = 4;
} // namespace

void PolyOscillator::prepare(float rate)
{
    sampleRate = rate;
    first = true;
    levelSmoothing = onePoleCoefficient(10.0f / rate);
    level = 1.0f;
    countdown = 1;
}

void PolyOscillator::setParameters(int32_t maximumCount, bool restart, bool square, float p1, float p2,
                                   float p3, float p4, float p5, float p6)
{
    if (restart)
    {
        // The 1.1 stops the factor just short of a whole number, so P1 = 1 yields the maximum: for
        // 6, int(4.9) + 2 = 6. P1 = 0 gives 2 voices.
        count = std::min(int32_t((float(maximumCount) - 1.1f) * p1) + 2, maximumVoices);
        for (int32_t i = 0; i < count; ++i)
        {
            Voice& v = voices[i];
            v.position = float(i - 3) / 3.0f;
            v.driftStart = v.driftDelta = v.driftPhase = v.driftSpeed = 0.0f;
            v.bell = 0.5f;
            v.previousSharpness = 0.0f;
            v.settlingDecay = 0.8145063f;
            v.driftMultiplier = 4.0f;
            v.phase = randomUnipolar() * (square ? 0.49f : 1.0f);
            v.stored = 0.0f;
            v.increment = 0.01f;
            v.amplitude = 0.0f;
            v.amplitudeSmoothing = onePoleCoefficient(40.0f / sampleRate);
            v.incrementSmoothing = onePoleCoefficient(400.0f / sampleRate);
            v.high = false; // the first half-cycle is low
        }
        // The integer division steps the gain in pairs: 2 or 3 voices give 0.4, 4 or 5 give 0.32
        // and 6 give 0.256.
        normalisation = 0.5f * std::pow(0.8f, float(count / 2));
    }
    driftRate = semitoneRatio(90.0f * p4) * 0.375f / sampleRate;
    depthCube = p5 * p5 * p5;
    // Reaches 1, where the bell takes over from the continuous drift, at P6 = 0.48: 2^(24/12) / 4.
    sharpness = semitoneRatio(50.0f * p6) / 4.0f;
    levelTarget = normalisation * (p6 < 0.5f ? 1.0f : 2.0f * (p6 - 0.5f) + 1.0f);
    if (restart) level = levelTarget;
    // At P3 = 1 the thresholds are 6 and 3, so voices 3 and 5 rise two octaves and voices 2 and 4
    // one; at P3 = 0 both are 8, above every rank.
    const int32_t fourTimes = 8 - int32_t(2.1f * p3);
    const int32_t twoTimes = 8 - int32_t(5.1f * p3);
    for (int32_t i = 0; i < count; ++i)
    {
        const float octave = octaveRank[i] >= fourTimes ? 4.0f : (octaveRank[i] >= twoTimes ? 2.0f : 1.0f);
        factors[i] = (1.0f + 2.0f * (detune[i] - 1.0f) * p2) * octave;
        const float d = voices[i].position;
        voices[i].spread = 1.0f + 0.25f * depthCube * d * (d + 0.01f);
    }
}

void PolyOscillator::updateVoice(Voice& v, float x, bool firstUpdate, float rate, float depth, float e,
                                 float factor)
{
    bool newSegment = firstUpdate;
    if (firstUpdate)
        v.driftPhase = 0.5f;
    else
    {
        // The multiplier of 4 makes up for running once in four samples: at P4 = 0 a voice passes
        // about 0.19 to 0.75 segments a second.
        v.driftPhase += rate * v.driftMultiplier * v.driftSpeed;
        if (v.driftPhase >= 1.0f)
        {
            v.driftPhase -= 1.0f;
            newSegment = true;
        }
        else if (v.driftPhase < 0.0f)
            v.driftPhase += 1.0f;
    }
    if (newSegment)
    {
        // The new segment starts where the last one ended, so the drift line has no jump, and it
        // ends at the fresh random value.
        v.driftStart += v.driftDelta;
        v.driftDelta = randomUnipolar() - v.driftStart;
        v.driftSpeed = 1.5f * randomUnipolar() + 0.5f;
    }
    float w = 1.0f;
    if (e >= 1.0f)
    {
        // A larger e narrows the bell: at e = 4 it spans the phases 0.25 to 0.75 and is 0 outside
        // them.
        const float h = std::clamp((v.driftPhase - 0.5f) * e, -1.0f, 1.0f);
        w = 0.5f * (1.0f + tableSine(0.5f * h + 0.25f)); // (1 + cos πh) / 2
    }
    // Crossing 1 drops the smoothing factor below to about 0.09, from which it climbs back towards
    // 0.5, so the bell eases into the other mode.
    if ((e >= 1.0f) != (v.previousSharpness >= 1.0f)) v.settling = 0.5f;
    v.settling *= v.settlingDecay;
    v.bell += (w - v.bell) * (0.5f - v.settling);
    v.previousSharpness = e;
    // Below 1 the pitch follows the drift line, mapped to −1 … 1; from 1 up it holds the segment's
    // start value for the whole burst.
    const float y = e < 1.0f ? 2.0f * (v.driftStart + v.driftDelta * v.driftPhase) - 1.0f : v.driftStart;
    // The cap at a quarter of the sample rate leaves at most one wrap per sample, which the single
    // subtraction in the render loops relies on.
    const float target =
        std::min(0.25f, semitoneRatio(48.0f * y * depth * v.position) * x * v.spread * factor);
    if (firstUpdate)
    {
        v.increment = target;
        v.amplitude = v.bell;
    }
    else
    {
        v.increment += (target - v.increment) * v.incrementSmoothing;
        v.amplitude += (v.bell - v.amplitude) * v.amplitudeSmoothing;
    }
}

void PolyOscillator::control(float x, float sharpnessStep)
{
    level += (levelTarget - level) * levelSmoothing;
    // prepare sets the countdown to 1, so the very first sample updates the voices before they
    // sound.
    if (--countdown > 0) return;
    countdown = controlPeriod;
    float e = sharpness;
    for (int32_t i = 0; i < count; ++i)
    {
        updateVoice(voices[i], x, first, driftRate, depthCube, e, factors[i]);
        // The saws' step of 0.97 widens the bell from voice to voice, so near 1 the modes can mix:
        // 1.1 falls to about 0.97 at the fifth voice.
        e *= sharpnessStep;
    }
}

float PolyOscillator::renderSaw(float frequency, float* left, float* right)
{
    control(frequency / sampleRate, 0.97f);
    float l = 0.0f, r = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        Voice& v = voices[i];
        v.phase += v.increment;
        float s = v.stored;
        float correction = 0.0f;
        if (v.phase >= 1.0f)
        {
            v.phase -= 1.0f;
            // tau is the part of a sample passed since the wrap. The jump is spread over two
            // samples, which is why the output is taken from stored, one sample late: at tau = 0.5
            // the earlier loses 0.125 and the later gains 0.125.
            const float tau = v.phase / v.increment;
            s -= 0.5f * tau * tau;
            correction = 0.5f * (1.0f - tau) * (1.0f - tau);
        }
        v.stored = v.phase + correction;
        const float out = (2.0f * s - 1.0f) * v.amplitude * level;
        l += out * leftGain[i];
        r += out * rightGain[i];
    }
    first = false;
    *left = l;
    *right = r;
    return 0.58f * (l + r);
}

float PolyOscillator::renderSquare(float frequency, float* left, float* right)
{
    control(frequency / sampleRate, 1.0f);
    float l = 0.0f, r = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        Voice& v = voices[i];
        v.phase += v.increment;
        const float s = v.stored;
        float value = s;
        if (v.high)
        {
            if (v.phase >= 0.5f)
            {
                v.high = false;
                // The jump is 2 here instead of 1, so the corrections are twice the saw's: at tau
                // = 0.5 the two samples become 0.75 and −0.75.
                const float tau = (v.phase - 0.5f) / v.increment;
                value = s - tau * tau;
                v.stored = (1.0f - tau) * (1.0f - tau) - 1.0f;
            }
            else
                v.stored = 1.0f;
        }
        else if (v.phase >= 1.0f)
        {
            v.high = true;
            v.phase -= 1.0f;
            const float tau = v.phase / v.increment;
            value = s + tau * tau;
            v.stored = 1.0f - (1.0f - tau) * (1.0f - tau);
        }
        else
            v.stored = -1.0f;
        const float out = value * v.amplitude * level;
        l += out * leftGain[i];
        r += out * rightGain[i];
    }
    first = false;
    *left = l;
    *right = r;
    return 0.58f * (l + r);
}
} // namespace Duzar::Ruzave
