// plume-sanitize: thread
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/threads/UiThread.h"
#include "platform/script/GuardedHeap.h"
#include "plugin/EngineVstWrapper.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace EngineTests;

namespace
{
// The effect must not be null. The cast to a reference throws std::bad_cast if the effect is not
// this engine, so a test fails there instead of going on with a wrong pointer.
Reru::EngineVst& engineOf(AEffect* effect)
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}

/** One product instance on the installed test content, opened as JUCE opens it. */
struct OpenedEngine
{
    // With replay false the instance is created but not opened, which lets a test look at the
    // engine before effOpen or send the opening calls itself. The factory may return null, so
    // tests that depend on it check the effect first.
    explicit OpenedEngine(TestSupport::ScriptedHost& host, bool replay = true)
        : effect(Reru::entryPoint_detailsFromJsonFiles(host.callback()))
    {
        if (effect != nullptr && replay) replayHostStartup(effect);
    }
    // Closes and frees the instance at the end of the scope, and does nothing if creation failed.
    // Content declared before this object outlives the engine.
    ~OpenedEngine() { closeEffect(effect); }
    // A copy would hold the same effect pointer and free it a second time.
    OpenedEngine(const OpenedEngine&) = delete;
    OpenedEngine& operator=(const OpenedEngine&) = delete;

    Reru::EngineVst& engine() const { return engineOf(effect); }
    // Results come back as text, so tests compare with "7" and not 7. A script that fails gives an
    // empty string.
    std::string run(const std::string& code) const { return engine().evaluate(code); }

    AEffect* effect;
};

// A test that declares its own InstalledContent points XDG_DATA_HOME away from this one. That
// object's destructor puts the fixture's folder back, so the two must be destroyed in reverse
// order, as scopes do.
class EngineVstTest : public ::testing::Test
{
protected:
    TestSupport::AlertRecorder alerts;
    InstalledContent content;
    TestSupport::ScriptedHost host;
};
} // namespace

