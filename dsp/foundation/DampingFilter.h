#pragma once

namespace Duzar::Ruzave
{
/** The warp c of the reverbs' first-order band filters for a normalised frequency x
    (1 = Nyquist): c = (cos θ − sin θ) / (cos θ + sin θ) with θ = x·π/2, x held to 0.0004 … 0.999.
    Low-pass gain (1 − c)/2, high-pass gain (1 + c)/2. */
float dampingWarp(float normalisedFrequency);

/** A small first-order damping filter record kept with the reverb cores: eight state words, a
    coefficient and a gain. Its per-sample use belongs to the effects that hold one. */
struct DampingFilter
{
    /** Everything zero. */
    void init();
    /** The states zero. */
    void clear();
    void setLowCutoff(float normalisedFrequency);
    void setHighCutoff(float normalisedFrequency);

    float state[8] = {};
    float coefficient = 0.0f;
    float gain = 0.0f;
};
} // namespace Duzar::Ruzave
