/*
 * Exercises a knob that is turned by the distance of a drag and not by the pointer's position, so
 * a drag adds to the value the knob already has. The fixture builds the knob from a skin and its
 * drag() runs a press, one move and a release; the tests then read the value, the listener's log
 * or the calls made on a canvas. A fresh knob starts at 0, while its default, used for a reset, is
 * 0.5.
 */
#include "ControlRecorder.h"
#include "SkinFixture.h"
#include "TextCanvas.h"

#include "ui/widgets/VectorKnob.h"

using namespace WidgetTesting;

namespace
{
constexpr char knobClass[] = "kn";

using TestKnob = Vuvazi::VectorKnob<knobClass>;

struct KnobFixture : SkinFixture
{
    // The knob gets no rectangle, so its place and size have to be in the skin before it is built.
    // Clearing first drops the looks cached for the class, so one table row does not inherit the
    // skin of the row before.
    SharedPointer<TestKnob> make(const std::string& skinText)
    {
        skin().clear();
        merge("kn.position = 10, 10\nkn.size = 40, 40\n" + skinText);
        return SharedPointer<TestKnob>(new TestKnob(&recorder, 3), true);
    }
    /** Presses in the middle, moves by (dx, dy) in one step and releases. */
    void drag(TestKnob& knob, double dx, double dy, std::int32_t modifiers = 0)
    {
        // The start is the centre of the view, which covers 10..50 both ways.
        CPoint start{30, 30};
        // The modifiers are already down at the press, so passing kControl would reset the knob
        // instead of dragging it.
        knob.onMouseDown(start, CButtonState(kLButton | modifiers));
        CPoint to{30 + dx, 30 + dy};
        knob.onMouseMoved(to, CButtonState(kLButton | modifiers));
        knob.onMouseUp(to, {});
    }
    ControlRecorder recorder;
};
} // namespace

using VectorKnobs = KnobFixture;

