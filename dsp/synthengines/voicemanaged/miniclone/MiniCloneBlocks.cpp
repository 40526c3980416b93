#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Duzar::Ruzave::MiniClone
{
// ---- envelope ---------------------------------------------------------------------------------

float Envelope::curveFactor(int64_t n, float c)
{
    return n >= 101 ? 1.0f - (100.0f / float(n)) * (1.0f - c) : c;
}

void Envelope::trigger(const EnvelopeSettings& s, float sampleRate)
{
    stageSamples[attack] = int64_t(s.attack * sampleRate);
    stageSamples[decay] = int64_t(s.decay * sampleRate);
    stageSamples[releaseStage] = int64_t(s.release * sampleRate);
    sustain = s.sustain;
    attackCurve = curveFactor(stageSamples[attack], s.attackCurve);
    decayCurve = curveFactor(stageSamples[decay], s.decayCurve);
    releaseCurve = curveFactor(stageSamples[releaseStage], s.releaseCurve);
    finished = false;
    value = 0.0f;
    stage = attack;
    target = 1.0f;
    count = stageSamples[attack];
    if (count == 0)
    {
        value = 1.0f;
        step = 0.0f;
    }
    else
        step = 1.0f / float(count);
    curve = attackCurve;
}

void Envelope::renderInto(float* buffer, int64_t stride, int64_t n)
{
    int64_t i = 0;
    while (i < n)
    {
        if (finished)
        {
            for (; i < n; ++i)
                buffer[i * stride] = 0.0f;
            return;
        }
        const int64_t emit = std::min(count + 1, n - i);
        for (int64_t k = 0; k < emit; ++k)
        {
            value = target - step * float(count);
            buffer[stride * i++] = value;
            step *= curve;
            --count;
        }
        if (count < 0) nextStage();
    }
}

void Envelope::renderFourInto(Envelope* const* e, float* lanes, int64_t n)
{
    // The lanes count in 32 bits: a stage too long for that (hours at high rates) goes alone.
    constexpr int64_t longest = int64_t(INT32_MAX) - 1;
    for (int k = 0; k < 4; ++k)
        if (e[k]->count > longest || e[k]->stageSamples[decay] > longest ||
            e[k]->stageSamples[releaseStage] > longest)
        {
            for (int j = 0; j < 4; ++j)
                e[j]->renderInto(lanes + j, 4, n);
            return;
        }
    alignas(16) float target[4], step[4], curve[4], value[4];
    alignas(16) int32_t count[4], finished[4];
    auto load = [&](int k)
    {
        target[k] = e[k]->target;
        step[k] = e[k]->step;
        curve[k] = e[k]->curve;
        value[k] = e[k]->value;
        count[k] = int32_t(e[k]->count);
        finished[k] = e[k]->finished ? -1 : 0;
    };
    auto store = [&](int k)
    {
        e[k]->step = step[k];
        e[k]->value = value[k];
        e[k]->count = count[k];
    };
    for (int k = 0; k < 4; ++k)
        load(k);
    for (int64_t i = 0; i < n;)
    {
        int64_t run = n - i;
        for (int k = 0; k < 4; ++k)
            if (finished[k] == 0) run = std::min<int64_t>(run, std::max<int64_t>(int64_t(count[k]) + 1, 0));
        // A finished envelope gives 0 and keeps its state: its lane computes on, unused.
        const __m128 silent = _mm_load_ps(reinterpret_cast<const float*>(finished));
        const __m128 t = _mm_load_ps(target), c = _mm_load_ps(curve);
        __m128 s = _mm_load_ps(step), v = _mm_load_ps(value);
        __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(count));
        for (int64_t j = i; j < i + run; ++j)
        {
            v = _mm_sub_ps(t, _mm_mul_ps(s, _mm_cvtepi32_ps(left)));
            _mm_storeu_ps(lanes + 4 * j, _mm_andnot_ps(silent, v));
            s = _mm_mul_ps(s, c);
            left = _mm_sub_epi32(left, _mm_set1_epi32(1));
        }
        alignas(16) float newStep[4], newValue[4];
        alignas(16) int32_t newCount[4];
        _mm_store_ps(newStep, s);
        _mm_store_ps(newValue, v);
        _mm_store_si128(reinterpret_cast<__m128i*>(newCount), left);
        for (int k = 0; k < 4; ++k)
        {
            if (finished[k] != 0) continue;
            if (run > 0)
            {
                step[k] = newStep[k];
                value[k] = newValue[k];
                count[k] = newCount[k];
            }
            if (count[k] < 0)
            {
                store(k);
                e[k]->nextStage();
                load(k);
            }
        }
        i += run;
    }
    for (int k = 0; k < 4; ++k)
        if (finished[k] == 0) store(k);
}

