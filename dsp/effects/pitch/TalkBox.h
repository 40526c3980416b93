#pragma once

#include "dsp/effects/common/ControlTickEffect.h"
#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/LatticeFilter.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A vowel filter: each channel runs through a 20th-order all-pole lattice whose reflection
    coefficients come from a circle of 42 vowel shapes. The vowel moves with a six-wave LFO (free
    or synced) and an envelope of the input; each control tick picks one of the two neighbouring
    rows at random in proportion to the position between them, stretches it by the formant
    shift and glides the coefficients toward it. */
class TalkBox : public ControlTickEffect
{
public:
    enum Parameter : int64_t
    {
        vowelParameter,
        formant,
        lfoSyncParameter,
        lfoRate,
        lfoWave,
        lfoDepthParameter,
        envThresh,
        envAttackParameter,
        envReleaseParameter,
        envDepthParameter,
        mixParameter,
        parameterCount
    };
    static constexpr uint32_t propertyVowelPosition = 12;

    /** The vowel name at index int(12.9x) of OO, OU, AU, AH, AA, AE, EA, EE, EH, ER, UH, OH, OO. */
    class vqParameterTypeVowel : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeVowel();
        void valueToText(char* text, size_t size, float x) const override;
    };

    TalkBox(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TalkBox() override;

    /** 12: the current vowel position (a float). */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    int32_t getStateRows() const { return stateRows; }
    float getFormantScale() const { return formantScale; }
    float getMixTarget() const { return mixTarget; }

private:
    void controlTick();

    LatticeFilter lattices[2];
    FastRandom random;
    float latticeGain = 0.0f;
    float latticeCoefficients[20] = {};
    int32_t stateRows = 3;
    bool highRate = false;
    float coefficientSmoothing = 0.0f;
    float vowel = 0.3f, vowelPosition = 0.3f;
    float formantScale = 1.0f;
    float lfoDepth = 0.0f;
    float envThreshold = 0.0f, envDepth = 1e-8f;
    float mixTarget = 1.0f, mix = 1.0f;
};
} // namespace Duzar::Ruzave
