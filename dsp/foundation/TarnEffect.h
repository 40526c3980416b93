#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The surround side of an effect: an interface with nothing but its destructor. */
class TarnSurround
{
public:
    virtual ~TarnSurround() = default;
};

/** The base of every effect of the library: caches the numbers every effect needs from the
    stream description (rate, its inverse, the parameter ramp step, a default tail) and carries
    the silence protocol of the flags word.

    Silence protocol, per block: with flagInputSilent set and the tail run out, the effect sets
    flagOutputSilent, clears its state and returns; with it set and tail left, the countdown
    drops by the block; without it, the countdown restarts at tailLength. Long tails restart
    the countdown while their output is still audible (isSilent false). */
class TarnEffect : public vqDSP, public TarnSurround
{
public:
    /** With a description the caches are computed at once; without one they wait for the
        first prepare(). */
    TarnEffect(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TarnEffect() override;

    /** Recomputes the caches from a usable description (a null one or a rate that is not
        above 0 keeps them) and restarts the tail countdown. Effects call this first, then
        size their buffers, re-apply their parameters and clear their state. */
    bool prepare(vqStreamInfo* info) override;

    /** True when no sample of the first max(channels, 1) channels, from offset for frames
        samples, exceeds 1e-6 in magnitude; frames ≤ 0 is silent. */
    static bool isSilent(float* const* buffers, int64_t frames, int64_t offset, int32_t channels);

    /** The silence protocol's count for a block of frames under word: a heard input restarts
        countdown at length, a silent one takes the block off it while tail is left (a count of
        frames below 0 takes nothing, so a bad call can neither lengthen the tail nor overflow
        the countdown), and either way
        flagOutputSilent is cleared. True, with flagOutputSilent set, when the input is silent and
        the tail had already run out: the block is then the effect's to skip (one that owes a change
        may render it after all: SilenceProtocol::blockRuns). */
    static bool tailRunOut(int64_t& word, int64_t frames, int64_t& countdown, int64_t length)
    {
        if ((word & flagInputSilent) == 0)
            countdown = length;
        else if (countdown > 0)
            countdown -= frames > 0 ? frames : 0;
        else
        {
            word |= flagOutputSilent;
            return true;
        }
        word &= ~flagOutputSilent;
        return false;
    }

    float getSampleRate() const { return sampleRate; }
    float getInverseSampleRate() const { return inverseSampleRate; }
    float getRampStep() const { return rampStep; }
    int64_t getTailLength() const { return tailLength; }
    int64_t getTailCountdown() const { return tailCountdown; }

    static constexpr float silenceThreshold = 0.000001f;

protected:
    void computeRateCaches(const vqStreamInfo& info);

    /** The silence protocol's count for a block of frames under flagWord, on the effect's own
        countdown (see the static form). */
    bool tailRunOut(int64_t& flagWord, int64_t frames)
    {
        return tailRunOut(flagWord, frames, tailCountdown, tailLength);
    }

    /** Samples left before a silent input gives a silent output. */
    int64_t tailCountdown = 0;
    /** Reload value of tailCountdown: 0.2 s unless an effect sets its own. */
    int64_t tailLength = 0;
    /** Per-step increment of parameter ramps: 32/rate, or 1/blockSize when that is larger. */
    float rampStep = 0.0f;
    float sampleRate = 0.0f;
    float inverseSampleRate = 0.0f;
};

/** A one-pole coefficient from a frequency divided by the sample rate: ((x² − x)·17.7 + 2π)·x, with x
    held at or below one half. */
float onePoleCoefficient(float x);
} // namespace Duzar::Ruzave
