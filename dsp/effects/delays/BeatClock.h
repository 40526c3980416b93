#pragma once

namespace Duzar::Ruzave
{
struct vqStreamInfo;

/** The length of one beat, in frames, for a tempo-synced delay. Only a tempo that is finite and
    above 0, with a finite, positive beat length, is taken; any other (0, negative, NaN, or one
    so slow that the beat length overflows) leaves the last usable one in force, so a delay
    keeps its lengths and every halving loop ends. Until a usable tempo was seen, 120 beats per
    minute stands in. */
class BeatClock
{
public:
    /** The stream's samples per beat. */
    float samplesPerBeat(const vqStreamInfo* info, float sampleRate);
    /** 1 / the stream's beats per sample, taken in single precision. */
    float samplesPerBeatFromBeatsPerSample(const vqStreamInfo* info, float sampleRate);

private:
    static bool usableTempo(const vqStreamInfo* info);
    float take(float frames, const vqStreamInfo& info, float sampleRate);
    float lastUsable(float sampleRate) const;

    double lastTempo = 120.0;
};
} // namespace Duzar::Ruzave
