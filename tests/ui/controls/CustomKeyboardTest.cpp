/*
 * Plays an on-screen keyboard with simulated mouse events and reads what it asks of the MIDI hub.
 * The fixture places a keyboard on a scripted root and joins it to the hub, whose requests end up
 * in a log; take returns that log and empties it, so each check sees only what happened since the
 * last one. Scripts reach the same keyboard as "kbd". Other tests cover the key range and layout
 * from the skin, pad lookup through the hub, and the ending of notes that still sound.
 */
#include "ControlsFixture.h"

#include "platform/script/Dukglue.h"
#include "ui/controls/CustomKeyboard.h"
#include "ui/widgets/GuiProperties.h"

#include <gtest/gtest.h>

using namespace Platform;
using Reru::CustomKeyboard;
using Reru::CustomMidiKey;

namespace
{
struct KeyboardTest : ControlsTesting::ControlsRoot
{
    /** A keyboard placed on the root, hearing the fixture's hub, published as "kbd". */
    CustomKeyboard& place(const std::string& skin = {})
    {
        // The skin goes in before the keyboard is built, so that the constructor already finds its
        // values.
        merge(skin);
        keyboard = new CustomKeyboard("kbd");
        ui().addItem(keyboard);
        // Without the hub the keyboard's requests would not reach the log.
        keyboard->setEvents(&hub);
        dukglue::registerGlobal(ctx, keyboard, "kbd");
        return *keyboard;
    }

    // Keys are stored in note order from the first note: with the default range, note 60 is at
    // index 39. A note outside the range makes at() throw.
    CustomMidiKey& key(int note)
    {
        return dynamic_cast<CustomMidiKey&>(*keyboard->getKeys().at(note - keyboard->getFirstNote()));
    }

    // Sends the mouse event straight to the key, past the keyboard's own mouse handling, and keeps
    // the result for the test to check.
    void press(int note, int buttons = kLButton)
    {
        CPoint where = key(note).getViewSize().getCenter();
        lastPress = key(note).onMouseDown(where, CButtonState(buttons));
    }
    void release(int note, int buttons = kLButton)
    {
        CPoint where = key(note).getViewSize().getCenter();
        key(note).onMouseUp(where, CButtonState(buttons));
    }

    CustomKeyboard* keyboard = nullptr;
    CMouseEventResult lastPress = kMouseEventNotHandled;
};

TEST_F(KeyboardTest, DefaultSpansTheEightyEightKeysFromNote21)
{
    CustomKeyboard& k = place();
    ASSERT_EQ(k.getKeys().size(), 88u);
    EXPECT_EQ(k.getKeys().front()->getTag(), 21);
    EXPECT_EQ(k.getKeys().back()->getTag(), 108);
    EXPECT_FALSE(k.notifyNotes);
}

// A range running past 127 is cut: 120 with 20 keys ends at 127. A first note of 200 is pulled to
// 127 and leaves a single key, while -5 becomes 0 and keeps all ten keys, 0 to 9.
TEST_F(KeyboardTest, KeyRangeNeverLeavesTheMidiNotes)
{
    struct Case
    {
        const char* skin;
        int first;
        int last;
    };
    const Case cases[] = {
        {"kbd.firstNote = 120\nkbd.numKeys = 20", 120, 127},
        {"kbd.firstNote = 200\nkbd.numKeys = 4", 127, 127},
        {"kbd.firstNote = -5\nkbd.numKeys = 10", 0, 9},
        {"kbd.firstNote = 60\nkbd.numKeys = 12", 60, 71},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skin);
        // Values left from the case before would otherwise mix with this one's.
        skin().clear();
        CustomKeyboard& k = place(c.skin);
        ASSERT_FALSE(k.getKeys().empty());
        EXPECT_EQ(k.getKeys().front()->getTag(), c.first);
        EXPECT_EQ(k.getKeys().back()->getTag(), c.last);
        for (CControl* each : k.getKeys())
        {
            EXPECT_GE(each->getTag(), 0);
            EXPECT_LE(each->getTag(), 127);
        }
        ui().removeItem(&k);
    }
}

