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
    // The sample's layout read once, before the step: loads the caller's loop can keep out of
    // its body, rather than ones made again for every frame the position crosses.
    const bool stereo = s->channels == 2;
    const size_t stride = size_t(s->channels);
    const int8_t format = s->format;
    const void* const data = s->getData();
    bool result = true;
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
            const size_t at = size_t(index) * stride;
            if (format == 16)
            {
                const int16_t* const frame = static_cast<const int16_t*>(data) + at;
                currentLeft = float(frame[0]) * SampleReading::int16Scale;
                if (stereo) currentRight = float(frame[1]) * SampleReading::int16Scale;
            }
            else if (format == 32)
            {
                const float* const frame = static_cast<const float*>(data) + at;
                currentLeft = frame[0];
                if (stereo) currentRight = frame[1];
            }
            else
            {
                currentLeft = 0.0f;
                if (stereo) currentRight = 0.0f;
            }
        } while (fraction >= 1.0f);
        p.index = index;
        // Left and right written back apart: four adjacent stores would be merged into one
        // vector that the next call has to take apart again.
        p.previousLeft = previousLeft;
        p.currentLeft = currentLeft;
        if (stereo)
        {
            p.previousRight = previousRight;
            p.currentRight = currentRight;
        }
    }
    p.fraction = fraction;
    const float l = previousLeft + (currentLeft - previousLeft) * fraction;
    left = l;
    right = stereo ? previousRight + (currentRight - previousRight) * fraction : l;
    return result;
}
} // namespace Duzar::Ruzave
