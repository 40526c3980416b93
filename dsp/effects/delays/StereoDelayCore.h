#pragma once

#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/LineMemory.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The input-following gains of the dynamic delay: a peak follower with instant attack and an
    exponential release, smoothed once more, drives a feedback gain and a wet gain, each
    clamp(offset + slope · level, 0, 1). A slope of 0 and an offset of 1 leave the delay plain. */
struct DelayEnvelope
{
    float peak = 0.0f;
    float level = 0.0f;
    float coefficient = 0.0f;
    float feedbackSlope = 0.0f;
    float feedbackOffset = 1.0f;
    float mixSlope = 0.0f;
    float mixOffset = 1.0f;

    /** Forgets the input's level; the curves stay. */
    void clear()
    {
        peak = 0.0f;
        level = 0.0f;
    }
};

/** The engine of the stereo and dynamic delays: one line of up to four seconds per channel,
    frames interleaved, read at a left and a right time, with a one-pole high cut and low cut on
    each read, feeding back in "Mono", "Stereo" or "Cross" routing, then width and mix.

    Every change is applied through a linear crossfade of one ramp step per sample: the read
    positions move from the times in use to the latest targets while every gain moves to its
    target, over max(1/32 s, one block). A change made during a crossfade moves the gain targets
    at once; its times wait for the next crossfade. Steady blocks run loops without any
    crossfade arithmetic; the loop a steady block chooses, with the settings it reads, is kept for
    the steady blocks after it until one of those settings changes. Allocation only in
    allocate(). */
class StereoDelayCore
{
public:
    enum Mode : int32_t
    {
        mono = 0,
        stereo = 1,
        cross = 2,
    };
    /** The longest time, shared by the line size and the time parameters' range. */
    static constexpr float maximumSeconds = 4.0f;

    StereoDelayCore() = default;
    StereoDelayCore(const StereoDelayCore&) = delete;
    StereoDelayCore& operator=(const StereoDelayCore&) = delete;

    /** Sizes the line for the rate (reallocating only when its length changes), clears it and
        puts the write position at its start. A rate that is not above 0 leaves no line. A new
        line takes memory only as it fills; clearing one zeroes only the places written. */
    void allocate(float sampleRate);
    bool hasLine() const { return !line.empty(); }
    /** Floats in the line: two per frame. */
    int32_t lineFloats() const { return length; }

    /** A synced time in frames, halved until the line holds it (unchanged without a line). */
    float fitToLine(float frames) const;
    /** New target times from the base time T in frames and the raw ratio value: a ratio below
        the dead band 0.495 … 0.505 shortens the left time to as little as T/2, above it the
        right one. True when a target changed. */
    bool setTimes(float baseFrames, float ratio);
    void setMode(int32_t newMode);
    int32_t getMode() const { return mode; }
    /** Feedback 0.95·x on both sides; in "Stereo" above 5 % the shorter side gets
        (0.95·x)^(1 − |ratio − 0.5|). "Cross" swaps the sides in the loop. */
    void setFeedback(float x, float ratio);
    /** Width 1 keeps the sides apart, 0 gives both the mean. */
    void setWidth(float x);
    void setMix(float x);
    void setLowCutCoefficient(float c)
    {
        lowCutCoefficient = c;
        forgetSteadyLoop();
    }
    void setHighCutCoefficient(float c)
    {
        highCutCoefficient = c;
        forgetSteadyLoop();
    }
    /** Every parameter write calls this: the next block crossfades. */
    void noteChange()
    {
        ++changeCount;
        forgetSteadyLoop();
    }

    /** Lands every time and gain on its target, ends any crossfade, restarts the input fade
        from silence and clears the filters. */
    void settle();

    bool crossfadePending() const { return changeCount != takenCount || position != 0.0f; }

