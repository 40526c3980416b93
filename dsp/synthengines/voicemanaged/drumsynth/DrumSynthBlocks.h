#pragma once

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <xmmintrin.h>

namespace Duzar::Ruzave
{
namespace DrumSynthMath
{
/** std::min(a, b), NaN and signed zeros alike, without a branch: the models clamp signals whose
    side of the limit changes from sample to sample, which a branch would mispredict. */
inline float minOf(float a, float b)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(b), _mm_set_ss(a)));
}

/** std::max(a, b), NaN and signed zeros alike, without a branch. */
inline float maxOf(float a, float b)
{
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(b), _mm_set_ss(a)));
}

/** log2 from the float's bits, good to about 1e-4; x must be positive. */
inline float fastLog2(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float mantissa = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    const float y = float(bits) * 1.1920928955078125e-7f;
    return y - 124.22552f - 1.4980303f * mantissa - 1.72588f / (0.35208872f + mantissa);
}

/** 2^p, with p clamped at −126 so that the result stays a normal float. */
inline float fastExp2(float p)
{
    const float offset = p < 0.0f ? 1.0f : 0.0f;
    const float clipped = std::min(128.0f, std::max(-126.0f, p));
    const float z = clipped - float(int32_t(clipped)) + offset;
    const float scaled =
        8388608.0f * (clipped + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    return std::bit_cast<float>(uint32_t(std::max(0.0f, std::min(2130706432.0f, scaled))));
}

/** x^e for positive x through the two approximations. */
inline float fastPow(float x, float e)
{
    return fastExp2(e * fastLog2(x));
}

/** 1/√x by the bit trick and one Newton step, within 0.2 %. */
inline float fastInverseSqrt(float x)
{
    const float y = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(x) >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

/** Reads a shared table at phase p (cycles), interpolating; phases from −10 up are valid. */
inline float readTable(const float* table, float phase)
{
    // The clamps keep a runaway or NaN phase inside the table instead of indexing outside it.
    const float n = std::min(1.0e9f, std::max(0.0f, (phase + 10.0f) * float(DrumSynth::tableSize)));
    const int32_t whole = int32_t(n);
    const float fraction = n - float(whole);
    const int32_t i = whole % DrumSynth::tableSize;
    return table[i] + (table[i + 1] - table[i]) * fraction;
}

/** The power-law pitch approach: h moves towards a by k × (h − a)^e, never past it. */
inline float approachPitch(float h, float a, float k, float e)
{
    const float delta = h > a ? fastPow(h - a, e) : 0.0f;
    return std::max(a, h - k * delta);
}

/** The pitch-dependent gain of the kicks: hi above 375 Hz, mid in the 60 to 1125 Hz band. f below
    60 Hz latches low, after which the gain is 1. */
inline float pitchGain(float f, float hi, float mid, bool& low, bool highBand = true)
{
    if (low) return 1.0f;
    float g1 = 1.0f;
    if (highBand && f > 375.0f)
    {
        const float t = std::min(1.0f, f / 375.0f - 1.0f);
        g1 = t * hi + (1.0f - t);
    }
    float m = 1.0f;
    if (f < 60.0f)
    {
        m = 0.0f;
        low = true;
    }
    else if (f < 100.0f)
    {
        m = std::min(1.0f, (f - 60.0f) * 0.025f);
        m *= m;
    }
    else if (f > 750.0f)
    {
        m = std::max(0.0f, (f - 750.0f) * (-1.0f / 375.0f) + 1.0f);
        m *= m;
    }
    return g1 * (1.0f - m + mid * m);
}

/** value ×= factor for decaying envelopes, snapped to 0 before it could turn denormal. */
inline void decay(float& value, float factor)
{
    value *= factor;
    if (std::abs(value) < 1.0e-20f) value = 0.0f;
}
} // namespace DrumSynthMath

/** A stereo four-pole ladder-like filter with six taps, a ±2 limit and a cubic in its feedback path,
    and a cutoff envelope that the models apply at their own rate through updateCoefficients. */
struct DrumSynth::DrumFilter
{
    /** cutoff, resonance and envelopeSpeed run 0 … 1; the cutoff is 23.3688 × e^(8 × cutoff) Hz. */
    void setup(int32_t filterMode, bool monoInput, float rate, float cutoff, float resonanceAmount,
               float envelopeSpeed, float envelopeDepthAmount, float wetAmount)
    {
        logCutoff = 8.0f * cutoff + 3.1514f + std::log(1.0f / rate);
        resonance = 1.06f * resonanceAmount;
        inputGain = 0.31663677f;
        mode = filterMode;
        mono = monoInput ? 1 : 0;
        g = 0.0f;
        k = 0.0f;
        for (int i = 0; i < 7; ++i)
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        envelope = 1.0f;
        envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeSpeed) / rate);
        envelopeDepth = envelopeDepthAmount;
        dither = 1.0e-8f;
        firstStep = 1;
        wet = wetAmount;
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
        logSamplePeriod = std::log(samplePeriod);
    }

    /** Moves the cutoff to where the envelope is now; returns the new g and k. */
    void updateCoefficients(float& gOut, float& kOut)
    {
        const float f = std::min(0.5f, std::exp(logCutoff + envelopeDepth * envelope));
        g = f + 0.8f * f * (1.0f - f);
        const float q = (f - 0.366f) * (f - 0.366f);
        k = ((20.0f * q + 7.0f) * q + 2.5f) * (1.0f - f) * resonance;
        gOut = g;
        kOut = k;
    }
    void updateCoefficients()
    {
        float a, b;
        updateCoefficients(a, b);
    }

    void setCoefficients(float newG, float newK)
    {
        g = newG;
        k = newK;
    }

    /** Filters one stereo sample in place (the left one only when mono, copied to the right). */
    void process(float& l, float& r, bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        l = channel(left, l);
        r = mono != 0 ? l : channel(right, r);
        endStep();
    }

    /** The same with a right input of 0, the result in x. */
    void processMono(float& x, bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        x = channel(left, x);
        if (mono == 0) channel(right, 0.0f);
        endStep();
    }

    enum State
    {
        previousInput,
        stage4,
        stage3,
        stage2,
        stage1,
        bandPass,
        highPass
    };

    float logCutoff = 0.0f;
    float resonance = 0.0f;
    float inputGain = 0.31663677f;
    int32_t mode = 0;
    int32_t mono = 0;
    float g = 0.0f;
    float k = 0.0f;
    float left[7] = {};
    float right[7] = {};
    float envelope = 1.0f;
    float envelopeCoefficient = 0.0f;
    float envelopeDepth = 0.0f;
    float dither = 1.0e-8f;
    int32_t firstStep = 1;
    float wet = 1.0f;
    float sampleRate = 44100.0f, samplePeriod = 1.0f / 44100.0f, logSamplePeriod = 0.0f;

