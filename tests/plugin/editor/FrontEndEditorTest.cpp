// The front-end editor: its skin keys and their defaults, taking the product UI's size when
// attached, asking the host once per opening whether it is the engine's own host, and staying
// empty without an engine.
#include "ProductEditorFixture.h"

#include "platform/os/Display.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <algorithm>
#include <utility>

using namespace ProductEditorTesting;

namespace
{
// ScrollingContainer takes its skin class name as a template argument. A string literal cannot be
// one, so the name lives in a named array, and its text is the prefix of the key
// probeScroller.scrollbarWidth used below.
constexpr char probeClass[] = "probeScroller";

// Parses the text as skin properties and merges them into the one store that all views read. Keys
// merged earlier can remain there, so the loops clear the store before each case.
void merge(const std::string& text)
{
    Vuvazi::PropertiesLoader loader;
    loader.load(text);
    Vuvazi::GuiProperties::get().mergeLoader(loader);
}

// The skin store is a singleton that outlives a test, so it is emptied on both sides: keys left by
// earlier tests cannot reach these, nor these keys later ones.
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
    // The frame is opened before the editor is added, so that adding it also attaches it, which is
    // the step under test.
    frame->open();
    frame->addView(editor.get());
    // The frame takes over one reference when a view is added and gives it up in removeAll(true).
    // This extra one keeps the local pointer's reference valid until the end of the test.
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
    // The view is position plus size: 5,6 with 300,200 ends at 305,206. The content takes the
    // workspace size only when both of its dimensions are above zero, so 600,0 falls back to the
    // view's whole rectangle. In the last case both sizes come from the template's keys.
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
        // Without this the position 5,6 of the second case would still shift the third, which
        // expects its origin at 0,0.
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
    // With no key the width is 10. The class-less key replaces that, and the key with the class
    // name wins over both, hence 6 rather than 14.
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
    // The store still holds the last case's scrollbarWidth = 14 here, so a result of 0 shows that
    // the skin is overridden and not merely absent.
    EXPECT_EQ(editor->getScrollbarWidth(), 0.0);
}

TEST_F(FrontEndSkin, OnlyAFullyOpaqueBackgroundMakesItOpaque)
{
    struct Case
    {
        const char* colour;
        bool transparent;
    };
    // The last two digits are the alpha. A colour without them counts as opaque, while FE, one
    // step below full, already makes the editor transparent.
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
        // The count below is per opening; calls kept from the first opening would make the second
        // one see two.
        host.clearCalls();
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
        EXPECT_EQ(ui()->getViewSize(), (CRect{0, 0, 260, 140}));
        EXPECT_EQ(frontEnd()->getViewSize(), ui()->getViewSize());
        const auto asked = host.callsOf(audioMasterCanDo);
        // Only the question with this text is counted, since the host may be asked about other
        // abilities through the same opcode.
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const auto& call) { return call.text == "isReruHost"; }),
                  1);
        close();
        EXPECT_EQ(frontEnd(), nullptr);
    }
}

namespace
{
/** The test content's description with another editor size. */
std::string describedEditor(int width, int height)
{
    // Starts from the fixture's default description, so only the two size values differ from what
    // the other tests load.
    std::string text = contentWith({})["pluginDescription.json"];
    for (const auto& [key, value] :
         {std::pair{"\"editorWidth\":300", width}, std::pair{"\"editorHeight\":200", height}})
    {
        const std::string from = key;
        // Keeps the key up to its colon and swaps the number: "editorWidth":300 becomes
        // "editorWidth":480. The default text must hold both keys exactly as spelled here, because
        // a failed find makes replace throw std::out_of_range.
        text.replace(text.find(from), from.size(),
                     from.substr(0, from.find(':') + 1) + std::to_string(value));
    }
    return text;
}

// Returns a count rather than a yes or no, so that callers can tell a message shown once from one
// that is missing or repeated.
std::size_t alertsSaying(const TestSupport::AlertRecorder& alerts, const std::string& words)
{
    const auto& all = alerts.alerts();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(),
                                                  [&](const auto& alert)
                                                  { return alert.text.find(words) != std::string::npos; }));
}

const char* const boxMain = "function main() { var p = new Panel('box'); window.addItem(p); }";
} // namespace

