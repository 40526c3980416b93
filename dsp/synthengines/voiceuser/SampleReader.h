#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class Sample;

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

/** One linearly interpolated stereo frame of the player's sample, advancing it by its effective
    increment; a mono or 3+-channel sample gives its first channel on both sides. False only on the
    call in which a sample without loop ran out; a stopped player keeps delivering 0. */
bool SampleReader(SamplePlayer& player, float& left, float& right);
} // namespace Duzar::Ruzave
