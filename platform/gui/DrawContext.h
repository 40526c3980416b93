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
    Point& offset(const Point& by) { return offset(by.x, by.y); }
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
    Point getCenter() const { return {(left + right) / 2.0, (top + bottom) / 2.0}; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    /** Inside when left <= x < right and top <= y < bottom. */
    bool pointInside(const Point& p) const
    {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    bool rectOverlap(const Rect& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }

    Rect& setWidth(double width)
    {
        right = left + width;
        return *this;
    }
    Rect& setHeight(double height)
    {
        bottom = top + height;
        return *this;
    }
    Rect& offset(double dx, double dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    Rect& offset(const Point& by) { return offset(by.x, by.y); }
    /** Keeps the size, puts the top-left corner at (x, y). */
    Rect& moveTo(double x, double y) { return offset(x - left, y - top); }
    Rect& inset(double dx, double dy)
    {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    /** Becomes the part shared with other; an empty rect at its own corner when they do not meet. */
    Rect& bound(const Rect& other)
    {
        left = left > other.left ? left : other.left;
        top = top > other.top ? top : other.top;
        right = right < other.right ? right : other.right;
        bottom = bottom < other.bottom ? bottom : other.bottom;
        if (right < left) right = left;
        if (bottom < top) bottom = top;
        return *this;
    }
    /** Becomes the smallest rect holding both; an empty rect takes the other whole. */
    Rect& unite(const Rect& other)
    {
        if (other.isEmpty()) return *this;
        if (isEmpty()) return *this = other;
        left = left < other.left ? left : other.left;
        top = top < other.top ? top : other.top;
        right = right > other.right ? right : other.right;
        bottom = bottom > other.bottom ? bottom : other.bottom;
        return *this;
    }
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
