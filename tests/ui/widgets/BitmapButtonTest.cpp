/*
 * Checks two kinds of bitmap button through the mouse events of a headless frame: one steps to its
 * next frame on each left click, the other is pressed only while held. A recorder listens to the
 * buttons and logs the begin, value and end calls in order. Each check takes the log and so
 * empties it, which means the next one sees only what its own event caused. A complete gesture
 * must open with begin and close with end.
 */
#include "ControlRecorder.h"
#include "SkinFixture.h"

#include "ui/widgets/BitmapButton.h"

using namespace WidgetTesting;

namespace
{
constexpr char buttonClass[] = "button";
constexpr char triClass[] = "tri";

struct ButtonFixture : SkinFixture
{
    ButtonFixture()
    {
        const auto two = filmstripBytes(20, 10, {{0, 0, 0, 255}, {255, 255, 255, 255}});
        skin().registerBitmap("two.png", two.data(), two.size());
        const auto three =
            filmstripBytes(20, 10, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}});
        skin().registerBitmap("three.png", three.data(), three.size());
        merge("button.backgroundBitmap = two.png\ntri.backgroundBitmap = three.png\n");
    }
    HeadlessFrame editor;
    ControlRecorder recorder;
};

const CButtonState left{kLButton};
const CButtonState right{kRButton};
} // namespace

using BitmapButtons = ButtonFixture;

TEST_F(BitmapButtons, ALatchingButtonStepsThroughItsFramesOnLeftClicks)
{
    auto* two = new Vuvazi::BitmapButton<buttonClass>(2, &recorder, 3);
    auto* three = new Vuvazi::BitmapButton<triClass>(3, &recorder, 4);
    editor.frame->addView(two);
    editor.frame->addView(three);
    // Both classes start at 0,0, so the second button is moved down to keep the clicks apart.
    three->setViewSize({0, 50, 20, 60});
    three->setMouseableArea({0, 50, 20, 60});
    // Two frames of 10 in a bitmap 20 high: the button is as tall as one frame.
    ASSERT_EQ(two->getViewSize(), (CRect{0, 0, 20, 10}));

    struct Case
    {
        CPoint where;
        CButtonState buttons;
        CMouseEventResult result;
        int twoFrame;
        int threeFrame;
        const char* log;
    };
    // The cases build on each other. A step goes to the next frame and reports frame / (count -
    // 1): the button with three frames sends 0.50, 1.00 and then wraps to 0.00. A right click, or
    // left together with right, changes and logs nothing, while a held shift key does not get in
    // the way.
    const Case cases[] = {
        {{5, 5}, left, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 1, 0, "begin|value 1.00|end|"},
        {{5, 5}, left, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 0, 0, "begin|value 0.00|end|"},
        {{5, 5}, right, kMouseEventNotHandled, 0, 0, ""},
        {{5, 5}, CButtonState(kLButton | kRButton), kMouseEventNotHandled, 0, 0, ""},
        {{5, 55}, left, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 0, 1, "begin|value 0.50|end|"},
        {{5, 55}, left, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 0, 2, "begin|value 1.00|end|"},
        {{5, 55},
         CButtonState(kLButton | kShift),
         kMouseDownEventHandledButDontNeedMovedOrUpEvents,
         0,
         0,
         "begin|value 0.00|end|"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.log);
        // The whole step happens on the press, so the button asks for no move or release events.
        // The release is sent all the same, to show that it adds nothing to the log.
        EXPECT_EQ(editor.frame->platformOnMouseDown(c.where, c.buttons), c.result);
        editor.frame->platformOnMouseUp(c.where, c.buttons);
        EXPECT_EQ(two->getCurrentFrame(), c.twoFrame);
        EXPECT_EQ(three->getCurrentFrame(), c.threeFrame);
        EXPECT_EQ(recorder.take(), c.log);
    }
}

TEST_F(BitmapButtons, AKickButtonIsPressedWhileTheLeftButtonHoldsIt)
{
    auto* kick = new Vuvazi::BitmapKickButton<buttonClass>(2, &recorder, 5);
    editor.frame->addView(kick);

    EXPECT_EQ(editor.frame->platformOnMouseDown({5, 5}, right), kMouseEventNotHandled);
    EXPECT_EQ(recorder.take(), "");
    // Left together with another mouse button is not a plain left press, so it opens no gesture.
    EXPECT_EQ(editor.frame->platformOnMouseDown({5, 5}, CButtonState(kLButton | kMButton)),
              kMouseEventNotHandled);
    EXPECT_EQ(recorder.take(), "");

    // Unlike the latching button, this one returns the plain handled result, because it needs the
    // later release.
    EXPECT_EQ(editor.frame->platformOnMouseDown({5, 5}, left), kMouseEventHandled);
    EXPECT_EQ(kick->getCurrentFrame(), 1);
    EXPECT_TRUE(kick->isEditing());
    // There is no end yet: the gesture stays open for as long as the button is held.
    EXPECT_EQ(recorder.take(), "begin|value 1.00|");
    // Moves, inside or outside, change nothing.
    EXPECT_EQ(editor.frame->platformOnMouseMoved({6, 6}, left), kMouseEventHandled);
    EXPECT_EQ(editor.frame->platformOnMouseMoved({300, 200}, left), kMouseEventHandled);
    EXPECT_EQ(kick->getCurrentFrame(), 1);
    EXPECT_EQ(recorder.take(), "");
    // The release arrives far outside the button and must still reach it, or the button would stay
    // pressed.
    EXPECT_EQ(editor.frame->platformOnMouseUp({300, 200}, {}), kMouseEventHandled);
    EXPECT_EQ(kick->getCurrentFrame(), 0);
    EXPECT_FALSE(kick->isEditing());
    EXPECT_EQ(recorder.take(), "value 0.00|end|");

    // A press that is cancelled lets go as a release does: no gesture stays open.
    editor.frame->platformOnMouseDown({5, 5}, CButtonState(kLButton | kShift));
    EXPECT_EQ(recorder.take(), "begin|value 1.00|");
    // Closing the frame takes the place of the release. Afterwards only the recorder is read, not
    // the button.
    editor.frame->close();
    EXPECT_EQ(recorder.take(), "value 0.00|end|");
}
