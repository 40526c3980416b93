#pragma once

#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/effects/delays/InterleavedEchoDelay.h"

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
class PlenumDelay : public InterleavedEchoDelay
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

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();
    static const vqParameterType* delayTimeType();

private:
    /** True when a target changed. */
    bool updateDelayTimes();
    void landGlides();
    template <bool crossfade, bool pingPongMode>
    void run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames, float step);

    bool pingPongOn = true;
    float crossfadeStep = 0.0f;

    Glide leftFeedback, rightFeedback, spread;
    float highCutCoefficient = 1.0f, lowCutCoefficient = 0.0f;
    float lowPassLeft = 0.0f, lowPassRight = 0.0f, highPassLeft = 0.0f, highPassRight = 0.0f;
};
} // namespace Duzar::Ruzave
