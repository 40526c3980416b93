// plume-sanitize: address
#include "SkinFixture.h"

#include "platform/vst2/Vst2Names.h"
#include "tests/framework/VstPluginFixture.h"
#include "ui/widgets/CloseModalPanelButton.h"
#include "ui/widgets/ModalObscurer.h"
#include "ui/widgets/Panel.h"
#include "ui/widgets/VstEditor.h"

using namespace WidgetTesting;
using Vuvazi::VstEditor;
using VstEditorFrame = Vuvazi::VstEditor::VstEditorFrame;

namespace
{
constexpr char dialogClass[] = "dialog";
constexpr char closeClass[] = "closeButton";

/** A panel that may ask to be deleted when removed, and says when it goes. */
class TestPanel : public Vuvazi::Panel<dialogClass>
{
public:
    // The log is held by reference and written in the destructor, so it must outlive the panel.
    TestPanel(std::string& log, std::string name, bool deleteItself)
        : log(log), name(std::move(name)), deleteItself(deleteItself)
    {
    }
    ~TestPanel() override { log += name + " deleted|"; }
    // The answer decides who holds the panel after removal: with false the frame hands its
    // reference back, with true it releases it.
    bool deleteWhenRemoved() override { return deleteItself; }

private:
    std::string& log;
    std::string name;
    bool deleteItself;
};

/** A view that counts its drawings and takes wheel turns. */
struct CountingView : CView
{
    using CView::CView;
    void draw(CDrawContext* context) override
    {
        ++draws;
        // The test looks for this exact colour in the backing bitmap, as proof that the drawing
        // reached it.
        context->setFillColour({200, 100, 50, 255});
        context->drawRect(size, DrawStyle::filled);
    }
    bool onWheel(const CPoint& where, const CMouseWheelAxis&, const float& distance,
                 const CButtonState&) override
    {
        // Turns add up, so a turn delivered twice would show in the total. Returning true marks
        // the turn as handled, which the host sees as a result of 1.
        wheel += distance;
        return true;
    }
    int draws = 0;
    float wheel = 0.0f;
};

// A frame of 400 by 300 without an editor or a native window, with a skin for one dialog and its
// close button.
struct FrameScene : SkinFixture
{
    // The true makes the pointer take over the reference the new object is born with instead of
    // adding one.
    FrameScene() : frame(new VstEditorFrame(CRect{0, 0, 400, 300}, nullptr), true)
    {
        merge("dialog.size = 200,100\ndialog.backgroundColor = #303030\ncloseButton.backgroundBitmap = "
              "close.png\n"
              "closeButton.position = 10,10\n");
        // Two colours make two frames of the button picture, so that a pressed button can show
        // frame 1.
        const auto png = filmstripBytes(20, 10, {{90, 90, 90, 255}, {200, 200, 200, 255}});
        skin().registerBitmap("close.png", png.data(), png.size());
        frame->open();
    }
    // Members are destroyed in reverse order, so log goes before frame. Closing here means that a
    // panel deleted by the closing can still write to log.
    ~FrameScene() override { frame->close(); }

    // Searches the children rather than asking getObscurer(), which returns one pointer and could
    // not reveal a second veil.
    std::size_t obscurers() const
    {
        std::size_t count = 0;
        for (auto* child : frame->getChildren())
            if (dynamic_cast<Vuvazi::ModalObscurer*>(child)) ++count;
        return count;
    }

    SharedPointer<VstEditorFrame> frame;
    std::string log;
};

// The editor reached through the shell's dispatcher, at scale 1.5, so that a size left unscaled
// shows up in the checks.
struct EditorScene : VstPluginTesting::ShellFixture
{
    EditorScene()
    {
        Vuvazi::GuiProperties::get().clear();
        build(R"({"editorWidth":300,"editorHeight":200})");
        shell->setEditor(editor = new VstEditor(shell));
        Vuvazi::GuiProperties::setScaling("", 1.5);
    }
    ~EditorScene() override
    {
        // The scale is static state outside the fixture, so it is put back for the tests that
        // follow.
        Vuvazi::GuiProperties::setScaling("", 1.0);
        Vuvazi::GuiProperties::get().clear();
    }
    VstEditor* editor = nullptr;
};
} // namespace

using ModalStack = FrameScene;

