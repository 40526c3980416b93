// plume-sanitize: address
#include "SkinFixture.h"

#include "ui/widgets/PropertiesLoader.h"
#include "ui/widgets/TextEditVectorBox.h"

#include <functional>

using namespace WidgetTesting;

namespace
{
constexpr char fieldClass[] = "tempo";

/** A text box that logs what its editor tells it; it may keep only digits. */
class LoggingBox : public Vuvazi::TextEditVectorBox<fieldClass>
{
public:
    LoggingBox(std::string& log, const CRect& size) : TextEditVectorBox(size), log(log) {}
    void textEdited(const std::string& text, bool committed) override
    {
        // Logged first and then passed on, so the box still handles the edit as it would without
        // the log.
        log += (committed ? "commit " : "typed ") + text + "|";
        TextEditVectorBox::textEdited(text, committed);
    }
    // Rewrites the text in place and returns whether anything was dropped: "1a" becomes "1" and
    // gives true, "12" stays and gives false.
    bool filterText(std::string& text) override
    {
        if (!digitsOnly) return false;
        std::string kept;
        for (char c : text)
            if (c >= '0' && c <= '9') kept += c;
        const bool changed = kept != text;
        text = kept;
        return changed;
    }
    void editingClosed() override { log += "closed|"; }

    bool digitsOnly = false;

private:
    std::string& log;
};

// A complete scene with its own frame, panel, box and log. It is a plain struct rather than the
// fixture, so a test can build a fresh one for each case.
struct FieldScene
{
    FieldScene()
    {
        merge("tempo.text = 120\ntempo.backgroundColor = #20202080\ntempo.foregroundColor = #E0E0E0\n"
              "tempo.font = arial-14\ntempo.align = right\n");
        // The panel offset of 50,40 makes frame and panel coordinates differ, so a missing
        // conversion would show up. The box ends up at 60,50 to 160,80 in the frame.
        panel = new CViewContainer(CRect{50, 40, 250, 140});
        editor.frame->addView(panel);
        box = new LoggingBox(log, CRect{10, 10, 110, 40});
        panel->addView(box);
        panelKept.reset(panel);
    }
    static void merge(const std::string& text)
    {
        Vuvazi::PropertiesLoader loader;
        loader.load(text);
        Vuvazi::GuiProperties::get().mergeLoader(loader);
    }
    // Sends one key event per character, so filtering and reporting happen after each of them.
    void type(const std::u32string& text)
    {
        for (char32_t c : text)
            editor.frame->platformOnKeyDown(KeyCode{c});
    }
    void key(VirtualKey virt) { editor.frame->platformOnKeyDown(KeyCode{0, virt}); }
    // This point is 20,20 in the panel and so inside the box.
    void clickBox() { editor.frame->platformOnMouseDown({70, 60}, CButtonState(kLButton)); }
    std::string take() { return std::exchange(log, {}); }

    std::string log; // outlives the frame, whose closing may still report
    HeadlessFrame editor;
    CViewContainer* panel;
    LoggingBox* box;
    /** Keeps the box (through its panel) when a test closes the frame. */
    SharedPointer<CViewContainer> panelKept;
};
} // namespace

using EditableTexts = SkinFixture;

TEST_F(EditableTexts, AClickOpensAFieldOverTheBoxLookedLikeTheSkinSays)
{
    FieldScene s;
    // The right button opens the field just as the left one does.
    EXPECT_EQ(s.editor.frame->platformOnMouseDown({70, 60}, CButtonState(kRButton)), kMouseEventHandled);
    auto* field = s.box->getEditField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getParentView(), s.editor.frame.get());
    // The box is at 10,10 to 110,40 in its panel. The field is a child of the frame, so the
    // panel's 50,40 is added.
    EXPECT_EQ(field->getViewSize(), (CRect{60, 50, 160, 80})); // frame coordinates
    EXPECT_EQ(s.editor.frame->getFocusView(), field);
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->getText(), "120");
    EXPECT_EQ(field->getBackColor(), (CColor{32, 32, 32, 255})); // the box's background, opaque
    EXPECT_EQ(field->getFontColor(), (CColor{224, 224, 224, 255}));
    EXPECT_EQ(field->getFont().getName(), "arial");
    EXPECT_EQ(field->getHoriAlign(), kRightText);

    // A colour meant for the editor wins over the box's background. It is merged after the box was
    // built and still applies, because the look is read each time a field opens.
    s.merge("tempo.editorBackgroundColor = #000000\n");
    s.box->startEditing(s.box, "x");
    EXPECT_EQ(s.box->getEditField()->getBackColor(), (CColor{0, 0, 0, 255}));

    // Switching editing off is followed by an explicit stop, since a field is still open from the
    // call above. The click after that must open none.
    s.box->setEditable(false);
    s.box->stopEditing();
    s.clickBox();
    EXPECT_FALSE(s.box->hasOpenField());
}

