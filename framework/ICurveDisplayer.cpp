/*
 * Samples a function of position 0..1 once per pixel column, draws the result and converts between
 * values and pixels. drawCurve takes each column's value through transformValue and valueToY, then
 * paints that column's fill and line segment before it moves on. The conversions share the view
 * edges, yZoom and the range getters, so these must hold their final values before anything is
 * drawn or converted. Deformers wrap such a function: they change where it is read or limit what
 * it returns, using parameters kept between calls.
 */
#include "framework/ICurveDisplayer.h"

#include "framework/modules/SharedRandom.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
namespace
{
// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, so neighbouring pixels stay
// evenly spaced across the origin.
double snapped(double v)
{
    return std::floor(v + 0.5);
}

Platform::Point snapped(Platform::Point p)
{
    return {snapped(p.x), snapped(p.y)};
}

float randomUnit()
{
    return (nextSharedRandom() + 1.0f) * 0.5f;
}

Platform::Colour blend(const Platform::Colour& a, const Platform::Colour& b, double k)
{
    // Kept within a byte where the gradient position runs past its far end.
    auto channel = [k](std::uint8_t from, std::uint8_t to)
    {
        // Fractions are cut off, not rounded: from 0 to 255 at k 0.5 gives 127.
        const double v = std::trunc(from + (static_cast<double>(to) - from) * k);
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue),
            channel(a.alpha, b.alpha)};
}
} // namespace

// ---- Deformers

void ICurveDisplayer::PwmDeformer::setTarget(float a, float b)
{
    target = a;
    peakB = b;
}

void ICurveDisplayer::PwmDeformer::setParameters(float a, float b)
{
    // apply divides by pivot and by 1 - pivot, so 0 and 1 are refused and the previous pivot
    // stays; b is taken either way.
    if (a != 0.0f && a != 1.0f) pivot = a;
    peakA = b;
}

float ICurveDisplayer::PwmDeformer::apply(const Function& function, float x) const
{
    // Two straight pieces meet at pivot, where the function is read at target. With pivot 0.5 and
    // target 0.2, x 0.5 reads 0.2 and x 0.75 reads 0.2 + 0.8 * 0.5 = 0.6.
    const float warped =
        x <= pivot ? x / pivot * target : target + (1.0f - target) * (x - pivot) / (1.0f - pivot);
    // The peak is centred where x equals target, not at pivot. It has its full height at d 0 and
    // half of it at d 0.05, and the sum is then limited to -1..1.
    const float d = x - target;
    const float y = function(warped) + (peakA - peakB) * 0.0025f / (d * d + 0.0025f);
    return std::clamp(y, -1.0f, 1.0f);
}

float ICurveDisplayer::SyncDeformer::apply(const Function& function, float x) const
{
    if (x <= start) return function(x);
    // With start 0.25, x 0.625 reads the function at 0.5. A start of 1 never gets here for x up to
    // 1, so the divisor stays above zero.
    return function((x - start) / (1.0f - start));
}

float ICurveDisplayer::ClipDeformer::apply(const Function& function, float x) const
{
    const float y = function(x);
    // The sign of level picks the side: -0.5 lifts -0.8 to -0.5, while 0.5 lowers 0.8 to 0.5.
    if (level < 0.0f) return std::max(y, level);
    return std::min(y, level);
}

// ---- Coordinates

double ICurveDisplayer::valueToX(double x)
{
    const double range = static_cast<double>(getMaxX()) - getMinX();
    if (range == 0.0) return left;
    // The last column stands for the maximum, hence the - 1: with left 0 and 101 columns over
    // 0..1, 0.25 lands on 25.
    return (getNumColumns() - 1) * (x - getMinX()) / range + left;
}