TEST_F(EngineVstTest, StartupOpensTheProjectOnceAndRunsTheContentScripts)
{
    ASSERT_TRUE(content.isPacked());
    // These answers differ on purpose from the 44100 and 512 dispatched below, so the checks after
    // the open show which source won.
    host.setAnswer(audioMasterGetSampleRate, 48000);
    host.setAnswer(audioMasterGetBlockSize, 256);
    OpenedEngine opened(host, false);
    ASSERT_NE(opened.effect, nullptr);
    EXPECT_EQ(opened.effect->magic, kEffectMagic);
    EXPECT_EQ(opened.effect->numParams, 5);
    Reru::EngineVst& engine = opened.engine();
    EXPECT_EQ(engine.getProject(), nullptr);

    // Only the calls up to the first effOpen, so the state after a single open can be checked
    // before the full startup is replayed.
    dispatch(opened.effect, effIdentify);
    dispatch(opened.effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(opened.effect, effSetBlockSize, 0, 512);
    dispatch(opened.effect, effOpen);
    Reru::ReruProject* project = engine.getProject();
    ASSERT_NE(project, nullptr);
    EXPECT_TRUE(engine.isInstrumentCreated());
    // The host's own rate and block size are taken when the instrument is created.
    EXPECT_EQ(engine.getSampleRate(), 48000.0f);
    EXPECT_EQ(engine.getBlockSize(), 256);
    EXPECT_EQ(opened.run("contentScriptRan"), "1");
    EXPECT_EQ(engine.getHostParameterValues().size(), 5u);
    // The content's preset is no instrument state: refused, and said so once, naming it.
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_NE(alerts.alerts().front().text.find("presets/Kits/Big Room.velmp"), std::string::npos);
    alerts.clear();

    // A variable that lives only in the current script context. If the opens in the replay rebuilt
    // the context, reading it back would no longer give "7".
    opened.run("var marker = 7;");
    replayHostStartup(opened.effect);
    EXPECT_EQ(engine.getProject(), project) << "a second open leaves the project alone";
    EXPECT_EQ(opened.run("marker"), "7") << "and the script context";
    EXPECT_EQ(dispatch(opened.effect, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 1);
    EXPECT_EQ(alerts.count(), 0u);

    // Plain script alerts carry the product's name.
    opened.run("alert('hello')");
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts().front().title, "Plume Darur");
}

TEST_F(EngineVstTest, ADescriptionWithoutNameGivesSilenceAndLeavesRequestsUnchanged)
{
    // Hides the fixture's content for this test. The description has a vendor but no "name", and
    // that is enough for the open to create no project.
    InstalledContent nameless(
        {{"pluginDescription.json", R"({"vendorName":"Fenwright"})"}, {"parameters.json", R"([{"n":"A"}])"}});
    ASSERT_TRUE(nameless.isPacked());
    OpenedEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    Reru::EngineVst& engine = opened.engine();
    EXPECT_EQ(engine.getProject(), nullptr);
    EXPECT_FALSE(engine.isInstrumentCreated());

    std::string request = "1+1";
    // The handler normally overwrites the request with its result, here "2". Unchanged text
    // therefore means nothing was evaluated.
    engine.getHub().scriptEvaluationRequested.fire(request);
    EXPECT_EQ(request, "1+1");

    // Starts at ones, since a host may pass buffers with old samples in them: the engine has to
    // write the zeros even without a project.
    float left[64], right[64];
    std::fill(left, left + 64, 1.0f);
    std::fill(right, right + 64, 1.0f);
    float* outputs[] = {left, right};
    opened.effect->processReplacing(opened.effect, nullptr, outputs, 64);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
}

TEST_F(EngineVstTest, NamesAreAnsweredFromConstructionWithOrWithoutContent)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> files;
        const char* effect;
        const char* vendor;
    };
    // The second and third cases expect the same built-in names, once with a description that
    // holds none and once with no install folder to read.
    const Case cases[] = {
        {"the content's",
         {{"pluginDescription.json",
           R"({"name":"Other Kit","productName":"Other Kit","vendorName":"Other Maker"})"}},
         "Other Kit",
         "Other Maker"},
        {"a content without names", {{"pluginDescription.json", "{}"}}, "Plume Darur", "Fenwright"},
        {"no content at all", {}, "Plume Darur", "Fenwright"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<InstalledContent> installed;
        TestSupport::TempFolder emptyHome;
        std::optional<TestSupport::ScopedEnv> home;
        // An empty map stands for no installation, so the data home becomes an empty folder.
        // InstalledContent would still create the product's folder, which is a different case.
        if (c.files.empty())
            home.emplace("XDG_DATA_HOME", emptyHome.path().c_str());
        else
            installed.emplace(c.files);
        // Asked before the host opens the instance, as JUCE's hosting does.
        OpenedEngine created(host, false);
        ASSERT_NE(created.effect, nullptr);
        // Room for the 64 characters VST2 allows for vendor and product strings, plus the
        // terminator.
        char text[65] = {};
        dispatch(created.effect, effGetEffectName, 0, 0, text);
        EXPECT_STREQ(text, c.effect);
        char product[65] = {};
        dispatch(created.effect, effGetProductString, 0, 0, product);
        EXPECT_STREQ(product, c.effect);
        char vendor[65] = {};
        dispatch(created.effect, effGetVendorString, 0, 0, vendor);
        EXPECT_STREQ(vendor, c.vendor);
    }
}

