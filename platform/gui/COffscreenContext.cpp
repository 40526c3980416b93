#include "platform/gui/COffscreenContext.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <cmath>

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
    surface().drawLine(from, to);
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

namespace
{
/** A whole pixel position the drawing can address. */
bool whole(double v)
{
    return v == std::floor(v) && std::abs(v) < 1.0e8;
}
} // namespace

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
        // Opaque pixels replace; the others blend over as the general drawing blends them.
        for (int i = 0; i < width; ++i)
        {
            if (s[i].getAlpha() == 255)
                d[i] = s[i];
            else
                d[i].blend(s[i]);
        }
    }
    return true;
}

void COffscreenContext::clearRect(const CRect& rect, CColor colour)
{
    surface().clearRect(rect, colour);
}
} // namespace Platform