TEST_F(ProductEditor, TheEditorSizeIsHeldToWhatADisplayCanShowWithAMessage)
{
    struct Case
    {
        int width, height;
        Platform::DisplaySize display;
        double heldWidth, heldHeight;
    };
    // Each axis is held separately to 8192 or to the display's own dimension, whichever is larger.
    // On 10240 x 4320 a request of 12000 x 12000 gives 10240 x 8192, and a 1920 x 1080 display
    // does not lower the limit.
    const Case cases[] = {
        {480, 380, {}, 480, 380},
        {24000, 24000, {}, 8192, 8192},
        {100000, 100000, {1920, 1080}, 8192, 8192},
        {16000, 300, {}, 8192, 300},
        {12000, 12000, {10240, 4320}, 10240, 8192},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Platform::setMainDisplaySize(c.display);
        start(contentWith({{"pluginDescription.json", describedEditor(c.width, c.height)}}));
        // The effect hands back a pointer to its own rectangle, so it is read before the effect is
        // closed. ERect's fields are 16 bits wide, and an unheld 100000 would not fit in them.
        ERect* rect = nullptr;
        ASSERT_EQ(1, EngineTests::dispatch(effect, effEditGetRect, 0, 0, &rect));
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right - rect->left, c.heldWidth);
        EXPECT_EQ(rect->bottom - rect->top, c.heldHeight);
        EngineTests::closeEffect(effect);
        content.reset();
    }
    // The display size is global and would outlast the test. It also matters just below: on the
    // last case's display, 10240 wide, an editor of 9000 would fit and give no message.
    Platform::setMainDisplaySize({});

    // Opened, a held editor says so once, and draws at its held size.
    start(contentWith({{"pluginDescription.json", describedEditor(9000, 120)}}));
    alerts.clear();
    ASSERT_TRUE(open());
    EXPECT_EQ(frame()->getViewSize(), (CRect{0, 0, 8192, 120}));
    EXPECT_EQ(alertsSaying(alerts, "The editor size 9000 x 120 of pluginDescription.json"), 1u);
    close();
    ASSERT_TRUE(open());
    // The alerts are not cleared between the two openings, so a total of one means that the second
    // opening added no message.
    EXPECT_EQ(alertsSaying(alerts, "The editor size 9000 x 120"), 1u);
    close();
}

TEST_F(ProductEditor, ATopPanelOfNoUsableSizeTakesTheEditorSizeAndNamesItsSkinFile)
{
    struct Case
    {
        const char* size;
        CRect shown;
    };
    const CRect editor{0, 0, 300, 200};
    // A size is usable only when both numbers are finite and above zero. One bad number discards
    // the pair: 260,0 is shown at 300 x 200, not at 260 x 200.
    const Case cases[] = {
        {"260,140", {0, 0, 260, 140}},
        {"NaN,NaN", editor},
        {"inf,inf", editor},
        {"0,0", editor},
        {"-5,-5", editor},
        {"260,0", editor},
        {"0,140", editor},
        {"-260,140", editor},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Stops a case from reading the box.size left by the one before.
        Vuvazi::GuiProperties::get().clear();
        start(contentWith(
            {{"ui/scripts/main.js", boxMain},
             {"ui/skin.properties", std::string("box.position = 0,0\nbox.size = ") + c.size + "\n"}}));
        alerts.clear();
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
        EXPECT_EQ(ui()->getViewSize(), c.shown);
        // The one usable size differs from the editor's, so the expected rectangle alone tells
        // whether a message is due.
        const bool held = c.shown == editor;
        EXPECT_EQ(alertsSaying(alerts, "The panel \"box\" has no size it can be shown at"), held ? 1u : 0u);
        // The message must quote the size as the skin file spells it, such as "NaN,NaN", so that
        // its author can find the line.
        if (held)
            EXPECT_EQ(alertsSaying(alerts, std::string("\"") + c.size + "\" in ui/skin.properties"), 1u);
        close();
        EngineTests::closeEffect(effect);
        content.reset();
    }
}

TEST_F(ProductEditor, ScriptsThatHangTheEditorAreStoppedAndNamed)
{
    // main() that never returns is named by the file that defines it.
    start(contentWith({{"ui/scripts/main.js", "function main() { while (true) {} }"}}));
    alerts.clear();
    // Opening still succeeds when main() is stopped; the failure shows only as an alert.
    ASSERT_TRUE(open());
    EXPECT_EQ(alertsSaying(alerts, "main() of ui/scripts/main.js took too long"), 1u);
    close();
    EngineTests::closeEffect(effect);
    content.reset();

    // A finalizer that spins when the editor closes runs within the budget of a call.
    start(contentWith({{"ui/scripts/main.js",
                        "function main() { var p = new Panel('box'); window.addItem(p);"
                        " var a = {}; a.self = a; Duktape.fin(a, function () { while (true) {} }); }"},
                       {"ui/skin.properties", "box.size = 260,140\n"}}));
    // The object refers to itself, so Duktape's reference counting cannot free it when main()
    // returns. Its finalizer is left to a mark-and-sweep collection.
    ASSERT_TRUE(open());
    // Cleared between opening and closing, so that the alert counted below can only come from the
    // close.
    alerts.clear();
    close();
    EXPECT_EQ(alertsSaying(alerts, "A finalizer run by the editor took too long"), 1u);
    // The script context outlives the editor and must still evaluate code after the finalizer was
    // cut short.
    EXPECT_EQ(eval("1 + 2"), "3");
}
