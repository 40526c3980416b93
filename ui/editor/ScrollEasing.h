#pragma once

#include <cmath>

namespace Vuvazi
{
/** The easing of a scrolling list's moves: e(t) = 1 - 2^(-10 t), exactly 1 at t = 1 so that a
    move ends where it was meant to. */
inline double scrollEasing(double t)
{
    return t == 1.0 ? 1.0 : 1.0 - std::pow(2.0, -10.0 * t);
}
} // namespace Vuvazi
