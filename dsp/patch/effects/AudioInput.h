#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnStreamManager;

/** The host's live input channels brought into a patch: each input channel of the patch's stream
    manager, at a gliding level, is added to the signal passing through, DC is removed (a one-pole
    blocker near 20 Hz), and the block's input peak is kept for a meter. */
class AudioInput : public TarnEffect
{
public:
    static constexpr int64_t levelParameter = 0;
    static constexpr int64_t parameterCount = 1;
    /** The meter property and the observer notice's index. */
    static constexpr uint32_t propertyMeter = 2;
    static constexpr int32_t kindMeter = 8;
    static constexpr int32_t maxChannels = 8;

    AudioInput(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AudioInput() override;

    /** propertyMeter: min(1, 1 + 0.15·ln(peak)) for the last block's peak, kept until the next
        block (four bytes). */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    float getGain() const { return gain; }
    float getCurrentGain() const { return currentGain; }
    /** The last block's input peak, −1 once the meter read it. */
    float getPeak() const { return peak; }

    static const vqParameterDescriptor* parameterTable();

private:
    TarnStreamManager* streams = nullptr;
    float gain = 1.0f;
    float currentGain = 1.0f;
    float dcCoefficient = 0.0f;
    float dcState[maxChannels] = {};
    float peak = 0.0f;
    float meter = 0.0f;
};
} // namespace Duzar::Ruzave
