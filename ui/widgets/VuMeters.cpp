/*
 * Draws a bar meter in layers, unlit frame, lit part, then peak marker, and converts levels to
 * decibels. Edges of the lit part are snapped to whole pixels, so the bar moves in whole steps.
 */
#include "ui/widgets/VuMeters.h"

#include "platform/gui/CDrawContext.h"

#include <cmath>

namespace Vuvazi
{
namespace
{
double snap(double x)
{
    // Halves go up, negative ones too: -0.5 gives 0, where std::round gives -1.
    return std::floor(x + 0.5);
}
} // namespace

float levelToDb(float level)
{
    // Negated so that NaN also gives -1000.
    if (!(level >= 1e-5f)) return -1000.0f;
    // The factor is 20 / ln 10, so 0.5 gives about -6.02.
    return 8.685889f * std::log(level);
}

void VuMeterLook::draw(Platform::CDrawContext& context) const
{
    if (!bitmap) return;
    const double frameHeight = view.getHeight();
    context.drawBitmap(*bitmap, view, {0.0, 0.0});

    const bool vertical = isVertical();
    Platform::CRect lit = view;
    Platform::CPoint offset{0.0, frameHeight};
    if (vertical)
    {
        lit.top = snap(view.bottom - value * view.getHeight());
        lit.bottom = snap(view.bottom);
        // Skips the part above the bar: with a view 100 high and value 0.25, the bar is 25 high
        // and reads from 100 + 75 = 175.
        offset.y += frameHeight - lit.getHeight();
    }
    else
    {
        lit.left = snap(view.left);
        lit.right = snap(view.left + value * view.getWidth());
    }
    offset = {snap(offset.x), snap(offset.y)};
    if (lit.getWidth() > 0.0 && lit.getHeight() > 0.0) context.drawBitmap(*bitmap, lit, offset);

    if (peak == 0.0f) return;
    const bool noColour =
        peakColor.red == 255 && peakColor.green == 255 && peakColor.blue == 255 && peakColor.alpha == 0;
    if (noColour && !peakBitmap) return;
    Platform::CRect marker = view;
    if (vertical)
    {
        marker.top = view.bottom - peak * view.getHeight();
        marker.bottom = marker.top + 1.0;
    }
    else
    {
        marker.right = view.left + peak * view.getWidth();
        marker.left = marker.right - 1.0;
    }
    if (peakBitmap)
    {
        // Reads the peak bitmap at the marker's own height, so its colour can vary with level.
        const Platform::CPoint from = vertical ? Platform::CPoint{0.0, snap(marker.top - view.top)}
                                               : Platform::CPoint{0.0, snap(frameHeight)};
        context.drawBitmap(*peakBitmap, marker, from);
        return;
    }
    context.setFrameColour(peakColor);
    context.drawRect(marker, Platform::DrawStyle::stroked);
}
} // namespace Vuvazi