private:
    void stepEnvelope(bool advance)
    {
        const bool wasFirst = firstStep != 0;
        if (wasFirst && envelope > 0.2f) firstStep = 0;
        const float target = wasFirst ? 0.5f : 0.0f;
        if (advance) envelope += (target - envelope) * envelopeCoefficient;
    }

    void endStep()
    {
        dither = -dither;
        if (envelope < 1.0e-8f) envelope = 0.0f;
    }

    float channel(float* s, float x)
    {
        float u = inputGain * x + dither + 1.0e-8f - k * s[stage4];
        if (std::abs(u) >= 2.0f) u = u > 0.0f ? 2.0f : -2.0f;
        u = u - u * u * u * (1.0f / 12.0f);
        const float s1 = (s[previousInput] + u - 2.0f * s[stage1]) * g + s[stage1];
        const float s2 = (s[stage1] + s1 - 2.0f * s[stage2]) * g + s[stage2];
        const float s3 = (s[stage2] + s2 - 2.0f * s[stage3]) * g + s[stage3];
        const float s4 = (s3 + s[stage3] - 2.0f * s[stage4]) * g + s[stage4];
        s[previousInput] = u;
        s[stage1] = s1;
        s[stage2] = s2;
        s[stage3] = s3;
        s[stage4] = s4;
        s[bandPass] = s4 - s2;
        s[highPass] = s1 - u;
        float tap;
        switch (mode)
        {
        case 1:
            tap = s3;
            break;
        case 2:
            tap = s2;
            break;
        case 3:
            tap = s1;
            break;
        case 4:
            tap = s[bandPass];
            break;
        case 5:
            tap = s[highPass];
            break;
        default:
            tap = s4;
            break;
        }
        return x * (1.0f - wet) + tap * wet;
    }
};

/** Reads a mono 16-bit table with linear interpolation, advancing pitchHz / 100 table samples per
    call whatever the sample rate: a table recorded with a band at 100 Hz sounds it at pitchHz. */
struct DrumSynth::WaveTableReader
{
    /** Without data the length is 0 and every read yields 0. */
    void start(const int16_t* table, int32_t tableLength, float startValue, float startPosition)
    {
        data = tableLength > 0 ? table : nullptr;
        length = data != nullptr ? tableLength : 0;
        value = startValue;
        position = startPosition;
        wrap();
    }

    float read(float pitchHz)
    {
        if (length <= 0) return 0.0f;
        const int32_t i = int32_t(position);
        const float r = position - float(i);
        const int32_t next = i + 1 < length ? i + 1 : 0;
        const float result = ((1.0f - r) * float(data[i]) + r * float(data[next])) * (1.0f / 32768.0f);
        position += pitchHz * 0.01f;
        if (!(position < float(length)) || position < 0.0f) wrap();
        return result;
    }

