#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/foundation/LineMemory.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The base of the stereo echoes that keep both channels in one interleaved line and crossfade
    from the times in use to new ones (FinalDelay, PlenumDelay): the line and the places it is
    read at, the Time parameter whose type follows Sync, the clear command, and the start and end
    of a block. Each echo keeps its own time laws, loop and gains. */
class InterleavedEchoDelay : public TarnEffect
{
public:
    /** The clear command empties the line at the next block; other codes are not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Time only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == timeIndex; }
    /** Time answers this instance's own descriptor: divisions while Sync is on. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

protected:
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

    /** timeRow is the table row of Time, found at timeIndex; the divisions are chosen at first. */
    InterleavedEchoDelay(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor& timeRow,
                         const vqParameterType* delayTime, const vqParameterType* divisions,
                         int64_t timeIndex, uint32_t clearCommand);

    /** A time in frames held to 2 … the line's frames. */
    int32_t framesFor(float frames) const;
    /** Time's type for Sync on (divisions) or off; the observer is told when the type changes. */
    void chooseTimeType(bool synced);
    /** The start of a block: false when nothing is to be rendered (no channels or frames, no
        line yet, or the tail spent with nothing crossfading). A pending clear empties the line
        first; crossfading says whether the block runs a crossfade. */
    bool beginBlock(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset,
                    int64_t& word, bool& crossfading);
    /** The crossfade's step for this block from the usual one, never past the crossfade's end;
        a crossfade that starts takes the newest times. */
    float crossfadeStepFor(float step, int64_t frames);
    /** The end of a rendered block: the output marked sounding, and the tail restarted while a
        silent input still gives sound. */
    void endBlock(int64_t& word, float* const* outputs, int64_t frames, int64_t offset);

    SwappableDescriptor timeDescriptor;
    BeatClock beatClock;
    bool syncOn = true;

    LineMemory line;
    int32_t capacity = 0;
    int32_t writeIndex = 0;
    Offsets target, fresh, old;
    int32_t changeCount = 0;
    int32_t seenCount = 0;
    float position = 0.0f;

    Glide wet, dry;
    float inputFade = 0.0f;
    float inputFadeIncrement = 0.0f;
    /** Set by commands (and MIDI, where an echo takes it) from any thread, served by the next
        block. */
    std::atomic<bool> clearRequested{false};

private:
    const int64_t timeIndex;
    const uint32_t clearCommand;
};
} // namespace Duzar::Ruzave
