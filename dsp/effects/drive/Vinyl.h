#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A simple record emulation added to the unchanged input: a drive component (the rectified,
    saturated output of a resonant filter per channel), a low rumble and surface noise (crackles,
    clicks and pops) through a resonant tone filter. Any input above a small level (re)opens the
    noise gate, which holds for a set time after the input stops and then releases; the effect
    keeps processing past its tail until the gate has closed. */
class Vinyl : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        drive,
        freq,
        reso,
        saturationParameter,
        wide,
        noise,
        density,
        tone,
        pops,
        hold,
        release,
        parameterCount
    };

    Vinyl(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Vinyl() override;

    /** "Tnzz" shortens the hold to one second and, with Release above 50 %, speeds the release. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    float getGate() const { return gate; }
    int32_t getHoldSamples() const { return holdSamples; }
    float getReleaseCoefficient() const { return releaseCoefficient; }
    float getWideSign() const { return wideSign; }
    /** Samples to the next click. */
    int32_t getClickCountdown() const { return clickCountdown; }

private:
    float driveGain = 0.0f, filterCoefficient = 0.0f, filterDamping = 1.0f, saturation = 1.0f,
          wideSign = -1.0f;
    float band[2] = {}, low[2] = {};
    float noiseLevel = 0.0f;
    float gate = 0.0f;
    int32_t holdSamples = 0, holdCounter = 0;
    float releaseCoefficient = 0.0f;
    float surfaceLevel = 0.0f;
    float clickInterval = 1.0f, crackleGain = 40.0f, crackleProbability = 0.045f;
    int32_t clickCountdown = 0;
    bool noiseChanged = false;
    float toneCoefficientBase = 0.0f, toneCoefficient = 0.0f, toneDamping = 0.7f, toneSpread = 0.66f;
    float toneBand[2] = {}, toneLow[2] = {};
    float rumbleBand = 0.0f, rumbleLow = 0.0f, rumbleCoefficient = 0.0f;
    int32_t popCountdown = 0, secondKick = -1;
    float popLevel = 0.0f, popRouted = 0.0f, popDecay = 0.0f;
};
} // namespace Duzar::Ruzave
