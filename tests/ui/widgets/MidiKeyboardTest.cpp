/*
 * Drives a skinned piano keyboard widget without a display and checks where its keys lie, which
 * keys a mouse drag presses, how a resize changes the range and how a note is shown as pressed.
 * The keyboard under test builds its keys through two factory methods, and those keys append their
 * presses and releases to one string in the keyboard. A test reads and empties that string after
 * each action, so a comparison covers only the latest events. Skin text has to be merged before
 * the keys are laid out, because the layout reads it.
 */
#include "SkinFixture.h"

#include "ui/widgets/MidiKeyboard.h"

using namespace WidgetTesting;

namespace
{
// The template argument refers to this array itself, so it must be an object with static storage;
// a string literal cannot be used there. Its text is also the prefix of the skin keys below, as in
// kb.position.
constexpr char keyboardClass[] = "kb";

/** A key of 10 x 50 (white) or 6 x 30 (black) that logs its presses and releases. */
struct LoggingKey : CControl
{
    // The rectangle starts at the origin and only fixes the size; the keyboard's layout moves the
    // key to its place.
    LoggingKey(int note, bool black, std::string& log)
        : CControl(black ? CRect{0, 0, 6, 30} : CRect{0, 0, 10, 50}), note(note), log(log)
    {
    }
    CMouseEventResult onMouseDown(CPoint&, const CButtonState& buttons) override
    {
        // The closing bar separates events, so a release and a press in one move can be compared
        // as one string, order included.
        log += "down " + std::to_string(note) + "|";
        return buttons.isLeftButton() ? kMouseEventHandled : kMouseEventNotHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override
    {
        log += "up " + std::to_string(note) + "|";
        return kMouseEventHandled;
    }
    int note;
    // Refers to the string in TestKeyboard. That member is destroyed before the base class parts
    // of the keyboard, so a key must not log from its destructor.
    std::string& log;
};

struct TestKeyboard : Vuvazi::MidiKeyboard<keyboardClass>
{
    CControl* createBlackKey(int note) override { return new LoggingKey(note, true, log); }
    CControl* createWhiteKey(int note) override { return new LoggingKey(note, false, log); }
    // Returns the events since the last call and leaves the log empty for the next step.
    std::string take() { return std::exchange(log, {}); }
    std::string log;
};

int noteOf(CView* view)
{
    // The cast is unchecked: it holds only for views made by the two factories of TestKeyboard.
    return static_cast<LoggingKey*>(view)->note;
}

struct KeyboardFixture : SkinFixture
{
    HeadlessFrame editor{1200, 200};
};

const CButtonState left{kLButton};
} // namespace

using MidiKeyboards = KeyboardFixture;

TEST_F(MidiKeyboards, EightyEightKeysFromNoteTwentyOneLaidOutWithSpacingAndOffset)
{
    struct Case
    {
        const char* name;
        std::string skin;
        int note;
        // Expected left edge within the keyboard. With spacing 2 the whites start at 0, 12 and 24,
        // so the third ends at 34 and black key 25 starts at 34 - 1 - 3 = 30.
        double left;
    };
    // Whites 21 (A0), 23, 24, 26 ... at 10 pixels (plus spacing) each; a black key is centred
    // on the right edge of the white key before it, one pixel right for pitch classes 3 and 10
    // and one left for 1 and 6.
    const Case cases[] = {
        {"first white", "", 21, 0},
        {"A#0, pitch class 10: +1", "", 22, 10 + 1 - 3},
        {"B0", "", 23, 10},
        {"C#1, pitch class 1: -1", "", 25, 30 - 1 - 3},
        {"D#1, pitch class 3: +1", "", 27, 40 + 1 - 3},
        {"F#1, pitch class 6: -1", "", 30, 60 - 1 - 3},
        {"G#1, pitch class 8: centred", "", 32, 70 - 3},
        {"last white, C8", "", 108, 510},
        {"spacing 2 moves the whites", "kb.whiteKeysSpacing = 2\n", 23, 12},
        {"spacing 2 moves the blacks", "kb.whiteKeysSpacing = 2\n", 25, 34 - 1 - 3},
        {"black offset 3", "kb.blackKeysOffset = 3\n", 22, 10 + 3 + 1 - 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases, so without this a spacing set by one case would carry
        // over to the next.
        skin().clear();
        // The position is not added to the key rectangles: the first white key is still expected
        // at 0.
        merge("kb.position = 20, 30\n" + c.skin);
        TestKeyboard keyboard;
        keyboard.layoutKeys(88, 21);
        // Stops the test here on a wrong count, since the next line indexes the keys without a
        // bounds check.
        ASSERT_EQ(keyboard.getKeys().size(), 88u);
        // Keys are ordered by note, whites and blacks mixed, so note n is at index n - 21.
        CControl* key = keyboard.getKeys()[static_cast<std::size_t>(c.note - 21)];
        EXPECT_EQ(noteOf(key), c.note);
        EXPECT_EQ(key->getViewSize().left, c.left);
        EXPECT_EQ(key->getListener(), &keyboard);
    }

    // Drops the black key offset of the last case, so the checks below see the default layout.
    skin().clear();
    TestKeyboard keyboard;
    const CRect covered = keyboard.layoutKeys(88, 21);
    EXPECT_EQ(covered, (CRect{0, 0, 520, 50})) << "52 white keys";
    const auto& children = keyboard.getChildren();
    ASSERT_EQ(children.size(), 88u);
    // The children have another order than getKeys(): the 52 white keys come first and the 36
    // black keys, which overlap them, come after.
    for (std::size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(Vuvazi::MidiKeyboardBase::isBlackKey(noteOf(children[i])), i >= 52)
            << "whites first, at " << i;
}

TEST_F(MidiKeyboards, AttachingLaysTheKeysOutAndTakesTheirSize)
{
    merge("kb.position = 20, 30\nkb.numKeys = 12\nkb.firstNote = 60\n");
    auto* keyboard = new TestKeyboard;
    EXPECT_TRUE(keyboard->getKeys().empty());
    // Joining the frame triggers the layout; until then the keyboard has no keys. The twelve notes
    // from 60 include 7 whites, so the width is 70 and the right edge 20 + 70 = 90.
    editor.frame->addView(keyboard);
    EXPECT_EQ(keyboard->getNumKeys(), 12);
    EXPECT_EQ(keyboard->getViewSize(), (CRect{20, 30, 90, 80})) << "7 white keys";
    EXPECT_EQ(keyboard->getMouseableArea(), keyboard->getViewSize());
}

TEST_F(MidiKeyboards, AGlissandoReleasesTheKeyLeftAndPressesTheKeyEntered)
{
    auto* keyboard = new TestKeyboard;
    editor.frame->addView(keyboard); // at (0, 0), from note 21
    CPoint a0{5, 40};
    EXPECT_EQ(keyboard->onMouseDown(a0, left), kMouseEventHandled);
    EXPECT_EQ(keyboard->take(), "down 21|");
    EXPECT_EQ(noteOf(keyboard->getTrackedKey()), 21);

    struct Step
    {
        CPoint where;
        CButtonState buttons;
        const char* log;
    };
    // Each step starts from the key the last one left pressed. Key 22 spans x 8 to 14 and y 0 to
    // 30, so (11, 10) hits it although white key 23 lies there too. Neither the right button nor
    // leaving the keys releases it, so the last step still logs "up 22".
    const Step steps[] = {
        {{7, 45}, left, ""},                    // the same key
        {{15, 40}, left, "up 21|down 23|"},     // B0
        {{11, 10}, left, "up 23|down 22|"},     // A#0, above the white keys
        {{25, 40}, CButtonState(kRButton), ""}, // no left button: no glissando
        {{700, 40}, left, ""},                  // off the keys
        {{25, 40}, left, "up 22|down 24|"},     // C1
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.where.x);
        CPoint where = s.where;
        keyboard->onMouseMoved(where, s.buttons);
        EXPECT_EQ(keyboard->take(), s.log);
    }
    CPoint end{25, 40};
    EXPECT_EQ(keyboard->onMouseUp(end, {}), kMouseEventHandled);
    EXPECT_EQ(keyboard->take(), "up 24|");
    EXPECT_EQ(keyboard->getTrackedKey(), nullptr);
    CPoint later{5, 40};
    keyboard->onMouseMoved(later, left);
    EXPECT_EQ(keyboard->take(), "") << "tracking ended with the release";
}

TEST_F(MidiKeyboards, AResizeFitsTheKeyCountToTheWidth)
{
    auto* keyboard = new TestKeyboard;
    editor.frame->addView(keyboard);
    struct Case
    {
        double width;
        int count;
        int first;
    };
    // The first notes agree with centring in the range 21 to 108: 21 + (88 - 24) / 2 = 53 and 21 +
    // (88 - 12) / 2 = 59.
    const Case cases[] = {
        {140, 24, 53},  // 14 whites' width: 24 keys, centred, from F
        {70, 12, 59},   // from B3
        {2000, 88, 21}, // at most 88
        {2100, 88, 21}, // unchanged count: no new layout
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        // A new layout may delete this key, so the pointer is only compared, never followed.
        const CControl* before = keyboard->getKeys().front();
        keyboard->setViewSize({0, 0, c.width, 50});
        EXPECT_EQ(keyboard->getNumKeys(), c.count);
        EXPECT_EQ(keyboard->getFirstNote(), c.first);
        EXPECT_EQ(keyboard->getKeys().size(), static_cast<std::size_t>(c.count));
        if (c.width == 2100)
        {
            EXPECT_EQ(keyboard->getKeys().front(), before);
        }
    }
}

TEST_F(MidiKeyboards, SetKeyPressedShowsTheKeyAndIgnoresNotesOutsideTheKeys)
{
    auto* keyboard = new TestKeyboard;
    editor.frame->addView(keyboard);
    // 20 and 109 are the notes just outside the 88 keys; the other two are far outside.
    for (const int note : {-5, 20, 109, 1000})
        keyboard->setKeyPressed(note, true);
    for (auto* key : keyboard->getKeys())
        EXPECT_EQ(key->getValue(), 0.0f);
    keyboard->setKeyPressed(60, true);
    // Index 39 is 60 - 21.
    EXPECT_EQ(keyboard->getKeys()[39]->getValue(), 1.0f);
    keyboard->setKeyPressed(60, false);
    EXPECT_EQ(keyboard->getKeys()[39]->getValue(), 0.0f);
    // Showing a note as pressed sends no mouse events to the keys, so nothing was logged.
    EXPECT_EQ(keyboard->take(), "");
}
