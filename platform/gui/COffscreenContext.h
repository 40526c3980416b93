#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

#include <memory>

namespace Platform
{
class CFrame;

/** A draw context whose surface is a bitmap of its own: draw between beginDraw and endDraw,
    then take the bitmap. */
class COffscreenContext : public CDrawContext
{
public:
    ~COffscreenContext() override;
    PLUME_GUI_CLASS(COffscreenContext, CDrawContext)

    /** A context of width x height points at the scale (1 when not positive); the frame may be
        none. None when the size is not positive. The caller holds the one reference. */
    static SharedPointer<COffscreenContext> create(CFrame* frame, double width, double height,
                                                   double scaleFactor = 1.0);
    /** A context drawing into an existing bitmap (remembered while the context lives). */
    static SharedPointer<COffscreenContext> create(CBitmap& target);

    void beginDraw();
    void endDraw();
    CBitmap* getBitmap() const { return bitmap.get(); }
    double getWidth() const { return bitmap->getWidth(); }
    double getHeight() const { return bitmap->getHeight(); }

    double getScaleFactor() const override;
    void drawLine(Point from, Point to) override;
    void drawRect(const Rect& rect, DrawStyle style) override;
    void drawPoint(Point point, Colour colour) override;
    void drawEllipse(const CRect& rect, DrawStyle style) override;
    void drawArc(const CRect& rect, double startAngle, double endAngle, DrawStyle style) override;
    void drawPolygon(const std::vector<CPoint>& points, DrawStyle style) override;
    void drawGraphicsPath(const CGraphicsPath& path, PathDrawMode mode) override;
    void drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antiAliased = true) override;
    double getStringWidth(std::string_view text) override;
    void drawBitmap(CBitmap& bitmap, const CRect& rect, const CPoint& offset = {},
                    float alpha = 1.0f) override;
    void clearRect(const CRect& rect, CColor colour) override;

private:
    explicit COffscreenContext(SharedPointer<CBitmap> bitmap);
    /** Copies a bitmap pixel for pixel when nothing scales, fades or clips finely; false when the
        general drawing has to do it. */
    bool blit(CBitmap& source, const CRect& rect, const CPoint& offset, float alpha);
    /** Strokes a slanted solid line straight into the pixels when nothing scales and the clip is
        whole pixels; false when the general drawing has to do it. */
    bool strokeDirectly(Point from, Point to);
    /** The drawing surface, made on first use or by beginDraw. */
    CDrawContext& surface();

    struct Surface;
    SharedPointer<CBitmap> bitmap;
    std::unique_ptr<Surface> open;
    /** Per-pixel coverage changes of the line being stroked, kept between lines. */
    std::vector<float> coverage;
};
} // namespace Platform
