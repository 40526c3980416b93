/*
 * Sums eight table-read sine partials into a stereo pair. setParameters turns the six controls
 * into a first harmonic, a spacing, per-partial levels, a detune spread and a glide coefficient.
 * render steps the phases every sample, but calls update only when its countdown runs out, every
 * eighth sample, to refresh increments and amplitudes from those values and the frequency. prepare
 * comes first, since the glide coefficient is worked out from the sample rate.
 */
#include "dsp/synthengines/voiceuser/modernanalog/AdditiveOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp glideType("Hz", "%.2f", 0.25f, 20.0f);

// Partial 0 stays in tune; the others shift by their entry times spread, which is at most 0.1, so
// partial 1 drops by up to 10 percent.
constexpr float detuneSign[AdditiveOscillator::partials] = {0.0f,   -1.0f,  1.0f,  -0.73f,
                                                            0.873f, -0.41f, 0.37f, -0.11f};
} // namespace

void AdditiveOscillator::prepare(float rate)
{
    sampleRate = rate;
    controlPeriod = 8;
    // render decrements before it tests, so 1 makes the very next sample run update.
    countdown = 1;
    firstUpdate = true;
}

void AdditiveOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                       float p6)
{
    // Harmonics count from 0 and sound at h · spacing + 1 times the frequency, so P1 = 0 starts on
    // the fundamental.
    firstHarmonic = int32_t(16.0f * p1);
    // The two halves meet at spacing 1: the lower runs 0 … 1 linearly, the upper 1 … 9 by a
    // square. P2 = 0.75 gives t = 0.5 and a spacing of 3.
    if (p2 > 0.5f)
    {
        const float t = 2.0f * p2 - 1.0f;
        spacing = 8.0f * t * t + 1.0f;
    }
    else
        spacing = 2.0f * p2;
    wholeSpacing = int32_t(spacing + 0.5f);
    wholeBlend = p3;
    // The same split as the spacing, with a cube: P4 = 0.75 gives 50 · 0.125 + 1 = 7.25. In the
    // loop below, k counts from the first sounding partial, so that one keeps level 1 whatever its
    // harmonic; tilt 1 gives 1, 1/2, 1/3 and so on.
    if (p4 > 0.5f)
    {
        const float t = 2.0f * p4 - 1.0f;
        tilt = 50.0f * t * t * t + 1.0f;
    }
    else
        tilt = 2.0f * p4;
    for (int32_t k = 0; k < partials; ++k)
        levels[k] = 1.0f / (tilt * float(k) + 1.0f);
    spread = 0.1f * p5 * p5;
    if (p6 < 0.01f)
        glide = 1.0f;
    else
        glide = onePoleCoefficient(glideType.normalisedToValue(1.0f - p6) / (sampleRate / 8.0f));
    if (restart)
    {
        for (float& p : phases)
            p = 0.0f;
        firstUpdate = true;
    }
}

// Works out each partial's increment as detune · ratio · frequency, where ratio blends the exact
// and the rounded spacing. Harmonic 2 at spacing 2.6, rounded to 3, lies between 6.2 and 7; a
// blend of 0.5 gives 6.6.
void AdditiveOscillator::update(float frequency)
{
    normalisedFrequency = frequency / sampleRate;
    // Four partials a vector, each lane computing as the partial's own line would.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 spacingV = _mm_set1_ps(spacing), wholeV = _mm_set1_ps(float(wholeSpacing));
    const __m128 blend = _mm_set1_ps(wholeBlend), unblend = _mm_set1_ps(1.0f - wholeBlend);
    const __m128 spreadV = _mm_set1_ps(spread), glideV = _mm_set1_ps(glide);
    const __m128 frequencyV = _mm_set1_ps(normalisedFrequency), limit = _mm_set1_ps(0.49f);
    for (int32_t g = 0; g < 2; ++g)
    {
        const int32_t k = firstHarmonic + 4 * g;
        const __m128 h = _mm_cvtepi32_ps(_mm_setr_epi32(k, k + 1, k + 2, k + 3));
        const __m128 ratio = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(h, spacingV), one), unblend),
                                        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(wholeV, h), one), blend));
        const __m128 detune = _mm_add_ps(one, _mm_mul_ps(_mm_loadu_ps(detuneSign + 4 * g), spreadV));
        const __m128 target = _mm_mul_ps(_mm_mul_ps(detune, ratio), frequencyV);
        __m128 increment = target;
        if (!firstUpdate)
        {
            const __m128 before = _mm_load_ps(increments + 4 * g);
            increment = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(target, before), glideV));
        }
        _mm_store_ps(increments + 4 * g, increment);
        // Silences a partial whose increment exceeds 0.49 cycles a sample, just under half the
        // sample rate, where it would alias. The glided increment is tested, not its target, so
        // the partial mutes when it actually gets there.
        _mm_store_ps(amplitudes + 4 * g,
                     _mm_andnot_ps(_mm_cmpgt_ps(increment, limit), _mm_load_ps(levels + 4 * g)));
    }
}

