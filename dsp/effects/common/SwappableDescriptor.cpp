/*
 * Copies one table row twice and gives each copy its own type, ready for choose to switch between.
 */
#include "dsp/effects/common/SwappableDescriptor.h"

namespace Duzar::Ruzave
{
SwappableDescriptor::SwappableDescriptor(const vqParameterDescriptor& row, const vqParameterType* firstType,
                                         const vqParameterType* secondType)
    : rows{row, row}
{
    rows[0].type = firstType;
    rows[1].type = secondType;
}
} // namespace Duzar::Ruzave
