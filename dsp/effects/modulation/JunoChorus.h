#pragma once

#include "dsp/effects/modulation/JunoChorusCore.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** The two-button chorus: "Chorus I", "Chorus II" or both pressed together for a fast, shallow
    third mode, an optional low noise floor and a dry/wet mix. The stereo input is summed to
    mono; the embedded JunoChorusCore turns it into a stereo pair. With both buttons off the
    outputs keep the input. */
class JunoChorus : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        chorusOne,
        chorusTwo,
        chorusNoise,
        dryWetMix,
    };
    static constexpr int64_t parameterCount = 4;
    /** Amplitude of the noise floor while it is on and a mode is on. */
    static constexpr float noiseAmplitude = 0.0005f;

    JunoChorus(vqDSP_Parent* parent, vqStreamInfo* info);
    ~JunoChorus() override;

    /** Sizes the line and the noise block (one block of the description, 512 without one),
        clears every state and re-applies every parameter. */
    bool prepare(vqStreamInfo* info) override;
    /** Meant to run in place. Out of place, both buttons off copies the input. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    const JunoChorusCore& getCore() const { return core; }
    float getNoiseLevel() const { return noiseLevel; }

private:
    JunoChorusCore core;
    float noiseLevel = 0.0f;
    std::vector<float> noiseBuffer;
};
} // namespace Duzar::Ruzave
