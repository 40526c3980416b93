#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A resampled string: a 1024-sample delay line read with dispersion (an allpass ring) or, without
    it, by Catmull-Rom interpolation, a state-variable loop low-pass, DC tracking and an output
    limiter. Its own samples come at a rate that keeps the delay within the line; the output
    interpolates between them. */
class Waveguide
{
public:
    /** The trapezoidal state-variable low-pass with coefficient G and damping k. */
    struct LowPass
    {
        void set(float g, float damping)
        {
            G = g;
            k = damping;
            h = 1.0f / (1.0f + k * G + G * G);
        }
        float process(float x)
        {
            const float hp = (x - (k + G) * s1 - s2) * h;
            const float m1 = G * hp;
            const float bp = s1 + m1;
            s1 = bp + m1;
            const float m2 = G * bp;
            const float lp = s2 + m2;
            s2 = lp + m2;
            return lp;
        }
        float G = 0.0f, k = 1.0f, h = 1.0f, s1 = 0.0f, s2 = 0.0f;
    };

    static constexpr int32_t lineLength = 1024;
    static constexpr int32_t ringLength = 256;

    /** Clears the line and the ring; controlPeriod is the number of samples between setPitch
        calls. */
    void prepare(float sampleRate, int32_t controlPeriod);
    /** Loop damping a (0 … 0.65) for a string at w (start frequency over the rate). */
    void setDamping(float a, float w);
    /** Dispersion a (0 … 1) and the frequency f (over the rate). */
    void setPitch(float a, float f);
    /** One output sample from two excitations. */
    float process(float in1, float in2);

    float loopMix() const { return mix; }
    float dispersionAmount() const { return e; }
    float dispersionCoefficient() const { return A; }
    float delay() const { return D; }
    float step() const { return resampleStep; }
    /** Whether the last waveguide sample was read through the dispersion ring. */
    bool readThroughRing() const { return throughRing; }

private:
    float line[lineLength] = {};
    int32_t write = 0;
    float ring[ringLength] = {};
    int32_t ringIndex = 0;
    LowPass loop;
    float mix = 1.0f;
    float tracker = 0.0f;
    float dcCoefficient = 0.0f;
    float S = 100.0f;
    float delaySmoothing = 0.0f;
    bool firstUpdate = true;
    float resamplePhase = 0.0f;
    float resampleStep = 1.0f;
    float current = 0.0f;
    float previous = 0.0f;
    float gain = 1.0f;
    float release = 0.0f;
    float attack = 0.0f;
    float e = 0.0f, A = 0.0f, B = 0.75f, D = 100.0f, d = 1.0f, Q = 0.0f, P = 100.0f;
    float sampleRate = 48000.0f;
    bool throughRing = false;
};
} // namespace Duzar::Ruzave