TEST_F(EngineVstTest, HostParameterReadsWritesAndEditGestures)
{
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();
    AEffect* effect = opened.effect;

    struct Case
    {
        int index;
        float written;
        float readBack;
    };
    // The rows run in order on one engine and build on each other. The NaN row reads 0.25 because
    // the third row stored it, then 1.7 is clamped to 1 and -3 to 0. Indexes -1 and 5 lie outside
    // the five parameters and read as 0.
    const Case cases[] = {{-1, 0.7f, 0.0f},
                          {5, 0.7f, 0.0f},
                          {0, 0.25f, 0.25f},
                          {3, 0.5f, 0.5f},
                          {4, 0.9f, 0.0f},
                          // What a host reads back is always a valid value: NaN keeps the value before it.
                          {0, NAN, 0.25f},
                          {0, 1.7f, 1.0f},
                          {0, -3.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Through the host's write entry: parameter 4 cannot be automated, so the host's write is dropped.
        effect->setParameter(effect, c.index, c.written);
        EXPECT_EQ(effect->getParameter(effect, c.index), c.readBack);
    }
    // Before the instrument has applied a state the values are only stored.
    EXPECT_EQ(engine.getHostParameterValues().get(3), 0.5f);

    // The engine calls a global script function named beginEdit with the parameter's index. The
    // array records which calls got through.
    opened.run("var begun = []; function beginEdit(i) { begun.push(i); }");
    EXPECT_TRUE(engine.beginEdit(5)) << "an index past the parameters is accepted without a script";
    EXPECT_TRUE(engine.beginEdit(-1));
    EXPECT_EQ(opened.run("begun.length"), "0");
    host.setAnswer(audioMasterBeginEdit, 1);
    EXPECT_TRUE(engine.beginEdit(2));
    EXPECT_EQ(opened.run("begun.join()"), "2");
    // One call after three gestures: the ones for 5 and -1 were accepted without being passed to
    // the host.
    EXPECT_EQ(host.countOf(audioMasterBeginEdit), 1u);
    EXPECT_TRUE(engine.endEdit(5));
}

TEST_F(EngineVstTest, ParameterNotificationsReachScriptsOncePerParameter)
{
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();
    // The handler is in place before notifications are switched on, so the empty list below is due
    // to the switch and not to a missing handler.
    opened.run("var seen = []; plugin.whenParameterChanged = function(i, v) { seen.push(i + '=' + v); };");

    engine.notifyParameterChange(3, 0.5f);
    EXPECT_EQ(opened.run("seen.length"), "0") << "notifications are off until a script asks";

    std::string evaluated;
    // The engine's own handler replaces the text with the result, so this one has to see the
    // request first to record the call itself.
    engine.getHub().scriptEvaluationRequested.connect([&](std::string& text) { evaluated = text; }, true);
    opened.run("plugin.wantParametersNotifications = true");
    engine.notifyParameterChange(3, 0.5f);
    // A notification travels as script source. The value is written with six decimals, and the
    // script parses it back to 0.5, hence "3=0.5" below. On this thread it is delivered at once,
    // without a drain.
    EXPECT_EQ(evaluated, "plugin.whenParameterChanged(3,0.500000)");
    EXPECT_EQ(opened.run("seen.join()"), "3=0.5");

    // From another thread nothing waits: writes to one parameter merge into one delivery with the
    // latest value.
    std::thread audio(
        [&]
        {
            // The first write queues a delivery and the other 99 merge into it, which gives the
            // count of 99 at the end. The write to parameter 2 merges with nothing.
            for (int i = 1; i <= 100; ++i)
                engine.notifyParameterChange(1, static_cast<float>(i) / 100.0f);
            engine.notifyParameterChange(2, 0.25f);
        });
    audio.join();
    // Still only the entry from before the thread started: the calls on the other thread ran no
    // script and merely queued their values.
    EXPECT_EQ(opened.run("seen.length"), "1");
    // Runs the queued deliveries on the calling thread. Parameter 1 arrives once, with its last
    // value 100/100, and then parameter 2.
    engine.getUiCalls().drain();
    EXPECT_EQ(opened.run("seen.join()"), "3=0.5,1=1,2=0.25");
    EXPECT_EQ(engine.getCoalescedNotificationCount(), 99u);
}

TEST_F(EngineVstTest, StateAndHostQueries)
{
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();

    // The folder is answered only when both the index and the value match the query, and it ends
    // in a slash. The same index with value 1 returns 0.
    char buffer[Reru::EngineVst::baseFolderBufferBytes] = {};
    EXPECT_EQ(dispatch(opened.effect, effVendorSpecific, Reru::EngineVst::baseFolderQuery,
                       Reru::EngineVst::baseFolderQueryValue, buffer),
              Reru::EngineVst::baseFolderAnswer);
    EXPECT_EQ(std::string(buffer), content.installFolder().string() + "/");
    EXPECT_EQ(dispatch(opened.effect, effVendorSpecific, Reru::EngineVst::baseFolderQuery, 1, buffer), 0);

    // A two-character chunk asks for the default state.
    char two[] = "ab";
    EXPECT_EQ(engine.setStateFromText(std::string(two)), 1);
    // No editor is built yet: opening one fails cleanly.
    EXPECT_EQ(dispatch(opened.effect, effEditOpen), 0);
}

TEST_F(EngineVstTest, TheBaseFolderQueryRefusesAPathThatDoesNotFit)
{
    // One slash plus as many characters as the buffer has bytes: too long by one even before the
    // terminator.
    const std::string longFolder = "/" + std::string(Reru::EngineVst::baseFolderBufferBytes, 'x');
    auto* engine = new Reru::EngineVstWrapper(host.callback(), longFolder, "data.zodod");
    char buffer[Reru::EngineVst::baseFolderBufferBytes];
    // The marker bytes show whether a refused query touched the buffer. The path must be turned
    // down as a whole, not cut off to fit.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(engine->vendorSpecific(Reru::EngineVst::baseFolderQuery, Reru::EngineVst::baseFolderQueryValue,
                                     buffer, 0.0f),
              0);
    EXPECT_EQ(buffer[0], '#');
    // The effect owns the engine's lifetime from the host's side: closeEffect frees the object
    // made with new above, so there is no delete. It takes the pointer by reference to null it,
    // which is why a named variable is needed.
    AEffect* effect = engine->getAeffect();
    closeEffect(effect);
}

