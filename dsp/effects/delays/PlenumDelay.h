#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/foundation/LineMemory.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A compact stereo echo of up to twelve seconds of line. In ping-pong mode the input is
    summed to mono and the echoes alternate: right after the set time D, left after 2D, right
    after 3D, and so on. Otherwise each channel's echo is heard on, and fed back into, the other
    side, about every D. The delayed signal passes a one-pole high cut and low cut before it is
    heard and fed back; every change crossfades the delay and glides the gains.

    The tail is the base's 0.2 s: once the input is marked silent and the output has been silent
    that long, processing stops even with a longer echo still due. */
class PlenumDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        pingPong,
        sync,
        time,
        feedback,
        lowCut,
        highCut,
        mix,
    };
    static constexpr int64_t parameterCount = 7;
    static constexpr float maximumSeconds = 12.0f;
    /** The command number that empties the line at the next block. */
    static constexpr uint32_t clearCommand = 8;

    /** A raw 1 … 12000 on a squared law standing for half as many milliseconds. */
    using ParameterInfoDelayTime = HalvedDelayTimeType;

    PlenumDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~PlenumDelay() override;

    /** Command 8 empties the line at the next block; other codes are not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Without a description: spends the tail and clears the filters, nothing else. With one:
        sizes and clears the line, re-applies every parameter, lands every glide and fades the
        input in. */
    bool prepare(vqStreamInfo* info) override;
    /** With Sync on, the times follow the description's tempo through a crossfade. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** All sound off (controller 120) on status 0xB0 spends the tail: with a silent input the
        next block stops, and the echoes still in the line return with the input. Every message
        counts as taken. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void setParameter(int64_t index, float value) override;
    /** Time only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == time; }
    /** Time answers this instance's own descriptor: divisions while Sync is on. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();
    static const vqParameterType* delayTimeType();

private:
    struct Offsets
    {
        int32_t left = 0;  ///< places back from the write position that the left output reads
        int32_t right = 0; ///< likewise for the right output
    };
    struct Glide
    {
        float target = 0.0f;
        float current = 0.0f;
        float increment = 0.0f;
    };

    /** True when a target changed. */
    bool updateDelayTimes();
    int32_t framesFor(float frames) const;
    void landGlides();
    template <bool crossfade, bool pingPongMode>
    void run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames, float step);

    SwappableDescriptor timeDescriptor;
    BeatClock beatClock;
    bool pingPongOn = true;
    bool syncOn = true;

    LineMemory line;
    int32_t capacity = 0;
    int32_t writeIndex = 0;
    Offsets target, fresh, old;
    int32_t changeCount = 0;
    int32_t seenCount = 0;
    float position = 0.0f;
    float crossfadeStep = 0.0f;

    Glide wet, dry, leftFeedback, rightFeedback, spread;
    float inputFade = 0.0f;
    float inputFadeIncrement = 0.0f;
    float highCutCoefficient = 1.0f, lowCutCoefficient = 0.0f;
    float lowPassLeft = 0.0f, lowPassRight = 0.0f, highPassLeft = 0.0f, highPassRight = 0.0f;
    /** Set by commands from any thread, served by the next block. */
    std::atomic<bool> clearRequested{false};
};
} // namespace Duzar::Ruzave
