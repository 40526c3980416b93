#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the parametric equaliser asks of the library's own instrument patch when that patch is
    its parent: the equaliser finds its slot and reads the patch's values of its parameters for
    the curve it draws. This system hosts effects through its adapter, never under such a patch,
    so nothing here implements it; the type exists for the equaliser's run-time test. */
class TarnPatch : public vqDSP_Parent
{
public:
    /** The slot whose DSP is dsp, −1 when none. */
    virtual int64_t indexOfDsp(const vqDSP* dsp) const = 0;
    /** The normalised value of one parameter of one slot's DSP. */
    virtual float getDspParameter(int64_t slot, int64_t index) const = 0;
};
} // namespace Duzar::Ruzave
