// plume-sanitize: address
#include "ViewProbes.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

TEST(CViewContainer, AddTakesTheCallersReferenceAndRemoveReleasesItOrHandsItBack)
{
    // Declared before the container so that it outlives the probes, which write to it when they
    // are deleted.
    EventLog log;
    auto container = makeOwned<CViewContainer>(CRect{0, 0, 100, 100});
    auto* kept = new ProbeView(log, "kept", CRect{0, 0, 10, 10});
    auto* dropped = new ProbeView(log, "dropped", CRect{0, 0, 10, 10});
    EXPECT_TRUE(container->addView(kept));
    // The second argument names the child to insert in front of, so dropped gets index 0 although
    // it was added later.
    EXPECT_TRUE(container->addView(dropped, kept)); // below kept
    EXPECT_FALSE(container->addView(kept));         // already has a parent
    EXPECT_FALSE(container->addView(nullptr));
    EXPECT_EQ(container->getView(0), dropped);
    // Still 1 after the add: the container took over the reference from new instead of adding its
    // own, and the refused second add left the count alone.
    EXPECT_EQ(kept->getNbReference(), 1);

    // With false the reference goes back to the test, which must then call forget() itself, as it
    // does at the end.
    EXPECT_TRUE(container->removeView(kept, false));
    EXPECT_EQ(kept->getParentView(), nullptr);
    EXPECT_TRUE(container->removeView(dropped, true));
    EXPECT_FALSE(container->removeView(dropped == nullptr ? nullptr : kept, true));
    // Only dropped is gone. The second removal of kept failed because it was no longer a child,
    // and it released nothing.
    EXPECT_EQ(log.joined(), "dropped deleted");
    kept->forget();
    EXPECT_EQ(log.joined(), "dropped deleted|kept deleted");
}

TEST(CViewContainer, IterationSurvivesChildrenRemovedOnTheWay)
{
    EventLog log;
    auto container = makeOwned<CViewContainer>(CRect{0, 0, 100, 100});
    for (const char* name : {"a", "b", "c"})
        container->addView(new ProbeView(log, name, CRect{0, 0, 10, 10}));
    std::vector<std::string> seen;
    // The first call already empties the container, yet b and c are still visited and their names
    // read. The iteration must therefore keep the children alive until it has passed them; the
    // later removeAll calls find nothing left.
    container->forEachChild(
        [&](CView* child)
        {
            seen.push_back(static_cast<ProbeView*>(child)->name);
            container->removeAll(true);
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(container->getNbViews(), 0u);
    EXPECT_EQ(log.joined(), "a deleted|b deleted|c deleted");
}

TEST(CViewContainer, DeepLookupFindsTheMouseEnabledViewUnderAPoint)
{
    auto root = makeOwned<CViewContainer>(CRect{10, 10, 210, 210});
    auto* panel = new CViewContainer(CRect{20, 20, 120, 120});
    auto* knob = new CView(CRect{10, 10, 30, 30});
    auto* label = new CView(CRect{10, 10, 30, 30});
    root->addView(panel);
    panel->addView(knob);
    panel->addView(label);
    // The label covers the knob exactly and lies on top of it, so this flag alone decides which of
    // the two a lookup finds.
    label->setMouseEnabled(false);
    struct Case
    {
        CPoint where;
        bool deep;
        bool mouseEnabled;
        CView* expected;
    };
    // Points are in the coordinates around the root. 45 less the root's 10 and the panel's 20 is
    // 15, inside the knob's 10..30; 35 gives 5, which hits only the panel. 135 is inside the root
    // but past the panel, and the root does not return itself.
    const Case cases[] = {
        {{45, 45}, true, true, knob},  {{45, 45}, true, false, label}, {{45, 45}, false, true, panel},
        {{35, 35}, true, true, panel}, {{5, 5}, true, true, nullptr},  {{135, 135}, true, true, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.where.x << "," << c.where.y << " deep " << c.deep);
        EXPECT_EQ(root->getViewAt(c.where, c.deep, c.mouseEnabled), c.expected);
    }
    // A disabled container hides its whole subtree from the lookup, even the knob, which is still
    // enabled.
    panel->setMouseEnabled(false);
    EXPECT_EQ(root->getViewAt({45, 45}, true, true), nullptr);
}

TEST(CViewContainer, SizeToFitReachesTheVisibleChildren)
{
    auto root = makeOwned<CViewContainer>(CRect{5, 5, 6, 6});
    EXPECT_FALSE(root->sizeToFit());
    root->addView(new CView(CRect{10, 20, 110, 70}));
    auto* hidden = new CView(CRect{0, 0, 500, 500});
    root->addView(hidden);
    hidden->setVisible(false);
    EXPECT_TRUE(root->sizeToFit());
    // The top left corner stays at 5,5 and the visible child's far corner 110,70 is added to it.
    // The hidden view of 500 by 500 does not count.
    EXPECT_EQ(root->getViewSize(), (CRect{5, 5, 115, 75}));
    EXPECT_EQ(root->getMouseableArea(), root->getViewSize());
}

TEST(CViewContainer, CoordinatesConvertThroughNestedContainers)
{
    FrameFixture f;
    auto* outer = new CViewContainer(CRect{50, 40, 250, 240});
    auto* inner = new CViewContainer(CRect{20, 30, 120, 130});
    auto* leaf = new CView(CRect{10, 10, 40, 40});
    f.frame->addView(outer);
    outer->addView(inner);
    inner->addView(leaf);
    CPoint p{15, 15};
    // A view's local coordinates are those of its parent, so only the containers' origins are
    // added: 15 + 20 + 50 across and 15 + 30 + 40 down. The conversion changes p in place, which
    // is why the next line can turn the same p back into 15,15.
    EXPECT_EQ(leaf->localToFrame(p), (CPoint{85, 85}));
    EXPECT_EQ(leaf->frameToLocal(p), (CPoint{15, 15}));
    CRect r = leaf->getViewSize();
    EXPECT_EQ(leaf->localToFrame(r), (CRect{80, 80, 110, 110}));
    EXPECT_EQ(leaf->getFrame(), f.frame.get());
    EXPECT_TRUE(leaf->isAttached());
    EXPECT_TRUE(f.frame->isChild(leaf, true));
    EXPECT_FALSE(f.frame->isChild(leaf, false));
    // Removing without release detaches the whole subtree but keeps it alive, so the leaf can
    // still be asked. The test now owns outer and releases it below.
    f.frame->removeView(outer, false);
    EXPECT_FALSE(leaf->isAttached());
    EXPECT_EQ(leaf->getFrame(), nullptr);
    outer->forget();
}

TEST(CBaseObject, TypeTestsAnswerTheClassAndItsBases)
{
    auto frame = makeOwned<CFrame>(CRect{0, 0, 10, 10});
    CControl control(CRect{});
    struct Case
    {
        const CBaseObject* object;
        const char* name;
        bool expected;
    };
    // The test goes by class name up the chain of bases. A frame and a control share CView and
    // what is below it, but neither answers to the other's branch.
    const Case cases[] = {
        {frame.get(), "CFrame", true},       {frame.get(), "CViewContainer", true},
        {frame.get(), "CView", true},        {frame.get(), "CBaseObject", true},
        {frame.get(), "CControl", false},    {&control, "CControl", true},
        {&control, "CViewContainer", false}, {&control, "CView", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object->isTypeOf(c.name), c.expected);
    }
    EXPECT_STREQ(control.getClassName(), "CControl");
    EXPECT_EQ(control.newCopy(), nullptr);
}
