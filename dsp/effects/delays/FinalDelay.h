#pragma once

#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/effects/delays/InterleavedEchoDelay.h"
#include "dsp/foundation/SmoothedBiquad.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo feedback delay with a coloured loop. With the L/R ratio at its centre it is a
    ping-pong delay (each channel's echo feeds the other channel's line); away from it the two
    times differ and the longer channel's echo feeds both lines. The loop runs through a
    damping low-pass, a resonant peak whose boost the feedback amount compensates, and a soft
    limiter at 0.7; the wet signal then passes width and a high-pass before the mix. MIDI
    all-sound-off on the first channel, or command 11, empties the line. */
class FinalDelay : public InterleavedEchoDelay
{
public:
    enum Parameter : int64_t
    {
        time,
        sync,
        ratio,
        feedback,
        fdbkFilterFreq,
        fdbkFilterReso,
        fdbkResoFreq,
        lowCut,
        width,
        mix,
    };
    static constexpr int64_t parameterCount = 10;
    /** The line holds four seconds; unsynced times reach two. */
    static constexpr float maximumSeconds = 4.0f;
    /** The command number that empties the line at the next block. */
    static constexpr uint32_t clearCommand = 11;

    /** A raw 1 … 4000 on a squared law standing for half as many milliseconds. */
    using ParameterInfoDelayTime = HalvedDelayTimeType;

    FinalDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FinalDelay() override;

    /** Sizes and clears the line (with a description), re-applies every parameter, lands every
        glide, sets the peak filter at once and fades the input in. */
    bool prepare(vqStreamInfo* info) override;
    /** With Sync on, the times follow the description's tempo through a crossfade. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** All sound off (controller 120) on status 0xB0 empties the line at the next block. Every
        message counts as taken. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void setParameter(int64_t index, float value) override;
    /** Muting prepares again with the stored description: the line empties and every glide
        restarts. Unmuting does nothing. */
    void setMuted(bool muted);

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();
    static const vqParameterType* delayTimeType();

private:
    /** True when a target changed; a change asks for a crossfade. */
    bool updateDelayTimes();
    void updateChannelGains();
    void designPeak(bool immediate);
    /** gliding: the resonance's coefficients are still moving toward a new design. */
    template <bool crossfade, bool gliding>
    void run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames, float step);

    /** The longest run of frames the loop takes in two passes (its scratch stays on the stack). */
    static constexpr int64_t runFrames = 64;

    bool ratioMode = false;
    /** The raw offsets of the targets, for the channel gains. */
    int32_t targetLeftRaw = 0, targetRightRaw = 0;

    Glide feedbackGain, widthFactor;

    float dampingCoefficient = 1.0f;
    float dampLeft = 0.0f, dampRight = 0.0f;
    float peakGain = 1.0f;
    float peakFrequency = 1000.0f;
    float compensation = 1.0f;
    SmoothedBiquad peak;
    float lowCutCoefficient = 0.0f;
    float highPassLeft = 0.0f, highPassRight = 0.0f;
    float channelGainLeft = 1.0f, channelGainRight = 1.0f;
    float limiterEnvelope = 0.0f;
    float attack = 0.0f, release = 0.0f;
};
} // namespace Duzar::Ruzave
