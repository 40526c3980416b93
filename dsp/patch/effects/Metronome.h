#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnStreamManager;

/** A click on every beat of the host transport, added to a patch's output or to one of its
    stream manager's sixteen output buses: a decaying square wave whose pitch, decay and level are
    parameters, louder and higher on the first beat of a bar. Switching it on asks the patch's host
    to start playing. Every block derives the beat grid from the stream description again, so a
    jump of the song position takes effect at once. */
class Metronome : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        onParameter,
        levelParameter,
        decayParameter,
        pitchParameter,
        accentParameter,
        accentPitchParameter,
        outputBusParameter,
    };
    static constexpr int64_t parameterCount = 7;
    /** The command sent to the patch's parent with one byte: 1 start, 0 stop. */
    static constexpr uint32_t commandPlay = fourCharCode("play");

    Metronome(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Metronome() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    float getLevel() const { return level; }
    float getDecayFactor() const { return decayFactor; }
    float getClickInterval() const { return clickInterval; }
    float getAccentInterval() const { return accentInterval; }
    float getAccentAmount() const { return accentAmount; }
    int32_t getOutputBus() const { return bus; }

    static const vqParameterDescriptor* parameterTable();

private:
    /** Renders the running click into count samples of left and right. */
    void render(float* left, float* right, int64_t count);

    uint8_t isOn = 0;
    uint8_t sentOn = 0;
    float level = 0.0f;
    float decayFactor = 0.0f;
    float clickInterval = 0.0f;
    float accentAmount = 0.0f;
    float accentInterval = 0.0f;
    float clickValue = 0.0f;
    float intervalInUse = 0.0f;
    float flipCountdown = 0.0f;
    vqDSP_Parent* patchParent = nullptr;
    TarnStreamManager* streams = nullptr;
    int32_t bus = 0;
};
} // namespace Duzar::Ruzave
