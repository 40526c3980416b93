/*
 * Stands in for a real drawing target, so that a widget's draw() can be checked by what it asked
 * for instead of by pixels. The overrides append to public lists or raise counters, and a test
 * reads these afterwards. Nothing resets them, so a second drawing needs a new canvas.
 */
#pragma once

#include "platform/gui/CDrawContext.h"

#include <string>
#include <vector>

namespace WidgetTesting
{
/** A draw context that keeps the texts, lines, arcs and filled rectangles drawn on it, with the
    state they were drawn in; everything else is dropped. */
class TextCanvas : public Platform::CDrawContext
{
public:
    struct Text
    {
        std::string text;
        Platform::CRect rect;
        Platform::CHoriTxtAlign align;
        Platform::CFontDesc font;
        Platform::CColor colour;
    };
    struct Arc
    {
        Platform::CRect rect;
        double start;
        double end;
        Platform::CColor colour;
    };

    double getScaleFactor() const override { return 1.0; }
    void drawLine(Platform::Point from, Platform::Point to) override { lines.push_back({from, to}); }
    void drawRect(const Platform::Rect& rect, Platform::DrawStyle style) override
    {
        // Any style but a pure outline counts as filled; the fill colour is not kept.
        if (style != Platform::DrawStyle::stroked) rects.push_back(rect);
    }
    void drawPoint(Platform::Point, Platform::Colour) override {}
    void drawEllipse(const Platform::CRect&, Platform::DrawStyle) override { ++ellipses; }
    void drawArc(const Platform::CRect& rect, double start, double end, Platform::DrawStyle) override
    {
        // The frame colour is recorded whatever the style, so a filled arc shows its outline's
        // colour here.
        arcs.push_back({rect, start, end, state.frameColour});
    }
    void drawPolygon(const std::vector<Platform::CPoint>&, Platform::DrawStyle) override {}
    void drawGraphicsPath(const Platform::CGraphicsPath&, Platform::PathDrawMode) override {}
    void drawString(std::string_view text, const Platform::CRect& rect, Platform::CHoriTxtAlign align,
                    bool) override
    {
        // The text is copied because a string_view need not stay valid after the call.
        texts.push_back({std::string(text), rect, align, state.font, state.fontColour});
    }
    // A fixed width of 6 per byte makes layouts independent of the font: "Gain" measures 24.
    double getStringWidth(std::string_view text) override { return 6.0 * text.size(); }
    void drawBitmap(Platform::CBitmap&, const Platform::CRect&, const Platform::CPoint&, float) override
    {
        ++bitmaps;
    }
    // Cleared areas share the list with filled rectangles and cannot be told apart from them.
    void clearRect(const Platform::CRect& rect, Platform::CColor) override { rects.push_back(rect); }

    std::vector<Text> texts;
    std::vector<std::pair<Platform::CPoint, Platform::CPoint>> lines;
    std::vector<Platform::CRect> rects;
    std::vector<Arc> arcs;
    int ellipses = 0;
    int bitmaps = 0;
};
} // namespace WidgetTesting
