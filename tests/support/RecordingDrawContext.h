#pragma once

#include "platform/gui/DrawContext.h"

#include <vector>

namespace TestSupport
{
/** A draw context that keeps every drawing call, with the state it was made in, for tests to read. */
class RecordingDrawContext : public Platform::DrawContext
{
public:
    enum class Kind
    {
        line,
        rect,
        point,
    };

    struct Operation
    {
        Kind kind;
        Platform::Point from; // line start, point position
        Platform::Point to;   // line end
        Platform::Rect rect;  // rect only
        Platform::DrawStyle style = Platform::DrawStyle::stroked;
        Platform::Colour colour; // frame colour of a line, fill colour of a rect, a point's own colour
        double lineWidth = 1.0;
        Platform::LineStyle lineStyle = Platform::LineStyle::solid;
    };

    void setLineWidth(double width) override { lineWidth = width; }
    void setLineStyle(Platform::LineStyle style) override { lineStyle = style; }
    void setAntiAliased(bool value) override { antiAliased = value; }
    void setFrameColour(Platform::Colour colour) override { frameColour = colour; }
    void setFillColour(Platform::Colour colour) override { fillColour = colour; }

    void drawLine(Platform::Point from, Platform::Point to) override;
    void drawRect(const Platform::Rect& rect, Platform::DrawStyle style) override;
    void drawPoint(Platform::Point point, Platform::Colour colour) override;

    std::vector<Operation> operations;
    std::vector<Operation> ofKind(Kind kind) const;

    double lineWidth = 1.0;
    Platform::LineStyle lineStyle = Platform::LineStyle::solid;
    bool antiAliased = false;
    Platform::Colour frameColour;
    Platform::Colour fillColour;
};
} // namespace TestSupport
