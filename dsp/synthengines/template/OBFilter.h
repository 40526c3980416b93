#pragma once

namespace Duzar::Ruzave
{
/** The OB synth's filter: two state-variable stages, each run twice per sample with saturated
    band states, blending two-pole (first stage) into four-pole (second stage) output and low-pass
    through low plus high to high-pass, crossfaded toward band-pass. A plain value: no heap. */
struct OBFilter
{
    /** The saturation t(t⁴ + 70t² + 600) / (t⁶/24 + 11t⁴ + 270t² + 600). */
    static float saturate(float t)
    {
        const float t2 = t * t;
        const float t4 = t2 * t2;
        return t * (t4 + 70.0f * t2 + 600.0f) /
               (t4 * t2 * (1.0f / 24.0f) + 11.0f * t4 + 270.0f * t2 + 600.0f);
    }

    /** The coefficients of one sample: f cutoff / internal rate, r resonance, q model (all 0 … 1). */
    struct Coefficients
    {
        float k, a1, a2, a3;
    };
    static Coefficients coefficients(float f, float r, float q)
    {
        const float u = f * 0.5f;
        const float o = 4.0f * u * u;
        const float s1 = (3.14159265f - (1.2831855f - 0.14159274f * o) * o) * u;
        const float s2 = (1.0f - (1.2146018f - 0.21460181f * o) * o) * 2.0f * s1;
        const float k = 2.0f - 2.0f * r * (1.0f - 0.1f * q);
        const float c = 1.0f / (k * s2 + 2.0f);
        const float twoS1Squared = 2.0f * s1 * s1;
        return {k, s2 * c, -(twoS1Squared + k * s2) * c, twoS1Squared * c};
    }

    /** One sample of input x: m mode (0 low-pass, 1 high-pass), p band-pass mix, q model. */
    float process(float x, float f, float r, float m, float p, float q)
    {
        return run(s1, s2, s3, s4, x, f, r, m, p, q);
    }

    /** process on states the caller keeps (in registers across a loop). */
    [[gnu::always_inline]] static inline float run(float& s1, float& s2, float& s3, float& s4, float x,
                                                   float f, float r, float m, float p, float q)
    {
        const Coefficients c = coefficients(f, r, q);
        const float twoM = 2.0f * m - 1.0f;
        const float blend = 2.0f - (twoM < 0.0f ? -twoM : twoM);
        auto stage = [&](float& a, float& b, float z)
        {
            const float inc1 = c.a2 * a + c.a1 * (z - b);
            const float inc2 = c.a1 * a + c.a3 * (z - b);
            const float band = a + inc1;
            const float low = b + inc2;
            a = 2.0f * inc1 + a;
            b = 2.0f * inc2 + b;
            const float h = z - c.k * band - low;
            const float w = blend * (low + m * (h - low));
            return w + p * (band - w);
        };
        // Pass 1 from the stored states, its band states saturated.
        float a1 = s1, b1 = s2, a3 = s3, b3 = s4;
        const float y1 = stage(a1, b1, x);
        a1 = saturate(a1);
        stage(a3, b3, y1);
        a3 = saturate(a3);
        // Pass 2 from pass 1's states gives the output and the states kept.
        const float y1b = stage(a1, b1, x);
        const float y2 = stage(a3, b3, y1b);
        s1 = saturate(a1);
        s2 = b1;
        s3 = saturate(a3);
        s4 = b3;
        return y1b + q * (y2 - y1b);
    }

    void clear() { s1 = s2 = s3 = s4 = 0.0f; }

    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
};
} // namespace Duzar::Ruzave
