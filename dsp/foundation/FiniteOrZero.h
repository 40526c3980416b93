#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** The sample, or 0 when it is infinite or NaN: one bad input sample enters a line, a filter or an
    envelope as silence instead of circulating in it. */
inline float finiteOrZero(float x)
{
    return std::fabs(x) <= 3.4028235e38f ? x : 0.0f;
}
} // namespace Duzar::Ruzave
