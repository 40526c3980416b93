/*
 * Makes a stereo sound from steady noise, panned crackles and random bursts, feeds them in
 * different amounts to a low-pass and a tuned resonant filter, and mixes the two. The rate has to
 * be set before the parameters, because they scale the burst timing and design the low-pass with
 * it. The parameter step leaves gains that the per-sample code just reads. One random draw per
 * sample steers crackles, burst strength and the right side's burst level together, so these are
 * linked rather than independent. The resonant filter's tuning is refreshed at intervals and held
 * in between.
 */
#include "dsp/synthengines/voiceuser/modernanalog/TunedNoiseOscillator.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp cutoffType("Hz", "%.0f", 1000.0f, 16000.0f);
}

void TunedNoiseOscillator::prepare(float rate)
{
    sampleRate = rate;
    controlPeriod = 8;
    // At 1 the first render computes coefficient and feedback before the resonators use them.
    countdown = 1;
    // At 48000 Hz this is 1.98, so with v up to 1 a burst runs on for at most one sample after its
    // first.
    burstLengthScale = rate * 0.00004125f;
    resonators = Resonators{};
}

void TunedNoiseOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                         float p6)
{
    // Falls from 1.5 to 1 as P1 goes from 0.9 to 1, easing the resonators' input while
    // resonanceScale nears its top.
    const float h = p1 > 0.9f ? 1.5f - 5.0f * (p1 - 0.9f) : 1.5f;
    noiseLevel = 0.3f * p2;
    resonantNoiseLevel = 0.5f * h * p2;
    const float burstScale = 1.25f - 0.5f * p6;
    burstGain = 60.0f * p4 * burstScale;
    resonantBurstGain = 0.11f * h * 60.0f * p4 * burstScale;
    crackleProbability = (0.52f * p5 * p5 + 0.075f) * 0.04f;
    const float crackle = 0.14f * p3 * (1.5f - p5);
    // A crackle needs v below crackleProbability, so dividing by it holds the peak at 40 × crackle
    // whatever the density. The probability is 0.003 at P5 = 0, so the divisor is never zero.
    crackleGain = crackle * 40.0f / crackleProbability;
    resonantCrackleGain = crackle > 0.0f ? 1.6f * h : 0.0f;
    if (p1 < 0.8f)
        resonanceScale = 0.8f;
    else
    {
        // t falls from 1 to 0 over the last fifth of P1, most of the rise coming early: P1 = 0.9
        // gives t = 0.5 and a scale of 0.975.
        const float t = 1.0f - 5.0f * (p1 - 0.8f);
        resonanceScale = 0.8f + 0.2f * (1.0f - t * t * t);
    }
    const float cutoff = cutoffType.normalisedToValue(p1 < 0.25f ? 1.0f : 1.0f - (p1 - 0.25f) / 0.75f);
    lowPass.setLowPass(restart, cutoff, sampleRate);
    const float blend = std::min(1.0f, 1.1f * p1);
    mixLow = (1.0f - blend) * (1.0f - blend);
    mixBand = 2.5f * blend;
    const float rise = 1.0f - (1.0f - p6) * (1.0f - p6);
    // The longest wait, about 0.83 s at P6 = 0 and 0.05 s at P6 = 1, which render shortens by v to
    // the fourth.
    burstWaitScale = sampleRate * std::exp((rise * 0.6f + 0.4f) * -4.69f + 1.69f);
    if (restart)
    {
        burstWait = 0;
        burstLength = 0;
        burstLevel = 0.0f;
    }
}

