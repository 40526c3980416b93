// plume-sanitize: address
// The mouse observer: hover reports for one item, and observers the script never forgot when the
// editor closes or its UI goes.
#include "EditorFixture.h"

#include "ui/editor/CustomMouseObserver.h"

#include <gmock/gmock.h>

using namespace EditorTesting;
using ::testing::HasSubstr;

namespace
{
// Two panels with a gap between them, a from 0 to 50 and b from 100 to 150, and one observer on a.
// The script's take() returns the reports so far and empties the log, so a check sees only what
// came since the one before.
struct Observers : ScriptedRoot
{
    Observers()
    {
        ui().setMouseableArea(ui().getViewSize());
        merge("a.position = 0,0\na.size = 50,50\nb.position = 100,0\nb.size = 50,50\n");
        eval("var a = new Panel('a'); var b = new Panel('b'); window.addItem(a); window.addItem(b); var log "
             "= [];"
             "var watcher = new MouseObserver(window, a);"
             "watcher.whenEnter = function() { log.push('enter'); };"
             "watcher.whenLeave = function() { log.push('leave'); };"
             "function take() { var text = log.join(','); log = []; return text; }");
    }
    // Enters through the frame, as a move from the platform does, rather than calling the observer
    // directly.
    void moveTo(double x, double y) { frame->platformOnMouseMoved({x, y}, {}); }
};
} // namespace

TEST_F(Observers, AnObserverReportsItsOwnItemOnly)
{
    moveTo(120, 20);
    EXPECT_EQ(eval("take()"), "");
    moveTo(20, 20);
    EXPECT_EQ(eval("take()"), "enter");
    moveTo(120, 20);
    EXPECT_EQ(eval("take()"), "leave");
    // The mouse had already left a, so moving on into empty space brings no second leave.
    moveTo(300, 200);
    EXPECT_EQ(eval("take()"), "");
    eval("watcher.forget()");
    EXPECT_EQ(Vuvazi::CustomMouseObserver::count(), 0u);
    moveTo(20, 20);
    EXPECT_EQ(eval("take()"), "");
    // The first forget() ended the script object, so a second one is an error.
    EXPECT_THAT(eval("watcher.forget()"), HasSubstr("error"));
}

TEST_F(Observers, ForgettingAfterTheEditorClosedOnlyEndsTheScriptObject)
{
    frame->close();
    root = nullptr;
    EXPECT_EQ(eval("watcher.forget(); 'done'"), "done");
    EXPECT_EQ(Vuvazi::CustomMouseObserver::count(), 0u);
}

TEST_F(Observers, AnObserverWhoseUIWentIsDetachedAtTheNextEvent)
{
    frame->removeAll(true);
    root = nullptr;
    // This spot lies on a and would have logged an enter while the UI was there.
    moveTo(20, 20);
    EXPECT_EQ(eval("take()"), "");
    EXPECT_EQ(eval("watcher.forget(); 'done'"), "done");
}

TEST_F(Observers, AnObserverNeedsAShownUI)
{
    for (const char* make : {"new MouseObserver(null, a)", "new MouseObserver(42, a)",
                             "new MouseObserver(a, a)", "MouseObserver(window, a)"})
    {
        SCOPED_TRACE(make);
        EXPECT_THAT(eval(make), HasSubstr("error"));
    }
    // Holds the UI while it is out of the frame, so that it can be put back at the end.
    SharedPointer<CView> keep(root);
    frame->removeView(root, true);
    EXPECT_THAT(eval("new MouseObserver(window, a)"), HasSubstr("error"));
    EXPECT_THROW(Vuvazi::CustomMouseObserver(nullptr, nullptr, ctx), std::runtime_error);
    // The forget() has to succeed first: if it threw, its own error would be the text compared
    // here.
    EXPECT_EQ(eval("watcher.forget(); new MouseObserver(window, null) ? 'made' : ''"),
              "error: Error: a mouse observer needs a UI that is shown");
    frame->addView(keep.get());
    // Adds a reference for the frame to hold, since keep gives up its own when the test ends.
    keep.get()->remember();
}
