/*
 * Turns the stream's tempo into frames per beat and falls back on the last good tempo whenever the
 * stream's values are unusable. Both public methods test the stream first, then pass the length
 * through take.
 */
#include "dsp/effects/delays/BeatClock.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <cmath>

namespace Duzar::Ruzave
{
bool BeatClock::usableTempo(const vqStreamInfo* info)
{
    return info != nullptr && std::isfinite(info->tempo) && info->tempo > 0.0 &&
           std::isfinite(info->beatsPerSample) && info->beatsPerSample > 0.0;
}

// Stores the tempo only after the length has passed as well, so lastUsable can divide by it.
float BeatClock::take(float frames, const vqStreamInfo& info, float sampleRate)
{
    if (!std::isfinite(frames) || !(frames > 0.0f)) return lastUsable(sampleRate);
    lastTempo = info.tempo;
    return frames;
}

float BeatClock::lastUsable(float sampleRate) const
{
    // 120 beats per minute at 44.1 kHz gives 22050 frames.
    return float(double(sampleRate) * 60.0 / lastTempo);
}

float BeatClock::samplesPerBeat(const vqStreamInfo* info, float sampleRate)
{
    if (!usableTempo(info)) return lastUsable(sampleRate);
    return take(float(info->samplesPerBeat), *info, sampleRate);
}

float BeatClock::samplesPerBeatFromBeatsPerSample(const vqStreamInfo* info, float sampleRate)
{
    if (!usableTempo(info)) return lastUsable(sampleRate);
    return take(1.0f / float(info->beatsPerSample), *info, sampleRate);
}
} // namespace Duzar::Ruzave