TEST_F(ModalStack, ViewsStackOverOneVeilThatGoesWithTheLast)
{
    // Each panel starts with one reference, held by its SharedPointer. The remember() below adds a
    // second, which setModalView takes over.
    SharedPointer<TestPanel> first(new TestPanel(log, "first", false), true);
    SharedPointer<TestPanel> second(new TestPanel(log, "second", false), true);
    // The frame takes over a reference the caller holds.
    first->remember();
    second->remember();
    ASSERT_TRUE(frame->setModalView(first.get()));
    // The dialog is 200 by 100 in a frame of 400 by 300: (400 - 200) / 2 = 100 and (300 - 100) / 2
    // = 100 give its left and top.
    EXPECT_EQ(first->getViewSize(), (CRect{100, 100, 300, 200})); // centred
    EXPECT_EQ(frame->getModalView(), first.get());
    ASSERT_NE(frame->getObscurer(), nullptr);
    ASSERT_TRUE(frame->setModalView(second.get()));
    EXPECT_EQ(frame->getModalView(), second.get());
    EXPECT_EQ(obscurers(), 1u);
    // Order: ..., veil, first, second.
    const auto& children = frame->getChildren();
    // Three children mean that the second panel brought no veil of its own.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0], frame->getObscurer());

    // A view that is already attached is refused.
    EXPECT_FALSE(frame->setModalView(first.get()));
    auto* plain = new CView(CRect{0, 0, 10, 10});
    // This view was attached by addView and not as a modal view, so the refusal covers any
    // attached child.
    frame->addView(plain);
    EXPECT_FALSE(frame->setModalView(plain));

    // Events reach the topmost modal view only.
    EXPECT_TRUE(frame->isModalView(second.get()));
    // The first panel is still attached but lies below the second, so it does not count as the
    // active modal view.
    EXPECT_FALSE(frame->isModalView(first.get()));

    // A null view pops the topmost one.
    ASSERT_TRUE(frame->setModalView(nullptr));
    EXPECT_FALSE(second->isAttached());
    // One reference is the SharedPointer's and the other is the one the frame gave back, which the
    // test now has to release.
    EXPECT_EQ(second->getNbReference(), 2); // handed back, not released
    EXPECT_EQ(frame->getModalView(), first.get());
    // The first panel is still modal, so the veil stays until the next pop.
    EXPECT_NE(frame->getObscurer(), nullptr);
    ASSERT_TRUE(frame->setModalView(nullptr));
    EXPECT_EQ(frame->getModalView(), nullptr);
    EXPECT_EQ(frame->getObscurer(), nullptr);
    EXPECT_EQ(obscurers(), 0u);
    // Popping an empty stack reports false.
    EXPECT_FALSE(frame->setModalView(nullptr));
    // Neither panel asked to be deleted, so both must have survived their removal.
    EXPECT_EQ(log, "");
    // Balances the remember() calls at the top; the SharedPointers then drop the last references.
    first->forget();
    second->forget();
}

TEST_F(ModalStack, APanelThatAsksIsReleasedWhenItsCloseButtonLetsGo)
{
    // No SharedPointer here: the frame gets the only reference, so releasing it deletes the panel.
    auto* panel = new TestPanel(log, "dialog", true);
    auto* close = new Vuvazi::CloseModalPanelButton<closeClass>(2);
    panel->addView(close);
    ASSERT_TRUE(frame->setModalView(panel));
    // The button sits at (10, 10) inside the panel, which is centred at (100, 100).
    EXPECT_EQ(frame->platformOnMouseDown({115, 115}, CButtonState(kLButton)), kMouseEventHandled);
    // The press only changes the picture. The panel must still be alive, as the empty log shows.
    EXPECT_EQ(close->getCurrentFrame(), 1);
    EXPECT_EQ(log, "");
    // The release closes the dialog from inside its own button's mouse handling. After this line
    // both panel and close point to deleted objects and must not be used.
    frame->platformOnMouseUp({115, 115}, {});
    EXPECT_EQ(log, "dialog deleted|");
    EXPECT_EQ(frame->getModalView(), nullptr);
    EXPECT_EQ(frame->getObscurer(), nullptr);
}

using VstEditorLife = EditorScene;

