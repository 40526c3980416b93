// plume-sanitize: address
// The product UI over the engine plug-in: parameter binding by number and by name, file drops
// onto the item under the drop, preset and close notifications, reopening, and the order in
// which the "ui" folders of the install folder and the containers merge.
#include "ProductEditorFixture.h"

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/IDataPackage.h"
#include "plugin/EngineVst.h"
#include "tests/support/TempFolder.h"
#include "ui/widgets/GuiProperties.h"

#include <picojson.h>

#include <fstream>
#include <iterator>

using namespace ProductEditorTesting;

namespace
{
// Each callback adds one entry to log, which the tests read as the record of what the UI called.
// The item "bare" has no callbacks and the knob is bound to parameter 1. When the scripts run
// again, log and dropRemoves start anew, while opened keeps its count.
const char* panelScript = R"(
// Survives the scripts running again: counts the main calls of the process.
var opened = typeof opened === "number" ? opened : 0;
var log = [];
function main() {
    opened++;
    var box = new Panel("box");
    window.addItem(box);
    var pad = new Panel("pad");
    pad.whenDropSampleFile = function (p) { log.push("sample " + p); };
    pad.whenDropFile = function (p) { log.push("file " + p); if (dropRemoves) box.removeItem(pad); };
    pad.whenDropFolder = function (p) { log.push("folder " + p); };
    box.addItem(pad);
    box.addItem(new Panel("bare"));
    var knob = new Knob("toneKnob");
    knob.vstParameter = 1;
    box.addItem(knob);
}
var dropRemoves = false;
function beginEdit(tag) { log.push("begin " + tag); }
function endEdit(tag) { log.push("end " + tag); }
)";

// The drop points of the tests rest on these numbers: pad covers 10 to 50 both ways, so (20, 20)
// hits it; bare starts at (100, 10), so (110, 20) hits that; (190, 95) lies in the box but in
// neither of them.
const char* panelSkin = "box.position = 0,0\nbox.size = 200,100\n"
                        "pad.position = 10,10\npad.size = 40,40\n"
                        "bare.position = 100,10\nbare.size = 40,40\n"
                        "toneKnob.position = 150,60\n";

// Starts every test with the editor already open on the panel above, so main has run once.
struct ProductUI : ProductEditor
{
    void SetUp() override
    {
        start(contentWith({{"ui/scripts/main.js", panelScript}, {"ui/panel.properties", panelSkin}}));
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
    }
    // Reading also empties the log, so each case sees only its own entries. The callbacks look up
    // the global log when they are called, so they write to the new array. Entries are joined with
    // "|", and an empty log gives an empty string.
    std::string takeLog()
    {
        const std::string text = eval("log.join('|')");
        eval("log = []");
        return text;
    }
};

// The text has to be well-formed JSON, as the parser's error is not passed on.
picojson::value json(const std::string& text)
{
    picojson::value value;
    picojson::parse(value, text);
    return value;
}
} // namespace

