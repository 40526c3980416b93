#pragma once

#include "dsp/effects/eq/SaturationCharacter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The cleaner alternative to the saturating ladder behind the same distortion section: an
    asymmetric clip and a cubic saturator feeding four bilinear one-pole low-passes, with
    resonance fed back from the last stage through a 10 Hz high-pass and scaled up towards low
    cutoffs. Same responses, same characters, its own gains. A plain value, one per channel,
    driven like the ladder core: requested values, applyPendingSettings, updateModeParameters,
    then tick per sample. */
class SaturationDcfCore
{
public:
    SaturationDcfCore() = default;
    /** Designs every rate-dependent filter for this rate at once. */
    explicit SaturationDcfCore(float sampleRate);

    /** Redesigns the high-passes, clears the filter states and the biases, and makes the next
        applyPendingSettings reapply the character. Always true. */
    bool setSampleRate(float inverseRate);
    /** x is the cube of (cutoff in Hz / sample rate): the target is 1.95·Hz/rate within
        4e-6 … 0.99. */
    void setCutoff(float x);
    /** As setCutoff, with x the target before the 1.95 factor, without the cube root. */
    void setCutoffDirect(float x);
    /** 0 … 1, held to that range; shape a = (2 − u)·u with u = 0.8 r, k = 1.1·a. */
    void setResonance(float r);
    void setDrive(float d);
    /** The gains of the applied character; the input gain's base grows with the resonance. */
    void updateModeParameters();
    /** As the ladder core's, except that a character change keeps the character filters'
        state. */
    void applyPendingSettings();

    /** The 10 Hz feedback high-pass and the spare 40 Hz design, from the stored rate. */
    void redesignHighPasses();
    void setCharacterHighPass(float w) { character.highPass.designBoundedHighPass(w); }
    void setCharacterLowPass(float w) { character.lowPass.designBoundedLowPass(w); }

    float tick(float x)
    {
        character.smoothBiases(1e-5f);
        smoothedCutoff = 0.95f * smoothedCutoff + 0.05f * cutoffTarget;
        const float cs = smoothedCutoff;
        const float bigG = cs * (3.1415999f - 1.16f * cs * cs);
        const float halfG = bigG * 0.5f;
        const float keep = 1.0f - bigG;
        const float compensation = compensationAt(cs);
        float u = x * character.inputGain;
        u = (u + 1e-10f) - 1e-10f;
        u -= 0.85f * resonance * compensation * feedback.state;
        // The asymmetric limit as a clamp: the same values as the magnitude form without its
        // rounding, and the limits are rarely reached, so the branches predict well.
        const float v = std::clamp(u, -0.5f, 0.7f);
        const float s = v + 0.3f * v * v - v * v * v;
        const float y1 = stage(z1, s, halfG, keep);
        const float y2 = stage(z2, y1, halfG, keep);
        const float y3 = stage(z3, y2, halfG, keep);
        const float y4 = stage(z4, y3, halfG, keep);
        const float m = mix[0] * s + mix[1] * y1 + mix[2] * y2 + mix[3] * y3 + mix[4] * y4;
        feedback.highPass(y4);
        const float l = character.lowPass.lowPass(m);
        const float o = m * character.dryFeed + character.shape<true>(l);
        return character.holdAndMix(o) * 4.15f;
    }

    int32_t requestedResponse = 0;
    int32_t requestedCharacter = 0;

    int32_t getAppliedResponse() const { return appliedResponse; }
    int32_t getAppliedCharacter() const { return appliedCharacter; }
    float getCutoffTarget() const { return cutoffTarget; }
    float getResonance() const { return resonance; }
    float getResonanceShape() const { return resonanceShape; }
    float getDrive() const { return drive; }
    const SaturationOnePole& getFeedbackHighPass() const { return feedback; }
    const SaturationOnePole& getSpareHighPass() const { return spareHighPass; }
    const SaturationCharacter& getCharacter() const { return character; }

    /** The resonance compensation at a smoothed cutoff: strongest at low cutoffs. */
    static float compensationAt(float cs)
    {
        const float q = 1.0f - cs;
        const float q2 = q * q;
        return (1.0f - q2 * q2) * (1.8f - 1.2f * cs) + 4.5f * q2 * q2 * q;
    }

private:
    /** One transposed bilinear low-pass (G/2)(1 + z⁻¹)/(1 − (1 − G)z⁻¹). */
    static float stage(float& z, float in, float halfG, float keep)
    {
        const float y = z + halfG * in;
        z = halfG * in + keep * y;
        return y;
    }

    float cutoffTarget = 0.01f;
    float drive = 0.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float resonance = 0.0f;
    float resonanceShape = 0.0f;
    float smoothedCutoff = 0.01f;
    int32_t appliedResponse = -1;
    int32_t appliedCharacter = -1;
    float mix[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float z1 = 0.0f, z2 = 0.0f, z3 = 0.0f, z4 = 0.0f;
    SaturationOnePole feedback{0.9992881f, 0.9985762f};
    SaturationOnePole spareHighPass{0.9971586f, 0.9943172f};
    SaturationCharacter character;
};
} // namespace Duzar::Ruzave