TEST_F(EditableTexts, OnlyReturnCommits)
{
    struct Case
    {
        const char* name;
        std::function<void(FieldScene&)> end;
        const char* log;
        const char* text;
    };
    // Typing 9 into a field that shows 120 gives "9" and not "1209", so the first key replaces the
    // old text. Only the two return keys commit. The other ways out still report closed, exactly
    // once, and leave 120 in the box.
    const Case cases[] = {
        {"return", [](FieldScene& f) { f.key(VirtualKey::returnKey); }, "typed 9|typed 95|commit 95|closed|",
         "95"},
        {"enter", [](FieldScene& f) { f.key(VirtualKey::enter); }, "typed 9|typed 95|commit 95|closed|",
         "95"},
        {"escape", [](FieldScene& f) { f.key(VirtualKey::escape); }, "typed 9|typed 95|closed|", "120"},
        {"click elsewhere",
         [](FieldScene& f) {
             f.editor.frame->platformOnMouseDown({390, 290}, CButtonState(kLButton));
         },
         "typed 9|typed 95|closed|", "120"},
        {"a new field", [](FieldScene& f) { f.box->startEditing(f.box, "again"); },
         "typed 9|typed 95|closed|", "120"},
        {"frame closes", [](FieldScene& f) { f.editor.frame->close(); }, "typed 9|typed 95|closed|", "120"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new scene per case, since a case may change the text or close the frame.
        FieldScene f;
        f.clickBox();
        auto* field = f.box->getEditField();
        ASSERT_NE(field, nullptr);
        // The reference keeps the field alive after it closes, so it can still be asked. A count
        // of 1 at the end then proves that nobody else holds on to it.
        SharedPointer<CView> watch(field);
        f.type(U"95");
        c.end(f);
        EXPECT_EQ(f.take(), c.log);
        EXPECT_EQ(f.box->getText(), c.text);
        EXPECT_FALSE(field->isAttached()); // the field left the frame
        EXPECT_EQ(watch->getNbReference(), 1);
    }
}

TEST_F(EditableTexts, TheFilterRewritesWhatIsTyped)
{
    FieldScene s;
    s.box->digitsOnly = true;
    s.clickBox();
    // The letter is filtered out before the text is reported, so the second key reports "1" again
    // and the third one "12".
    s.type(U"1a2");
    EXPECT_EQ(s.box->getEditField()->getText(), "12");
    s.key(VirtualKey::returnKey);
    EXPECT_EQ(s.take(), "typed 1|typed 1|typed 12|commit 12|closed|");
    EXPECT_EQ(s.box->getText(), "12");
}

TEST_F(EditableTexts, ABoxDestroyedWithItsFieldOpenCommitsNothing)
{
    FieldScene s;
    s.clickBox();
    SharedPointer<CView> field(s.box->getEditField());
    s.type(U"7");
    // Throws away the report of the typed 7, so the empty log below speaks only for the removal.
    s.take();
    const std::size_t before = s.editor.frame->getNbViews();
    s.panel->removeView(s.box, true); // the last reference: the box goes
    EXPECT_FALSE(field->isAttached());
    // The count falls by one because the open field was a child of the frame. The box was a child
    // of the panel and is not part of this number.
    EXPECT_EQ(s.editor.frame->getNbViews(), before - 1);
    EXPECT_EQ(s.take(), "");
    // Keys after that reach nothing.
    s.key(VirtualKey::returnKey);
    EXPECT_EQ(s.take(), "");
}

TEST_F(EditableTexts, InsideAModalViewTheFieldOpensInIt)
{
    FieldScene s;
    // Click 130,130 is 30,30 inside the modal view and hits the inner box, which starts at 20,20
    // there.
    auto* modal = new CViewContainer(CRect{100, 100, 300, 200});
    auto* inner = new LoggingBox(s.log, CRect{20, 20, 120, 40});
    modal->addView(inner);
    ASSERT_TRUE(s.editor.frame->setModalView(modal));
    s.editor.frame->platformOnMouseDown({130, 130}, CButtonState(kLButton));
    auto* field = inner->getEditField();
    ASSERT_NE(field, nullptr);
    // The field must be in the modal view itself. It shares a parent with the box, so it has the
    // same rectangle and no offset is added, unlike a field opened in the frame.
    EXPECT_EQ(field->getParentView(), modal);
    EXPECT_EQ(field->getViewSize(), (CRect{20, 20, 120, 40}));
    s.type(U"8");
    s.key(VirtualKey::returnKey);
    EXPECT_EQ(inner->getText(), "8");

    // A box in no frame opens nothing.
    SharedPointer<LoggingBox> loose(new LoggingBox(s.log, CRect{0, 0, 10, 10}), true);
    loose->startEditing(loose.get(), "text");
    EXPECT_FALSE(loose->hasOpenField());
}