    float position = 0.0f;
    float value = 0.0f;
    int32_t length = 0;
    const int16_t* data = nullptr;

private:
    void wrap()
    {
        if (length <= 0)
        {
            position = 0.0f;
            return;
        }
        // A step can be many table lengths long (a short table at a high pitch), so the position is
        // folded fully rather than by one length.
        const float len = float(length);
        position -= len * std::floor(position / len);
        if (!(position >= 0.0f && position < len)) position = 0.0f;
    }
};

/** A polynomial waveshaper, symmetric (mode 0) or asymmetric, clamped to ±1. */
struct DrumSynth::DriveShaper
{
    void init(int32_t shaperMode, float shaperGain)
    {
        mode = shaperMode;
        gain = shaperGain;
        inverseGain = shaperGain != 0.0f ? 1.0f / shaperGain : 0.0f;
    }

    float process(float x, float amount) const
    {
        const float v = gain * x;
        const float a2 = amount * amount;
        const float y = mode == 0 ? symmetricCurve(v, a2)
                                  : (v > 0.0f ? 0.0f : 4.708f * a2) * v * v + (1.0f + a2) * v - 1.177f * a2;
        return DrumSynthMath::minOf(1.0f, DrumSynthMath::maxOf(-1.0f, y * inverseGain));
    }

    /** The symmetric curve of v = gain × x before the division by the gain; a2 is the amount squared. */
    static float symmetricCurve(float v, float a2) { return v + 6.6667f * a2 * (std::abs(v) * v - v); }

    float gain = 1.0f;
    int32_t mode = 0;
    /** 1 / gain, so that a sample needs no division. */
    float inverseGain = 1.0f;
};

inline float DrumSynth::symmetricDrive(float gain, float x, float amount)
{
    // Inlined with a constant gain, the reciprocal folds away.
    const float y = DriveShaper::symmetricCurve(gain * x, amount * amount) * (1.0f / gain);
    return DrumSynthMath::minOf(1.0f, DrumSynthMath::maxOf(-1.0f, y));
}

/** A clipper with separate gains for the two half-waves and a quadratic knee of half-width c. */
struct DrumSynth::KneeClipper
{
    void init(float positiveGain, float negativeGain, float knee)
    {
        // With no knee the knee branch is never taken, and its coefficients would divide by 0.
        if (knee > 0.0f)
        {
            a = -1.0f / (4.0f * knee);
            b = (1.0f + 1.0f / knee) * 0.5f;
            c0 = (2.0f - knee - 1.0f / knee) * 0.25f;
        }
        else
        {
            a = b = c0 = 0.0f;
        }
        inversePositiveGain = positiveGain != 0.0f ? 1.0f / positiveGain : 0.0f;
        this->positiveGain = positiveGain;
        inverseNegativeGain = negativeGain != 0.0f ? 1.0f / negativeGain : 0.0f;
        this->negativeGain = negativeGain;
        c = std::max(0.0f, knee);
    }

    float process(float x) const
    {
        const float v = x >= 0.0f ? x * positiveGain : x * negativeGain;
        const float m = std::abs(v);
        const float sign = x >= 0.0f ? 1.0f : -1.0f;
        if (m > 1.0f + c) return sign;
        if (m > 1.0f - c) return sign * ((a * m + b) * m + c0);
        return v;
    }

    float a = 0.0f, b = 0.0f, c0 = 0.0f;
    float inversePositiveGain = 1.0f;
    float positiveGain = 1.0f;
    float inverseNegativeGain = 1.0f;
    float negativeGain = 1.0f;
    float c = 0.0f;
};

/** Three phases in cycles read through the sine-like table: the body and two partials of a kick. */
struct DrumSynth::PhaseTriple
{
    void init(float value)
    {
        phase1 = phase2 = phase3 = value;
        table = sineLikeTable();
    }

    void wrap()
    {
        phase1 -= std::floor(phase1);
        phase2 -= std::floor(phase2);
        phase3 -= std::floor(phase3);
    }

    /** Returns the table at phase 1; out gets the partials weighted by amplitude2 and amplitude3. */
    float readAdvance(float& out, float increment1, float increment2, float increment3, float amplitude2,
                      float amplitude3)
    {
        const float result = DrumSynthMath::readTable(table, phase1);
        out = DrumSynthMath::readTable(table, phase3) * amplitude3 +
              DrumSynthMath::readTable(table, phase2) * amplitude2;
        phase1 += increment1;
        phase2 += increment2;
        phase3 += increment3;
        return result;
    }

    float phase1 = 0.0f, phase2 = 0.0f, phase3 = 0.0f;
    /** The sine-like table, looked up once at init rather than per sample. */
    const float* table = sineLikeTable();
};
} // namespace Duzar::Ruzave
