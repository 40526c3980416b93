// plume-sanitize: address
// The named containers' records and the scripted containers built from descriptions.
#include "EditorFixture.h"

#include "ui/editor/ContainerSkin.h"
#include "ui/editor/CustomKnob.h"

#include <picojson.h>

using namespace EditorTesting;

using ContainerRecords = SkinStore;

// The count alone decides how many points are read: with three asked for and point2 left out, the
// result is 1,2 then 0,0 then 5,6. A count of zero, a negative one or one as large as two billion
// gives an empty polygon, not a long run of origins.
TEST_F(ContainerRecords, PolygonsTakeTheirCountAndMissingPointsAreTheOrigin)
{
    struct Case
    {
        const char* skin;
        std::vector<CPoint> points;
    };
    const Case cases[] = {
        {"solidColorPolygon.npoints = 3\nsolidColorPolygon.point1 = 1,2\nsolidColorPolygon.point3 = 5,6\n",
         {{1, 2}, {0, 0}, {5, 6}}},
        {"solidColorPolygon.npoints = 0\nsolidColorPolygon.point1 = 1,2\n", {}},
        {"solidColorPolygon.npoints = -4\n", {}},
        {"solidColorPolygon.npoints = 2000000000\n", {}},
        {"solidColorPolygon.npoints.hover = 1\nsolidColorPolygon.point1.hover = 7,8\n", {}},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.skin);
        // Each case has a container name of its own, poly0 to poly4, so that keys merged for one
        // case are not picked up by the next.
        const std::string name = "poly" + std::to_string(index++);
        std::string text = c.skin;
        // Puts the name and a dot before each key. The step covers the inserted name, its dot and
        // the five letters of "solid", 11 characters for poly0. Stepping over the insertion alone
        // would land on the same key again and never end.
        for (std::size_t at = 0; (at = text.find("solid", at)) != std::string::npos; at += name.size() + 6)
            text.insert(at, name + ".");
        merge(text);
        EXPECT_EQ(Vuvazi::NamedContainerProperties::of(name, "default").solidColorPolygon, c.points);
    }
    // The last case has its point under hover alone: the default record was empty above, and the
    // hover record holds the one point.
    EXPECT_EQ(Vuvazi::NamedContainerProperties::of("poly4", "hover").solidColorPolygon,
              (std::vector<CPoint>{{7, 8}}));
}

// The sides add up as bits: tb gives 5 and lrx gives 10, the unknown x adding nothing. Together
// they make 15, the full mask that an empty or missing value falls back to.
TEST_F(ContainerRecords, BorderMasksAndRecordDefaults)
{
    merge("CustomClass.borderMask = tb\nCustomClass.border = 2\nCustomClass.borderMask.hover = lrx\n"
          "other.borderMask =\n");
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("CustomClass", "default").border.borderMask, 5);
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("CustomClass", "default").border.border, 2);
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("CustomClass", "hover").border.borderMask, 10);
    // Hover is a record of its own: the border of 2 set for the default look is not inherited, so
    // it reads 0 here.
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("CustomClass", "hover").border.border, 0);
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("other", "default").border.borderMask, 15);
    EXPECT_EQ(Vuvazi::ContainerBorderProperties::of("missing", "default").border.borderMask, 15);

    const auto& look = Vuvazi::NamedContainerProperties::of("missing", "default");
    EXPECT_EQ(look.backgroundColor, (CColor{255, 255, 255, 0}));
    EXPECT_TRUE(look.overlayOverChilds);
    EXPECT_FALSE(look.borderOverChilds);
    EXPECT_TRUE(look.stretchBackgroundBitmap);
    // Comparing addresses shows that a variant the skin does not know yields the default record
    // itself, not an equal copy.
    EXPECT_EQ(&Vuvazi::NamedContainerProperties::of("missing", "glow"), &look);
}

