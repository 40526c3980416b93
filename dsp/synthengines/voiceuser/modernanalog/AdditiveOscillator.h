#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Eight sine partials on a harmonic series with an adjustable first harmonic and spacing,
    detuned in a fixed pattern, tilted in level and glided on frequency changes. The fundamental
    sounds on both sides, the other partials are split between left and right. */
class AdditiveOscillator
{
public:
    static constexpr int32_t partials = 8;

    void prepare(float sampleRate);
    /** P1 first harmonic, P2 spacing, P3 whole-number spacing, P4 level tilt, P5 detune, P6 glide,
        all 0 … 1. A restart clears the phases and lets the next update jump to its increments. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6);
    /** One sample at F (Hz): left and right; returns 0.58 × (left + right). */
    float render(float frequency, float* left, float* right);

    float increment(int32_t k) const { return increments[k]; }
    float amplitude(int32_t k) const { return amplitudes[k]; }

private:
    void update(float frequency);

    alignas(16) float phases[partials] = {};
    alignas(16) float amplitudes[partials] = {};
    alignas(16) float increments[partials] = {};
    /** Each partial's level under the tilt, below the silencing limit. */
    alignas(16) float levels[partials] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    int32_t countdown = 1;
    int32_t controlPeriod = 8;
    float normalisedFrequency = 0.0f;
    float spacing = 1.0f;
    int32_t wholeSpacing = 1;
    int32_t firstHarmonic = 0;
    float wholeBlend = 0.0f;
    float tilt = 0.0f;
    float glide = 1.0f;
    float spread = 0.0f;
    bool firstUpdate = true;
    float sampleRate = 48000.0f;
};
} // namespace Duzar::Ruzave
