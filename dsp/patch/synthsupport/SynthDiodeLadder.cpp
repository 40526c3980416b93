/*
 * Solves the ladder's feedback ahead of time, so that process can run each sample from fixed
 * coefficients. prepare comes first, as update needs the sample rate, and setCutoffResonance must
 * follow before audio runs, because prepare leaves the coefficients to it.
 */
#include "dsp/patch/synthsupport/SynthDiodeLadder.h"

#include "dsp/foundation/detail/TangentWarp.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void SynthDiodeLadder::prepare(float rate)
{
    sampleRate = rate;
    halfPeriod = TangentWarp::halfPeriodOf(rate);
    for (int k = 0; k < 4; ++k)
        a0[k] = k == 0 ? 1.0f : 0.5f;
    clearStates();
    // Values outside the normal range, so the next setCutoffResonance does not take its early
    // return and computes for the new rate.
    cutoff = -1.0f;
    resonance = -2.0f;
}

void SynthDiodeLadder::clearStates()
{
    std::fill(z, z + 4, 0.0f);
    std::fill(z2, z2 + 4, 0.0f);
    std::fill(outputs, outputs + 2, 0.0f);
}

bool SynthDiodeLadder::setCutoffResonance(float hz, float newResonance)
{
    if (hz == cutoff && newResonance == resonance) return false;
    cutoff = hz;
    resonance = newResonance;
    K = 17.0f * (newResonance - 1.0f);
    update();
    return true;
}

void SynthDiodeLadder::update()
{
    const float hz = cutoff > 0.0f ? std::min(cutoff, 0.49f * sampleRate) : 0.0f;
    const float g = TangentWarp::gain(hz, sampleRate, halfPeriod);
    const float h = 0.5f * g;
    // Worked from the last stage back, because each gain contains the one after it.
    const float G4 = h / (1.0f + g);
    const float G3 = h / (1.0f + g - h * G4);
    const float G2 = h / (1.0f + g - h * G3);
    const float G1 = g / (1.0f + g - g * G2);
    // K = 0, at resonance 1, gives exactly 1. Below that K is negative and the denominator can
    // approach zero.
    alpha0 = 1.0f / (K * (G1 * G2 * G3 * G4) + 1.0f);
    SG[0] = G4 * G3 * G2;
    SG[1] = G4 * G3;
    SG[2] = G4;
    SG[3] = 1.0f;

    G = g / (1.0f + g);
    beta[0] = 1.0f / (1.0f + g - g * G2);
    beta[1] = 1.0f / (1.0f + g - h * G3);
    beta[2] = 1.0f / (1.0f + g - h * G4);
    beta[3] = 1.0f / (1.0f + g);
    gamma[0] = 1.0f + G1 * G2;
    gamma[1] = 1.0f + G2 * G3;
    gamma[2] = 1.0f + G3 * G4;
    gamma[3] = 1.0f;
    delta[0] = g;
    delta[1] = h;
    delta[2] = h;
    delta[3] = 0.0f;
    epsilon[0] = G2;
    epsilon[1] = G3;
    epsilon[2] = G4;
    epsilon[3] = 0.0f;
    // S4 = beta4 z4 and S_k = beta_k (delta_k S_(k+1) + z_k), written out per state.
    for (int k = 3; k >= 0; --k)
        for (int j = 0; j < 4; ++j)
            C[k][j] = beta[k] * ((j == k ? 1.0f : 0.0f) + (k < 3 ? delta[k] * C[k + 1][j] : 0.0f));
    // Folds the states' feedback into one weight per state, which process subtracts from the
    // input.
    for (int j = 0; j < 4; ++j)
        B[j] = K * alpha0 * (SG[0] * C[0][j] + SG[1] * C[1][j] + SG[2] * C[2][j] + SG[3] * C[3][j]);
    inputGain = (1.0f + compensationAmount * K) * alpha0;
    oneMinusG = 1.0f - G;
    for (int k = 0; k < 4; ++k)
    {
        feedGain[k] = G * a0[k] * gamma[k];
        inGain[k] = G * a0[k];
        epsilonBeta[k] = epsilon[k] * beta[k];
    }

    const float normalised = sampleRate > 0.0f ? 6.28318530717959f * hz / sampleRate : 0.0f;
    // Falls as the cutoff rises: about 1.005 at 0 Hz, and about 0.397 where normalised reaches
    // 1.113067.
    outputGain = 1.2164154f / (std::pow(normalised / 1.113067f, 0.8783896f) + 1.0f) - 0.2110344f;
}
} // namespace Duzar::Ruzave
