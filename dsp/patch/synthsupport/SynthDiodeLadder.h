#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** The four-pole zero-delay-feedback diode-ladder low-pass: four coupled one-pole stages (the
    SynthFilterStage recurrence, their coefficients kept side by side so one sample is one pass) whose
    feedback outputs are solved from the states of a first chain, and a second chain with its own
    states that gives the main output. */
class SynthDiodeLadder
{
public:
    /** Prepares the stages (input gain 0.5 on stages 2 to 4) and clears both chains. */
    void prepare(float sampleRate);
    /** fc in hertz (held within 0 ... 0.49 of the rate), resonance r; K = 17 (r - 1). Returns false,
        computing nothing, when both equal the values of the last call. */
    bool setCutoffResonance(float hz, float resonance);
    /** Recomputes the coefficients from the stored cutoff and K. */
    void update();
    /** Clears both chains' states and the outputs. */
    void clearStates();

    /** One sample; returns the main output. Near the pole of alpha0 (a resonance below about 0.9
        at some cutoffs) the loop can run away: a result that is not finite clears the states and
        gives 0, so no infinity or NaN leaves the filter. */
    float process(float x)
    {
        const float S4 = beta[3] * z[3];
        const float S3 = beta[2] * (delta[2] * S4 + z[2]);
        const float S2 = beta[1] * (delta[1] * S3 + z[1]);
        const float S1 = beta[0] * (delta[0] * S2 + z[0]);
        const float S[5] = {S1, S2, S3, S4, 0.0f};
        const float u =
            ((1.0f + compensationAmount * K) * x - K * (SG[0] * S1 + SG[1] * S2 + SG[2] * S3 + SG[3] * S4)) *
            alpha0;

        float y = u;
        float y2 = u;
        for (int k = 0; k < 4; ++k)
        {
            const float in = gamma[k] * y + S[k + 1] + epsilon[k] * S[k];
            const float v = (a0[k] * in - z[k]) * G;
            y = z[k] + v;
            z[k] = y + v;

            const float in2 = gamma[k] * y2 + S[k + 1] + epsilon[k] * beta[k] * (z2[k] + delta[k] * S[k + 1]);
            const float v2 = (a0[k] * in2 - z2[k]) * G;
            y2 = z2[k] + v2;
            z2[k] = y2 + v2;
        }
        const float main = y2 * outputGain;
        if (!std::isfinite(main + y)) [[unlikely]]
        {
            clearStates();
            return 0.0f;
        }
        outputs[0] = main;
        outputs[1] = y;
        return main;
    }

    /** The main output and the first chain's last stage. */
    const float* outputSlots() const { return outputs; }
    float getK() const { return K; }
    float getAlpha0() const { return alpha0; }
    float getOutputGain() const { return outputGain; }

private:
    float z[4] = {};
    float z2[4] = {};
    float a0[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    float beta[4] = {};
    float gamma[4] = {};
    float delta[4] = {};
    float epsilon[4] = {};
    float SG[4] = {};
    float outputs[2] = {};
    float G = 0.0f;
    float cutoff = -1.0f;
    float resonance = -2.0f;
    float K = 0.0f;
    float alpha0 = 1.0f;
    float outputGain = 1.0f;
    /** Low-frequency compensation: nothing sets it, and 0 leaves the input as it is. */
    float compensationAmount = 0.0f;
    float sampleRate = 0.0f;
    float halfPeriod = 0.0f;
};
} // namespace Duzar::Ruzave
