#pragma once

// JUCE's side of the kit's drawing; included only by the kit's own sources.

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

#include <juce_graphics/juce_graphics.h>

namespace Platform
{
struct CBitmap::Pixels
{
    juce::Image image;
};

struct CGraphicsPath::Shape
{
    juce::Path path;
    /** A subpath was begun: JUCE counts a path holding only its start point as empty. */
    bool begun = false;
};

namespace Detail
{
/** The JUCE font a kit font description draws with. */
juce::Font fontFor(const CFontDesc& desc);

inline juce::Colour toJuce(CColor c)
{
    return juce::Colour(c.red, c.green, c.blue, c.alpha);
}

inline CColor fromJuce(juce::Colour c)
{
    return {c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha()};
}

inline juce::Rectangle<float> toJuce(const CRect& r)
{
    return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.getWidth()),
            static_cast<float>(r.getHeight())};
}
} // namespace Detail

/** Draws into a juce::Graphics, whose surface is scaleFactor pixels per point. */
class JuceDrawContext : public CDrawContext
{
public:
    JuceDrawContext(juce::Graphics& graphics, double scaleFactor);
    ~JuceDrawContext() override;

    double getScaleFactor() const override { return scale; }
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
    /** Applies the clip of the state to the graphics when it changed since the last drawing. */
    void prepare();
    CRect toSurface(const CRect& r) const;
    juce::Point<float> toSurface(const CPoint& p) const;
    void fillAndStroke(const juce::Path& path, DrawStyle style);
    void strokePath(const juce::Path& path);
    juce::Colour withAlpha(CColor colour) const;

    juce::Graphics& g;
    double scale;
    bool clipSaved = false;
    CRect appliedClip{};
    bool clipApplied = false;
};
} // namespace Platform
