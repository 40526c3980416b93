#pragma once

#include "dsp/patch/content/Sample.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The pitch track of a sample: a period and a clarity for every 256 frames, computed once from
    the audio (pitches from 70 Hz to 1,100 Hz) and stored with the sample. */
class PitchAnalysis : public Sample::Metadata
{
public:
    static constexpr int32_t stepFrames = 256;

    struct Entry
    {
        /** In frames of the sample's rate. */
        float period = 0.0f;
        /** Negative: the period jumps after this entry, so nothing is interpolated across it. */
        float clarity = 0.0f;
    };

    /** A stored track; kept only when it has frames ÷ 256 + 2 entries of 8 bytes. */
    PitchAnalysis(const void* bytes, int size, bool swap, std::unique_ptr<Metadata> next, int frames);
    /** The analysis of a mono float signal. */
    PitchAnalysis(const float* samples, int frames, std::unique_ptr<Metadata> next, float rate);

    /** The period at a frame, interpolated towards the next entry unless a jump follows. */
    float periodAt(double frame) const;
    /** The magnitude of the clarity of the entry holding frame. */
    float clarityAt(double frame) const;
    bool hasTrack() const { return track != nullptr; }
    /** Steps analysed; the track holds one entry more. */
    int32_t getStepCount() const { return steps; }
    const Entry* getTrack() const { return track.get(); }

    const void* serialize(int* id, int* size) override;

private:
    void analyseDirect(const float* samples, int frames, float rate);
    void analyseDecimated(const float* samples, int frames, float rate);
    /** Entries from last onward repeat entry last. */
    void fillTail(int32_t last);
    /** The entry holding frame (0 when outside the track) and the fraction into it. */
    int32_t entryAt(double frame, double* fraction) const;

    std::unique_ptr<Entry[]> track;
    int32_t steps = 0;
};
} // namespace Duzar::Ruzave
