#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class Sample;
}

namespace Duzar::Ruzave::Granular
{
class ModulationTargetHandler;

/** One grain: a window position, a read position in sample frames with its step (negative
    when reversed), and its pan and level gains. */
struct Grain
{
    float windowPhase = 0.0f;
    float windowIncrement = 0.0f;
    float readPosition = 0.0f;
    float startPosition = 0.0f;
    float step = 1.0f;
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    /** Output samples left of a Classic grain; an Oscillator grain's cycle length. */
    int32_t length = 0;
    bool oscillator = false;
};

/** The grain cloud of one granular voice: schedules grains, places each in the engine's sample
    (position, spread, pitch, direction, pan, level) and adds the windowed, interpolated grains
    into the voice's buffers. Classic grains last a set length and start at a set interval;
    an Oscillator grain restarts itself every window cycle, so the sample loops as a period.
    Live grains fill slots 0 … grainCount − 1. Audio thread only. */
class GrainPlayer
{
public:
    static constexpr int32_t maxGrains = 127;

    /** At a note start: sample null, or shorter than the two frames one interpolation reads,
        plays nothing. voice is the owning GranularSynth::Voice (by its modulation buffer);
        steadyState starts the cloud as if it had been running. */
    void start(const ModulationTargetHandler* voice, const Sample* sample, bool steadyState);
    /** Adds count samples of every live grain into left and right. */
    void render(float* left, float* right, int32_t count);
    /** Places a new grain; the samples until the next one starts, or −1 for never. */
    int32_t spawn(Grain& g);
    /** Frames per output sample of a new grain: pitch, reverse draw and glide, within ±64. */
    float grainStep() const;

    const Sample* sample = nullptr;
    const ModulationTargetHandler* voice = nullptr;
    Grain grains[maxGrains];
    int64_t grainCount = 0;
    int32_t countdown = -1;
    float rateFactor = 1.0f;

private:
    /** piece samples of g; false once it has ended. */
    template <bool Stereo>
    bool renderGrain(Grain& g, float* left, float* right, int32_t piece, const float* window);
    template <bool Stereo> void renderAll(float* left, float* right, int32_t count);
};
} // namespace Duzar::Ruzave::Granular