TEST_F(VstEditorLife, OpensHeadlessAtTheDescriptionSizeTimesTheScale)
{
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    // 300 * 1.5 = 450 and 200 * 1.5 = 300.
    EXPECT_EQ(rect->right - rect->left, 450);
    EXPECT_EQ(rect->bottom - rect->top, 300);

    // With a null parent window the editor opens headless, so this test needs no display.
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, nullptr), 1);
    ASSERT_NE(editor->getFrame(), nullptr);
    EXPECT_TRUE(editor->getFrame()->isHeadless());
    EXPECT_EQ(editor->getFrame()->getViewSize(), (CRect{0, 0, 450, 300}));
    EXPECT_EQ(editor->getFrame()->getEditor(), editor);
    dispatch(effEditClose);
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(VstEditorLife, TheShellsIdleDrawsTheFrameAndTheWheelReachesTheViewUnderTheMouse)
{
    // Lets the shell's main timer drive the editor's idle work, so the test can trigger drawing by
    // ticking it.
    shell->idleTimer = true;
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, nullptr), 1);
    auto* view = new CountingView(CRect{10, 10, 60, 60});
    editor->getFrame()->addView(view);
    shell->getMainTimer()->tick();
    // The test's clock has not moved since the opening, so the first tick draws nothing. After 50
    // ms one tick gives exactly one drawing.
    EXPECT_EQ(view->draws, 0);
    clock.advanceMs(50);
    shell->getMainTimer()->tick();
    EXPECT_EQ(view->draws, 1);
    // The point (20, 20) lies inside the view, which spans 10 to 60 both ways.
    EXPECT_EQ(editor->getFrame()->getBackingBitmap()->getPixel(20, 20), (CColor{200, 100, 50, 255}));

    // The wheel call carries a distance but no position, so the frame has to use the last known
    // mouse position. The move must therefore come first.
    editor->getFrame()->platformOnMouseMoved({30, 30}, {});
    EXPECT_EQ(
        dispatch(effVendorSpecific, kVendorSpecificWheelIndex, kVendorSpecificWheelValue, nullptr, 2.0f), 1);
    EXPECT_FLOAT_EQ(view->wheel, 2.0f);
    // This point is outside the view, so nobody takes the turn and the dispatcher returns 0.
    editor->getFrame()->platformOnMouseMoved({300, 200}, {});
    EXPECT_EQ(
        dispatch(effVendorSpecific, kVendorSpecificWheelIndex, kVendorSpecificWheelValue, nullptr, 1.0f), 0);

    // Suspend and resume reach the editor.
    dispatch(effMainsChanged, 0, 1);
    // A value of 1 in effMainsChanged resumes the plugin and 0 suspends it.
    EXPECT_FALSE(editor->isPluginSuspended());
    dispatch(effMainsChanged, 0, 0);
    EXPECT_TRUE(editor->isPluginSuspended());
}

TEST_F(VstEditorLife, ClosingPopsEveryModalViewAndReleasesThePanelsThatAsk)
{
    // A local log is enough because the editor is closed, and the panels are out of the frame,
    // before the test ends.
    std::string log;
    ASSERT_TRUE(editor->open(nullptr));
    auto* frame = editor->getFrame();
    SharedPointer<TestPanel> kept(new TestPanel(log, "kept", false), true);
    kept->remember(); // the frame's
    ASSERT_TRUE(frame->setModalView(kept.get()));
    // The frame receives the panel's only reference, so closing the editor must delete it.
    ASSERT_TRUE(frame->setModalView(new TestPanel(log, "asking", true)));
    editor->close();
    // Only the panel that asked is gone. The other is detached but alive.
    EXPECT_EQ(log, "asking deleted|");
    EXPECT_FALSE(kept->isAttached());
    kept->forget(); // the reference handed back
    // What remains is the SharedPointer's own reference; a higher count would mean that the frame
    // had kept one.
    EXPECT_EQ(kept->getNbReference(), 1);
    EXPECT_EQ(editor->getFrame(), nullptr);

    // Opening again gives a new frame; opening an open editor replaces its frame.
    ASSERT_TRUE(editor->open(nullptr));
    auto* again = editor->getFrame();
    ASSERT_NE(again, nullptr);
    // This replaces the frame, so the pointer in again must not be used from here on.
    ASSERT_TRUE(editor->open(nullptr));
    EXPECT_NE(editor->getFrame(), nullptr);
}
