#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"
#include "dsp/synthengines/voiceuser/modernanalog/Waveguide.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A struck and bowed string: noise and a band-limited triangle, filtered twice, excite a
    waveguide; the first filter's strike lasts one period of the start frequency and then decays,
    the second filter's sustained excitation grows as it does. */
class PhysicalOscillator
{
public:
    void prepare(float sampleRate);
    /** P1 dispersion, P2 sustain (noise above 0.5, triangle below, none at 0.5), P3 damping,
        P4 strike noise, P5 exciter brightness, P6 exciter pitch, all 0 … 1; f0 the start
        frequency (Hz). */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6,
                       float startFrequency);
    /** One sample at F (Hz). */
    float render(float frequency);

    const Waveguide& waveguide() const { return string; }
    float burstGain() const { return gain; }

private:
    float sampleRate = 48000.0f;
    int32_t countdown = 1;
    int32_t period = 8;
    float p1Target = 0.0f, p1 = 0.0f;
    float ratioTarget = 1.0f, ratio = 1.0f;
    float exciterIncrement = 0.01f;
    float cutoffMultiplier = 2.0f;
    float noise1 = 0.0f, triangle1 = 1.0f;
    float noise2 = 0.0f, triangle2 = 0.0f;
    int32_t hold = 0;
    float gain = 1.0f;
    float decay = 0.98f;
    bool filtersDirty = true;
    Waveguide::LowPass filter1;
    Waveguide::LowPass filter2;
    BandLimitedTriangle triangle;
    Waveguide string;
    float smoothing = 0.0f;
};
} // namespace Duzar::Ruzave