// Transparency follows the look being shown, so it has to change with the variant. #102030 has no
// alpha digits and counts as 255, while #10203000 ends in alpha 0, which makes the container
// transparent under the mouse and opaque again once the mouse leaves.
TEST_F(ContainerRecords, AContainerIsOpaqueExactlyWhenItsBackgroundAlphaIs255)
{
    merge("CustomClass.backgroundColor = #102030\nCustomClass.backgroundColor.hover = #10203000\n");
    {
        // A container follows the mouse only when its skin says "hasHover".
        SharedPointer<Vuvazi::NamedContainer> still(new Vuvazi::NamedContainer(CRect{0, 0, 50, 50}), true);
        still->applySkin();
        CPoint inside{10, 10};
        still->onMouseEntered(inside, {});
        EXPECT_STREQ(still->getVariantName(), "default");
        EXPECT_FALSE(still->getTransparency());
    }
    // The first container took its skin before this key was there, so a second one is made and
    // skinned to see it.
    merge("CustomClass.hasHover = true\n");
    SharedPointer<Vuvazi::NamedContainer> container(new Vuvazi::NamedContainer(CRect{0, 0, 50, 50}), true);
    container->applySkin();
    EXPECT_FALSE(container->getTransparency());
    EXPECT_EQ(container->getBackgroundColor(), (CColor{0x10, 0x20, 0x30, 255}));
    CPoint inside{10, 10};
    container->onMouseEntered(inside, {});
    EXPECT_STREQ(container->getVariantName(), "hover");
    EXPECT_TRUE(container->getTransparency());
    container->onMouseExited(inside, {});
    EXPECT_FALSE(container->getTransparency());
    EXPECT_TRUE(container->isTypeOf("_containerClass"));
    EXPECT_TRUE(container->isTypeOf("CViewContainer"));
}

namespace
{
// Builds scripted containers from JSON text. The Knob kind goes into the one factory that get()
// returns, so the destructor takes it out again; left in, it would still be registered for tests
// that run later in the same process.
struct Described : ScriptedRoot
{
    Described()
    {
        Vuvazi::PanelItemFactory::get().registerKind("Knob", [](const std::string& name)
                                                     { return new Vuvazi::CustomKnob(name); });
    }
    ~Described() override { Vuvazi::PanelItemFactory::get().unregisterKind("Knob"); }
    // A failed ASSERT leaves only this method, not the test that called it, so the tests still
    // have to check what was built. picojson::parse returns the error text, which is empty on
    // success.
    void build(const std::string& text)
    {
        picojson::value description;
        ASSERT_TRUE(picojson::parse(description, text).empty());
        ui().buildFromDescription("demo", description);
    }
};
} // namespace

TEST_F(Described, UnknownKindsAreSkippedAndNoneLeavesAGridCellEmpty)
{
    merge("panel.size = 300,100\npanel.gridCellSize = 50,0\nk.size = 40,40\nfree.position = 7,9\nfree.size = "
          "10,10\n");
    // Six entries give two views. Mystery is dropped without using a cell, none uses up the first
    // cell, and k lands in the second. The knob called free takes x from its entry and y from the
    // skin. The bare 7 and the entry without a type build nothing.
    build(R"({"class":"panel","items":[{"type":"Mystery"},{"type":"none"},{"type":"Knob","class":"k"},)"
          R"({"type":"Knob","class":"free","x":200},7,{"class":"k"}]})");
    ASSERT_EQ(ui().getNbViews(), 2u);
    // One cell of 50 was passed over. Had Mystery taken a cell too, this would be 100; had none
    // taken nothing, it would be 0.
    EXPECT_EQ(ui().getView(0)->getViewSize().left, 50.0);
    EXPECT_EQ(ui().getView(1)->getViewSize().getTopLeft(), (CPoint{200, 9}));
    EXPECT_EQ(ui().getControls("k").size(), 1u);
    EXPECT_EQ(ui().getControls("panel").size(), 1u);
}

