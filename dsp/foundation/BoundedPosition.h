#pragma once

#include <algorithm>
#include <xmmintrin.h>

namespace Duzar::Ruzave
{
/** x held to low … high as std::clamp holds it, except that a NaN gives low: a float that becomes
    a table index stays inside the table whatever it carries. */
[[gnu::always_inline]] inline float boundedPosition(float x, float low, float high)
{
    return std::min(high, std::max(low, x));
}

/** boundedPosition lane by lane. */
[[gnu::always_inline]] inline __m128 boundedPositionLanes(__m128 x, __m128 low, __m128 high)
{
    // maxps answers its second operand when either is NaN.
    return _mm_min_ps(_mm_max_ps(x, low), high);
}
} // namespace Duzar::Ruzave