// Uses no fixture, because the folder is not meant to exist. The wrapper must still be
// constructible and then reports no parameters.
TEST(EngineVstWrapper, BaseFolderEndsWithOneSlash)
{
    TestSupport::AlertRecorder alerts;
    TestSupport::ScriptedHost host;
    // Both spellings have to give the same base folder, since the project path is the folder and
    // file name joined without another separator.
    for (const std::string folder : {"/tmp/plume-missing", "/tmp/plume-missing/"})
    {
        SCOPED_TRACE(folder);
        auto* engine = new Reru::EngineVstWrapper(host.callback(), folder, "data.zodod");
        EXPECT_EQ(engine->getBaseFolder(), "/tmp/plume-missing/");
        EXPECT_EQ(engine->getProjectPath(), "/tmp/plume-missing/data.zodod");
        EXPECT_EQ(engine->getAeffect()->numParams, 0);
        AEffect* effect = engine->getAeffect();
        closeEffect(effect);
    }
}

TEST_F(EngineVstTest, ProductLabelsOfSwitchLikeParameters)
{
    std::string entries;
    // Forty parameters, so that the highest index tested, 27, exists. The first pass adds
    // {"n":"P0","id":"p0"} and later ones put a comma in front, which keeps the array valid JSON.
    for (int i = 0; i < 40; ++i)
        entries += std::string(i ? "," : "") + R"({"n":"P)" + std::to_string(i) + R"(","id":"p)" +
                   std::to_string(i) + R"("})";
    auto files = defaultContent();
    files["parameters.json"] = "[" + entries + "]";
    InstalledContent wide(files);
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();
    struct Case
    {
        int index;
        float value;
        const char* label;
    };
    // The labels belong to the index, as the parameters here have neutral names. Index 20 switches
    // at 0.5: 0.5 shows DIRTY and 0.49 shows CLEAN. NaN is not stored, so index 4 shows the label
    // of its starting value.
    const Case cases[] = {{20, 0.5f, "DIRTY"}, {20, 0.49f, "CLEAN"}, {27, 1.0f, "BYPASS"},
                          {27, 0.0f, "ON"},    {4, NAN, "OFF"},      {17, 0.7f, "DARK"},
                          {8, 0.6f, "CRUNCH"}, {23, 0.2f, "ANALOG"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        engine.setParameter(c.index, c.value);
        char text[Reru::EngineVst::hostTextBufferBytes] = {};
        dispatch(opened.effect, effGetParamDisplay, c.index, 0, text);
        EXPECT_STREQ(text, c.label);
    }
    // Prefilled so that an empty string proves the engine cleared the buffer rather than skipped
    // it.
    char text[Reru::EngineVst::hostTextBufferBytes] = "junk";
    dispatch(opened.effect, effGetParamDisplay, 5, 0, text);
    EXPECT_STREQ(text, "") << "without an instrument the engine shows nothing";
}

