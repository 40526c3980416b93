/*
 * Checks that panels take their place and look from the skin class in their template argument, and
 * that they centre only as a modal view. The skin is merged before a panel is constructed, because
 * the size is checked straight after construction. Drawing is judged by single pixels in the
 * border, the fill and the corner of a headless frame.
 */
#include "SkinFixture.h"

#include "ui/widgets/Panel.h"
#include "ui/widgets/VstEditor.h"

using namespace WidgetTesting;

namespace
{
constexpr char roundClass[] = "round";
constexpr char squareClass[] = "square";
using RoundPanel = Vuvazi::Panel<roundClass>;
using SquarePanel = Vuvazi::Panel<squareClass>;
} // namespace

using Panels = SkinFixture;

TEST_F(Panels, ReadTheirClassAndDrawRoundedOrSquare)
{
    // The class round has no position or size of its own and gets them from base through the
    // template entry, which makes 20,20 to 120,80. The class square sets no radius.
    merge(
        "round.template = base\nbase.position = 20,20\nbase.size = 100,60\nround.backgroundColor = #2050A0\n"
        "round.borderColor = #FFFFFF\nround.borderWidth = 2\nround.radius = 12\n"
        "square.position = 150,20\nsquare.size = 50,50\nsquare.backgroundColor = #A05020\n"
        "square.borderColor = #00FF00\nsquare.borderWidth = 3\n");
    HeadlessFrame editor;
    // Black differs from both panels' fill and border, so a pixel left uncovered by the rounded
    // corner can be recognised.
    editor.frame->setBackgroundColor({0, 0, 0, 255});
    auto* round = new RoundPanel;
    auto* square = new SquarePanel;
    EXPECT_EQ(round->getViewSize(), (CRect{20, 20, 120, 80}));
    EXPECT_EQ(round->getRadius(), 12);
    editor.frame->addView(round);
    editor.frame->addView(square);
    editor.refresh();
    EXPECT_EQ(editor.pixel(70, 50), (CColor{32, 80, 160, 255}));
    EXPECT_EQ(editor.pixel(21, 21), (CColor{0, 0, 0, 255})); // outside the rounded corner
    // Row 21 lies within the border, which is 2 wide and starts at row 20. Column 151 below lies
    // likewise in the 3 wide border that starts at 150.
    EXPECT_EQ(editor.pixel(70, 21), (CColor{255, 255, 255, 255}));
    EXPECT_EQ(editor.pixel(151, 40), (CColor{0, 255, 0, 255}));
    EXPECT_EQ(editor.pixel(175, 45), (CColor{160, 80, 32, 255}));

    // A local array must be static to serve as a template argument. No skin entry names this
    // class, so the panel falls back to a 1 x 1 rectangle at the origin.
    constexpr static char bare[] = "bare";
    SharedPointer<Vuvazi::Panel<bare>> empty(new Vuvazi::Panel<bare>, true);
    EXPECT_EQ(empty->getViewSize(), (CRect{0, 0, 1, 1}));
    EXPECT_FALSE(empty->deleteWhenRemoved());
}

TEST_F(Panels, CentreWhenShownAsTheFramesModalView)
{
    merge("round.position = 0,0\nround.size = 100,50\n");
    // The odd width tests the rounding: (301 - 100) / 2 is 100.5 and becomes 100, so the panel
    // stays on whole pixels. Vertically (200 - 50) / 2 is exactly 75.
    SharedPointer<Vuvazi::VstEditor::VstEditorFrame> frame(
        new Vuvazi::VstEditor::VstEditorFrame(CRect{0, 0, 301, 200}, nullptr), true);
    frame->open();
    auto* panel = new RoundPanel;
    ASSERT_TRUE(frame->setModalView(panel));
    EXPECT_EQ(panel->getViewSize(), (CRect{100, 75, 200, 125}));
    // Attached as a plain child it stays where it is.
    auto* other = new RoundPanel;
    frame->addView(other);
    EXPECT_EQ(other->getViewSize(), (CRect{0, 0, 100, 50}));
    frame->close();
}
