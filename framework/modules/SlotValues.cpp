/*
 * Picks inline or heap storage by count and refills it, so pointers taken before an assign may no
 * longer hold.
 */
#include "framework/modules/SlotValues.h"

#include <algorithm>

namespace Vuvazi
{
void SlotValues::assign(std::size_t newCount, float value)
{
    if (newCount <= inlineCapacity)
    {
        heap.reset();
        values = local;
    }
    else
    {
        heap.reset(new float[newCount]);
        values = heap.get();
    }
    count = newCount;
    std::fill(values, values + count, value);
}
} // namespace Vuvazi
