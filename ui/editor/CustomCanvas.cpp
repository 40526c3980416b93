/*
 * Gives a script a drawing object over the platform's draw context and renders the canvas content
 * through it. The drawing calls check what the script passes and throw a runtime_error on a bad
 * colour, font, line width or bitmap name before touching the context. The canvas calls "whenDraw"
 * when its content has to be rendered, while "update" and a new persistence amount drop the cached
 * image and ask for a repaint.
 */
#include "ui/editor/CustomCanvas.h"

#include "platform/gui/CDrawContext.h"
#include "platform/script/Dukglue.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/SkinValues.h"

#include <cmath>
#include <stdexcept>

namespace Vuvazi
{
CanvasDrawing::CanvasDrawing(Platform::CDrawContext& context, double width, double height)
    : context(context), width(width), height(height)
{
}

void CanvasDrawing::setColor(std::string text)
{
    Platform::CColor colour;
    // Parsed into a local first, so a bad text throws with the context's three colours unchanged.
    if (!SkinValues::parseColour(text, colour)) throw std::runtime_error("not a colour: " + text);
    context.setFrameColour(colour);
    context.setFillColour(colour);
    context.setFontColour(colour);
}

void CanvasDrawing::setLineWidth(double lineWidth)
{
    // NaN fails the isfinite test; the comparison with zero alone would let it through. Zero is
    // accepted.
    if (!std::isfinite(lineWidth) || lineWidth < 0.0) throw std::runtime_error("not a line width");
    context.setLineWidth(lineWidth);
}

void CanvasDrawing::setFont(std::string text)
{
    Platform::CFontDesc font;
    if (!SkinValues::parseFont(text, font)) throw std::runtime_error("not a font: " + text);
    context.setFont(font);
}

void CanvasDrawing::drawLine(double x1, double y1, double x2, double y2)
{
    context.drawLine({x1, y1}, {x2, y2});
}

void CanvasDrawing::drawRect(double x, double y, double w, double h)
{
    // Scripts give a size, the context wants edges: x 10, y 20, w 30, h 5 becomes left 10, top 20,
    // right 40, bottom 25.
    context.drawRect({x, y, x + w, y + h}, Platform::DrawStyle::stroked);
}

void CanvasDrawing::fillRect(double x, double y, double w, double h)
{
    context.drawRect({x, y, x + w, y + h}, Platform::DrawStyle::filled);
}

void CanvasDrawing::drawEllipse(double x, double y, double w, double h)
{
    context.drawEllipse({x, y, x + w, y + h}, Platform::DrawStyle::stroked);
}

void CanvasDrawing::fillEllipse(double x, double y, double w, double h)
{
    context.drawEllipse({x, y, x + w, y + h}, Platform::DrawStyle::filled);
}

void CanvasDrawing::drawText(std::string text, double x, double y, double w, double h)
{
    context.drawString(text, {x, y, x + w, y + h}, Platform::kLeftText, true);
}

void CanvasDrawing::drawBitmap(std::string fileName, double x, double y)
{
    // The skin store looks only inside its own folders.
    Platform::CBitmap* bitmap = GuiProperties::get().loadBitmap(fileName);
    if (!bitmap) throw std::runtime_error("no skin bitmap " + fileName);
    // The rectangle has the bitmap's own size, so a script picks the place but not a scale.
    context.drawBitmap(*bitmap, {x, y, x + bitmap->getWidth(), y + bitmap->getHeight()});
}

CustomCanvas::CustomCanvas(std::string name) : BufferedDrawing<CustomEditableVectorBox>(std::move(name))
{
    buffered = true;
    setEditable(false);
}

void CustomCanvas::drawContent(Platform::CDrawContext* context)
{
    ++renderCount;
    duk_context* ctx = getJsContext();
    if (!ctx || !context) return;
    CanvasDrawing drawing(*context, getWidth(), getHeight());
    // Colours, line width and font set by the script are undone by the matching restore, so they
    // don't leak into whatever is drawn next.
    context->saveGlobalState();
    dukglue::callMethod<void>(ctx, static_cast<CustomPanelItem*>(this), "whenDraw", &drawing);
    context->restoreGlobalState();
    // The drawing object lives on this stack frame, so the script's handle to it must be cut
    // before the function returns; a script may have stored it.
    dukglue::invalidate(ctx, &drawing);
}

void CustomCanvas::scriptUpdate()
{
    // Both steps are needed: without the drop a repaint would show the old image again, and
    // without the repaint request the new one would wait for some other cause.
    dropCachedImage();
    invalid();
}

void CustomCanvas::scriptSetPersistenceAmount(double amount)
{
    if (!std::isfinite(amount)) throw std::runtime_error("not a persistence amount");
    setPersistenceAmount(static_cast<float>(amount));
    dropCachedImage();
    invalid();
}
} // namespace Vuvazi