TEST_F(KeyboardTest, PressAndReleaseSendNoteOnAndVelocityZeroOnTheDefaultChannel)
{
    place();
    press(60);
    EXPECT_EQ(lastPress, kMouseEventHandled);
    EXPECT_EQ(take(), "note 60 100 255 host|");
    release(60);
    // A release goes out as a note with velocity 0; there is no separate kind of record for it.
    EXPECT_EQ(take(), "note 60 0 255 host|");
}

TEST_F(KeyboardTest, ShiftLatchesTheKeyYetItsReleaseCallsTheScripts)
{
    place();
    eval("var calls = '';");
    dukglue::registerGlobal(ctx, static_cast<Vuvazi::CustomPanelItem*>(&key(62)), "key");
    eval("key.whenUnset = function() { calls += 'unset|'; };"
         "key.whenChanged = function() { calls += 'changed|'; };");
    press(62, kLButton | kShift);
    EXPECT_EQ(take(), "note 62 100 255 host|");
    release(62);
    EXPECT_EQ(take(), "");
    // The press gives the first "changed"; the release gives "unset" and then the second
    // "changed". The scripts see a normal release while the note goes on sounding.
    EXPECT_EQ(eval("calls"), "changed|unset|changed|");
    EXPECT_TRUE(keyboard->isSounding(62));
    // Pressed again without Shift: a second note-on, and its release ends the note.
    press(62);
    release(62);
    EXPECT_EQ(take(), "note 62 100 255 host|note 62 0 255 host|");
}

TEST_F(KeyboardTest, OnlyALeftPressPlays)
{
    place();
    // The last case holds the left button together with the right one, and that does not play
    // either.
    for (int buttons : {int(kRButton), int(kMButton), kLButton | kRButton})
    {
        SCOPED_TRACE(buttons);
        press(64, buttons);
        EXPECT_EQ(lastPress, kMouseEventNotHandled);
        EXPECT_EQ(take(), "");
    }
}

TEST_F(KeyboardTest, GlissandoEndsOneNoteAndStartsTheNext)
{
    place();
    CPoint at = key(60).getViewSize().getCenter();
    // The events go to the keyboard this time, since moving from key to key is its work and not a
    // single key's.
    keyboard->onMouseDown(at, CButtonState(kLButton));
    CPoint next = key(62).getViewSize().getCenter();
    keyboard->onMouseMoved(next, CButtonState(kLButton));
    keyboard->onMouseUp(next, CButtonState(kLButton));
    // The old note ends before the new one starts, and the final release ends only the second.
    EXPECT_EQ(take(), "note 60 100 255 host|note 60 0 255 host|note 62 100 255 host|note 62 0 255 host|");
}

TEST_F(KeyboardTest, FindPadByNoteAnswersNothingWhileNoOneAnswers)
{
    place();
    // The pad sits on the same panel with the right note, yet it is not found: the lookup asks the
    // hub, and no listener is connected there.
    eval("var pad = new Pad('drum'); pad.note = 36; window.addItem(pad);");
    EXPECT_EQ(eval("kbd.findPadByNote(36)"), "");
    // 300 is no MIDI note and does not fit an unsigned char; only the type of the answer is
    // checked.
    EXPECT_EQ(eval("typeof kbd.findPadByNote(300)"), "string");
}

