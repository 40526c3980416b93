/*
 * Stores a setter's value held to 0 … 1 and turns width and mix into targets for three ramps; a
 * derived setter calls storeUnit() first, then applyOutputControl(), and handles the remaining
 * indexes itself.
 */
#include "dsp/effects/reverbs/SmallReverb.h"

#include "dsp/foundation/UnitRange.h"

namespace Duzar::Ruzave
{
SmallReverb::SmallReverb(vqDSP_Parent* parentSide, vqStreamInfo* info, int64_t widthIndexOfTable,
                         int64_t mixIndexOfTable, WetLaw law)
    : TarnEffect(parentSide, info), widthIndex(widthIndexOfTable), mixIndex(mixIndexOfTable), wetLaw(law)
{
}

bool SmallReverb::storeUnit(int64_t index, float value, float& stored, float& old)
{
    if (!isParameterIndex(index)) return false;
    old = values[index];
    stored = unitRange(value);
    vqDSP::setParameter(index, stored);
    return true;
}

bool SmallReverb::applyOutputControl(int64_t index, float v)
{
    if (index == widthIndex)
    {
        widthRamp.target = 0.5f - 0.5f * v;
        // This virtual call re-enters the derived setter with the mix index, so it goes one level
        // deep; storeUnit() has already stored the new width.
        setParameter(mixIndex, values[mixIndex]);
        return true;
    }
    if (index != mixIndex) return false;
    dry.target = 1.0f - v * v;
    wet.target = wetLaw(v, values[widthIndex]);
    return true;
}

void SmallReverb::landOutputGains()
{
    widthRamp.jumpToTarget();
    dry.jumpToTarget();
    wet.jumpToTarget();
}
} // namespace Duzar::Ruzave
