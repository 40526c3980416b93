/*
 * Draws a container into an offscreen frame and checks single pixels to prove the order of its
 * layers, then sends it mouse events to check presses and hover. The container subclass answers
 * the look queries from public fields, so a test changes a field, marks the view dirty and
 * refreshes before it reads a pixel. Plain coloured child views show what lies above or below the
 * children and take the presses that land on them.
 */
#include "SkinFixture.h"

#include "ui/widgets/OverlayedContainer.h"

using namespace WidgetTesting;

namespace
{
const CColor red{255, 0, 0, 255};
const CColor green{0, 255, 0, 255};
const CColor blue{0, 0, 255, 255};
const CColor black{0, 0, 0, 255};

/** A container with a look a test sets directly. */
struct LookedContainer : Vuvazi::OverlayedContainer
{
    using OverlayedContainer::OverlayedContainer;
    // Decides whether the overlay is painted after the children, and so tints them, or before
    // them, and so is hidden by them.
    bool isOverlayOverChilds() override { return overlayOver; }
    bool isBorderOverChilds() override { return borderOver; }
    bool isStretchBackgroundBitmap() override { return stretch; }
    // Null until a test sets a bitmap, which means no overlay.
    CBitmap* getOverlayBitmap() override { return overlay.get(); }
    const std::vector<CPoint>* getSolidColorPolygon() override { return &polygon; }
    const BorderProperties* getCurrentBorderProperties() override { return &border; }
    void hoverChanged() override
    {
        // Counts the notifications and then passes them on, so the base class still reacts as
        // usual.
        ++hoverChanges;
        OverlayedContainer::hoverChanged();
    }

    bool overlayOver = true;
    bool borderOver = false;
    bool stretch = true;
    SharedPointer<CBitmap> overlay;
    std::vector<CPoint> polygon;
    BorderProperties border;
    int hoverChanges = 0;
};

// An opaque child of one colour that handles every press, so a press on it does not reach the
// container's own handling.
struct Swatch : CView
{
    Swatch(CRect r, CColor c) : CView(r), colour(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColour(colour);
        context->drawRect(size, DrawStyle::filled);
    }
    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override { return kMouseEventHandled; }
    CColor colour;
};

SharedPointer<CBitmap> solid(double w, double h, CColor colour)
{
    // Goes through PNG bytes: a filmstrip of a single frame is encoded and then decoded into the
    // bitmap.
    const auto bytes = filmstripBytes(w, h, {colour});
    return CBitmap::fromBytes(bytes.data(), bytes.size());
}
} // namespace

TEST(OverlayedContainer, DrawsBackgroundPolygonOverlayAndBorderInTheirLayers)
{
    HeadlessFrame editor;
    editor.frame->setBackgroundColor(black);
    auto* box = new LookedContainer(CRect{10, 10, 110, 110});
    box->setBackgroundColor({40, 40, 40, 255});
    // The points are relative to the container's corner at (10, 10). Frame pixel (30, 20) is (20,
    // 10) here and inside the triangle; (100, 100) is (90, 90) and outside.
    box->polygon = {{0, 0}, {100, 0}, {0, 100}}; // the upper-left half
    box->overlay = solid(100, 100, {0, 0, 255, 128});
    box->border = {red, 4, Vuvazi::IBorderDrawer::leftSide};
    // The child's rectangle is relative to the container too, so it covers 50 to 70 in the frame.
    box->addView(new Swatch(CRect{40, 40, 60, 60}, green));
    editor.frame->addView(box);
    editor.refresh();

    // Allows for rounding in the blend. An overlay alpha of 128 leaves 127/255 of what is below:
    // 40 becomes about 20, and blue gets 128 on top, which makes 148.
    auto near = [](CColor a, CColor b) {
        return std::abs(a.red - b.red) < 3 && std::abs(a.green - b.green) < 3 &&
               std::abs(a.blue - b.blue) < 3;
    };
    // Upper-left half: background under the half-blue overlay; lower-right: the frame's black under it.
    EXPECT_TRUE(near(editor.pixel(30, 20), {20, 20, 148, 255}));
    EXPECT_TRUE(near(editor.pixel(100, 100), {0, 0, 128, 255}));
    // The child and the border under the overlay.
    EXPECT_TRUE(near(editor.pixel(50, 50), {0, 127, 128, 255}));
    EXPECT_TRUE(near(editor.pixel(11, 50), {127, 0, 128, 255}));

    box->overlayOver = false;
    box->borderOver = true;
    box->border.borderMask = Vuvazi::IBorderDrawer::allSides;
    box->border.border = 45; // reaches into the child
    // The fields are plain members, so changing them does not mark the view dirty; without this
    // call the refresh would have nothing new to draw.
    box->invalid();
    editor.refresh();
    EXPECT_EQ(editor.pixel(50, 45), red); // the border over the child
    // A border of 45 would reach x = 55 in the frame and cover the pixel checked next.
    box->border.border = 4;
    box->invalid();
    editor.refresh();
    // Compared exactly, since the opaque child is drawn last here and no blending takes place.
    EXPECT_EQ(editor.pixel(50, 50), green); // the overlay under the child
}

TEST(OverlayedContainer, StretchesItsBackgroundBitmapOrDrawsItAtItsCorner)
{
    HeadlessFrame editor;
    editor.frame->setBackgroundColor(black);
    auto* box = new LookedContainer(CRect{0, 0, 100, 100});
    box->setTransparency(true);
    // Alpha 0 lets the frame's black show wherever the bitmap does not reach.
    box->setBackgroundColor({255, 255, 255, 0});
    auto small = solid(10, 10, blue);
    box->setBackground(small.get());
    editor.frame->addView(box);
    editor.refresh();
    // The 10 x 10 bitmap has been stretched over the whole 100 x 100 view; unstretched it would
    // end at 10.
    EXPECT_EQ(editor.pixel(90, 90), blue);
    box->stretch = false;
    box->invalid();
    editor.refresh();
    EXPECT_EQ(editor.pixel(5, 5), blue);
    EXPECT_EQ(editor.pixel(90, 90), black);
}

TEST(OverlayedContainer, TakesPressesNoChildTookAndTracksTheMouse)
{
    HeadlessFrame editor;
    auto* box = new LookedContainer(CRect{0, 0, 100, 100});
    box->addView(new Swatch(CRect{10, 10, 20, 20}, green));
    editor.frame->addView(box);
    // The child takes this press. The release that follows ends it, so the next press is routed
    // afresh.
    EXPECT_EQ(editor.frame->platformOnMouseDown({15, 15}, CButtonState(kLButton)), kMouseEventHandled);
    editor.frame->platformOnMouseUp({15, 15}, {});
    // No child lies at this point, so the container answers itself, with a result that asks for no
    // move or release events.
    EXPECT_EQ(editor.frame->platformOnMouseDown({50, 50}, CButtonState(kLButton)),
              kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // No move was sent before this: the presses alone made the container hovered, and the second
    // one did not count as another change.
    EXPECT_EQ(box->hoverChanges, 1);
    EXPECT_TRUE(box->isHovered());
    editor.frame->platformOnMouseMoved({300, 200}, {});
    EXPECT_FALSE(box->isHovered());
    EXPECT_EQ(box->hoverChanges, 2);
    // With tracking off, moving back inside leaves the container not hovered.
    box->setHoverTracking(false);
    editor.frame->platformOnMouseMoved({50, 50}, {});
    EXPECT_FALSE(box->isHovered());
}
