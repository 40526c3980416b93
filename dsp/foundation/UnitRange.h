#pragma once

namespace Duzar::Ruzave
{
/** A normalised value held to 0 … 1; NaN (and −0) reads 0. Every parameter that picks a table
    row or an option, or feeds a law that leaves its range outside 0 … 1, goes through it, so a
    host writing outside the normalised range can neither index past a table nor stall a line. */
constexpr float unitRange(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
} // namespace Duzar::Ruzave
