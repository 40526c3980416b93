#include "platform/gui/COffscreenContext.h"

#include "platform/gui/detail/JuceDrawing.h"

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

void COffscreenContext::drawBitmap(CBitmap& source, const CRect& rect, const CPoint& offset, float alpha)
{
    surface().drawBitmap(source, rect, offset, alpha);
}

void COffscreenContext::clearRect(const CRect& rect, CColor colour)
{
    surface().clearRect(rect, colour);
}
} // namespace Platform
