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
        // The recurrence above, expanded so that little waits on what came before: each feedback
        // output S is a fixed combination of the first chain's states, and each stage's update
        // z + (a0 in - z) G is one multiply-add on the stage before it.
        float S[5];
        for (int k = 0; k < 4; ++k)
            S[k] = C[k][0] * z[0] + C[k][1] * z[1] + C[k][2] * z[2] + C[k][3] * z[3];
        S[4] = 0.0f;
        const float u = inputGain * x - (B[0] * z[0] + B[1] * z[1] + B[2] * z[2] + B[3] * z[3]);

        float y = u;
        float y2 = u;
        for (int k = 0; k < 4; ++k)
        {
            const float p = S[k + 1] + epsilon[k] * S[k];
            const float q = S[k + 1] + epsilonBeta[k] * (z2[k] + delta[k] * S[k + 1]);
            y = z[k] * oneMinusG + feedGain[k] * y + inGain[k] * p;
            z[k] = 2.0f * y - z[k];
            y2 = z2[k] * oneMinusG + feedGain[k] * y2 + inGain[k] * q;
            z2[k] = 2.0f * y2 - z2[k];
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
    /** S_k = sum over j of C[k][j] z_j. */
    float C[4][4] = {};
    /** K alpha0 (SG . C): the ladder's feedback from the states. */
    float B[4] = {};
    float inputGain = 1.0f;
    float oneMinusG = 1.0f;
    /** G a0 gamma: the stage before's share of a stage's update. */
    float feedGain[4] = {};
    /** G a0: the feedback's share. */
    float inGain[4] = {};
    float epsilonBeta[4] = {};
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
