/*
 * Turns drawing calls into Operation records in call order. Line width and style are copied from
 * the context at the moment of the call, so later setter calls leave earlier records unchanged.
 */
#include "tests/support/RecordingDrawContext.h"

namespace TestSupport
{
void RecordingDrawContext::drawLine(Platform::Point from, Platform::Point to)
{
    operations.push_back(
        {Kind::line, from, to, {}, Platform::DrawStyle::stroked, frameColour, lineWidth, lineStyle});
}

void RecordingDrawContext::drawRect(const Platform::Rect& rect, Platform::DrawStyle style)
{
    operations.push_back({Kind::rect, {}, {}, rect, style, fillColour, lineWidth, lineStyle});
}

void RecordingDrawContext::drawPoint(Platform::Point point, Platform::Colour colour)
{
    // Both ends hold the same position, and the frame and fill colours play no part.
    operations.push_back(
        {Kind::point, point, point, {}, Platform::DrawStyle::filled, colour, lineWidth, lineStyle});
}

std::vector<RecordingDrawContext::Operation> RecordingDrawContext::ofKind(Kind kind) const
{
    std::vector<Operation> found;
    for (const auto& op : operations)
        if (op.kind == kind) found.push_back(op);
    return found;
}
} // namespace TestSupport
