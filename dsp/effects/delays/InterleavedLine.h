#pragma once

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/foundation/LineMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/** The plumbing of the stereo delays that keep both channels in one line, frames interleaved
    (left at even places, right at odd ones): StereoDelayCore, FinalDelay and PlenumDelay. Each
    keeps its own gains, filters and time laws; what is here sizes the line, clamps times to it
    and walks the places a block reads and writes. */
namespace Duzar::Ruzave::InterleavedLine
{
/** Before the first prepare there is no line to fit: a cap that keeps offsets in range. */
constexpr int32_t framesWithoutLine = 1 << 28;

/** Frames a line of this many seconds holds at a rate above 0, capped at framesWithoutLine. */
inline int32_t framesFor(float seconds, float sampleRate)
{
    return int32_t(std::min(std::trunc(double(seconds) * double(sampleRate)), double(framesWithoutLine)));
}

/** Sizes the line to floats places (reallocating only when that changes; set-up time only) and
    empties it. A line of any places gets slack places more past its end: never written, they
    read as zeros, so that a read a little past the end stays in the memory. */
inline void resize(LineMemory& line, int32_t& size, int32_t floats, int32_t slack = 0)
{
    floats = std::max(floats, int32_t(0));
    line.allocate(size_t(floats > 0 ? floats + slack : 0));
    size = floats;
}

/** Notes one block's writes of frames frames from the write place start. */
inline void noteWrites(LineMemory& line, int32_t start, int64_t frames)
{
    line.noteRingWrites(size_t(start), size_t(2 * frames));
}

/** noteWrites for a ring of size floats within a line with slack past it. */
inline void noteWrites(LineMemory& line, int32_t start, int64_t frames, int32_t size)
{
    const size_t end = size_t(start) + size_t(2 * frames);
    if (end > size_t(size))
        line.noteWritten(0, size_t(size));
    else
        line.noteWritten(size_t(start), end);
}

/** A time in frames held to least … the frames of a line of size floats (framesWithoutLine
    without a line); not a number counts as too short. */
inline int32_t clampFrames(float frames, int32_t size, int32_t least)
{
    const int32_t most = size > 0 ? size / 2 : framesWithoutLine;
    if (!(frames >= float(least))) return least;
    if (frames >= float(most)) return most;
    return int32_t(frames);
}

/** A synced time in frames, halved until a line of size floats holds it (unchanged without a
    line); 0 when it is not finite. */
inline float fitToLine(float frames, int32_t size)
{
    if (!std::isfinite(frames)) return 0.0f;
    if (size > 0)
        while (2.0f * std::trunc(frames) > float(size))
            frames *= 0.5f;
    return frames;
}

/** The places one block writes and reads: the write place, the reads at the times in use and
    at the times a crossfade moves to. */
struct Places
{
    int32_t write = 0;
    int32_t oldLeft = 0, oldRight = 0;
    int32_t newLeft = 0, newRight = 0;

    /** The places back offsets (in floats) before write in a line of size floats; the new reads
        stay at 0 without a crossfade. */
    static Places at(int32_t write, int32_t size, int32_t oldLeftBack, int32_t oldRightBack, bool crossfade,
                     int32_t newLeftBack, int32_t newRightBack)
    {
        auto back = [&](int32_t offset)
        {
            const int32_t r = write - offset;
            return r < 0 ? r + size : r;
        };
        Places p;
        p.write = write;
        p.oldLeft = back(oldLeftBack);
        p.oldRight = back(oldRightBack);
        p.newLeft = crossfade ? back(newLeftBack) : 0;
        p.newRight = crossfade ? back(newRightBack) : 0;
        return p;
    }

    /** The frames, of at most remaining, in which no place reaches the end of the line: within
        them the places advance without a test per frame. */
    int64_t stretch(int64_t remaining, int32_t size) const
    {
        // Field by field, so that the places stay in registers.
        remaining = steadyStretch(remaining, size);
        remaining = std::min(remaining, room(newLeft, size));
        return std::min(remaining, room(newRight, size));
    }

    /** stretch for a block without a crossfade, whose new reads stay unused. */
    int64_t steadyStretch(int64_t remaining, int32_t size) const
    {
        remaining = std::min(remaining, room(write, size));
        remaining = std::min(remaining, room(oldLeft, size));
        return std::min(remaining, room(oldRight, size));
    }

    /** The frames from a place to the end of the line (a place is always inside it, so the count
        is positive and halves with a shift). */
    static int64_t room(int32_t index, int32_t size) { return int64_t(uint32_t(size - index + 1) >> 1); }

    /** Every place frames on, wrapped at the end of the line. */
    void advance(int64_t frames, int32_t size)
    {
        steadyAdvance(frames, size);
        newLeft = wrapped(newLeft, frames, size);
        newRight = wrapped(newRight, frames, size);
    }

    /** advance for a block without a crossfade: the new reads stay where they are. */
    void steadyAdvance(int64_t frames, int32_t size)
    {
        write = wrapped(write, frames, size);
        oldLeft = wrapped(oldLeft, frames, size);
        oldRight = wrapped(oldRight, frames, size);
    }

    /** A place frames on, wrapped at the end of the line. */
    static int32_t wrapped(int32_t index, int64_t frames, int32_t size)
    {
        index += int32_t(2 * frames);
        return index >= size ? index - size : index;
    }
};

/** Walks the frames of a block through the line in stretches that reach no end of it. For each
    frame, body(i, written, xL, xR, dL, dR, pos) gets the frame's index in the block, the pair of
    floats it writes, its inputs held finite and the reads at the times in use; while crossfade,
    pos first moves on by step and the reads are blended towards the new times by it. The places
    end the block frames on; pos keeps where the crossfade got to. */
template <bool crossfade, class Body>
inline void walk(Places& places, float* buffer, int32_t size, const float* inL, const float* inR,
                 int64_t frames, float& pos, float step, Body&& body)
{
    float p = pos;
    int64_t done = 0;
    while (done < frames)
    {
        const int64_t stretch = places.stretch(frames - done, size);
        float* const written = buffer + places.write;
        const float* const readLeft = buffer + places.oldLeft;
        const float* const readRight = buffer + places.oldRight;
        const float* const readNewLeft = buffer + places.newLeft;
        const float* const readNewRight = buffer + places.newRight;
        for (int64_t j = 0; j < stretch; ++j)
        {
            const int64_t i = done + j;
            const float xL = finiteOrZero(inL[i]);
            const float xR = finiteOrZero(inR[i]);
            float dL = readLeft[2 * j];
            float dR = readRight[2 * j];
            if constexpr (crossfade)
            {
                p += step;
                dL += (readNewLeft[2 * j] - dL) * p;
                dR += (readNewRight[2 * j] - dR) * p;
            }
            body(i, written + 2 * j, xL, xR, dL, dR, p);
        }
        places.advance(stretch, size);
        done += stretch;
    }
    pos = p;
}

} // namespace Duzar::Ruzave::InterleavedLine
