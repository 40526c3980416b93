#include "platform/gui/COffscreenContext.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Platform
{
struct COffscreenContext::Surface
{
    explicit Surface(CBitmap& bitmap)
        : graphics(bitmap.pixels().image), context(graphics, bitmap.getScaleFactor())
    {
    }
    juce::Graphics graphics;
    JuceDrawContext context;
};

COffscreenContext::COffscreenContext(SharedPointer<CBitmap> target) : bitmap(std::move(target)) {}

COffscreenContext::~COffscreenContext()
{
    endDraw();
}

SharedPointer<COffscreenContext> COffscreenContext::create(CFrame*, double width, double height,
                                                           double scaleFactor)
{
    if (!(width > 0.0) || !(height > 0.0)) return {};
    auto bitmap = makeOwned<CBitmap>(width, height, scaleFactor > 0.0 ? scaleFactor : 1.0);
    return SharedPointer<COffscreenContext>(new COffscreenContext(std::move(bitmap)), true);
}

SharedPointer<COffscreenContext> COffscreenContext::create(CBitmap& target)
{
    return SharedPointer<COffscreenContext>(new COffscreenContext(SharedPointer<CBitmap>(&target)), true);
}

void COffscreenContext::beginDraw()
{
    if (!open) open = std::make_unique<Surface>(*bitmap);
}

void COffscreenContext::endDraw()
{
    open.reset();
}

CDrawContext& COffscreenContext::surface()
{
    beginDraw();
    // This object keeps the state; the surface draws with a copy of it.
    open->context.setState(state);
    return open->context;
}

double COffscreenContext::getScaleFactor() const
{
    return bitmap->getScaleFactor();
}

void COffscreenContext::drawLine(Point from, Point to)
{
    if (!strokeDirectly(from, to)) surface().drawLine(from, to);
}

namespace
{
/** A whole pixel position the drawing can address. */
bool whole(double v)
{
    return v == std::floor(v) && std::abs(v) < 1.0e8;
}

/** The integral from 0 to u of clamp(v, 0, 1): the covered share of a pixel column right of
    an edge, summed as the edge sweeps u pixels into it. */
double sweptShare(double u)
{
    if (u <= 0.0) return 0.0;
    if (u >= 1.0) return u - 0.5;
    return 0.5 * u * u;
}
} // namespace

bool COffscreenContext::strokeDirectly(Point from, Point to)
{
    // Lines along an axis are already cheap rects, dotted and aliased lines have their own
    // rules, and a finer clip or a scale go through the general drawing.
    if (bitmap->getScaleFactor() != 1.0 || state.lineStyle != LineStyle::solid || !state.antiAliased)
        return false;
    if (from.x == to.x || from.y == to.y) return false;
    juce::Image& image = bitmap->pixels().image;
    if (image.getFormat() != juce::Image::ARGB) return false;
    const double half = state.lineWidth / 2.0;
    if (!(half > 0.0)) return false;
    // As the general drawing does, in single precision.
    const double ax = static_cast<float>(from.x + state.offset.x);
    const double ay = static_cast<float>(from.y + state.offset.y);
    const double bx = static_cast<float>(to.x + state.offset.x);
    const double by = static_cast<float>(to.y + state.offset.y);
    const double length = std::hypot(bx - ax, by - ay);
    if (!(length > 0.0) || !std::isfinite(length)) return false;

    CRect area{0.0, 0.0, static_cast<double>(image.getWidth()), static_cast<double>(image.getHeight())};
    const CRect& c = state.clip;
    if (c.isEmpty()) return true;
    if (std::abs(c.left) < 1.0e8)
    {
        if (!whole(c.left) || !whole(c.top) || !whole(c.right) || !whole(c.bottom)) return false;
        area.bound(c);
    }

    // The stroke with butt ends: the line moved half its width to either side.
    const double nx = -(by - ay) / length * half;
    const double ny = (bx - ax) / length * half;
    const double xs[4] = {ax + nx, bx + nx, bx - nx, ax - nx};
    const double ys[4] = {ay + ny, by + ny, by - ny, ay - ny};
    const double minX = std::min({xs[0], xs[1], xs[2], xs[3]});
    const double maxX = std::max({xs[0], xs[1], xs[2], xs[3]});
    const double minY = std::min({ys[0], ys[1], ys[2], ys[3]});
    const double maxY = std::max({ys[0], ys[1], ys[2], ys[3]});
    const int left = static_cast<int>(std::max(area.left, std::floor(minX)));
    const int right = static_cast<int>(std::min(area.right, std::ceil(maxX)));
    const int top = static_cast<int>(std::max(area.top, std::floor(minY)));
    const int bottom = static_cast<int>(std::min(area.bottom, std::ceil(maxY)));
    if (left >= right || top >= bottom) return true;

    // Signed area accumulation: each edge adds, per row, the change of coverage from one pixel
    // to the next; a running sum along the row then gives each pixel's covered area.
    const int width = right - left + 1;
    const int rows = bottom - top;
    coverage.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), 0.0f);
    for (int e = 0; e < 4; ++e)
    {
        double x0 = xs[e], y0 = ys[e], x1 = xs[(e + 1) % 4], y1 = ys[(e + 1) % 4];
        if (y0 == y1) continue;
        double direction = 1.0;
        if (y0 > y1)
        {
            std::swap(x0, x1);
            std::swap(y0, y1);
            direction = -1.0;
        }
        const double slope = (x1 - x0) / (y1 - y0);
        // Bounded before any conversion: ends far outside the bitmap are no integers to convert.
        const int firstRow = static_cast<int>(std::max(static_cast<double>(top), std::floor(y0)));
        const int endRow = static_cast<int>(std::min(static_cast<double>(bottom), std::ceil(y1)));
        for (int row = firstRow; row < endRow; ++row)
        {
            const double ya = std::max(y0, static_cast<double>(row));
            const double yb = std::min(y1, static_cast<double>(row + 1));
            if (!(yb > ya)) continue;
            const double d = (yb - ya) * direction;
            double xa = x0 + (ya - y0) * slope;
            double xb = x0 + (yb - y0) * slope;
            if (xa > xb) std::swap(xa, xb);
            float* cells = coverage.data() + static_cast<std::size_t>(row - top) * width;
            const double column = std::floor(xa);
            // Right of the bitmap's part the edge changes no pixel of it.
            if (column >= right) continue;
            if (column >= left && xb <= column + 1.0)
            {
                // Within one pixel column (the usual slice of a steep line): its share right of
                // the edge is the distance from the slice's middle to the column's right side.
                const double g = column + 1.0 - 0.5 * (xa + xb);
                const auto at = static_cast<std::size_t>(column) - static_cast<std::size_t>(left);
                cells[at] += static_cast<float>(d * g);
                cells[at + 1] += static_cast<float>(d * (1.0 - g));
                continue;
            }
            // g(i): the share of pixel column i right of the edge, averaged over the slice.
            const double inverse = 1.0 / (xb - xa);
            const int first = static_cast<int>(std::max(static_cast<double>(left), column));
            // (column < right here, so first is a pixel index of the part)
            const int last = static_cast<int>(std::min(static_cast<double>(right), std::ceil(xb))) - 1;
            double previous = 0.0;
            for (int i = first; i <= last; ++i)
            {
                const double g = (sweptShare(i + 1.0 - xa) - sweptShare(i + 1.0 - xb)) * inverse;
                cells[i - left] += static_cast<float>(d * (g - previous));
                previous = g;
            }
            const int after = std::max(first, last + 1);
            if (after <= right) cells[after - left] += static_cast<float>(d * (1.0 - previous));
        }
    }

    const juce::PixelARGB colour =
        Detail::toJuce(state.frameColour).withMultipliedAlpha(state.globalAlpha).getPixelARGB();
    juce::Image::BitmapData out(image, left, top, right - left, rows, juce::Image::BitmapData::readWrite);
    if (out.pixelStride != 4) return false;
    for (int row = 0; row < rows; ++row)
    {
        const float* cells = coverage.data() + static_cast<std::size_t>(row) * width;
        auto* d = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(row));
        float sum = 0.0f;
        for (int i = 0; i < right - left; ++i)
        {
            sum += cells[i];
            const float covered = std::min(std::abs(sum), 1.0f);
            const int level = static_cast<int>(covered * 255.0f + 0.5f);
            if (level >= 255)
                d[i].blend(colour);
            else if (level > 0)
                d[i].blend(colour, static_cast<juce::uint32>(level));
        }
    }
    return true;
}

