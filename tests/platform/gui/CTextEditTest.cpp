// plume-sanitize: address
#include "platform/gui/CTextEdit.h"
#include "ViewProbes.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

namespace
{
KeyCode typed(char32_t c)
{
    return KeyCode{c};
}

KeyCode special(VirtualKey v, std::int32_t modifiers = 0)
{
    return KeyCode{0, v, modifiers};
}

/** An open field in a frame, its end reports and the view that opened it. */
struct FieldFixture : FrameFixture
{
    // The owner and the end callback are set before the field gets the focus, so the edit starts
    // with both in place. Clearing the log last drops what the set-up recorded, and later checks
    // of the log start from empty.
    FieldFixture()
    {
        owner = add(*frame, "owner", {0, 0, 200, 30});
        other = add(*frame, "other", {0, 100, 50, 150});
        field = new CTextEdit(CRect{10, 40, 190, 60}, nullptr, -1, "120.00");
        field->setOwner(owner);
        field->setOnEnd(
            [this](CTextEdit&, const std::string& text, bool committed)
            {
                ends.push_back((committed ? "commit " : "cancel ") + text);
                // The count is thrown away; the call is there to touch the owner's memory, which
                // the address sanitizer would report had it been freed.
                if (owner) owner->getNbReference(); // the owner is still there to be asked
            });
        frame->addView(field);
        frame->setFocusView(field);
        log.clear();
    }
    void type(const std::vector<KeyCode>& keys)
    {
        for (auto k : keys)
            frame->platformOnKeyDown(k);
    }
    ProbeView* owner;
    ProbeView* other;
    CTextEdit* field;
    std::vector<std::string> ends;
};
} // namespace

TEST(CTextEdit, TypingReplacesTheSelectionAndReturnCommitsOnce)
{
    FieldFixture f;
    EXPECT_TRUE(f.field->isEditing());
    EXPECT_EQ(f.field->getSelectionStart(), 0u); // focus selects the whole text
    EXPECT_EQ(f.field->getSelectionEnd(), 6u);
    // The first key replaces the selected "120.00" and the rest append. Backspace then takes off
    // the last character whole, although it is four bytes long in UTF-8.
    f.type({typed(U'1'), typed(U'4'), typed(U'0'), typed(U'é'), typed(U'€'), typed(U'𝄞'),
            special(VirtualKey::back)});
    EXPECT_EQ(f.field->getText(), "140é€");
    // Two shifted steps from the start select "14", which the 9 replaces.
    f.type({special(VirtualKey::home), special(VirtualKey::right, kShift), special(VirtualKey::right, kShift),
            typed(U'9')});
    EXPECT_EQ(f.field->getText(), "90é€");
    // One step left from the end puts the caret before the euro sign, so delete removes that and
    // not the é.
    f.type({special(VirtualKey::end), special(VirtualKey::left), special(VirtualKey::deleteKey)});
    EXPECT_EQ(f.field->getText(), "90é");
    // The second return comes after the edit has ended and must not report again.
    f.type({special(VirtualKey::returnKey), special(VirtualKey::returnKey)});
    EXPECT_EQ(f.ends, (std::vector<std::string>{"commit 90é"}));
    EXPECT_FALSE(f.field->isEditing());
    EXPECT_EQ(f.frame->getFocusView(), nullptr);
}

TEST(CTextEdit, EscapeFocusLossRemovalAndClosingEndWithoutACommit)
{
    struct Case
    {
        const char* name;
        std::function<void(FieldFixture&)> end;
    };
    const Case cases[] = {
        {"escape", [](FieldFixture& f) { f.type({special(VirtualKey::escape)}); }},
        {"press elsewhere",
         [](FieldFixture& f) {
             // This point lies in the view "other", well below the field at 40..60.
             f.frame->platformOnMouseDown({10, 120}, kLButton);
         }},
        {"focus moved", [](FieldFixture& f) { f.frame->setFocusView(nullptr); }},
        {"field removed", [](FieldFixture& f) { f.frame->removeView(f.field); }},
        {"frame closed", [](FieldFixture& f) { f.frame->close(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case ends its field, and some remove it or close the frame, so none can share a
        // fixture.
        FieldFixture f;
        // The typed 7 replaces the selected text, so the report shows that a cancel hands over the
        // text as edited, not the initial one.
        f.type({typed(U'7')});
        c.end(f);
        EXPECT_EQ(f.ends, (std::vector<std::string>{"cancel 7"}));
        // Keys sent after the end, even a return, must add no second report.
        f.type({typed(U'8'), special(VirtualKey::returnKey)});
        EXPECT_EQ(f.ends.size(), 1u);
    }
}

TEST(CTextEdit, TheOwnerOutlivesItsRemovalUntilTheFieldEnds)
{
    FieldFixture f;
    f.frame->removeView(f.owner, true); // released while the field still edits for it
    // Removal released the frame's reference, yet no deletion is logged: the field still holds the
    // owner.
    EXPECT_EQ(f.log.joined(), "owner removed");
    f.type({special(VirtualKey::escape)});
    EXPECT_EQ(f.ends, (std::vector<std::string>{"cancel 120.00"}));
    // The deletion follows only once the edit has ended, so the callback could still use the
    // owner.
    EXPECT_EQ(f.log.joined(), "owner removed|owner deleted");
}

TEST(CTextEdit, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        std::string in;
        std::u32string out;
    };
    // In the malformed cases each undecodable byte gives one U+FFFD of its own, so the two
    // overlong bytes give two, and valid neighbours such as a and z are kept.
    const Case cases[] = {
        {"abc", U"abc"},
        {"\xC3\xA9", U"é"},
        {"\xF0\x9D\x84\x9E", U"𝄞"},
        {"\xC3", U"\uFFFD"},
        {"a\x80z", U"a\uFFFDz"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"}, // surrogate
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decodeUtf8(c.in), c.out);
    }
    EXPECT_EQ(encodeUtf8(U"é€𝄞"), "é€𝄞");
}
