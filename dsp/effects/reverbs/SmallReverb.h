#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the economy, non-linear and spring reverbs share around their own networks: every
    stored value held to 0 … 1 (NaN as 0), since their layouts index and scale by it, and the
    output controls: a width ramp with the crossfeed 0.5 − 0.5·width, and the dry and wet gains,
    dry on 1 − mix², wet on each reverb's own law of mix and width (the one difference between
    them, a parameter here). */
class SmallReverb : public TarnEffect
{
public:
    /** The wet gain at mix x and width w, both 0 … 1. */
    using WetLaw = float (*)(float x, float w);

protected:
    SmallReverb(vqDSP_Parent* parent, vqStreamInfo* info, int64_t widthIndex, int64_t mixIndex,
                WetLaw wetLaw);

    /** The start of every setter: false for an index outside the table (nothing is stored);
        else value, held to 0 … 1, is stored and answered in stored, with the value it replaces
        in old. */
    bool storeUnit(int64_t index, float value, float& stored, float& old);
    /** Width and Mix at their stored value v: true when index is one of them. A width change
        applies the mix again, since the wet law reads the width. */
    bool applyOutputControl(int64_t index, float v);
    /** The three output gains on their targets, as after a prepare. */
    void landOutputGains();

    BlockRamp widthRamp, dry, wet;

private:
    int64_t widthIndex;
    int64_t mixIndex;
    WetLaw wetLaw;
};
} // namespace Duzar::Ruzave
