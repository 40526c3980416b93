#pragma once

#include "ui/editor/BufferedDrawing.h"
#include "ui/editor/CustomEditableVectorBox.h"

#include <string>

namespace Vuvazi
{
/** What a canvas script draws with during "whenDraw": a colour, a line width and a font, and
    lines, rectangles, ellipses, text and skin bitmaps in the canvas's own coordinates. It is
    valid only during that call; kept later, its calls are script errors. */
class CanvasDrawing
{
public:
    CanvasDrawing(Platform::CDrawContext& context, double width, double height);

    // Script members
    /** A skin colour ("#RRGGBB", "#RRGGBBAA", ...) for lines, fills and text. */
    void setColor(std::string colour);
    void setLineWidth(double width);
    /** A skin font ("arial-12"). */
    void setFont(std::string font);
    void drawLine(double x1, double y1, double x2, double y2);
    void drawRect(double x, double y, double width, double height);
    void fillRect(double x, double y, double width, double height);
    void drawEllipse(double x, double y, double width, double height);
    void fillEllipse(double x, double y, double width, double height);
    /** One line of text centred vertically in the rectangle, left aligned. */
    void drawText(std::string text, double x, double y, double width, double height);
    /** A skin bitmap by its file name, its top-left corner at (x, y). */
    void drawBitmap(std::string fileName, double x, double y);
    double getWidth() const { return width; }
    double getHeight() const { return height; }

private:
    Platform::CDrawContext& context;
    double width;
    double height;
};

/** "Canvas": a box whose content its script draws in "whenDraw" with a drawing object, rendered
    once into a cached image that every repaint shows until the script calls "update". Its
    "persistenceAmount" (0 by default, off) draws each rendering over the previous one at that
    opacity. It opens no text editor. */
class CustomCanvas : public BufferedDrawing<CustomEditableVectorBox>
{
public:
    explicit CustomCanvas(std::string name);
    PLUME_GUI_CLASS(CustomCanvas, CustomEditableVectorBox)

    void drawContent(Platform::CDrawContext* context) override;
    /** How many times the content was rendered (tests, benchmarks). */
    int getRenderCount() const { return renderCount; }

    // Script members
    void scriptUpdate();
    double scriptGetPersistenceAmount() { return getPersistenceAmount(); }
    void scriptSetPersistenceAmount(double amount);

private:
    int renderCount = 0;
};
} // namespace Vuvazi