void COffscreenContext::drawRect(const Rect& rect, DrawStyle style)
{
    surface().drawRect(rect, style);
}

void COffscreenContext::drawPoint(Point point, Colour colour)
{
    surface().drawPoint(point, colour);
}

void COffscreenContext::drawEllipse(const CRect& rect, DrawStyle style)
{
    surface().drawEllipse(rect, style);
}

void COffscreenContext::drawArc(const CRect& rect, double startAngle, double endAngle, DrawStyle style)
{
    surface().drawArc(rect, startAngle, endAngle, style);
}

void COffscreenContext::drawPolygon(const std::vector<CPoint>& points, DrawStyle style)
{
    surface().drawPolygon(points, style);
}

void COffscreenContext::drawGraphicsPath(const CGraphicsPath& path, PathDrawMode mode)
{
    surface().drawGraphicsPath(path, mode);
}

void COffscreenContext::drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align,
                                   bool antiAliased)
{
    surface().drawString(text, rect, align, antiAliased);
}

double COffscreenContext::getStringWidth(std::string_view text)
{
    return surface().getStringWidth(text);
}

void COffscreenContext::drawBitmap(CBitmap& source, const CRect& rect, const CPoint& offset, float alpha)
{
    if (!blit(source, rect, offset, alpha)) surface().drawBitmap(source, rect, offset, alpha);
}

