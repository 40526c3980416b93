#pragma once

#include "dsp/patch/content/Sample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A playback position over a Sample, kept inside a voice: where it is, how fast it moves and the
    two frames it interpolates between. Plain fields: it lives in pool voice memory. Header-only,
    for the engines of every synth-engine library that play samples through it. */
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
    /** A new pitch for the playing sample, as start computes it (the position stays); nothing
        without a sample. */
    void setPitch(float semitones, float ratio);
    /** On: the sample's loop, or the whole of it (up to the end index) when it has none. Off:
        the player runs to its end index and stops. */
    void setLooping(bool on);
    /** Stops: the increments fall to 0, and a player holding a reference releases it and lets
        the sample go. */
    void stop();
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

inline void SamplePlayer::start(Sample* s, float semitones, float ratio)
{
    sample = s;
    if (s != nullptr && holdsReference) s->addRef();
    index = 0;
    fraction = 0.0f;
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    if (s == nullptr || s->frames <= 0 || s->channels <= 0 || s->getData() == nullptr)
    {
        // Nothing to play: priming from frame 0 would read past the data.
        index = endIndex = loopLength = 0;
        fraction = increment = effectiveIncrement = inverseEnd = 0.0f;
        return;
    }
    endIndex = s->loopLength > 0 ? s->loopEnd : s->frames;
    if (endIndex <= 0 || endIndex > s->frames) endIndex = s->frames;
    loopLength = s->loopLength > 0 && s->loopLength <= endIndex ? s->loopLength : 0;
    inverseEnd = 1.0f / float(endIndex);
    setPitch(semitones, ratio);
    // The first read lands exactly on frame 0 whatever the increment: it moves the position to
    // index 1 with fraction 0, between frame 0 and frame 1.
    fraction = 1.0f - effectiveIncrement;
    previousLeft = currentLeft = SampleReading::frameValue(s, 0, 0);
    if (s->channels == 2) previousRight = currentRight = SampleReading::frameValue(s, 0, 1);
}

inline void SamplePlayer::setPitch(float semitones, float ratio)
{
    if (sample == nullptr) return;
    increment = std::exp(semitones * 0.057762265f) * sample->rate * ratio;
    effectiveIncrement = increment * pitchFactor;
}

inline void SamplePlayer::setLooping(bool on)
{
    if (!on || sample == nullptr)
    {
        loopLength = 0;
        return;
    }
    // A loop the sample does not fit (start() leaves none) repeats all of it as well.
    const int32_t own = sample->loopLength;
    loopLength = own > 0 && own <= endIndex ? own : endIndex;
}

inline void SamplePlayer::stop()
{
    if (holdsReference && sample != nullptr) sample->release();
    sample = nullptr;
    increment = effectiveIncrement = 0.0f;
}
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
