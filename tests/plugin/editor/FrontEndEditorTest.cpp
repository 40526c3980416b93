// The front-end editor: its skin keys and their defaults, taking the product UI's size when
// attached, asking the host once per opening whether it is the engine's own host, and staying
// empty without an engine.
#include "ProductEditorFixture.h"

#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <algorithm>

using namespace ProductEditorTesting;

namespace
{
constexpr char probeClass[] = "probeScroller";

void merge(const std::string& text)
{
    Vuvazi::PropertiesLoader loader;
    loader.load(text);
    Vuvazi::GuiProperties::get().mergeLoader(loader);
}

struct FrontEndSkin : ::testing::Test
{
    FrontEndSkin() { Vuvazi::GuiProperties::get().clear(); }
    ~FrontEndSkin() override { Vuvazi::GuiProperties::get().clear(); }
};
} // namespace

TEST_F(FrontEndSkin, WithoutKeysItIsOnePixelWithBothScrollbarsOfNoWidth)
{
    SharedPointer<Reru::FrontEndEditor> editor(new Reru::FrontEndEditor(nullptr), true);
    EXPECT_EQ(editor->getViewSize(), (CRect{0, 0, 1, 1}));
    EXPECT_EQ(editor->getContainerSize(), (CRect{0, 0, 1, 1}));
    EXPECT_EQ(editor->getScrollbarWidth(), 0.0);
    EXPECT_NE(editor->getVerticalScrollbar(), nullptr);
    EXPECT_NE(editor->getHorizontalScrollbar(), nullptr);
    EXPECT_EQ(editor->getVerticalScrollbar()->getDrawer(), editor.get());
    EXPECT_TRUE(editor->getTransparency());

    // Without an engine there is no project and so no UI: attaching leaves it empty.
    SharedPointer<CFrame> frame(new CFrame(CRect{0, 0, 100, 100}), true);
    frame->open();
    frame->addView(editor.get());
    editor->remember();
    EXPECT_EQ(editor->getFrontEndView(), nullptr);
    EXPECT_EQ(editor->getContainer()->getNbViews(), 0u);
    EXPECT_EQ(editor->getViewSize(), (CRect{0, 0, 1, 1}));
    frame->removeAll(true);
    frame->close();
}

TEST_F(FrontEndSkin, TheRectangleAndContentFollowTheKeysAndTheirTemplate)
{
    struct Case
    {
        const char* skin;
        CRect view;
        CRect content;
    };
    const Case cases[] = {
        {"frontEndEditor.size = 300,200\nfrontEndEditor.workspaceSize = 0,0\n",
         {0, 0, 300, 200},
         {0, 0, 300, 200}},
        {"frontEndEditor.position = 5,6\nfrontEndEditor.size = 300,200\nfrontEndEditor.workspaceSize = "
         "600,0\n",
         {5, 6, 305, 206},
         {5, 6, 305, 206}},
        {"frontEndEditor.size = 300,200\nfrontEndEditor.workspaceSize = 600,400\n",
         {0, 0, 300, 200},
         {0, 0, 600, 400}},
        {"base.size = 120,80\nbase.workspaceSize = 240,160\nfrontEndEditor.template = base\n",
         {0, 0, 120, 80},
         {0, 0, 240, 160}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.skin);
        Vuvazi::GuiProperties::get().clear();
        merge(c.skin);
        SharedPointer<Reru::FrontEndEditor> editor(new Reru::FrontEndEditor(nullptr), true);
        EXPECT_EQ(editor->getViewSize(), c.view);
        EXPECT_EQ(editor->getContainerSize(), c.content);
    }
}

TEST_F(FrontEndSkin, TheScrollbarWidthComesFromTheClassThenTheClassLessKey)
{
    struct Case
    {
        const char* skin;
        double width;
    };
    const Case cases[] = {{"", 10.0},
                          {"scrollbarWidth = 14\n", 14.0},
                          {"scrollbarWidth = 14\nprobeScroller.scrollbarWidth = 6\n", 6.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.skin);
        Vuvazi::GuiProperties::get().clear();
        merge(c.skin);
        SharedPointer<Vuvazi::ScrollingContainer<probeClass>> scroller(
            new Vuvazi::ScrollingContainer<probeClass>, true);
        EXPECT_EQ(scroller->getScrollbarWidth(), c.width);
    }
    // The front-end editor sets its own to 0 whatever the skin says.
    SharedPointer<Reru::FrontEndEditor> editor(new Reru::FrontEndEditor(nullptr), true);
    EXPECT_EQ(editor->getScrollbarWidth(), 0.0);
}

TEST_F(FrontEndSkin, OnlyAFullyOpaqueBackgroundMakesItOpaque)
{
    struct Case
    {
        const char* colour;
        bool transparent;
    };
    const Case cases[] = {{"#102030FF", false}, {"#102030", false}, {"#102030FE", true}, {"#10203000", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colour);
        Vuvazi::GuiProperties::get().clear();
        merge(std::string("frontEndEditor.backgroundColor = ") + c.colour +
              "\nfrontEndEditor.autohideScrollbars = true\n");
        SharedPointer<Reru::FrontEndEditor> editor(new Reru::FrontEndEditor(nullptr), true);
        EXPECT_EQ(editor->getTransparency(), c.transparent);
        EXPECT_TRUE(editor->getStyle() & CScrollView::kAutoHideScrollbars);
    }
}

TEST_F(ProductEditor, AttachedItTakesTheUiSizeAndAsksTheHostOncePerOpening)
{
    start(contentWith(
        {{"ui/scripts/main.js", "function main() { var p = new Panel('box'); window.addItem(p); }"},
         {"ui/skin.properties", "box.position = 0,0\nbox.size = 260,140\n"}}));
    for (int opening = 1; opening <= 2; ++opening)
    {
        SCOPED_TRACE(opening);
        host.clearCalls();
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
        EXPECT_EQ(ui()->getViewSize(), (CRect{0, 0, 260, 140}));
        EXPECT_EQ(frontEnd()->getViewSize(), ui()->getViewSize());
        const auto asked = host.callsOf(audioMasterCanDo);
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const auto& call) { return call.text == "isReruHost"; }),
                  1);
        close();
        EXPECT_EQ(frontEnd(), nullptr);
    }
}
