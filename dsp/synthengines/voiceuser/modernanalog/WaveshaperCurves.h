#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
constexpr int32_t waveshaperCurvePoints = 257;
constexpr int32_t waveshaperFoldPoints = 516;

/** The shaping curves C0, C1 and C3: value / 32768 at x = (i − 128) / 128, odd, through their
    stated points (C0 a two-level step, C1 its milder form, C3 zero at −1, 0 and 1 with extremes
    ±0.8888 at i = 43 and 213). Written by tools/tables/waveshaper_curves.py. */
extern const int16_t waveshaperCurve0[waveshaperCurvePoints];
extern const int16_t waveshaperCurve1[waveshaperCurvePoints];
extern const int16_t waveshaperCurve3[waveshaperCurvePoints];
/** The folding curves FA and FB at u = (k − 256) / 256 for k = 0 … 512, odd about entry 256, and
    three guard values after them. */
extern const float waveshaperFoldA[waveshaperFoldPoints];
extern const float waveshaperFoldB[waveshaperFoldPoints];
} // namespace Duzar::Ruzave