TEST_F(ProductUI, ParametersBindByNumberOrByNameAndNothingElse)
{
    struct Case
    {
        const char* item;
        int tag;
        bool alert;
    };
    // A whole number is the tag itself and a string is looked up by name, here "tone" giving 1.
    // Anything else, 2.5 included, gives -1 without a word; only a name that is not found raises
    // an alert, with that name as its text.
    const Case cases[] = {
        {R"({"parameter":5})", 5, false},        {R"({"parameter":"tone"})", 1, false},
        {R"({"parameter":2.5})", -1, false},     {R"({"parameter":true})", -1, false},
        {R"({"parameter":null})", -1, false},    {R"({})", -1, false},
        {R"({"parameter":"Cutoff"})", -1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        alerts.clear();
        EXPECT_EQ(ui()->getParameterTag(json(c.item)), c.tag);
        ASSERT_EQ(alerts.count(), c.alert ? 1u : 0u);
        if (c.alert)
        {
            EXPECT_EQ(alerts.alerts()[0].title, "Error looking up parameter");
            EXPECT_EQ(alerts.alerts()[0].text, "Cutoff");
        }
    }
    EXPECT_EQ(ui()->getNumParameters(), engine().getNumHostParameters());
}

TEST_F(ProductUI, DroppedFilesReachTheItemUnderTheDropByKind)
{
    TestSupport::TempFolder folder;
    const std::string dir = folder.path().string();
    struct Case
    {
        const char* what;
        std::vector<std::string> paths;
        CPoint where;
        bool taken;
        std::string log;
    };
    // The sample paths name no real files, so it is the extension that decides: "WAV", "wav" and
    // "FLAC" are samples, but the mixed "Wav" is a plain file. The dot in "/k.d/Kick" belongs to
    // the folder and makes no extension. The folder case uses a directory that exists. A drop
    // counts as taken when the package holds a path, even if no item is under it or the item has
    // no callback, as at (500, 500).
    const Case cases[] = {
        {"a WAV sample", {"/k/Kick.WAV"}, {20, 20}, true, "sample /k/Kick.WAV"},
        {"a wav sample", {"/k/Kick.wav"}, {20, 20}, true, "sample /k/Kick.wav"},
        {"a FLAC sample", {"/k/Kick.FLAC"}, {20, 20}, true, "sample /k/Kick.FLAC"},
        {"another capitalisation", {"/k/Kick.Wav"}, {20, 20}, true, "file /k/Kick.Wav"},
        {"no extension", {"/k.d/Kick"}, {20, 20}, true, "file /k.d/Kick"},
        {"a folder", {dir}, {20, 20}, true, "folder " + dir},
        {"three in order",
         {"/a.txt", "/b.wav", dir},
         {20, 20},
         true,
         "file /a.txt|sample /b.wav|folder " + dir},
        {"outside every item", {"/k/Kick.wav"}, {500, 500}, true, ""},
        {"the bare box around them", {"/k/Kick.wav"}, {190, 95}, true, ""},
        {"an item without callbacks", {"/k/Kick.wav"}, {110, 20}, true, ""},
        {"an empty package", {}, {20, 20}, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SharedPointer<DataPackage> package(new DataPackage, true);
        for (const auto& path : c.paths)
            package->addFilePath(path);
        package->addText("skipped");
        // The package above already holds a text entry, so the empty case takes a new one with
        // nothing in it.
        if (c.paths.empty()) package = SharedPointer<DataPackage>(new DataPackage, true);
        EXPECT_EQ(ui()->onItemDropped(package.get(), c.where), c.taken);
        EXPECT_EQ(takeLog(), c.log);
    }
    EXPECT_EQ(alerts.count(), 0u);
}

// The callback for "/a.txt" takes pad out of the box while the drop is still going through its
// paths. The other two paths must then reach nobody, and the UI must hold no drop target that
// points to the removed item. The drop still counts as taken, because its first path was
// delivered.
TEST_F(ProductUI, ADropWhoseScriptRemovesItsItemStops)
{
    eval("dropRemoves = true");
    SharedPointer<DataPackage> package(new DataPackage, true);
    for (const char* path : {"/a.txt", "/b.txt", "/c.txt"})
        package->addFilePath(path);
    EXPECT_TRUE(ui()->onItemDropped(package.get(), {20, 20}));
    EXPECT_EQ(takeLog(), "file /a.txt");
    EXPECT_EQ(ui()->getDropTarget(), nullptr);
    EXPECT_TRUE(ui()->getControls("pad").empty());
}

TEST_F(ProductUI, APresetChangeNotifiesTheScriptsWhenTheyListenAndAlwaysRefreshes)
{
    auto* knob = ui()->getControls("toneKnob").at(0)->getControl();
    ASSERT_NE(knob, nullptr);
    struct Case
    {
        const char* notify;
        const char* log;
    };
    // The first case has no notifyEvent, so the log stays empty, yet the knob must still follow
    // the engine.
    const Case cases[] = {{"delete window.notifyEvent", ""},
                          {"window.notifyEvent = function (e) { log.push(e); }", "whenPresetChanged"}};
    float value = 0.25f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.notify);
        eval(c.notify);
        engine().setParameter(1, value);
        engine().getHub().presetChanged.fire();
        EXPECT_FLOAT_EQ(knob->getValue(), engine().getParameter(1));
        EXPECT_EQ(takeLog(), c.log);
        // The second round uses 0.75 instead of 0.25, so a knob that merely kept its old value
        // would fail.
        value += 0.5f;
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(ProductUI, ClosingTellsTheScriptsThatDefineWhenClosedAndQuietlyClosesTheOthers)
{
    struct Case
    {
        const char* scripts;
        const char* log;
        std::size_t alerts;
    };
    // With both handlers defined, the one on window runs before the global one. A handler that
    // throws keeps the entry it logged first and raises one alert.
    const Case cases[] = {
        {"", "", 0},
        {"window.whenClosed = function () { log.push('window'); };"
         "function whenClosed() { log.push('global'); }",
         "window|global", 0},
        {"function whenClosed() { log.push('throws'); throw new Error('boom'); }", "throws", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scripts);
        // The first case uses the editor opened by SetUp; each later one finds it closed by the
        // case before and opens it again.
        if (!ui())
        {
            ASSERT_TRUE(open());
        }
        // The script context outlives the editor, so a global whenClosed from the case before
        // would still be there and has to be deleted. One set on window needs no such step, as
        // reopening makes a new window.
        eval("log = []; delete this.whenClosed;");
        eval(c.scripts);
        alerts.clear();
        close();
        EXPECT_EQ(eval("log.join('|')"), c.log);
        ASSERT_EQ(alerts.count(), c.alerts);
        if (c.alerts)
        {
            EXPECT_EQ(alerts.alerts()[0].title, "Script Error");
        }
        // This holds after the throwing handler too: a script error does not stop the close from
        // finishing.
        EXPECT_EQ(eval("window === null"), "true");
    }
}

// The context stays while the editor closes, so on the second run opened is already the number 1
// and main raises it to 2. Finding exactly one "pad" shows that the new root does not carry the
// old items along.
TEST_F(ProductUI, ReopeningBuildsANewRootAndRunsTheScriptsAgain)
{
    EXPECT_EQ(eval("opened"), "1");
    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(eval("opened"), "2");
    EXPECT_EQ(eval("window !== null && window.getControls('pad').length"), "1");
    EXPECT_EQ(ui()->getControls("pad").size(), 1u);
}

// The listener is called directly here, without the frame. Its begin and end calls pass the
// control's tag to the scripts, and valueChanged writes the parameter and gives the host one
// automate call for the whole gesture.
TEST_F(ProductUI, EditsWriteTheHostParameterAndGesturesCallTheScripts)
{
    auto* knob = ui()->getControls("toneKnob").at(0)->getControl();
    Reru::CustomPluginUiListener& listener = frontEnd()->getListener();
    host.clearCalls();
    listener.controlBeginEdit(knob);
    knob->setValue(0.75f);
    listener.valueChanged(knob);
    listener.controlEndEdit(knob);
    EXPECT_EQ(takeLog(), "begin 1|end 1");
    EXPECT_FLOAT_EQ(engine().getParameter(1), 0.75f);
    EXPECT_EQ(host.countOf(audioMasterAutomate), 1u);

    // A control with no tag writes nothing.
    knob->setTag(-1);
    listener.valueChanged(knob);
    EXPECT_EQ(host.countOf(audioMasterAutomate), 1u);
    // The tag is read at the time of the call, so the script gets 7 and not the parameter the knob
    // was bound to at first.
    knob->setTag(7);
    listener.controlBeginEdit(knob);
    EXPECT_EQ(takeLog(), "begin 7");
    knob->setTag(1);
}

TEST_F(ProductUI, AControlsGestureCallsTheScriptsBeginEditOnceAndTellsTheHost)
{
    auto* knob = ui()->getControls("toneKnob").at(0)->getControl();
    ASSERT_NE(knob->getFrame(), nullptr);
    host.clearCalls();
    // Throws away anything logged so far, so that the check below sees this gesture alone.
    takeLog();
    // The listener tells the script, then the frame takes the gesture to the engine's beginEdit,
    // which tells the host and leaves the script alone.
    knob->beginEdit();
    knob->endEdit();
    EXPECT_EQ(takeLog(), "begin 1|end 1");
    EXPECT_EQ(host.countOf(audioMasterBeginEdit), 1u);
    EXPECT_EQ(host.countOf(audioMasterEndEdit), 1u);

    // The engine's beginEdit on its own (no gesture of the editor before it) still tells the
    // script, for the index it was marked with as for any other.
    struct Case
    {
        int marked;
        const char* log;
    };
    // Only a mark equal to the edited index silences the script: -1 marks nothing and 0 marks
    // another parameter, so both log "begin 1", while 1 logs nothing. No case expects an "end 1",
    // since the engine's own endEdit does not call the script; the one further up comes from the
    // listener.
    const Case cases[] = {{-1, "begin 1"}, {0, "begin 1"}, {1, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.marked);
        engine().markScriptToldOfBeginEdit(c.marked);
        engine().beginEdit(1);
        engine().endEdit(1);
        EXPECT_EQ(takeLog(), c.log);
        // The mark lasts for one beginEdit only.
        engine().beginEdit(1);
        engine().endEdit(1);
        EXPECT_EQ(takeLog(), "begin 1");
    }
}

namespace
{
// The image goes through a file and is read back as bytes. The returned string is complete before
// the temporary folder is removed.
std::string pngBytes()
{
    TestSupport::TempFolder folder;
    SharedPointer<CBitmap> bitmap(new CBitmap(4, 4), true);
    bitmap->setPixel(1, 1, {255, 0, 0, 255});
    const auto path = folder.path() / "dot.png";
    bitmap->saveAsPNG(path.string());
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives an empty string when the font is not installed, which the test below uses to skip its font
// checks.
std::string fontBytes()
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST_F(ProductEditor, UiFoldersMergeInstallFirstThenEveryContainerInOrder)
{
    const std::string png = pngBytes();
    const std::string font = fontBytes();
    start(contentWith({
              {"ui/main.properties", "shared.value = main\nmainOnly = yes\n"
                                     "fixed.image = fixedKnob.png\nunfixed.image = Unfixed.PNG\n"},
              {"ui/mac.properties", "macKey = 1\n"},
              {"ui/pc.properties", "pcKey = 1\n"},
              {"ui/fixedKnob.png", png},
              {"ui/Unfixed.PNG", png},
              {"ui/fonts/UiOrderTitle.ttf", font},
              {"ui/fonts/UiOrderOther.TTF", font},
          }),
          {{"ui/base.properties", "shared.value = install\ninstallOnly = yes\n"}},
          {{"ui/extra.properties", "shared.value = expansion\n"}});
    // One expansion was installed but the list holds two, so the main container is counted in it
    // as well.
    ASSERT_EQ(engine().getProject()->getExpansions().size(), 2u);
    ASSERT_TRUE(open());
    Vuvazi::GuiProperties& skin = Vuvazi::GuiProperties::get();
    // All three places set this key and the expansion, read last, wins. The keys set in one place
    // only survive, so the folders merge key by key instead of replacing each other.
    EXPECT_EQ(skin.lookupStringOrEmpty("shared.value"), "expansion");
    EXPECT_EQ(skin.lookupStringOrEmpty("installOnly"), "yes");
    EXPECT_EQ(skin.lookupStringOrEmpty("mainOnly"), "yes");
    EXPECT_EQ(skin.lookupStringOrEmpty("macKey"), "1");
    EXPECT_EQ(skin.lookupStringOrEmpty("pcKey"), "");
    EXPECT_NE(skin.loadBitmap("fixedKnob.png"), nullptr);
    // The bytes are the same as those of the image above, but a file whose extension is written
    // "PNG" is not loaded, even under its exact name. The font with the "TTF" extension below is
    // treated alike.
    EXPECT_EQ(skin.loadBitmap("Unfixed.PNG"), nullptr);
    // The skip stands after the skin checks so that those run on every machine.
    if (font.empty()) GTEST_SKIP() << "no DejaVu Sans on this machine";
    // The font goes by its file name here, not by the family name inside the file, which is DejaVu
    // Sans.
    EXPECT_TRUE(CFontDesc::isFamilyAvailable("UiOrderTitle"));
    EXPECT_FALSE(CFontDesc::isFamilyAvailable("UiOrderOther"));
}

TEST_F(ProductEditor, WithoutScriptSupportNoScriptRunsAndWindowIsNotPublished)
{
    auto files =
        contentWith({{"ui/scripts/main.js", "var uiScriptRan = 1; function main() { mainRan = 1; }"}});
    // contentWith turned script support on, so the default description is put back over it.
    files["pluginDescription.json"] = EngineTests::defaultContent()["pluginDescription.json"];
    start(files);
    ASSERT_TRUE(open());
    ASSERT_NE(ui(), nullptr);
    EXPECT_EQ(eval("typeof uiScriptRan"), "undefined");
    EXPECT_EQ(eval("typeof mainRan"), "undefined");
    // Undefined, null and an error text all pass; only a live object under this name would fail.
    EXPECT_NE(eval("typeof window === 'object' && window !== null"), "true");
    // The preset change and the close are the two moments when the UI would call scripts. Without
    // script support both have to pass without an alert, and the loop below reports any alert with
    // its text.
    engine().getHub().presetChanged.fire();
    close();
    for (const auto& alert : alerts.alerts())
        ADD_FAILURE() << alert.title << ": " << alert.text;
}

TEST_F(ProductUI, AFileDroppedOnTheEditorWindowReachesTheItemUnderIt)
{
    SharedPointer<DataPackage> package(new DataPackage, true);
    package->addFilePath("/k/Snare.flac");
    // Enters through the frame, as a drop on the window does, where the tests above call the UI
    // directly.
    EXPECT_TRUE(frame()->platformOnDrop(package.get(), {20, 20}));
    EXPECT_EQ(takeLog(), "sample /k/Snare.flac");
}

TEST_F(ProductEditor, ScriptsInSubFoldersOfUiScriptsRunBeforeMain)
{
    // main calls a function that only lib/helper.js defines. Had that file not run by then, the
    // call would throw and seenByMain would stay 'none'. The third script lies one folder deeper,
    // to show that the search does not stop at the first level.
    start(contentWith({
        {"ui/scripts/main.js", "var seenByMain = 'none'; function main() { seenByMain = helperText(); }"},
        {"ui/scripts/lib/helper.js", "function helperText() { return 'from lib'; }"},
        {"ui/scripts/lib/deeper/more.js", "var deeperRan = 1;"},
    }));
    ASSERT_TRUE(open());
    ASSERT_NE(ui(), nullptr);
    EXPECT_EQ(eval("seenByMain"), "from lib");
    EXPECT_EQ(eval("typeof deeperRan === 'number' ? deeperRan : 0"), "1");
    for (const auto& alert : alerts.alerts())
        ADD_FAILURE() << alert.title << ": " << alert.text;
}
