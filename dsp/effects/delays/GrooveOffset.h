#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class vqDSP_Parent;

/** A groove for tempo-synced effects: a cycle of up to sixteen sixteenth-note steps, each with a
    timing offset in beats, read with linear interpolation between steps. An effect adds the
    offset to the beat position of each step boundary it schedules. */
class GrooveOffset
{
public:
    GrooveOffset();
    virtual ~GrooveOffset() = default;

    /** The cycle length from a length in beats: int(beats × 4 + 0.1) sixteenths (4 beats give 16,
        3.5 give 14), never fewer than 1. */
    void setLength(double beats);
    /** Copies 16 offsets in beats; null keeps the current ones. */
    void setPattern(const float* offsets);
    /** Takes the 16 offsets a parent answers to "grve"; an answer shorter than 16 floats, or
        none, keeps the current ones. */
    void readFromParent(vqDSP_Parent* parent);
    /** The offset in beats at a position in beats, interpolated between the two steps around it.
        The step after the last one of a short cycle is the next table entry, not the first. */
    double offsetAt(double position) const
    {
        double s = 4.0 * position;
        // Positions beyond ±2^50 sixteenths (or not numbers) have no step to speak of.
        if (!(s > -1.0e15 && s < 1.0e15)) s = 0.0;
        const int64_t i = int64_t(s);
        const double f = s - double(i);
        const int32_t k = int32_t(i % stepCount) & 15;
        const double a = table[k];
        return a + f * (double(table[k + 1]) - a);
    }

    int32_t getStepCount() const { return stepCount; }
    float getOffset(int32_t step) const { return table[step & 15]; }

private:
    int32_t stepCount = 16;
    /** 16 offsets, then a guard that always equals the first. */
    float table[17] = {};
};
} // namespace Duzar::Ruzave
