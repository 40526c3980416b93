#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/GuiTypes.h"

#include <memory>
#include <string_view>
#include <vector>

namespace Platform
{
class CBitmap;

/** A shape of lines, rects, rounded rects, ellipses and arcs, filled or stroked by a context. */
class CGraphicsPath : public CBaseObject
{
public:
    CGraphicsPath();
    ~CGraphicsPath() override;
    PLUME_GUI_CLASS(CGraphicsPath, CBaseObject)

    void addRect(const CRect& rect);
    void addRoundRect(const CRect& rect, double radius);
    void addEllipse(const CRect& rect);
    /** An arc of the ellipse in rect, angles in degrees from 3 o'clock, growing clockwise. */
    void addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise = true);
    void beginSubpath(const CPoint& start);
    void addLine(const CPoint& to);
    void closeSubpath();
    bool isEmpty() const;

    struct Shape;
    Shape& shape() { return *data; }
    const Shape& shape() const { return *data; }

private:
    std::unique_ptr<Shape> data;
};

enum class PathDrawMode
{
    filled,
    filledEvenOdd,
    stroked,
};

/** The kit's drawing surface: state (colours, line, font, clip, offset, opacity) plus the drawing
    operations; coordinates are the drawing view's, moved by the offset. States nest with
    saveGlobalState and restoreGlobalState. */
class CDrawContext : public CBaseObject, public DrawContext
{
public:
    PLUME_GUI_CLASS(CDrawContext, CBaseObject)

    struct State
    {
        double lineWidth = 1.0;
        LineStyle lineStyle = LineStyle::solid;
        bool antiAliased = true;
        CColor frameColour = kBlackCColor;
        CColor fillColour = kWhiteCColor;
        CColor fontColour = kBlackCColor;
        CFontDesc font;
        float globalAlpha = 1.0f;
        CPoint offset;
        CRect clip{-1.0e9, -1.0e9, 1.0e9, 1.0e9};
    };

    void setLineWidth(double width) override { state.lineWidth = width; }
    void setLineStyle(LineStyle style) override { state.lineStyle = style; }
    void setAntiAliased(bool antiAliased) override { state.antiAliased = antiAliased; }
    void setFrameColour(Colour colour) override { state.frameColour = colour; }
    void setFillColour(Colour colour) override { state.fillColour = colour; }
    void setFontColour(CColor colour) { state.fontColour = colour; }
    void setFont(const CFontDesc& font) { state.font = font; }
    void setGlobalAlpha(float alpha) { state.globalAlpha = alpha; }
    /** Moves every later drawing by offset (the drawing view's origin in the surface). */
    void setOffset(const CPoint& offset) { state.offset = offset; }
    /** Limits drawing to rect, in the current coordinates (the offset applies). */
    void setClipRect(const CRect& rect);
    /** The clip in the current coordinates. */
    CRect getClipRect() const;

    const State& getState() const { return state; }
    void setState(const State& value) { state = value; }
    double getLineWidth() const { return state.lineWidth; }
    CColor getFrameColour() const { return state.frameColour; }
    CColor getFillColour() const { return state.fillColour; }
    CPoint getOffset() const { return state.offset; }

    void saveGlobalState() { saved.push_back(state); }
    void restoreGlobalState();

    /** The pixel scale of the surface (1 or 2). */
    virtual double getScaleFactor() const = 0;

    void drawLine(Point from, Point to) override = 0;
    void drawRect(const Rect& rect, DrawStyle style) override = 0;
    void drawPoint(Point point, Colour colour) override = 0;
    virtual void drawEllipse(const CRect& rect, DrawStyle style) = 0;
    /** Angles in degrees from 3 o'clock, clockwise; filled arcs are pie slices. */
    virtual void drawArc(const CRect& rect, double startAngle, double endAngle, DrawStyle style) = 0;
    virtual void drawPolygon(const std::vector<CPoint>& points, DrawStyle style) = 0;
    /** A new empty path for this context (the caller forgets it); none when paths are not offered. */
    virtual CGraphicsPath* createGraphicsPath() { return new CGraphicsPath; }
    virtual void drawGraphicsPath(const CGraphicsPath& path, PathDrawMode mode) = 0;
    /** UTF-8 text on one line in rect, vertically centred, in the font and font colour. */
    virtual void drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align = kCenterText,
                            bool antiAliased = true) = 0;
    virtual double getStringWidth(std::string_view text) = 0;
    /** Draws bitmap into rect, from offset inside it, at opacity alpha times the global alpha. */
    virtual void drawBitmap(CBitmap& bitmap, const CRect& rect, const CPoint& offset = {},
                            float alpha = 1.0f) = 0;
    /** Fills rect with colour, ignoring the fill colour state. */
    virtual void clearRect(const CRect& rect, CColor colour) = 0;

protected:
    State state;

private:
    std::vector<State> saved;
};
} // namespace Platform
