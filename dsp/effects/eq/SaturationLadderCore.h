#pragma once

#include "dsp/effects/eq/SaturationCharacter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A mono saturating ladder: four trapezoidal one-pole low-passes with a clipped, energy-limited
    resonance loop, one of the 23 mixes of its stages, and the distortion section of the six
    characters behind it. A plain value: the owner keeps one per channel, writes
    requestedResponse and requestedCharacter, calls applyPendingSettings and
    updateModeParameters, then one tick variant per sample. No allocation, no trigonometry per
    sample. */
class SaturationLadderCore
{
public:
    SaturationLadderCore() = default;

    /** Redesigns the rate-dependent filters and makes the next applyPendingSettings reapply the
        character; the ladder keeps its state. Always true. */
    bool setSampleRate(float inverseRate);
    /** x is the cube of (cutoff in Hz / sample rate); the target is 1.95·x^0.33 within
        4e-6 … 0.99 of the Nyquist frequency. */
    void setCutoff(float x);
    /** 0 … 1, held to that range; the loop gain k = 1 − (1 − 0.8 r)³ + 0.042. */
    void setResonance(float r);
    /** 0 … 1, held to that range; takes effect at the next updateModeParameters. */
    void setDrive(float d);
    /** The gains of the applied character at the current drive. */
    void updateModeParameters();
    /** Applies a requested character or response that differs from the applied one, and flushes
        near-denormal states. Once per block before the ticks. */
    void applyPendingSettings();
    /** For tickFixed owners: the gains, and the ladder coefficients from the unsmoothed cutoff. */
    void computeCoefficients();

    /** Owners that drive the rate-dependent filters directly: w is frequency over half the rate. */
    void setDcBlocker(float w) { dcBlocker.designGuardedHighPass(w); }
    void setCharacterHighPass(float w) { character.highPass.designBoundedHighPass(w); }
    void setCharacterLowPass(float w) { character.lowPass.designBoundedLowPass(w); }

    /** The full sample: cutoff smoothing, DC blocker, bit mask and sample-and-hold. */
    float tick(float x)
    {
        character.smoothBiases(1e-4f);
        smoothedCutoff = 0.95f * smoothedCutoff + 0.05f * cutoffTarget;
        lossTerm = lowCutoffThreshold > smoothedCutoff ? 1.0f : 0.001f;
        computeLadderCoefficients(smoothedCutoff);
        const float f = 0.2f * dcBlocker.highPass(ladder(x));
        const float l = character.lowPass.lowPass(f);
        const float o = f * character.dryFeed + character.shape<true>(l);
        return character.holdAndMix(o) * 5.4f;
    }

    /** The voice filter's sample: coefficients of computeCoefficients, no bit mask, no hold. */
    float tickFixed(float x)
    {
        character.smoothBiases(1e-4f);
        const float f = 0.2f * dcBlocker.highPass(ladder(x));
        const float l = character.lowPass.lowPass(f);
        const float o = f * character.dryFeed + character.shape<false>(l);
        return o * character.directGain * 5.4f;
    }

    /** The cheap sample: smoothing as tick, but no DC blocker, bit mask, rectifier or hold. */
    float tickLight(float x)
    {
        character.smoothBiases(1e-4f);
        smoothedCutoff = 0.95f * smoothedCutoff + 0.05f * cutoffTarget;
        lossTerm = lowCutoffThreshold > smoothedCutoff ? 1.0f : 0.001f;
        computeLadderCoefficients(smoothedCutoff);
        const float f = 0.2f * ladder(x);
        const float l = character.lowPass.lowPass(f);
        const float o = f * character.dryFeed + character.highPass.highPass(character.saturate<false>(l));
        return o * (character.directGain + character.heldGain) * 5.4f;
    }

    int32_t requestedResponse = 0;
    int32_t requestedCharacter = 0;

    int32_t getAppliedResponse() const { return appliedResponse; }
    int32_t getAppliedCharacter() const { return appliedCharacter; }
    float getCutoffTarget() const { return cutoffTarget; }
    float getSmoothedCutoff() const { return smoothedCutoff; }
    float getResonance() const { return resonance; }
    float getResonanceShape() const { return resonanceShape; }
    float getDrive() const { return drive; }
    float getDenormalOffset() const { return denormalOffset; }
    float getLossTerm() const { return lossTerm; }
    const SaturationOnePole& getDcBlocker() const { return dcBlocker; }
    const SaturationCharacter& getCharacter() const { return character; }

private:
    /** The tan-like mapping of the cutoff as an odd polynomial: p = 1 at 0, 0 at half Nyquist. */
    void computeLadderCoefficients(float cs)
    {
        const float c = cs - 0.5f;
        const float c2 = c * c;
        p = c * (c2 * (c2 * -2.2006190f - 1.1424173f) - 1.5768570f);
        g = (1.0f - p) * 0.5f;
        h = (1.0f - p * p) * 0.5f;
        twoP = 2.0f * p;
        negativePSquared = -p * p;
    }

    /** The resonance loop and the four stages; returns the chosen mix. */
    [[gnu::always_inline]] float ladder(float x)
    {
        const float kk = (0.96f * resonance - 0.04f * energy) * h;
        const float q = (2.72f * kk + 0.64f) * kk + 1.0f;
        const float feedback = kk * q * (2.0f + kk * q - q);
        float u = x * character.inputGain + denormalOffset;
        const float t = (u + s1) * feedback;
        const float v = s1 + t;
        // A plain clamp rather than the difference of two magnitudes: the same values without the
        // rounding of adding ±4 to a small signal, which the loop would amplify.
        const float c4 = std::clamp(v, -4.0f, 4.0f);
        s1 = twoP * c4 + s2;
        s2 = negativePSquared * c4 - t;
        u += c4;
        energy = 0.995f * energy + 0.005f * (c4 * c4 + lossTerm);
        const float n1 = y1 + g * (previousLoopInput + u - 2.0f * y1);
        previousLoopInput = u;
        const float n2 = y2 + g * (y1 + n1 - 2.0f * y2);
        const float n3 = y3 + g * (y2 + n2 - 2.0f * y3);
        const float n4 = y4 + g * (y3 + n3 - 2.0f * y4);
        y1 = n1;
        y2 = n2;
        y3 = n3;
        y4 = n4;
        return mix[0] * u + mix[1] * n1 + mix[2] * n2 + mix[3] * n3 + mix[4] * n4;
    }

    float cutoffTarget = 0.01f;
    float drive = 0.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float resonance = 0.0f;
    float resonanceShape = 0.0f;
    // The first offset is larger so that a fresh core leaves the denormal range at once.
    float denormalOffset = 1e-10f;
    float lossTerm = 0.001f;
    float smoothedCutoff = 0.01f;
    float lowCutoffThreshold = 200.0f / 44100.0f;
    int32_t appliedResponse = -1;
    int32_t appliedCharacter = -1;
    float mix[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float p = 0.0f, g = 0.0f, h = 0.0f, twoP = 0.0f, negativePSquared = 0.0f;

    float s1 = 0.0f, s2 = 0.0f, energy = 0.0f;
    float previousLoopInput = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    SaturationOnePole dcBlocker{0.9971586f, 0.9943172f};
    SaturationCharacter character;
};
} // namespace Duzar::Ruzave
