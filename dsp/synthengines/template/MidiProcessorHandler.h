#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
struct vqStreamInfo;
}

namespace Duzar::Ruzave::Midi
{
/** The receiver of the notes a note generator (arpeggiator, step sequencer) produces. An engine
    that owns a generator implements it and turns the calls into time-stamped note events. */
class MidiProcessorHandler
{
public:
    /** A note starts at a frame offset of the current block; velocity 0 … 127. */
    virtual void noteOn(int32_t note, int32_t velocity, int64_t offset) = 0;
    /** The note ends at a frame offset of the current block. */
    virtual void noteOff(int32_t note, int64_t offset) = 0;
    virtual ~MidiProcessorHandler() = default;
    /** The stream information the receiver's owner uses for the current block, or null. */
    virtual vqStreamInfo* streamInfo() = 0;
};

/** The host's transport runs (byte 0 of the stream's transport flags). */
bool transportRunning(const vqStreamInfo& info);

/** Step lengths come from rate ratios, which give 0 or infinity without a tempo: a length below
    one frame, or not a number, keeps the previous one, so no event loop can stall on one frame.
    Lengths beyond 2^30 frames (hours) are held there. */
inline int32_t usableStepLength(double frames, int32_t previous)
{
    if (!(frames >= 1.0)) return previous;
    return frames < 1073741824.0 ? int32_t(frames) : 1073741824;
}
} // namespace Duzar::Ruzave::Midi
