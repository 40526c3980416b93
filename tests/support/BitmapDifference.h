#pragma once

#include "platform/gui/CBitmap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace TestSupport
{
/** How far two pictures are apart: the share of pixels whose channels differ by more than 48,
    and the mean channel difference. Over the larger width and height of the two, a pixel that
    only one of them has standing against a transparent one, so that pictures of different sizes
    never compare as alike (nor two empty ones). */
inline std::pair<double, double> bitmapDifference(const Platform::CBitmap& a, const Platform::CBitmap& b)
{
    std::size_t far = 0;
    double total = 0.0;
    const int w = std::max(a.getPixelWidth(), b.getPixelWidth());
    const int h = std::max(a.getPixelHeight(), b.getPixelHeight());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const Platform::CColor p = a.getPixel(x, y);
            const Platform::CColor q = b.getPixel(x, y);
            const int d = std::max({std::abs(p.red - q.red), std::abs(p.green - q.green),
                                    std::abs(p.blue - q.blue), std::abs(p.alpha - q.alpha)});
            total += d;
            if (d > 48) ++far;
        }
    const double pixels = static_cast<double>(w) * h;
    // Empty pictures show nothing to compare: they count as entirely apart.
    if (pixels == 0.0) return {1.0, 255.0};
    return {far / pixels, total / pixels};
}
} // namespace TestSupport
