#pragma once

#include <cstdint>

namespace Platform
{
struct Point
{
    double x = 0.0;
    double y = 0.0;

    Point& offset(double dx, double dy)
    {
        x += dx;
        y += dy;
        return *this;
    }
    bool operator==(const Point&) const = default;
};

struct Rect
{
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    double getWidth() const { return right - left; }
    double getHeight() const { return bottom - top; }
    Point getTopLeft() const { return {left, top}; }
    bool operator==(const Rect&) const = default;
};

/** Red, green, blue and alpha, one byte each. */
struct Colour
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const Colour&) const = default;
};

enum class LineStyle
{
    solid,
    dotted,
};

enum class DrawStyle
{
    stroked,
    filled,
    filledAndStroked,
};

/** The drawing surface views paint into: the state setters affect the drawing calls after them. */
class DrawContext
{
public:
    virtual ~DrawContext() = default;

    virtual void setLineWidth(double width) = 0;
    virtual void setLineStyle(LineStyle style) = 0;
    virtual void setAntiAliased(bool antiAliased) = 0;
    /** Colour of lines and outlines. */
    virtual void setFrameColour(Colour colour) = 0;
    /** Colour of filled areas. */
    virtual void setFillColour(Colour colour) = 0;

    virtual void drawLine(Point from, Point to) = 0;
    virtual void drawRect(const Rect& rect, DrawStyle style) = 0;
    /** Sets the one pixel at point to colour. */
    virtual void drawPoint(Point point, Colour colour) = 0;
};
} // namespace Platform