double ICurveDisplayer::valueToY(double value)
{
    // Pixels count downwards, so the minimum sits at h and larger values move up. With top 0,
    // bottom 101, zoom 1 and range -1..1, the values -1, 0 and 1 give 100, 50 and 0.
    const double h = bottom - top - 1.0;
    const double range = static_cast<double>(getMaxY()) - getMinY();
    const double t = range == 0.0 ? 0.0 : (value * yZoom - getMinY()) / range;
    return h - t * (h - top);
}

double ICurveDisplayer::xToValue(double pixelX, bool clamp)
{
    // A single column has no width to divide: it stands for the start of the range.
    const int spans = getNumColumns() - 1;
    double t = spans > 0 ? (pixelX - left) / spans : 0.0;
    if (clamp) t = std::clamp(t, 0.0, 1.0);
    return getMinX() + (static_cast<double>(getMaxX()) - getMinX()) * t;
}

double ICurveDisplayer::yToValue(double pixelY, bool clamp)
{
    const double h = bottom - top - 1.0;
    const double span = h - top;
    // A view without height or a zoom of 0 would divide by zero; both answer the minimum of the
    // range instead.
    double t = (span == 0.0 || yZoom == 0.0f) ? 0.0 : ((h - pixelY) / span) / yZoom;
    if (clamp) t = std::clamp(t, 0.0, 1.0);
    return getMinY() + (static_cast<double>(getMaxY()) - getMinY()) * t;
}

// ---- Drawing

void ICurveDisplayer::drawLine(Platform::DrawContext& context, Platform::LineStyle style, bool snap,
                               double x1, double y1, double x2, double y2)
{
    const Platform::Rect view = getViewRect();
    Platform::Point from{valueToX(x1) + view.left, valueToY(y1) + view.top};
    Platform::Point to{valueToX(x2) + view.left, valueToY(y2) + view.top};
    if (snap)
    {
        from = snapped(from);
        to = snapped(to);
    }
    context.setLineStyle(style);
    context.drawLine(from, to);
}

void ICurveDisplayer::drawRect(Platform::DrawContext& context, double x1, double y1, double x2, double y2,
                               double minimumWidth)
{
    const Platform::Rect view = getViewRect();
    double l = valueToX(x1), r = valueToX(x2);
    double t = valueToY(y1), b = valueToY(y2);
    if (l > r) std::swap(l, r);
    // A larger value has a smaller pixel y, so corners given in rising value order arrive here
    // upside down.
    if (t > b) std::swap(t, b);
    if (r - l < minimumWidth) r = l + minimumWidth;
    context.drawRect({l + view.left, t + view.top, r + view.left, b + view.top}, Platform::DrawStyle::filled);
}