TEST_F(EngineVstTest, HubHandlersReachTheProjectAndScripts)
{
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();
    Reru::PluginEvents& hub = engine.getHub();

    // Hub requests return their answer through the argument, which is why it starts as null.
    Reru::ReruProject* asked = nullptr;
    hub.projectRequested.fire(asked);
    EXPECT_EQ(asked, engine.getProject());

    opened.run("var learned = ''; plugin.whenPadLearned = function(t) { learned = t; };");
    hub.padLearned.fire("pad 3");
    EXPECT_EQ(opened.run("learned"), "pad 3");

    std::string request = "6*7";
    hub.scriptEvaluationRequested.fire(request);
    EXPECT_EQ(request, "42");

    // With the instrument built, each preset request announces its load once.
    int starting = 0;
    // Connected after the open, so the load of the initial preset is not counted.
    hub.presetLoadStarting.connect([&] { ++starting; });
    // This preset holds only "{}", which the instrument refuses as a state. The announcement still
    // comes, because it marks the start of a load and not its success.
    hub.presetLoadRequested.fire(nullptr, "Kits/Big Room.velmp");
    hub.quickSlotLoadRequested.fire("slot1");
    EXPECT_EQ(starting, 2);

    // After close the scripts are gone and a further open changes nothing.
    engine.close();
    EXPECT_EQ(engine.getContext(), nullptr);
    // Set again because the earlier evaluation left "42" in it. After a close the request comes
    // back empty, unlike an engine that never had a project, which leaves the text as it was.
    request = "6*7";
    hub.scriptEvaluationRequested.fire(request);
    EXPECT_EQ(request, "");
    // Closing is final for an instance: opening it again must not bring the script context back.
    engine.open();
    EXPECT_EQ(engine.getContext(), nullptr);
}

namespace
{
/** The smallest instrument document a preset can hold. */
const char* const emptyInstrumentState = R"({"path":"@ReruInstrument","uid":"instrument","layers":[]})";

/** The test content with presets that the instrument reads, and an optional "initialPreset". */
std::map<std::string, std::string> contentWithPresets(const std::string& initialPreset)
{
    auto files = defaultContent();
    std::string description = files["pluginDescription.json"];
    // Inserts before the last character, which must be the closing brace: ...]} becomes
    // ...],"initialPreset":"Other.velmp"}. The name goes in unescaped, so it may hold no quotes or
    // backslashes.
    if (!initialPreset.empty())
        description.insert(description.size() - 1, R"(,"initialPreset":")" + initialPreset + "\"");
    files["pluginDescription.json"] = description;
    // Replaces the default "{}", which the instrument would refuse at the open.
    files["presets/Kits/Big Room.velmp"] = emptyInstrumentState;
    return files;
}
} // namespace

TEST_F(EngineVstTest, OpenLoadsTheInitialPreset)
{
    struct Case
    {
        const char* initialPreset;
        bool withSecondPreset;
        const char* programName;
    };
    // Preset names are relative to the "presets" folder, and the program name is the file name
    // without folder and extension. In the second case Big Room is still present, so the
    // description's choice has to win over it.
    const Case cases[] = {
        {"", false, "Big Room"},        // none named: the main content's first preset
        {"Other.velmp", true, "Other"}, // the description's choice
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.programName);
        auto files = contentWithPresets(c.initialPreset);
        if (c.withSecondPreset) files["presets/Other.velmp"] = emptyInstrumentState;
        InstalledContent installed(files);
        ASSERT_TRUE(installed.isPacked());
        OpenedEngine opened(host);
        Reru::ReruInstrument* instrument = opened.engine().getInstrument();
        ASSERT_NE(instrument, nullptr);
        EXPECT_TRUE(instrument->isStateLoaded());
        EXPECT_EQ(instrument->getName(), c.programName);
    }
}

