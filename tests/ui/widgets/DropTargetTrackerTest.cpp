/*
 * Checks how a tracker turns plain drag positions into enter, leave and drop calls on views. For
 * each position it finds the deepest view there and climbs through the parents until one accepts
 * the drag; that view becomes the target. Calls are made only when the target changes, so the
 * tracker keeps the current one between moves. The views here log what they hear into one shared
 * string, which shows the order across views.
 */
#include "SkinFixture.h"

#include "platform/gui/CViewContainer.h"
#include "platform/gui/IDataPackage.h"
#include "ui/widgets/DropTargetTracker.h"

using namespace WidgetTesting;

namespace
{
/** A view that logs its drag events under its name and takes drags while it accepts. */
template <typename Base> struct LoggingDropable : Base, Vuvazi::IDropable
{
    LoggingDropable(const CRect& size, std::string name, bool accepts, std::string& log)
        : Base(size), name(std::move(name)), accepts(accepts), log(log)
    {
    }
    bool acceptsDrop(IDataPackage*) override { return accepts; }
    void dropEnter(IDataPackage*, const CPoint& where) override
    {
        // The point is logged as received. It is in the coordinates of the target's parent, as the
        // view's own size is: 115,115 in the root becomes 15,15 for the slot, because the panel
        // around it starts at 100,100.
        log +=
            "enter " + name + " " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)) + "|";
    }
    void dropLeave(IDataPackage*) override { log += "leave " + name + "|"; }
    bool drop(IDataPackage*, const CPoint& where) override
    {
        log += "drop " + name + " " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)) + "|";
        return true;
    }
    std::string name;
    bool accepts;
    std::string& log;
};
} // namespace

TEST(DropTargetTrackers, OnlyViewsThatAcceptHearTheDragEnterLeaveAndDrop)
{
    std::string log;
    // root (0,0 400x300) > panel at (100,100) taking drops > slot at (10,10) taking drops and
    // refusing one at (50,10); a plain view at (200,0) under root; root itself refuses.
    SharedPointer<CViewContainer> root(
        new LoggingDropable<CViewContainer>({0, 0, 400, 300}, "root", false, log), true);
    auto* panel = new LoggingDropable<CViewContainer>({100, 100, 300, 200}, "panel", true, log);
    root->addView(panel);
    panel->addView(new LoggingDropable<CView>({10, 10, 40, 40}, "slot", true, log));
    panel->addView(new LoggingDropable<CView>({50, 10, 80, 40}, "closed", false, log));
    root->addView(new CView({200, 0, 250, 50}));
    // The package only has to exist: the views decide by their own flag and never look inside it.
    DataPackage drag;
    drag.addFilePath("/samples/kick.wav");

    Vuvazi::DropTargetTracker tracker(root.get());
    struct Step
    {
        const char* name;
        CPoint where;
        const char* log;
    };
    // One continuous drag, so each step starts from the target the last one left. In root
    // coordinates the slot covers 110 to 140 both ways and the refusing view 150 to 180 across. At
    // 160,120 the refusing view is hit first and the search climbs to the panel, which is entered
    // only after the slot has been left.
    const Step steps[] = {
        {"over the refusing root", {5, 5}, ""},
        {"over a plain view", {210, 10}, ""},
        {"into the slot", {115, 115}, "enter slot 15,15|"},
        {"within the slot", {120, 120}, ""},
        {"onto the refusing view: its accepting container", {160, 120}, "leave slot|enter panel 160,120|"},
        {"onto the panel itself", {150, 180}, ""},
        {"out of the panel", {50, 50}, "leave panel|"},
        {"outside the root", {500, 500}, ""},
        {"back into the slot", {111, 111}, "enter slot 11,11|"},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.name);
        tracker.dragMove(&drag, s.where);
        EXPECT_EQ(std::exchange(log, {}), s.log);
    }
    // The slot is already the target, so the drop comes without another enter. No leave follows it
    // either, and the tracker forgets the target.
    EXPECT_TRUE(tracker.drop(&drag, {112, 113}));
    EXPECT_EQ(std::exchange(log, {}), "drop slot 12,13|");
    EXPECT_EQ(tracker.getTarget(), nullptr);

    EXPECT_FALSE(tracker.drop(&drag, {5, 5})) << "nobody takes a drop on the refusing root";
    EXPECT_EQ(std::exchange(log, {}), "");
    tracker.dragMove(&drag, {160, 120});
    tracker.dragLeave(&drag);
    EXPECT_EQ(std::exchange(log, {}), "enter panel 160,120|leave panel|");
    // The target is already gone, so a second leave has nobody to tell.
    tracker.dragLeave(&drag);
    EXPECT_EQ(log, "");
}
