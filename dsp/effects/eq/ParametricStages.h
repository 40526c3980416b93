#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/foundation/SmoothedGain.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cstdint>
#include <utility>

/** What the parametric equalisers share around their eight ramped stages behind an output gain
    (ParametricEQ, SurroundParametricEQ): the sections of a cut by its slope, the set-up that puts
    every design in force at once, the laws of a band that is a shelf or a bell, the response curve
    and its point count. Each equaliser keeps its own frequency laws and the designs of its bands. */
namespace Duzar::Ruzave::ParametricStages
{
/** The two sections of a low cut (high-pass) or a high cut (low-pass) at the normalised frequency
    f (1 = Nyquist) for slope 0 … 3: 6 dB per octave (one first-order section), 12 (one
    second-order), 18 (first and second order) or 24 (the two sections of a fourth-order
    Butterworth response). A section the slope does not use is off. */
void setCut(RampedBiquad& first, RampedBiquad& second, bool low, int32_t slope, bool on, float f);

/** The gain ranges (±12 dB on a shelf, ±18 dB on a bell) and the Q ranges (0.4 … 2 and 0.4 … 10)
    of the bands. */
extern const vqParameterTypeCutBoost shelfGainType;
extern const vqParameterTypeCutBoost bellGainType;
extern const vqParameterTypeExp shelfQType;
extern const vqParameterTypeExp bellQType;

/** What a low or high band reads its gain and Q with, and the filter it is. */
struct BandLaws
{
    const vqParameterType& gain;
    const vqParameterType& q;
    int64_t shape;
};

/** The laws of the low (low true) or high band as a bell, or else as the band's shelf. */
inline BandLaws bandLaws(bool bell, bool low)
{
    if (bell) return {bellGainType, bellQType, RampedBiquad::Bell};
    return {shelfGainType, shelfQType, low ? RampedBiquad::LowShelf : RampedBiquad::HighShelf};
}

/** One instance's rows of the low and high band's gain and Q, each a shelf row or a bell row by
    its band's shape: chosen on the audio thread, read on the message thread. */
class ShapedRows
{
public:
    /** The four rows of table at lowGain, lowQ, highGain and highQ, as shelf rows first. */
    ShapedRows(const vqParameterDescriptor* table, int64_t lowGain, int64_t lowQ, int64_t highGain,
               int64_t highQ)
        : indices{lowGain, lowQ, highGain, highQ}, rows{{table[lowGain], &shelfGainType, &bellGainType},
                                                        {table[lowQ], &shelfQType, &bellQType},
                                                        {table[highGain], &shelfGainType, &bellGainType},
                                                        {table[highQ], &shelfQType, &bellQType}}
    {
    }

    /** The low (low true) or high band's two rows as bell rows, or else as shelf rows. */
    void choose(bool low, bool bell)
    {
        rows[low ? 0 : 2].choose(bell);
        rows[low ? 1 : 3].choose(bell);
    }
    /** The instance's row of index when it is one of the four, else null. */
    const vqParameterDescriptor* find(int64_t index) const
    {
        for (int i = 0; i < 4; ++i)
            if (index == indices[i]) return rows[i].get();
        return nullptr;
    }

private:
    int64_t indices[4];
    SwappableDescriptor rows[4];
};

/** The gain and the stages at rate sr, then apply() (which sets every parameter) with each design
    in force at once; afterwards changes glide and wait for the end of a block again. */
template <class Apply>
void designAtOnce(SmoothedGain& gain, RampedBiquad* stages, int32_t count, float sr, Apply&& apply)
{
    gain.setSampleRate(sr);
    gain.setDeferChanges(false);
    for (int32_t i = 0; i < count; ++i)
    {
        stages[i].setSampleRate(sr);
        stages[i].postChanges = false;
    }
    apply();
    gain.setDeferChanges(true);
    for (int32_t i = 0; i < count; ++i)
        stages[i].postChanges = true;
}

/** The stages' summed response in dB (at least −300) at the n + 1 normalised frequencies, into
    curve; n is at most maximumPoints − 1. */
constexpr int32_t maximumPoints = 512;
void responseInDb(const RampedBiquad* stages, int32_t count, const float* frequencies, int32_t n,
                  float* curve);

/** Takes the 32-bit point count at data when it is 1 … maximumPoints; false, leaving count as it
    was, for any other count or no data. */
bool takePointCount(const void* data, int32_t& count);

/** The state both equalisers keep around their stages: the output gain with the count of its
    changes and of those a block has put in force, the eight stages, and the drawn response curve
    with its point count. */
struct Bank
{
    static constexpr int stageCount = 8;

    /** designAtOnce() at rate sr with apply(): the gain set there is in force already, so no
        change waits, and the drawn curve is emptied. */
    template <class Apply> void prepareAtOnce(float sr, Apply&& apply)
    {
        designAtOnce(outputGain, stages, stageCount, sr, std::forward<Apply>(apply));
        gainChangeCount = gainSeenCount = 0;
        std::fill(curve, curve + maximumPoints, 0.0f);
    }
    /** No stage and no gain ramps, and no gain change waits. */
    bool allSettled() const
    {
        if (outputGain.isRamping() || gainChangeCount != gainSeenCount) return false;
        for (const RampedBiquad& stage : stages)
            if (!stage.isSettled()) return false;
        return true;
    }

    SmoothedGain outputGain;
    int64_t gainChangeCount = 0;
    int64_t gainSeenCount = 0;
    RampedBiquad stages[stageCount];
    int32_t curvePointCount = maximumPoints;
    float curve[maximumPoints] = {};
};
} // namespace Duzar::Ruzave::ParametricStages
