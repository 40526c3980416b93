#pragma once

// PRIVATE STAND-IN, to be replaced when the DSP object base joins this folder: the building blocks
// include this header only for onePoleCoefficient, whose real definition lives with the effect base.
// Replace every include of this file by the effect base's header and delete this file.

namespace Duzar::Ruzave
{
/** The one-pole coefficient of a normalised frequency x (a frequency divided by a rate): a cheap
    polynomial close to 1 - exp(-2 pi x) for small x. */
inline float onePoleCoefficient(float x)
{
    return ((x * x - x) * 17.7f + 6.2831855f) * x;
}
} // namespace Duzar::Ruzave