// Right and up both raise the value, by (dx - dy) / 100: 30 right and 20 up give (30 + 20) / 100 =
// 0.5. Shift divides that by 10 and the drag scale divides it too, so 50 pixels at scale 2 give
// 0.25. A drag direction of 0 drops dy and 1 drops dx. The result is clamped, so 150 up stops at
// 1.
TEST_F(VectorKnobs, DragsCrossTheRangeInOneHundredPixelsScaledByShiftAndDragScale)
{
    struct Case
    {
        const char* name;
        std::string skin;
        double dx, dy;
        std::int32_t modifiers;
        float value;
    };
    const Case cases[] = {
        {"50 up, both directions", "", 0, -50, 0, 0.5f},
        {"50 right, both directions", "", 50, 0, 0, 0.5f},
        {"30 right and 20 up add", "", 30, -20, 0, 0.5f},
        {"Shift: ten times finer", "", 0, -50, kShift, 0.05f},
        {"dragScale 2 needs twice the travel", "kn.dragScale = 2\n", 0, -50, 0, 0.25f},
        {"horizontal ignores vertical moves", "kn.dragDirection = 0\n", 0, -50, 0, 0.0f},
        {"horizontal", "kn.dragDirection = 0\n", 50, 0, 0, 0.5f},
        {"vertical ignores horizontal moves", "kn.dragDirection = 1\n", 50, 0, 0, 0.0f},
        {"vertical", "kn.dragDirection = 1\n", 0, -25, 0, 0.25f},
        {"beyond the range clamps", "", 0, -150, 0, 1.0f},
        {"below the range clamps", "", 0, 150, 0, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto knob = make(c.skin);
        drag(*knob, c.dx, c.dy, c.modifiers);
        EXPECT_NEAR(knob->getValue(), c.value, 1e-6);
        EXPECT_FALSE(knob->isEditing());
    }
    auto wheel = make("");
    // The drag steps replace the 100 pixels for the full range: 50 / 200 = 0.25.
    wheel->setDragSteps(200);
    drag(*wheel, 0, -50);
    EXPECT_FLOAT_EQ(wheel->getValue(), 0.25f);
}

// The reset opens and closes its edit within the press, so no release follows and a host still
// sees a complete begin and end. The right button is refused before an edit opens.
TEST_F(VectorKnobs, TheControlModifierResetsToTheDefaultAndEndsTheEdit)
{
    auto knob = make("");
    knob->setValue(0.9f);
    CPoint where{30, 30};
    EXPECT_EQ(knob->onMouseDown(where, CButtonState(kLButton | kControl)),
              kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);
    EXPECT_EQ(recorder.take(), "begin|value 0.50|end|");
    EXPECT_EQ(knob->onMouseDown(where, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_EQ(recorder.take(), "");
}

// One knob is used throughout, so its value carries over: 0.5, then 0.6, then 0.7 after moves of
// 10 pixels.
TEST_F(VectorKnobs, ListenersHearChangesTheEndOfAnEditAndNothingWhileHeld)
{
    auto knob = make("");
    drag(*knob, 0, -50);
    EXPECT_EQ(recorder.take(), "begin|value 0.50|end|");
    drag(*knob, 0, 0);
    EXPECT_EQ(recorder.take(), "begin|end|") << "no change, no call";

    knob->setNotifyOnEndEdit(true);
    drag(*knob, 0, -10);
    // The value is reported twice, once for the move and once more when the edit ends, and the
    // second call still comes before "end".
    EXPECT_EQ(recorder.take(), "begin|value 0.60|value 0.60|end|");

    // Holding silences the call for the move but not the one for the end of the edit, which is
    // still switched on from above. The value itself keeps changing.
    knob->setNotificationsHeld(true);
    drag(*knob, 0, -10);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.7f);
    EXPECT_EQ(recorder.take(), "begin|value 0.70|end|") << "only the end-of-edit call";

    CPoint where{30, 30};
    knob->onMouseDown(where, CButtonState(kLButton));
    knob->onMouseCancel();
    EXPECT_FALSE(knob->isEditing()) << "a cancelled drag closes the edit";
}

// The percentage is cut off, not rounded: 0.999 gives 99.9 and shows "99", so "100" appears only
// at the very end of the range.
TEST_F(VectorKnobs, TheValueTextIsThePercentAndTheLookComesFromTheSkin)
{
    struct Case
    {
        float value;
        const char* text;
    };
    const Case cases[] = {{0.0f, "0"}, {0.25f, "25"}, {0.5f, "50"}, {1.0f, "100"}, {0.999f, "99"}};
    auto knob = make("kn.textColor = #ffffff\nkn.arcColor = #ff0000\nkn.arcColor.hover = #00ff00\n"
                     "kn.mouseableAreaInset = 5, 5\nkn.hasHover = true\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        knob->setValue(c.value);
        EXPECT_EQ(knob->getValueText(), c.text);
    }
    EXPECT_EQ(knob->getViewSize(), (CRect{10, 10, 50, 50}));
    EXPECT_EQ(knob->getMouseableArea(), (CRect{15, 15, 45, 45}));

    knob->setValue(0.5f);
    TextCanvas canvas;
    knob->draw(&canvas);
    ASSERT_EQ(canvas.texts.size(), 1u);
    EXPECT_EQ(canvas.texts[0].text, "50");
    ASSERT_EQ(canvas.arcs.size(), 1u);
    EXPECT_EQ(canvas.arcs[0].start, 135.0);
    // At 0.5 the arc ends 135 past its start, at 135 + 135 = 270.
    EXPECT_EQ(canvas.arcs[0].end, 270.0);
    EXPECT_EQ(canvas.arcs[0].colour, (CColor{255, 0, 0, 255}));

    CPoint where;
    knob->onMouseEntered(where, {});
    TextCanvas hovered;
    knob->draw(&hovered);
    ASSERT_EQ(hovered.arcs.size(), 1u);
    EXPECT_EQ(hovered.arcs[0].colour, (CColor{0, 255, 0, 255}));
    // The addresses are compared, not the contents: the static lookup and the knob must share one
    // record.
    EXPECT_EQ(&TestKnob::lookOf("hover"), &knob->getLook("hover")) << "one record per class and look";
}