bool COffscreenContext::blit(CBitmap& source, const CRect& rect, const CPoint& offset, float alpha)
{
    // Only the plain case: one pixel per point on both sides, full opacity, whole pixel places.
    // Everything else goes through the general drawing.
    if (&source == bitmap.get() || source.getScaleFactor() != 1.0 || bitmap->getScaleFactor() != 1.0)
        return false;
    if (!(alpha * state.globalAlpha >= 1.0f)) return false;
    juce::Image& from = source.pixels().image;
    juce::Image& to = bitmap->pixels().image;
    if (from.getFormat() != juce::Image::ARGB || to.getFormat() != juce::Image::ARGB) return false;
    CRect r = rect;
    r.offset(state.offset);
    const double fromX = r.left - offset.x;
    const double fromY = r.top - offset.y;
    if (!whole(r.left) || !whole(r.top) || !whole(r.right) || !whole(r.bottom) || !whole(fromX) ||
        !whole(fromY))
        return false;
    // The clip as the general drawing applies it: none when it starts out of range, a whole pixel
    // rect as is, anything finer through the general drawing.
    const CRect& c = state.clip;
    if (c.isEmpty()) return true;
    if (std::abs(c.left) < 1.0e8)
    {
        if (!whole(c.left) || !whole(c.top) || !whole(c.right) || !whole(c.bottom)) return false;
        r.bound(c);
    }
    r.bound({0.0, 0.0, static_cast<double>(to.getWidth()), static_cast<double>(to.getHeight())});
    r.bound({fromX, fromY, fromX + from.getWidth(), fromY + from.getHeight()});
    if (r.isEmpty()) return true;

    const int x = static_cast<int>(r.left);
    const int y = static_cast<int>(r.top);
    const int width = static_cast<int>(r.getWidth());
    const int height = static_cast<int>(r.getHeight());
    const juce::Image::BitmapData in(from, x - static_cast<int>(fromX), y - static_cast<int>(fromY), width,
                                     height, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(to, x, y, width, height, juce::Image::BitmapData::readWrite);
    if (in.pixelStride != 4 || out.pixelStride != 4) return false;
    for (int row = 0; row < height; ++row)
    {
        const auto* s = reinterpret_cast<const juce::PixelARGB*>(in.getLinePointer(row));
        auto* d = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(row));
        // Runs without a see-through pixel (the usual case: a box with a background) are plain
        // copies; each run is checked and copied while it is still in the cache.
        constexpr int run = 64;
        for (int begin = 0; begin < width; begin += run)
        {
            const int end = std::min(width, begin + run);
            std::uint32_t all[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
            int i = begin;
            for (; i + 4 <= end; i += 4)
                for (int k = 0; k < 4; ++k)
                    all[k] &= s[i + k].getInARGBMaskOrder();
            for (; i < end; ++i)
                all[0] &= s[i].getInARGBMaskOrder();
            if (((all[0] & all[1] & all[2] & all[3]) >> 24) == 0xffu)
            {
                std::memcpy(d + begin, s + begin,
                            static_cast<std::size_t>(end - begin) * sizeof(juce::PixelARGB));
                continue;
            }
            // Opaque pixels replace; the others blend over as the general drawing blends them.
            for (i = begin; i < end; ++i)
            {
                if (s[i].getAlpha() == 255)
                    d[i] = s[i];
                else
                    d[i].blend(s[i]);
            }
        }
    }
    return true;
}

void COffscreenContext::clearRect(const CRect& rect, CColor colour)
{
    surface().clearRect(rect, colour);
}
} // namespace Platform
