/*
 * Turns parameter values into the coefficients that the cores' per-sample steps read. A
 * setParameter call only stores the mapped value and raises a flag, so several changes between
 * blocks cost one recomputation. At the next beginBlock a dirty core runs update, which returns
 * early if cutoff and resonance equal the pair last used. The two ladder cores then rebuild their
 * matrices when stale is set.
 */
#include "modules/filters/dsp/DezadCores.h"

#include "modules/filters/FilterSupport.h"

namespace Dezad::Voices
{
namespace
{
/** "Cutoff" and "Rez", the parameters every core reads alike; true when the index was one. */
bool setCutoffOrResonance(CoreBase& core, std::int32_t index, float value)
{
    if (index == 5)
    {
        core.cutoff = Reru::FilterSupport::noteToFrequency(value * 127.0f);
        core.dirty = true;
        return true;
    }
    if (index == 6)
    {
        // Q runs from 1 to 10; "Rez" 0.9 gives 9.1, just above saturatingQ, so the saturating
        // loops start there.
        core.Q = 9.0f * value + 1.0f;
        core.dirty = true;
        return true;
    }
    return false;
}
} // namespace

void DiodeCore::setParameter(std::int32_t index, float value)
{
    if (setCutoffOrResonance(*this, index, value)) return;
    if (index == 7) P = value;
    // With 8 modes, 0.5 gives 0.5 * 7 + 0.5 = 4, the first ANM mode.
    if (index == 8) mode = modeOf(value, modes);
    // P and the mode enter the matrices but not update's coefficients, hence stale and not dirty.
    if (index == 7 || index == 8) stale = true;
}

void DiodeCore::update()
{
    // K spans 0 to 17.
    const float k = (Q - 1.0f) * 1.8888888f;
    if (!changed(k)) return;
    K = k;
    stale = true;
    const float g = prewarp(cutoff, h);
    const float e = 0.5f * g;
    // Solved from the last stage back, because each gain contains the one after it.
    const float G4 = e / (1.0f + g);
    const float G3 = e / (1.0f + g - e * G4);
    const float G2 = e / (1.0f + g - e * G3);
    const float G1 = g / (1.0f + g - g * G2);
    // closedFormPrediction inverts this to recover the product of the gains.
    alpha0 = 1.0f / (1.0f + K * G1 * G2 * G3 * G4);
    w[0] = G4 * G3 * G2;
    w[1] = G4 * G3;
    w[2] = G4;
    alpha = g / (1.0f + g);
    beta[0] = 1.0f / (1.0f + g - g * G2);
    beta[1] = 1.0f / (1.0f + g - e * G3);
    beta[2] = 1.0f / (1.0f + g - e * G4);
    beta[3] = 1.0f / (1.0f + g);
    gamma[0] = 1.0f + G1 * G2;
    gamma[1] = 1.0f + G2 * G3;
    gamma[2] = 1.0f + G3 * G4;
    gamma[3] = 1.0f;
    epsilon[0] = G2;
    epsilon[1] = G3;
    epsilon[2] = G4;
}

void Korg35Core::setParameter(std::int32_t index, float value)
{
    if (setCutoffOrResonance(*this, index, value)) return;
    if (index == 7) mode = modeOf(value, modes);
}

void Korg35Core::update()
{
    const float k = (Q - 1.0f) * 0.14366667f + 0.707f;
    if (!changed(k)) return;
    K = k;
    // Cancels the factor K in the outputs of step.
    n = K == 0.0f ? 1.0f : 1.0f / K;
    const float g = prewarp(cutoff, h);
    const float b = 1.0f / (1.0f + g);
    G = g * b;
    // K is at most 2 and G - G * G at most 0.25, so the divisor stays at or above 0.5.
    alpha0 = 1.0f / ((K * (G * G) + 1.0f) - K * G);
    beta[1] = (1.0f - G) * K * b;
    beta[2] = -b;
    beta[4] = -G * b;
    beta[5] = b;
}

void MoogCore::setParameter(std::int32_t index, float value)
{
    if (setCutoffOrResonance(*this, index, value)) return;
    if (index == 7) P = value;
    if (index == 8) mode = modeOf(value, modes);
    if (index == 7 || index == 8) stale = true;
}

void MoogCore::update()
{
    // K spans 0 to 4.
    const float k = (Q - 1.0f) * 0.44444445f;
    if (!changed(k)) return;
    K = k;
    stale = true;
    g = prewarp(cutoff, h);
    const float b = 1.0f / (1.0f + g);
    G = g * b;
    const float G2 = G * G;
    alpha0 = 1.0f / (1.0f + K * (G2 * G2));
    beta[0] = G2 * G * b;
    beta[1] = G2 * b;
    beta[2] = G * b;
    beta[3] = b;
}

void SvfCore::setParameter(std::int32_t index, float value)
{
    if (setCutoffOrResonance(*this, index, value)) return;
    if (index == 7) saturate = value > 0.5f;
    if (index == 8) mode = modeOf(value, modes);
}

void SvfCore::update()
{
    const float qm = (Q - 1.0f) * 2.7555554f + 0.707f;
    if (!changed(qm)) return;
    g = std::tan(6.2831855f * cutoff * h);
    const float R = 1.0f / (2.0f * qm);
    alpha0 = 1.0f / ((1.0f + (2.0f * R) * g) + g * g);
    // Past qm 24.9, "Rez" about 0.976, the damping term 2R leaves the state feedback but stays in
    // alpha0.
    rho = qm > 24.9f ? g : 2.0f * R + g;
    const float c = 0.5f * sampleRate / cutoff;
    sigma = 1.0f / (g * c * c);
}

void Va1Core::setParameter(std::int32_t index, float value)
{
    if (index == 5)
    {
        cutoff = Reru::FilterSupport::noteToFrequency(value * 127.0f);
        dirty = true;
    }
    // Without a resonance parameter, the mode sits at index 6.
    if (index == 6) mode = modeOf(value, modes);
}

void Va1Core::update()
{
    // The constant resonance leaves cutoff, or a new rate, as the only trigger.
    if (!changed(0.0f)) return;
    const float g = std::tan(6.2831855f * cutoff * h);
    G = g / (1.0f + g);
}
} // namespace Dezad::Voices