    /** One block with the tail protocol of the flags word (tail counted in frames): steady
        blocks may stop once the input has been silent for the tail; crossfading blocks always
        run. Reads each input frame before writing its output frame, so in place is allowed. */
    template <bool withEnvelope>
    void processBlock(const float* const* inputs, float* const* outputs, int64_t frames, int64_t& flags,
                      int64_t offset, float rampStep, int64_t& tailCountdown, int64_t tailLength,
                      DelayEnvelope& envelope)
    {
        // A steady block after a steady block, with nothing changed between them and the input
        // sounding, runs the loop chosen for its settings at once: everything the general path
        // would look at again is as the block before left it.
        if constexpr (!withEnvelope)
        {
            if (steady.loop != nullptr && (flags & 1) == 0)
            {
                tailCountdown = tailLength;
                flags &= ~int64_t(2);
                runChosenLoop(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset,
                              outputs[1] + offset, frames);
                return;
            }
        }
        processGeneral<withEnvelope>(inputs, outputs, frames, flags, offset, rampStep, tailCountdown,
                                     tailLength, envelope);
    }

    /** The gains of a steady block, none of which moves within it. */
    struct SteadyGains
    {
        float wet, dry, leftFeedback, rightFeedback, widthBlend, crossing;
    };
    /** What every block carries on to the next (the write place and the filters' states) and,
        while no setting changes, the settings of a steady block with the loop chosen for them.
        The core's own: public only so that its loops, built for more than one processor, can
        take it. */
    struct SteadyBlock
    {
        using Loop = void (*)(SteadyBlock& block, const float* inL, const float* inR, float* outL,
                              float* outR, int64_t frames);

        int32_t writeIndex = 0;
        /** The left and the right channel's state, then two zeros, as the steady loop holds them. */
        alignas(16) float highCut[4] = {};
        alignas(16) float lowCut[4] = {};

        /** None while the next block must take the general path. */
        Loop loop = nullptr;
        float* line = nullptr;
        int32_t size = 0;
        InterleavedLine::Places places;
        /** The frames before one of the places reaches the end of the line. */
        int64_t beforeWrap = 0;
        /** The longest piece: no longer than the shorter time. */
        int64_t longest = 0;
        SteadyGains gains{};
        float hc = 0.0f, lc = 0.0f;
        /** Every place of the line is noted as written: a steady block need note nothing more. */
        bool lineNoted = false;
    };

private:
    struct Offsets
    {
        int32_t left = 0;  ///< 2n for n frames: the left sample n frames back
        int32_t right = 0; ///< 2m − 1 for m frames: the right sample m frames back
    };
    struct Glide
    {
        float target = 0.0f;
        float current = 0.0f;
        float increment = 0.0f;
    };

    int32_t framesFor(float frames) const;
    /** Every change of a setting a steady block reads calls this: the next block takes the
        general path, which chooses a loop anew. */
    void forgetSteadyLoop() { steady.loop = nullptr; }
    template <bool withEnvelope>
    void processGeneral(const float* const* inputs, float* const* outputs, int64_t frames, int64_t& flags,
                        int64_t offset, float rampStep, int64_t& tailCountdown, int64_t tailLength,
                        DelayEnvelope& envelope);
    void runChosenLoop(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
    {
        const int32_t start = steady.writeIndex;
        steady.loop(steady, inL, inR, outL, outR, frames);
        if (!steady.lineNoted) noteSteadyWrites(start, frames);
    }
    void noteSteadyWrites(int32_t start, int64_t frames);
    template <bool crossfade, bool monoMode, bool withEnvelope>
    void run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames, float step,
             DelayEnvelope& envelope);
    /** A steady block without the envelope and with the input fully faded in, in pieces no
        longer than the shorter time, so that every read of a piece was written before it: the
        filters run two frames ahead, and the mixing and writing follow eight frames at a time.
        Keeps the loop it chooses, with its settings, for the blocks after it. */
    void runSteady(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);

    LineMemory line;
    int32_t length = 0;
    SteadyBlock steady;
    Offsets target, latched, current;
    int32_t changeCount = 0;
    int32_t takenCount = 0;
    int32_t mode = stereo;

    Glide wet, dry, leftFeedback, rightFeedback, widthBlend;
    float crossAmount = 0.0f;
    float position = 0.0f;
    float inputFade = 0.0f;
    float inputFadeIncrement = 0.0f;

    float highCutCoefficient = 0.0f, lowCutCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave
