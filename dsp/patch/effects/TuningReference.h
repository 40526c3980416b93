#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A steady reference tone added to a patch's output: a chosen MIDI note against a chosen concert
    A (400 … 480 Hz). Low tones are a smooth cubic wave; higher up the wave blends into a sine of
    the same peak so that no audible harmonics fold back. The level glides, and once the tone is
    off and faded nothing is written. */
class TuningReference : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        referenceParameter,
        noteParameter,
        levelParameter,
        onParameter,
    };
    static constexpr int64_t parameterCount = 4;
    /** The command a disabled patch sends to every part: it switches the tone off. */
    static constexpr uint32_t commandDisabled = fourCharCode("Tnzz");

    TuningReference(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TuningReference() override;

    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** Twice the tone's frequency over the sample rate: the phase runs over −1 … 1. */
    float getPhaseIncrement() const { return increment; }
    float getAmplitudeTarget() const { return amplitudeTarget; }
    float getAmplitude() const { return amplitude; }

    static const vqParameterDescriptor* parameterTable();

private:
    float phase = 0.0f;
    float increment = 0.0f;
    float amplitudeTarget = 0.0f;
    float amplitude = 0.0f;
};
} // namespace Duzar::Ruzave