void Envelope::nextStage()
{
    switch (stage)
    {
    case attack:
        stage = decay;
        target = sustain;
        count = stageSamples[decay];
        curve = decayCurve;
        if (count == 0)
        {
            value = sustain;
            step = 0.0f;
        }
        else
            step = (sustain - value) / float(count);
        break;
    case decay:
    case sustainStage:
        stage = sustainStage;
        target = sustain;
        count = 1000000000;
        step = (sustain - value) / 1e9f;
        curve = 1.0f;
        break;
    default:
        if (value < 1e-4f) finished = true;
        target = 0.0f;
        count = 64;
        step = -value / 64.0f;
        curve = 1.0f;
        break;
    }
}

void Envelope::retime(int32_t s, int64_t samples)
{
    if (s < 0 || s > 3) return;
    if (stage == s)
    {
        const int64_t b = std::max<int64_t>(count + samples - stageSamples[s], 1);
        step = (target - value) / float(b);
        count = b;
        curve = b <= 100 ? 0.95f : 1.0f - 5.0f / float(b);
    }
    stageSamples[s] = samples;
}

void Envelope::setSustain(float level)
{
    sustain = level;
    if (stage == decay)
    {
        target = level;
        if (count == 0)
        {
            value = level;
            step = 0.0f;
        }
        else
            step = (level - value) / float(count);
        curve = count <= 100 ? 0.95f : 1.0f - 5.0f / float(count);
    }
    else if (stage == sustainStage)
    {
        target = level;
        count = 64;
        step = (level - value) / 64.0f;
        curve = 1.0f;
    }
}

void Envelope::release()
{
    stage = releaseStage;
    target = 0.0f;
    count = stageSamples[releaseStage];
    if (count == 0)
    {
        value = 0.0f;
        step = 0.0f;
    }
    else
        step = -value / float(count);
    curve = releaseCurve;
}

void Envelope::releaseFast(int64_t samples)
{
    stage = releaseStage;
    target = 0.0f;
    count = std::max<int64_t>(samples, 0);
    if (count == 0)
    {
        value = 0.0f;
        step = 0.0f;
    }
    else
        step = -value / float(count);
    curve = 0.995f;
}

// ---- LFO --------------------------------------------------------------------------------------

float Lfo::nextRandom()
{
    // xorshift32: lock-free and the engine's own, unlike the C library's generator.
    uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    return float(x >> 8) * (1.0f / 16777216.0f);
}

float Lfo::tick()
{
    static constexpr float quarters[6][4] = {
        {0.0f, 0.5f, 1.0f, 0.5f},
        {1.0f / 3, 0.5f, 5.0f / 6, 0.5f},
        {5.0f / 12, 0.5f, 17.0f / 24, 0.5f},
        {5.0f / 12, 0.5f, 13.0f / 24, 0.5f},
        {1.0f / 3, 0.5f, 5.0f / 8, 0.5f},
        {3.0f / 8, 0.5f, 2.0f / 3, 0.5f},
    };
    static constexpr float thirds[6][3] = {
        {0.0f, 0.5f, 1.0f},
        {1.0f / 3, 0.5f, 5.0f / 6},
        {5.0f / 12, 0.5f, 17.0f / 24},
        {5.0f / 12, 0.5f, 13.0f / 24},
        {1.0f / 3, 0.5f, 5.0f / 8},
        {3.0f / 8, 0.5f, 2.0f / 3},
    };
    float a = phase + pendingOffset;
    pendingOffset = 0.0f;
    if (a >= 1.0f)
    {
        a -= 2.0f;
        if (shape == 5 || shape == 6)
        {
            randomPrevious = randomCurrent;
            randomCurrent = nextRandom();
        }
    }
    phase = a + increment;
    float c = 0.5f;
    switch (shape)
    {
    case 0:
        c = (a + 1.0f) * 0.5f;
        break;
    case 1:
        c = 1.0f - (a + 1.0f) * 0.5f;
        break;
    case 2:
        c = std::fabs(a);
        break;
    case 3:
        c = 2.0f * a * (1.0f - std::fabs(a)) + 0.5f;
        break;
    case 4:
        c = a < 0.0f ? 0.0f : 1.0f;
        break;
    case 5:
        c = randomCurrent;
        break;
    case 6:
        c = randomCurrent + (randomPrevious - randomCurrent) * (1.0f - a) * 0.5f;
        break;
    default:
        if (shape >= 7 && shape <= 12)
        {
            const int32_t q = a < -0.5f ? 0 : (a < 0.0f ? 1 : (a < 0.5f ? 2 : 3));
            c = quarters[shape - 7][q];
        }
        else if (shape >= 13 && shape <= 18)
        {
            const int32_t t = a < -1.0f / 3 ? 0 : (a < 1.0f / 3 ? 1 : 2);
            c = thirds[shape - 13][t];
        }
        break;
    }
    output = (c - 0.5f) * level + 0.5f;
    return output;
}

} // namespace Duzar::Ruzave::MiniClone
