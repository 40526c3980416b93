/*
 * Loads a groove's step offsets and cycle length, from a caller or from the parent's property,
 * into the state that offsetAt reads.
 */
#include "dsp/effects/delays/GrooveOffset.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"

#include <cstring>

namespace Duzar::Ruzave
{
GrooveOffset::GrooveOffset() = default;

void GrooveOffset::setLength(double beats)
{
    // The 0.1 absorbs rounding, so 3.999 beats still give 16 steps; the cap below keeps the cast
    // within int32_t.
    const double steps = beats * 4.0 + 0.1;
    // A length below a sixteenth would leave no step to take the remainder by.
    if (!(steps >= 1.0))
        stepCount = 1;
    else if (steps > 1.0e9)
        stepCount = 1000000000;
    else
        stepCount = int32_t(steps);
}

void GrooveOffset::setPattern(const float* offsets)
{
    if (offsets == nullptr) return;
    std::memcpy(table, offsets, 16 * sizeof(float));
    // offsetAt reads table[k + 1], which for step 15 is this guard.
    table[16] = table[0];
}

void GrooveOffset::readFromParent(vqDSP_Parent* parent)
{
    if (parent == nullptr) return;
    size_t size = 0;
    const void* data = parent->getProperty(fourCharCode("grve"), &size);
    if (data == nullptr || size < 16 * sizeof(float)) return;
    float offsets[16];
    std::memcpy(offsets, data, sizeof offsets);
    setPattern(offsets);
}
} // namespace Duzar::Ruzave