TEST_F(Described, HoverAndDragsReachTheContainersScripts)
{
    merge(
        "panel.size = 300,100\np.position = 10,10\np.size = 50,50\np.backgroundColor = #000000\n"
        "p.backgroundColor.hover = #FFFFFF\np.hasHover = true\nq.size = 50,50\nq.backgroundColor = #000000\n"
        "q.backgroundColor.hover = #FFFFFF\n");
    {
        // Without "hasHover" the container keeps its look and its script hears nothing.
        eval("var q = new Panel('q'); window.addItem(q); var quiet = [];"
             "q.whenEnter = function() { quiet.push('enter'); };");
        auto& still = dynamic_cast<Vuvazi::CustomContainer&>(*ui().getControls("q").at(0));
        CPoint at{5, 5};
        still.onMouseEntered(at, {});
        EXPECT_EQ(still.getBackgroundColor(), (CColor{0, 0, 0, 255}));
        EXPECT_EQ(eval("quiet.join()"), "");
    }
    eval("var p = new Panel('p'); window.addItem(p); var knob = new Knob('k'); window.addItem(knob); var log "
         "= [];"
         "['whenEnter', 'whenLeave', 'whenDragEnter', 'whenDragLeave'].forEach(function(m) {"
         " p[m] = function(item) { log.push(m + (item ? ' ' + item.name : '')); }; });");
    auto& panel = dynamic_cast<Vuvazi::CustomContainer&>(*ui().getControls("p").at(0));
    CPoint inside{20, 20};
    panel.onMouseEntered(inside, {});
    EXPECT_EQ(panel.getBackgroundColor(), (CColor{255, 255, 255, 255}));
    panel.onMouseExited(inside, {});
    EXPECT_EQ(panel.getBackgroundColor(), (CColor{0, 0, 0, 255}));
    // The payload decides which item the script is told about. With k in it the handlers get the
    // knob; with a null payload the handler still runs but gets no item, which is why the last log
    // entry has no name.
    ui().getDragPackage().payload = ui().getControls("k").at(0);
    panel.onDragEnter(&ui().getDragPackage(), inside);
    panel.onDragLeave(&ui().getDragPackage(), inside);
    ui().getDragPackage().payload = nullptr;
    panel.onDragEnter(&ui().getDragPackage(), inside);
    EXPECT_EQ(eval("log.join()"), "whenEnter,whenLeave,whenDragEnter k,whenDragLeave k,whenDragEnter");
}

TEST_F(ContainerRecords, TheGridContainerPlacesChildrenByItsStrategyAndCopiesIt)
{
    SharedPointer<Vuvazi::GridContainer> grid(new Vuvazi::GridContainer(CRect{0, 0, 200, 50}), true);
    grid->getLayout().setSettings({{5, 5}, {40, 0}, {}, 0});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(grid->addView(new Vuvazi::NamedContainer(CRect{0, 0, 10, 10})));
    EXPECT_FALSE(grid->addView(nullptr));
    ASSERT_EQ(grid->getNbViews(), 3u);
    // The third child sits two cells on from the origin, at 5 + 2 * 40 = 85, in the same row, so y
    // stays 5.
    EXPECT_EQ(grid->getView(2)->getViewSize().getTopLeft(), (CPoint{85, 5}));
    EXPECT_TRUE(grid->isTypeOf("_containerClass"));
    EXPECT_TRUE(grid->isTypeOf("CViewContainer"));

    // Switched off, the strategy leaves a child where it is.
    grid->getLayout().setEnabled(false);
    grid->addView(new Vuvazi::NamedContainer(CRect{7, 9, 17, 19}));
    EXPECT_EQ(grid->getView(3)->getViewSize().getTopLeft(), (CPoint{7, 9}));
    // Switched on again before copying, so that the copy starts from an active strategy. If copied
    // children were placed by it anew, the fourth would move from 7,9 into a cell.
    grid->getLayout().setEnabled(true);

    // The copy is cast back to the grid type; one that had lost its type would come out null and
    // stop the test at the next check.
    SharedPointer<Vuvazi::GridContainer> copy(dynamic_cast<Vuvazi::GridContainer*>(grid->newCopy()), true);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNbViews(), 4u);
    EXPECT_EQ(copy->getView(3)->getViewSize().getTopLeft(), (CPoint{7, 9}))
        << "copied children keep their places";
    EXPECT_EQ(copy->getLayout().getSettings().cellSize, (CPoint{40, 0}));
    // The place reached in the grid is copied as well, so a child added to the copy carries on
    // where the original had got to.
    EXPECT_EQ(copy->getLayout().getNextCell(), grid->getLayout().getNextCell());
}