TEST_F(EngineVstTest, APresetLoadAnnouncesItselfOnceAfterTheProgramNameChanged)
{
    InstalledContent installed(contentWithPresets(""));
    OpenedEngine opened(host);
    Reru::EngineVst& engine = opened.engine();
    Reru::ReruInstrument* instrument = engine.getInstrument();
    ASSERT_NE(instrument, nullptr);
    // A name no preset has. If the change were announced before the new name was set, the handlers
    // below would record "before".
    instrument->setName("before");

    std::vector<std::string> namesAtChange;
    engine.getHub().presetChanged.connect([&] { namesAtChange.push_back(instrument->getName()); });
    opened.run("var seen = []; plugin.whenPresetChanged = function() { seen.push(plugin.programName); };");
    engine.getHub().presetLoadRequested.fire(nullptr, "Kits/Big Room.velmp");

    // Comparing the whole list checks the number of announcements as well as the name each one
    // saw.
    EXPECT_EQ(namesAtChange, std::vector<std::string>{"Big Room"});
    EXPECT_EQ(opened.run("seen.join('|')"), "Big Room");
    EXPECT_TRUE(instrument->isStateLoaded());
}

TEST_F(EngineVstTest, TheDefaultStateIsLoadedOnlyWhileNoStateWasApplied)
{
    struct Case
    {
        const char* name;
        bool readablePreset; // whether the initial preset applies at open
        bool twoCharacterChunk;
        int loadsAtChunk;
        int loadsAtEditorOpen;
    };
    // A default load is due only if nothing was applied. The unreadable preset leaves that to the
    // editor's opening. The two-character chunk loads at once, so the editor finds a state and
    // adds no load.
    const Case cases[] = {
        {"an applied initial preset", true, false, 0, 0},
        {"a preset that does not read", false, false, 0, 1},
        {"a two-character chunk", true, true, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstalledContent installed(c.readablePreset ? contentWithPresets("") : defaultContent());
        OpenedEngine opened(host);
        Reru::EngineVst& engine = opened.engine();
        // Counts from after the open, so a load of the initial preset made there does not show up
        // in the table's numbers.
        int loads = 0;
        engine.getHub().presetLoadStarting.connect([&] { ++loads; });
        if (c.twoCharacterChunk)
        {
            char two[] = "ab";
            dispatch(opened.effect, effSetChunk, 0, 2, two);
        }
        EXPECT_EQ(loads, c.loadsAtChunk);
        // The editor itself cannot open here (none is built); the state it needs is loaded first.
        dispatch(opened.effect, effEditOpen);
        // The counter is not reset between the two steps, hence the sum.
        EXPECT_EQ(loads, c.loadsAtChunk + c.loadsAtEditorOpen);
        EXPECT_EQ(engine.getInstrument()->getName(), "Big Room");
    }
}

TEST_F(EngineVstTest, TheStateChunkIsTheInstrumentDocumentAndRestoresIntoASecondInstance)
{
    InstalledContent installed(contentWithPresets(""));
    OpenedEngine first(host);
    // A value the content does not supply, so finding it in the second instance proves that it
    // came through the chunk.
    first.engine().getInstrument()->setStash("carried");
    void* data = nullptr;
    const auto size = dispatch(first.effect, effGetChunk, 0, 0, &data);
    // Copied at once, because effGetChunk hands out a pointer to memory that the plug-in owns. The
    // returned size is used since the data need not end in a null.
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
    EXPECT_NE(chunk.find("\"@ReruInstrument\""), std::string::npos);

    TestSupport::ScriptedHost otherHost;
    OpenedEngine second(otherHost);
    EXPECT_EQ(dispatch(second.effect, effSetChunk, 0, size, const_cast<char*>(chunk.data())), 0);
    EXPECT_EQ(second.engine().getInstrument()->getStash(), "carried");
    void* again = nullptr;
    const auto againSize = dispatch(second.effect, effGetChunk, 0, 0, &again);
    // Saving the restored state must give the same bytes again, so nothing is lost or reordered on
    // the way through a second instance.
    EXPECT_EQ(std::string(static_cast<const char*>(again), static_cast<std::size_t>(againSize)), chunk);

    // A chunk that is no state leaves the instrument as it was.
    const std::string garbage = "{\"path\":\"@Nothing\"}";
    dispatch(second.effect, effSetChunk, 0, static_cast<VstIntPtr>(garbage.size()),
             const_cast<char*>(garbage.data()));
    EXPECT_EQ(second.engine().getInstrument()->getStash(), "carried");
}

// The install's "config.json" may give content scripts another memory limit (8 MB at least); a
// value that is no positive number of megabytes (up to a terabyte) leaves the default.
TEST_F(EngineVstTest, TheScriptMemoryLimitIsASettingOfTheInstall)
{
    struct Case
    {
        const char* value;
        std::size_t limit;
    };
    // Values are pasted into the file as raw JSON, quotes included. "8" gives 8 << 20, or 8388608
    // bytes. "1" is raised to that minimum, while "0" is not positive and falls back to the
    // default.
    const Case cases[] = {
        {nullptr, dukglue::GuardedHeap::defaultMemoryLimit},
        {R"("8")", std::size_t(8) << 20},
        {R"("lots")", dukglue::GuardedHeap::defaultMemoryLimit},
        {R"("0")", dukglue::GuardedHeap::defaultMemoryLimit},
        {R"("1")", std::size_t(8) << 20},                // the least the registered library needs
        {"8", dukglue::GuardedHeap::defaultMemoryLimit}, // a text, as every configuration value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        const auto config = content.installFolder() / "config.json";
        // All cases share the fixture's install folder, so the file of the case before must go,
        // above all for a case that writes none.
        std::filesystem::remove(config);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the engine opens.
        if (c.value != nullptr) std::ofstream(config) << R"({"scriptMemoryLimitMB": )" << c.value << "}";
        OpenedEngine opened(host);
        Reru::EngineVst& engine = opened.engine();
        EXPECT_EQ(engine.getScriptMemoryLimit(), c.limit);
        if (c.limit < dukglue::GuardedHeap::defaultMemoryLimit)
        {
            // Drops the alert from startup, where the default content's preset was refused, so
            // that the count below covers this script only.
            alerts.clear();
            // 16 << 20 is 16777216 characters, more than the 8 MB limit can hold.
            EXPECT_EQ(opened.run("'x'.repeat(16 << 20).length"), "");
            ASSERT_EQ(alerts.count(), 1u);
            EXPECT_NE(alerts.alerts().front().text.find("ran out of script memory (it may hold 8 MB)"),
                      std::string::npos)
                << alerts.alerts().front().text;
            // A string of 1048576 characters still fits, which shows that the context stays usable
            // after running out of memory.
            EXPECT_EQ(opened.run("'x'.repeat(1 << 20).length"), "1048576");
        }
    }
}

// The limit is the user's: a script cannot raise it, not for itself and not for a later load.
TEST_F(EngineVstTest, ContentCannotRaiseItsOwnScriptMemoryLimit)
{
    const auto config = content.installFolder() / "config.json";
    std::filesystem::remove(config);
    std::ofstream(config) << R"({"scriptMemoryLimitMB": "16"})";
    {
        // The inner scope closes the first instance before the second opens, so the reopened
        // engine reads whatever the first one left on disk.
        OpenedEngine opened(host);
        alerts.clear();
        // The refusal ends the whole script: the result is empty instead of "1", so
        // writeConfiguration is not reached.
        EXPECT_EQ(opened.run("plugin.setConfigurationProperty('scriptMemoryLimitMB', '4000');"
                             "plugin.writeConfiguration(); 1"),
                  "");
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_NE(alerts.alerts().front().text.find("scriptMemoryLimitMB is a limit only the user sets"),
                  std::string::npos)
            << alerts.alerts().front().text;
        EXPECT_EQ(opened.run("plugin.getConfigurationProperty('scriptMemoryLimitMB', '')"), "16");
        // Only the limit is refused. Another property can be set, and the "2" shows that the
        // script ran to its end.
        EXPECT_EQ(opened.run("plugin.setConfigurationProperty('other', 'kept'); 2"), "2");
    }
    OpenedEngine reopened(host);
    // 16 << 20 is the limit the user's file asked for, not the 4000 the script tried to set.
    EXPECT_EQ(reopened.engine().getScriptMemoryLimit(), std::size_t(16) << 20);
}
