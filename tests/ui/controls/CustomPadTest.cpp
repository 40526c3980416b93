/*
 * Drives one pad through its mouse handlers, its script members and the hub, and checks the
 * results through return codes, the pressed state and a log kept in script. place() builds the
 * pad, hands it to the root, connects it to the hub and installs callbacks that append to the
 * global calls, so it has to run before down(), up() or a script that names pad. Tests that loop
 * over cases empty calls before each one, or entries from the last case would be counted again.
 */
#include "ControlsFixture.h"

#include "platform/script/Dukglue.h"
#include "ui/controls/CustomPad.h"

#include <gtest/gtest.h>

using namespace Platform;
using Reru::CustomPad;

namespace
{
struct PadTest : ControlsTesting::ControlsRoot
{
    CustomPad& place(const std::string& skinText = {})
    {
        merge(skinText);
        pad = new CustomPad("drum");
        ui().addItem(pad);
        pad->watch(hub);
        dukglue::registerGlobal(ctx, pad, "pad");
        eval("var calls = ''; pad.whenSet = function() { calls += 'set|'; };"
             "pad.whenUnset = function() { calls += 'unset|'; };"
             "pad.whenPadLearned = function() { calls += 'learned|'; };");
        return *pad;
    }
    CMouseEventResult down(int buttons)
    {
        CPoint at;
        return pad->onMouseDown(at, CButtonState(buttons));
    }
    CMouseEventResult up(int buttons)
    {
        CPoint at;
        return pad->onMouseUp(at, CButtonState(buttons));
    }
    CustomPad* pad = nullptr;
};

TEST_F(PadTest, OnlyALeftPressWhateverTheModifiersPresses)
{
    struct Case
    {
        int buttons;
        bool presses;
    };
    // Shift and Control are ignored, but a second mouse button is not: left with right is refused
    // just as right alone is.
    const Case cases[] = {
        {kLButton, true},  {kLButton | kShift, true}, {kLButton | kControl, true},
        {kRButton, false}, {kMButton, false},         {kLButton | kRButton, false},
    };
    place();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.buttons);
        eval("calls = ''");
        EXPECT_EQ(down(c.buttons), c.presses ? kMouseEventHandled : kMouseEventNotHandled);
        EXPECT_EQ(pad->isPressed(), c.presses);
        // The release after a refused press must be refused too, and must not run whenUnset.
        EXPECT_EQ(up(c.buttons), c.presses ? kMouseEventHandled : kMouseEventNotHandled);
        EXPECT_EQ(eval("calls"), c.presses ? "set|unset|" : "");
        EXPECT_FALSE(pad->isPressed());
    }
}

TEST_F(PadTest, PressedShowsSelectedEvenHoveredAndDrawsTheDefaultBackground)
{
    place("drum.backgroundColor = #102030\n");
    down(kLButton);
    EXPECT_STREQ(pad->getVariant(), "selected");
    EXPECT_EQ(pad->getActivity(), 1.0f);
    // The variant reads selected while pressed, yet the background is still the bitmap of the
    // default properties.
    EXPECT_EQ(pad->getBackgroundBitmap(), pad->getProperties("default").backgroundBitmap.get());
    up(kLButton);
    EXPECT_STREQ(pad->getVariant(), "default");
    EXPECT_EQ(pad->getActivity(), 0.0f);
}

TEST_F(PadTest, ScriptMembers)
{
    place();
    EXPECT_EQ(eval("pad.note"), "-1");
    // The note is held as a signed 8-bit value, so 128 wraps to 128 - 256 = -128.
    EXPECT_EQ(eval("pad.note = 128; pad.note"), "-128");
    EXPECT_EQ(eval("pad.note = 36; pad.note"), "36");
    EXPECT_EQ(eval("pad.useAlphaVelocity"), "true");
    EXPECT_EQ(eval("pad.useAlphaVelocity = false; pad.useAlphaVelocity"), "false");
    EXPECT_EQ(eval("pad.internalPad = 'Kick'; pad.internalPad"), "Kick");
    EXPECT_EQ(eval("typeof pad.addItem"), "function");
}

TEST_F(PadTest, AnUndefinedActiveBackgroundLeavesNoPictureYetTheScriptsRun)
{
    place();
    eval("pad.activeBackground = 'nothingHere'");
    EXPECT_EQ(pad->getActivePicture(), nullptr);
    down(kLButton);
    up(kLButton);
    EXPECT_EQ(eval("calls"), "set|unset|");
}

TEST_F(PadTest, PadLearnedMatchesByteForByte)
{
    struct Case
    {
        const char* internal;
        const char* learned;
        bool matches;
    };
    const Case cases[] = {
        {"Kick", "Kick", true}, {"Kick", "kick", false}, {"", "", true},
        {"", "Kick", false},    {"Kick", "", false},
    };
    place();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.internal) + " / " + c.learned);
        pad->internalPad = c.internal;
        eval("calls = ''");
        hub.padLearned.fire(c.learned);
        EXPECT_EQ(eval("calls"), c.matches ? "learned|" : "");
    }
}

TEST_F(PadTest, APadPressedWhenItsPanelGoesIsReleased)
{
    place();
    down(kLButton);
    // This extra reference keeps the pad alive after removeItem(), so isPressed() can still be
    // read.
    SharedPointer<CView> keep(pad);
    ui().removeItem(pad);
    EXPECT_FALSE(pad->isPressed());
    EXPECT_EQ(eval("calls"), "set|unset|");
}

TEST_F(PadTest, ADestroyedPadHearsNoMore)
{
    place();
    pad->internalPad = "Snare";
    // No reference is held here, so pad must not be used after this line; the check looks at the
    // hub's listener count instead.
    ui().removeItem(pad);
    hub.padLearned.fire("Snare");
    EXPECT_EQ(hub.padLearned.size(), 0u);
}
} // namespace