inline void TunedNoiseOscillator::Resonators::process(float inLeft, float inRight, float a, float fb,
                                                      float& outLeft, float& outRight)
{
    const __m128 gain = _mm_set1_ps(a), two = _mm_set1_ps(2.0f);
    const __m128 x =
        _mm_sub_ps(_mm_setr_ps(inLeft, inRight, 0.0f, 0.0f), _mm_mul_ps(_mm_set1_ps(fb), _mm_load_ps(s[3])));
    // One-pole low-pass step with unity gain at DC, averaging the new and previous input. It needs
    // the input's value from the sample before, so all old states are loaded before any is stored.
    auto stage = [&](const __m128 input, const __m128 previous, const __m128 before)
    {
        return _mm_add_ps(before,
                          _mm_mul_ps(gain, _mm_sub_ps(_mm_add_ps(input, previous), _mm_mul_ps(two, before))));
    };
    const __m128 before0 = _mm_load_ps(s[0]), before1 = _mm_load_ps(s[1]);
    const __m128 before2 = _mm_load_ps(s[2]), before3 = _mm_load_ps(s[3]);
    const __m128 s0 = stage(x, _mm_load_ps(previousInput), before0);
    const __m128 s1 = stage(s0, before0, before1);
    const __m128 s2 = stage(s1, before1, before2);
    const __m128 s3 = stage(s2, before2, before3);
    _mm_store_ps(s[0], s0);
    _mm_store_ps(s[1], s1);
    _mm_store_ps(s[2], s2);
    _mm_store_ps(s[3], s3);
    _mm_store_ps(previousInput, x);
    // With the feedback at its strongest the loop turns unstable from about 0.22 of the rate up;
    // there it would run off to infinity, so a runaway starts that side's filter again from silence.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // A value that is not a number also fails this comparison, so it clears its side too.
    const __m128 keep = _mm_cmplt_ps(_mm_and_ps(s3, absMask), _mm_set1_ps(runawayLevel));
    if (_mm_movemask_ps(keep) != 0xF)
    {
        for (float* stageState : s)
            _mm_store_ps(stageState, _mm_and_ps(keep, _mm_load_ps(stageState)));
        _mm_store_ps(previousInput, _mm_and_ps(keep, x));
    }
    alignas(16) float out[4];
    // Both stages pass DC equally, so their difference cancels it and leaves a band. Reading the
    // stored states makes a side that was just cleared give 0.
    _mm_store_ps(out, _mm_sub_ps(_mm_load_ps(s[3]), _mm_load_ps(s[1])));
    outLeft = out[0];
    outRight = out[1];
}

float TunedNoiseOscillator::render(float frequency, float* left, float* right)
{
    if (--countdown <= 0)
    {
        countdown = controlPeriod;
        const float x = std::min(1.0f, 2.0f * frequency / sampleRate);
        coefficient = std::sin(1.5707964f * x);
        // Above a quarter of the rate y stays at 0.5, so the feedback stops following the pitch.
        const float y = std::min(0.5f, x);
        const float c = (y - 0.366f) * (y - 0.366f);
        feedback = ((20.0f * c + 7.0f) * c + 2.5f) * resonanceScale * 1.0494f * (1.0f - y);
    }
    const float e1 = randomBipolar();
    const float e2 = randomBipolar();
    const float beta = 2.0f * randomBipolar();
    // Maps beta from −2 … 2 to 0 … 1.
    const float v = 0.25f * (beta + 2.0f);
    const float pan = 0.5f * (1.0f + e1);
    const float crackle = v < crackleProbability ? crackleGain * v : 0.0f;
    float burst = 0.0f;
    // The wait is tested before the length, so a new burst cuts short one still sounding. A wait
    // of N leaves N samples before the next start.
    if (burstWait-- <= 0)
    {
        const float v2 = v * v;
        burstWait = int32_t(burstWaitScale * v2 * v2);
        burstLength = int32_t(burstLengthScale * v2 * v2);
        burstLevel = v2 * v;
        burst = burstLevel;
    }
    else if (burstLength != 0)
    {
        --burstLength;
        burst = burstLevel;
    }
    float lowLeft, lowRight;
    // The right side's burst takes this sample's beta, so its level and sign can change within a
    // burst.
    lowPass.processStereoSmoothed(pan * crackle + burstGain * burst + noiseLevel * e1,
                                  (1.0f - pan) * crackle + beta * burstGain * burst + noiseLevel * e2,
                                  &lowLeft, &lowRight);
    const float crackle2 = resonantCrackleGain * crackle;
    float bandLeft, bandRight;
    resonators.process(resonantNoiseLevel * e1 + pan * crackle2 + resonantBurstGain * burst,
                       resonantNoiseLevel * e2 + beta * resonantBurstGain * burst + (1.0f - pan) * crackle2,
                       coefficient, feedback, bandLeft, bandRight);
    *left = mixLow * lowLeft + mixBand * bandLeft;
    *right = mixLow * lowRight + mixBand * bandRight;
    return 0.58f * *left;
}
} // namespace Duzar::Ruzave