void ICurveDisplayer::drawCurve(Platform::DrawContext& context, const ICurveDisplayerProperties& p)
{
    Platform::Rect view = getViewRect();
    const bool snap = !p.noPixelSnapping;

    // The baseline of the fill is the transformed 0, not the bottom of the view. Its x is also the
    // origin from which the columns are counted.
    Platform::Point zero{left, valueToY(transformValue(0.0f))};
    if (snap) zero = snapped(zero);
    zero.offset(view.left, view.top);

    context.setLineWidth(1.0);
    context.setLineStyle(Platform::LineStyle::solid);
    context.setAntiAliased(true);

    if (!isTransparent(p.gridColour))
    {
        context.setLineWidth(p.gridLineWidth);
        context.setFrameColour(p.gridColour);
        // Leaving out the edges drops the first and last line: 4 divisions draw k 1 to 3, or 0 to
        // 4 with edges.
        const int u = p.gridIncludesEdges ? 0 : 1;
        const double minX = getMinX(), maxX = getMaxX(), minY = getMinY(), maxY = getMaxY();
        if (p.verticalDivisions != 0.0 && static_cast<int>(p.verticalDivisions) - u >= u)
        {
            const double step = (maxX - minX) / p.verticalDivisions;
            for (int k = u; k <= static_cast<int>(p.verticalDivisions) - u; ++k)
                drawLine(context, Platform::LineStyle::solid, true, minX + k * step, minY, minX + k * step,
                         maxY);
        }
        if (p.horizontalDivisions != 0.0 && static_cast<int>(p.horizontalDivisions) - u >= u)
        {
            const double step = (maxY - minY) / p.horizontalDivisions;
            for (int k = u; k <= static_cast<int>(p.horizontalDivisions) - u; ++k)
                drawLine(context, Platform::LineStyle::solid, true, minX, minY + k * step, maxX,
                         minY + k * step);
        }
    }

    beginCurve();
    view = getViewRect();
    const int columns = getNumColumns();
    const bool fill = !isTransparent(p.fillColour) || p.gradient;
    const bool line = !isTransparent(p.curveColour) && p.curveLineWidth != 0.0;
    Platform::Point previous;
    for (int i = 0; i < columns; ++i)
    {
        const float position = columns > 1 ? static_cast<float>(i) / static_cast<float>(columns - 1) : 0.0f;
        const float value = transformValue(getValueAt(position));
        Platform::Point point{zero.x + i, valueToY(value) + view.top};
        if (snap) point = snapped(point);

        if (fill && !p.gradient)
        {
            context.setLineWidth(1.0);
            context.setFrameColour(p.fillColour);
            context.drawLine({point.x, zero.y}, point);
        }
        else if (fill)
        {
            // Signed distance from the baseline in whole pixels, positive when the point lies
            // below it; 0 still paints one point, so the column does not vanish.
            const int n = static_cast<int>(point.y - zero.y);
            if (n == 0)
            {
                const Platform::Colour colour =
                    p.dither != 0.0f ? blend(p.fillColour, p.fillColour2, randomUnit() * p.dither)
                                     : p.fillColour;
                context.drawPoint(point, colour);
            }
            else
            {
                const int count = std::abs(n);
                const double height = view.getHeight();
                // Over the height, the second colour is reached half a view away from the
                // baseline: height 100 gives 0.02 per pixel, so 50 pixels. Otherwise each column
                // spans the gradient by itself, whatever its length.
                double step = p.gradientOverHeight ? (height != 0.0 ? 2.0 / height : 0.0) : 1.0 / count;
                double k = 0.0;
                if (p.dither != 0.0f)
                {
                    // Dither shifts both ends of the gradient per column. With dither 0.5, r1 0.4
                    // and r2 0.2, k starts at 0.2 and the step shrinks to 0.7 of itself, so a
                    // column without gradientOverHeight heads for 0.9.
                    const double r1 = randomUnit();
                    const double r2 = randomUnit();
                    k = r1 * p.dither;
                    step *= 1.0 - r2 * p.dither - k;
                }
                const int direction = n > 0 ? 1 : -1;
                for (int j = 1; j <= count; ++j)
                {
                    context.drawPoint({point.x, zero.y + j * direction},
                                      blend(p.fillColour, p.fillColour2, k));
                    k += step;
                }
            }
        }

        // The first column has no previous point. Drawing after this column's fill keeps the
        // segment on top of it.
        if (i >= 1 && line)
        {
            context.setLineWidth(p.curveLineWidth);
            context.setFrameColour(p.curveColour);
            context.drawLine(previous, point);
        }
        previous = point;
    }

    drawOverlay(context, p);
    endCurve();

    context.setLineWidth(p.markerLineWidth);
    if (!isTransparent(p.hMarkerColour))
    {
        context.setFrameColour(p.hMarkerColour);
        // The marker value takes the same transform as the curve, so it lines up with curve points
        // of that value; the vertical marker's position is used as it is.
        const double y = transformValue(p.hMarkerValue);
        drawLine(context, Platform::LineStyle::solid, true, getMinX(), y, getMaxX(), y);
    }
    if (!isTransparent(p.vMarkerColour))
    {
        context.setFrameColour(p.vMarkerColour);
        drawLine(context, Platform::LineStyle::solid, true, p.vMarkerPosition, getMinY(), p.vMarkerPosition,
                 getMaxY());
    }
}
} // namespace Vuvazi
