// The custom UI root over the engine plug-in on the demo content: parameter binding, outer
// listener, automation notifications, controls lists and the knob's change notifications.
#include "EditorFixture.h"

#include "plugin/EngineVst.h"
#include "tests/support/TempFolder.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/FileTypeRecords.h"

#include <picojson.h>

#include <filesystem>
#include <fstream>

using namespace EditorTesting;

namespace
{
// picojson returns an empty text on success. A failure is recorded but does not stop the test,
// which goes on with whatever was parsed.
picojson::value parse(const std::string& text)
{
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_TRUE(error.empty()) << error;
    return value;
}

// Keeps the "Knob" kind in the shared factory only as long as the fixture lives, so other tests in
// the same process do not find it there.
struct KnobKind
{
    KnobKind()
    {
        Vuvazi::PanelItemFactory::get().registerKind("Knob", [](const std::string& name)
                                                     { return new Vuvazi::CustomKnob(name); });
    }
    ~KnobKind() { Vuvazi::PanelItemFactory::get().unregisterKind("Knob"); }
};

struct BoundRoot : EngineRoot
{
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running; without the content there is no
        // effect for engine() to look into.
        if (!ready()) GTEST_SKIP() << "no demo content in this build";
        merge(
            "panel.size = 300,200\nk1.position = 0,0\nk1.size = 40,40\nk2.position = 50,0\nk2.size = 40,40\n"
            "k3.position = 100,0\nk3.size = 40,40\n");
    }
    // Takes the item objects separated by commas, without the brackets. The class "panel" ties the
    // root to the size merged in SetUp.
    void build(const std::string& items)
    {
        ui().buildFromDescription("demo", parse(R"({"class":"panel","items":[)" + items + "]}"));
    }
    Vuvazi::CustomKnob& knob(const std::string& name, std::size_t index = 0)
    {
        return dynamic_cast<Vuvazi::CustomKnob&>(*ui().getControls(name).at(index));
    }
    /** Presses in the knob's middle, moves up by dy in steps of 10 and releases. */
    void turn(Vuvazi::CustomKnob& target, double dy)
    {
        CPoint at = target.getViewSize().getCenter();
        target.onMouseDown(at, CButtonState(kLButton));
        // With dy = 30 the moves end at 10, 20 and 30 and the release repeats the last point. With
        // dy = 25 they stop at 20 and the release alone goes on to 25.
        for (double moved = 10; moved <= dy; moved += 10)
        {
            // Frame coordinates grow downwards, so moving up means a smaller y.
            CPoint to{at.x, at.y - moved};
            target.onMouseMoved(to, CButtonState(kLButton));
        }
        CPoint end{at.x, at.y - dy};
        target.onMouseUp(end, {});
    }
    // Built before SetUp runs, so the kind is known by the time a test calls build. It goes before
    // the base class takes the views down, which needs no factory.
    KnobKind kind;
};
} // namespace

TEST_F(BoundRoot, AnItemWithAParameterTakesThePluginValueAndTwoKnobsOfOneTagMoveEachOtherQuietly)
{
    // Set before the build: the knobs have to fetch the value themselves when they are bound.
    engine().setParameter(0, 0.3f);
    build(R"({"type":"Knob","class":"k1","parameter":0},{"type":"Knob","class":"k2","parameter":0},)"
          R"({"type":"Knob","class":"k3"})");
    auto& first = knob("k1");
    auto& second = knob("k2");
    EXPECT_FLOAT_EQ(first.getValue(), engine().getParameter(0));
    EXPECT_FLOAT_EQ(second.getValue(), engine().getParameter(0));
    // Without a parameter the tag is -1 and the knob stays out of the tag map.
    EXPECT_EQ(knob("k3").getTag(), -1);
    EXPECT_EQ(ui().getBoundControls().count(0), 2u);

    // Both callbacks feed one counter, so a call by either route would show, even though
    // automation notifications are switched on.
    eval("var k2calls = 0; window.getControls('k2')[0].whenChanged = function(v) { k2calls++; };"
         "window.getControls('k2')[0].wantAutomationNotifications = true;"
         "window.getControls('k2')[0].whenAutomated = function(v) { k2calls++; };");
    listener.take();
    CPoint from = first.getViewSize().getCenter();
    first.onMouseDown(from, CButtonState(kLButton));
    CPoint to = from;
    // Twenty points up add 0.2 to the starting 0.3, hence the 0.50 in the log.
    to.y -= 20;
    first.onMouseMoved(to, CButtonState(kLButton));
    first.onMouseUp(to, {});
    // One value only: had the second knob reported its own move, the host would get the same
    // change twice.
    EXPECT_EQ(listener.take(), "begin 0|value 0 0.50|end 0|");
    EXPECT_FLOAT_EQ(second.getValue(), first.getValue());
    EXPECT_EQ(eval("k2calls"), "0");
}