TEST_F(KeyboardTest, FindPadByNoteAnswersTheFirstPadOfTheListTheHubCollects)
{
    place();
    picoevents::ScopedCallbacksHolder holder;
    std::string asked;
    hub.padsForNoteRequested.connectScoped(holder,
                                           [&](unsigned char note, std::vector<std::string>& pads)
                                           {
                                               // The keyboard asks with an empty list.
                                               asked += std::to_string(note) + ":" +
                                                        std::to_string(pads.size()) + "|";
                                               // Two names are given, and the keyboard must answer
                                               // with the first.
                                               if (note == 36) pads.insert(pads.end(), {"kick", "kick2"});
                                           });
    struct Case
    {
        const char* script;
        const char* expected;
    };
    for (const auto& c : {Case{"kbd.findPadByNote(36)", "kick"}, Case{"kbd.findPadByNote(40)", ""}})
    {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(eval(c.script), c.expected);
    }
    // One question for each lookup. The second again shows size 0, so names from the first answer
    // are not carried over.
    EXPECT_EQ(asked, "36:0|40:0|");

    // With the lookup switched off the answer is empty and the hub is not asked at all, so the
    // record stays as it was.
    hub.padLookup.enabled = false;
    EXPECT_EQ(eval("kbd.findPadByNote(36)"), "");
    EXPECT_EQ(asked, "36:0|40:0|");
}

TEST_F(KeyboardTest, SetKeyPressedRedrawsAndNotifiesOnlyWhenAsked)
{
    place();
    eval("var heard = ''; kbd.whenNoteOn = function(n) { heard += 'on ' + n + '|'; };"
         "kbd.whenNoteOff = function(n) { heard += 'off ' + n + '|'; };");
    // This only shows a key as pressed: no MIDI request goes out, and the script hears of it only
    // once notifyNotes is set.
    keyboard->setKeyPressed(60, true);
    EXPECT_EQ(key(60).getValue(), 1.0f);
    EXPECT_EQ(eval("heard"), "");
    EXPECT_EQ(take(), "");
    EXPECT_EQ(eval("kbd.notifyNotes = true; kbd.notifyNotes"), "true");
    keyboard->setKeyPressed(60, false);
    // Note 5 lies below the first key, 21, so there is nothing to redraw, yet the script is still
    // told.
    keyboard->setKeyPressed(5, true);
    EXPECT_EQ(eval("heard"), "off 60|on 5|");
    EXPECT_EQ(take(), "");
}

TEST_F(KeyboardTest, BlackKeysOffsetFollowsTheScaleTruncated)
{
    const std::string keys = "kbd.whiteKey.size = 10,40\nkbd.blackKey.size = 6,24\n";
    // Builds a keyboard at the given scale and measures from the right edge of note 60 to the left
    // edge of the black key 61, then removes it so the next call starts afresh.
    auto blackLeft = [&](const std::string& extra, double scale)
    {
        skin().clear();
        Vuvazi::GuiProperties::setScaling("", scale);
        CustomKeyboard& k = place(keys + extra);
        const double left = key(61).getViewSize().left - key(60).getViewSize().right;
        ui().removeItem(&k);
        return left;
    };
    const double plain = blackLeft("", 1.5);
    const double moved = blackLeft("kbd.blackKeysOffset = 3\n", 1.5);
    // The scale is set outside the fixture's own objects, so it is put back for later tests.
    Vuvazi::GuiProperties::setScaling("", 1.0);
    // 3 * 1.5 = 4.5, cut to 4. Subtracting the two layouts cancels the black key's normal place.
    EXPECT_EQ(moved - plain, 4.0);
}

/** Keys held by the mouse or latched end when the keyboard leaves its panel. */
TEST_F(KeyboardTest, NoNoteOutlivesTheKeyboard)
{
    place();
    press(60);
    press(64, kLButton | kShift);
    release(64);
    // Drops the two note-ons, so that only what the removal sends is left to check.
    take();
    ui().removeItem(keyboard);
    EXPECT_EQ(take(), "note 60 0 255 host|note 64 0 255 host|");
}

TEST_F(KeyboardTest, MouseCancelCountsAsRelease)
{
    place();
    CPoint at = key(60).getViewSize().getCenter();
    keyboard->onMouseDown(at, CButtonState(kLButton));
    take();
    // A cancel carries no position, so the keyboard must know by itself which note the mouse
    // holds.
    keyboard->onMouseCancel();
    EXPECT_EQ(take(), "note 60 0 255 host|");
    EXPECT_FALSE(keyboard->isSounding(60));
}
} // namespace