float AdditiveOscillator::render(float frequency, float* left, float* right)
{
    if (--countdown <= 0)
    {
        countdown = controlPeriod;
        update(frequency);
    }
    firstUpdate = false;
    // Four partials a vector: the phase step and wrap, and the sine-like read with its clamp and
    // interpolation, lane by lane as sineLikeAt takes them; the table entries load one by one.
    static_assert(partials == 8);
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 size = _mm_set1_ps(float(SineLikeTable::size));
    const __m128i last = _mm_set1_epi32(SineLikeTable::size - 1);
    const __m128i sizeI = _mm_set1_epi32(SineLikeTable::size);
    const __m128i oneI = _mm_set1_epi32(1);
    alignas(16) float s[partials];
    alignas(16) int32_t index[partials];
    alignas(16) int32_t nextIndex[partials];
    __m128 fraction[2];
    for (int32_t g = 0; g < 2; ++g)
    {
        __m128 p = _mm_add_ps(_mm_load_ps(phases + 4 * g), _mm_load_ps(increments + 4 * g));
        // Takes off all whole cycles, not just one, because a silenced high partial may step by
        // more than a cycle: 2.3 becomes 0.3.
        const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(p));
        p = _mm_sub_ps(p, _mm_and_ps(_mm_cmpge_ps(p, one), whole));
        _mm_store_ps(phases + 4 * g, p);
        const __m128 x = _mm_min_ps(_mm_max_ps(_mm_mul_ps(p, size), zero), size);
        __m128i i = _mm_cvttps_epi32(x);
        fraction[g] = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
        // A phase rounded up to the table's end reads entry 0. The fraction was taken before this
        // and is 0 there, so the order matters.
        i = _mm_andnot_si128(_mm_cmpeq_epi32(i, sizeI), i);
        // i + 1 below the size, else 0 (i is at most size − 1 here).
        const __m128i next = _mm_andnot_si128(_mm_cmpeq_epi32(i, last), _mm_add_epi32(i, oneI));
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * g), i);
        _mm_store_si128(reinterpret_cast<__m128i*>(nextIndex + 4 * g), next);
    }
    const float* table = sineLikeTable.values.data();
    for (int32_t g = 0; g < 2; ++g)
    {
        const int32_t* i = index + 4 * g;
        const int32_t* j = nextIndex + 4 * g;
        const __m128 a = _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
        const __m128 b = _mm_setr_ps(table[j[0]], table[j[1]], table[j[2]], table[j[3]]);
        const __m128 value = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction[g]));
        _mm_store_ps(s + 4 * g, _mm_mul_ps(value, _mm_load_ps(amplitudes + 4 * g)));
    }
    *left = 0.7f * (s[0] + s[2] + s[3] + s[6] + s[7]);
    *right = 0.7f * (s[0] + s[1] + s[4] + s[5]);
    return 0.58f * (*left + *right);
}
} // namespace Duzar::Ruzave