TEST_F(BoundRoot, RefreshAndParameterChangesReachOnlyBoundControlsAndAutomationOnlyWhenWanted)
{
    build(R"({"type":"Knob","class":"k1","parameter":1},{"type":"Knob","class":"k2","parameter":1})");
    eval("var automated = [];"
         "var k = window.getControls('k1')[0]; k.wantAutomationNotifications = true;"
         "k.whenAutomated = function(v) { automated.push('k1 ' + v.toFixed(2)); };"
         "window.getControls('k2')[0].whenAutomated = function(v) { automated.push('k2'); };");
    // Three parameters change but only number 1 has controls, so the refresh may bring just its
    // 0.25 to the scripts.
    engine().setParameter(0, 0.9f);
    engine().setParameter(1, 0.25f);
    engine().setParameter(2, 0.6f);
    listener.take();
    ui().refreshControls();
    // Both knobs have the handler, but only "k1" asked for the notifications. "k2" still takes the
    // value.
    EXPECT_EQ(eval("automated.join(',')"), "k1 0.25");
    EXPECT_FLOAT_EQ(knob("k2").getValue(), 0.25f);
    // Values that come from the plug-in must not go back to the listener as if the user had made
    // them.
    EXPECT_EQ(listener.take(), "");

    // The single-parameter route keeps the same rules as the refresh: both knobs move and one
    // script hears of it.
    ui().setControlsValue(1, 0.75f);
    EXPECT_EQ(eval("automated.join(',')"), "k1 0.25,k1 0.75");
    EXPECT_FLOAT_EQ(knob("k1").getValue(), 0.75f);
    EXPECT_FLOAT_EQ(knob("k2").getValue(), 0.75f);
}

TEST_F(BoundRoot, AKnobDragTellsTheListenerAndTheScriptAtOnceOrOnceAtTheEndInEndEditOnlyMode)
{
    build(R"({"type":"Knob","class":"k1","parameter":2},{"type":"Knob","class":"k2","parameter":3})");
    eval("var changes = [];"
         "window.getControls('k1')[0].whenChanged = function(v) { changes.push('k1 ' + v.toFixed(1)); };"
         "var late = window.getControls('k2')[0]; late.endEditOnly = true;"
         "late.whenChanged = function(v) { changes.push('k2 ' + v.toFixed(1)); };");
    // Starting from 0 makes the expected values plain: each step of 10 adds 0.1. The take after it
    // clears whatever these two calls logged.
    knob("k1").setValue(0.0f);
    knob("k2").setValue(0.0f);
    listener.take();

    turn(knob("k1"), 30);
    // The release is at the same point as the last move and so adds no fourth value.
    EXPECT_EQ(listener.take(), "begin 2|value 2 0.10|value 2 0.20|value 2 0.30|end 2|");
    EXPECT_EQ(eval("changes.join(',')"), "k1 0.1,k1 0.2,k1 0.3");

    eval("changes = [];");
    turn(knob("k2"), 30);
    // With "endEditOnly" the steps in between are held back, and the final value is sent once,
    // still before the edit ends.
    EXPECT_EQ(listener.take(), "begin 3|value 3 0.30|end 3|");
    EXPECT_EQ(eval("changes.join(',')"), "k2 0.3");
}

TEST_F(BoundRoot, ScriptsMoveAControlToAnotherParameter)
{
    build(R"({"type":"Knob","class":"k1","parameter":0})");
    engine().setParameter(3, 0.4f);
    eval("window.getControls('k1')[0].vstParameter = 3;");
    // The old entry has to go as the new one is made, or changes of parameter 0 would still move
    // this knob.
    EXPECT_EQ(ui().getBoundControls().count(0), 0u);
    EXPECT_EQ(ui().getBoundControls().count(3), 1u);
    // Binding also fetches the current value of the new parameter.
    EXPECT_FLOAT_EQ(knob("k1").getValue(), engine().getParameter(3));
    // A negative tag unbinds: the map keeps no entry under -1.
    eval("window.getControls('k1')[0].vstParameter = -1;");
    EXPECT_TRUE(ui().getBoundControls().empty());
}

