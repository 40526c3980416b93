#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include <algorithm>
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

void Envelope::renderInto(float* buffer, int64_t n)
{
    int64_t i = 0;
    while (i < n)
    {
        if (finished)
        {
            std::fill(buffer + i, buffer + n, 0.0f);
            return;
        }
        const int64_t emit = std::min(count + 1, n - i);
        for (int64_t k = 0; k < emit; ++k)
        {
            value = target - step * float(count);
            buffer[i++] = value;
            step *= curve;
            --count;
        }
        if (count < 0) nextStage();
    }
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
