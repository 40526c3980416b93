#pragma once

#include "dsp/patch/content/Sample.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A playback position over a Sample, kept inside a voice: where it is, how fast it moves and the
    two frames it interpolates between. Plain fields: it lives in pool voice memory. */
struct SamplePlayer
{
    Sample* sample;
    int32_t index;
    /** Exclusive: the loop end of a looping sample, else the frame count. */
    int32_t endIndex;
    int32_t loopLength;
    float fraction;
    /** Frames per output sample at the note's pitch. */
    float increment;
    float pitchFactor;
    /** increment × pitchFactor, what the reader moves by. */
    float effectiveIncrement;
    float inverseEnd;
    float previousLeft, currentLeft, previousRight, currentRight;
    /** The player holds a reference on its sample. */
    bool holdsReference;

    /** Starts on sample at semitones from its own pitch, ratio = output sample period (or any
        other rate factor). The first read delivers frame 0 exactly. A sample without frames (or
        none) leaves the player stopped and silent. */
    void start(Sample* s, float semitones, float ratio);
    /** At the end index: a looping player moves back by the loop length (true); otherwise it
        stops and falls silent (false). */
    bool wrapPosition();
};

namespace SampleReading
{
constexpr float int16Scale = 1.0f / 32768.0f;

/** Channel c of frame i: float data as is, 16-bit data scaled; data in any other form (not
    prepared for reading) reads as silence rather than as its bytes. */
inline float frameValue(const Sample* s, int32_t i, int32_t c)
{
    const size_t at = size_t(i) * size_t(s->channels) + size_t(c);
    if (s->format == 32) return reinterpret_cast<const float*>(s->getData())[at];
    if (s->format == 16) return float(reinterpret_cast<const int16_t*>(s->getData())[at]) * int16Scale;
    return 0.0f;
}
} // namespace SampleReading

inline bool SamplePlayer::wrapPosition()
{
    if (loopLength > 0)
    {
        index -= loopLength;
        return true;
    }
    index = 0;
    fraction = increment = effectiveIncrement = 0.0f;
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    return false;
}

/** One linearly interpolated stereo frame of the player's sample, advancing it by its effective
    increment; a mono or 3+-channel sample gives its first channel on both sides. False only on the
    call in which a sample without loop ran out; a stopped player keeps delivering 0.
    Inline, with no call inside: a caller that reads a local copy of its player frame after frame
    keeps the whole position in registers (a call would make every value go through memory). */
inline bool SampleReader(SamplePlayer& p, float& left, float& right)
{
    const Sample* s = p.sample;
    float fraction = p.fraction + p.effectiveIncrement;
    if (s == nullptr || p.endIndex <= 0)
    {
        p.fraction = fraction;
        left = right = 0.0f;
        return true;
    }
    const bool stereo = s->channels == 2;
    bool result = true;
    // The position in locals for the step, written back once: the compiler then need not
    // keep the fields in memory between one read and the next.
    float previousLeft = p.previousLeft, currentLeft = p.currentLeft;
    float previousRight = p.previousRight, currentRight = p.currentRight;
    if (fraction >= 1.0f)
    {
        int32_t index = p.index;
        do
        {
            fraction -= 1.0f;
            if (++index >= p.endIndex)
            {
                p.index = index;
                p.fraction = fraction;
                result = p.wrapPosition();
                index = p.index;
                fraction = p.fraction;
                if (!result)
                {
                    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
                    break;
                }
            }
            previousLeft = currentLeft;
            previousRight = currentRight;
            currentLeft = SampleReading::frameValue(s, index, 0);
            if (stereo) currentRight = SampleReading::frameValue(s, index, 1);
        } while (fraction >= 1.0f);
        p.index = index;
        p.previousLeft = previousLeft;
        p.currentLeft = currentLeft;
        p.previousRight = previousRight;
        p.currentRight = currentRight;
    }
    p.fraction = fraction;
    const float l = previousLeft + (currentLeft - previousLeft) * fraction;
    left = l;
    right = stereo ? previousRight + (currentRight - previousRight) * fraction : l;
    return result;
}
} // namespace Duzar::Ruzave