using RootScripts = ScriptedRoot;

TEST_F(RootScripts, GetControlsListsItemsOfANameInCreationOrderAndNothingForAnUnknownName)
{
    // Three boxes share one name, so a name stands for a list, and the order of adding is the
    // order in it.
    EXPECT_EQ(
        eval(
            "['a', 'b', 'c'].forEach(function(t) { var box = new TextBox('row'); box.text = t;"
            " window.addItem(box); }); window.getControls('row').map(function(b) { return b.text; }).join()"),
        "a,b,c");
    EXPECT_EQ(eval("window.getControls('nobody').length"), "0");
}

TEST_F(RootScripts, InitialSizeIsZeroBeforeABuildAndTheBuiltSizeAfter)
{
    // The fixture has already given the view a size of 400 by 300. The initial size is therefore
    // not the view's own but what a build records.
    EXPECT_EQ(eval("window.initialWidth + 'x' + window.initialHeight"), "0x0");
    merge("panel.size = 480,240\n");
    ui().buildFromDescription("demo", parse(R"({"class":"panel"})"));
    EXPECT_EQ(eval("window.initialWidth + 'x' + window.initialHeight"), "480x240");
    EXPECT_EQ(eval("window.defaultWantChangesNotifications"), "true");
}

TEST_F(RootScripts, LoadingASkinSkipsThePcFileAndMergesTheOthers)
{
    TestSupport::TempFolder folder;
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // before the skin is loaded.
    const auto write = [&](const std::string& name, const std::string& text)
    { std::ofstream(folder.path() / name) << text; };
    write("pc.properties", "skin.fromPc = 1\n");
    write("mac.properties", "skin.fromMac = 1\n");
    // The folder has to exist first, as a stream creates files but no folders.
    std::filesystem::create_directories(folder.path() / "more");
    write("more/pc2.properties", "skin.fromPc2 = 1\n");
    ui().load(folder.path().string());
    EXPECT_EQ(skin().find("skin.fromPc"), nullptr);
    EXPECT_NE(skin().find("skin.fromMac"), nullptr);
    // Subfolders are searched too, and only the exact name "pc.properties" is passed over:
    // "pc2.properties" is merged.
    EXPECT_NE(skin().find("skin.fromPc2"), nullptr);

    const auto keys = skin().size();
    // A folder that does not exist adds and removes nothing, and does not throw.
    ui().load((folder.path() / "missing").string());
    EXPECT_EQ(skin().size(), keys);
}

TEST(FileTypeRecords, StringsGoTwoByTwoAndTheMacTypeKeepsTheDot)
{
    struct Case
    {
        std::vector<std::string> strings;
        std::size_t count;
    };
    // Half the number of strings, rounded down: five strings give two records and the last one is
    // left out.
    const Case cases[] = {
        {{}, 0}, {{"Wave"}, 0}, {{"Wave", ".wav"}, 1}, {{"Wave", ".wav", "Flac", ".flac", "odd"}, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strings.size());
        EXPECT_EQ(Vuvazi::makeFileTypeRecords(c.strings).size(), c.count);
    }
    const auto records = Vuvazi::makeFileTypeRecords({"Wave", ".wav", "Flac", ".flac", "odd"});
    EXPECT_STREQ(records[0].name, "Wave");
    EXPECT_STREQ(records[0].macType, ".wav");
    // These four fields take the extension without its dot, in contrast to the Mac type.
    for (const char* field :
         {records[0].dosType, records[0].unixType, records[0].mimeType1, records[0].mimeType2})
        EXPECT_STREQ(field, "wav");
    EXPECT_STREQ(records[1].unixType, "flac");

    // Long texts are cut to fit: the name to 127 characters and the types to 7. The dot goes
    // before the cut, so "wavefor" still has seven letters; the other way round would leave
    // "wavefo".
    const auto cut = Vuvazi::makeFileTypeRecords({std::string(300, 'd'), ".waveform-long"});
    EXPECT_EQ(std::string(cut[0].name).size(), 127u);
    EXPECT_STREQ(cut[0].macType, ".wavefo");
    EXPECT_STREQ(cut[0].unixType, "wavefor");
}
