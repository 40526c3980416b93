// plume-sanitize: thread address
// plume-libs: plume_content_packer
#include "tests/engine/InstrumentStateFixture.h"

#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/layers/LayerVoiceManager.h"
#include "engine/modules/PluginFactory.h"
#include "framework/shell/ContentAlertScope.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonParametersDescription.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/threads/Runnable.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace EngineTest;
using StateTest::ContentEngine;
using StateTest::describe;
using StateTest::memberOfText;
using StateTest::parse;

namespace
{
// A description that accepts template version "2" alone. A document read by an engine made with it
// has to carry "templateVersion": "2", or setState turns it down before anything in the instrument
// changes.
const char* const goldenDescription =
    R"({"vendorVersion": 3, "vstid": "ABCD", "compatibleTemplateVersions": ["2"]})";

// Reads the file in binary mode, so no line ending is translated and the result can be compared
// byte for byte with what getState writes. A file that can't be opened gives an empty string, not
// an error.
std::string dataFile(const std::string& name)
{
    // The environment variable takes precedence over the directory compiled in. A variable that is
    // set but empty still counts as set, and the path then starts at "/engine/".
    const char* root = std::getenv("PLUME_TEST_DATA");
    const std::string path = std::string(root != nullptr ? root : PLUME_TEST_DATA_DIR) + "/engine/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both arguments are pasted into the JSON as they are, without escaping. A quote in programName
// would end the string early, and extraMembers has to be a list of whole members such as "tags":
// ["t"], with no comma at either end because the separating one is added here.
std::string bareDocument(const std::string& programName, const std::string& extraMembers = {})
{
    std::string text =
        R"({"path": "@ReruInstrument", "uid": "Instrument", "programName": ")" + programName + "\"";
    if (!extraMembers.empty()) text += ", " + extraMembers;
    return text + "}";
}

// Keeps the order in which the rack visits its modules, so comparing the result with a list checks
// the order of the effects as well as which ones are there.
std::vector<std::string> uidsOf(const Vuvazi::InternalPluginRack<Reru::ReruEffect>& rack)
{
    std::vector<std::string> uids;
    rack.forEach([&uids](Reru::ReruEffect* module) { uids.push_back(module->getUid()); });
    return uids;
}

/** The events a state change fires, in order. */
struct EventLog
{
    // The handlers hold the address of this log. It has to stay where it was made for as long as
    // the hub can fire, because a copy would get its own list while events went on landing in the
    // original's.
    explicit EventLog(Reru::PluginEvents& hub)
    {
        hub.stateTransfer.connect([this](bool on) { seen.push_back(on ? "transfer on" : "transfer off"); });
        hub.presetChanged.connect([this] { seen.push_back("preset"); });
        hub.instrumentChanged.connect([this](Reru::ReruInstrument*) { seen.push_back("changed"); });
        hub.tuningChanged.connect([this](Reru::ReruInstrument*) { seen.push_back("tuning"); });
        hub.formatVersionStep.connect([this](int step) { seen.push_back("step " + std::to_string(step)); });
    }
    // Holds one plain list for all the signals, so a test can compare the full sequence, pick
    // entries by prefix ("step 2") or count a single kind.
    std::vector<std::string> seen;
};

/** Test effect types: "@FxBus" (the effect bus of older documents) and "@Throws" (a module
    whose construction fails). */
constexpr Reru::ReruPluginInfo busInfo{"@FxBus", "FX Bus", "", bothLevels, 0, 0.1f};
constexpr Reru::ReruPluginInfo throwsInfo{"@Throws", "Throws", "", bothLevels, 0, 0.0f};

// Passes owner and uid straight through, which lets the bus test check that a created bus answers
// to its uid and belongs to the instrument that read the document.
Reru::ReruEffect* makeBus(Reru::ReruInstrument* owner, const std::string& uid)
{
    return new TestEffect(owner, uid, busInfo, 6);
}

// Never returns. The exception type matters: the test of a failing module expects this
// std::runtime_error to come out of setState unchanged.
Reru::ReruEffect* makeThrowing(Reru::ReruInstrument*, const std::string&)
{
    throw std::runtime_error("no such module today");
}

/** Every test runs on the message thread, with the test module types registered. */
void prepareStateTest()
{
    // Marks the calling thread as the message thread. The thread test depends on this, since it
    // tells a write made here from one made on a second thread.
    Vuvazi::setUiThread();
    registerTestModules();
    auto& effects = ::getEffectFactory().getRegistry();
    // Both infos are passed by address. They are namespace-scope constants, so the addresses stay
    // valid for the whole run, and repeating the registration in each test lets a test run alone
    // or in another order.
    effects.registerCreator("@FxBus", &makeBus, &busInfo);
    effects.registerCreator("@Throws", &makeThrowing, &throwsInfo);
}

/** Counts the runs of a queued piece of work. */
class CountingRunnable : public Vuvazi::Runnable
{
public:
    // Binds the member to the caller's variable, so run() counts in the test's own int. That int
    // must outlive the queued work, and as it isn't atomic it may be read only when no other
    // thread can be running the work.
    explicit CountingRunnable(int& count) : count(count) {}
    void run() override { ++count; }

private:
    int& count;
};
} // namespace

// Reads and writes the golden document twice. The first round shows that nothing is lost or
// reordered. The second reads into an instrument that is already filled, so anything left over
// from the first read or added twice would show in the text.
TEST(InstrumentStateDocument, TheGoldenDocumentIsWrittenBackByteForByteTwice)
{
    prepareStateTest();
    EngineSetup engine(goldenDescription);
    Instrument& instrument = *engine.instrument;
    const std::string golden = dataFile("instrument-full.json");
    // dataFile answers a missing file with an empty string, so this stops the test here with a
    // clear cause instead of letting it fail later on a refused document.
    ASSERT_FALSE(golden.empty());

    ASSERT_TRUE(instrument.setState(golden));
    const std::string first = instrument.getState(false);
    EXPECT_EQ(first, golden);
    ASSERT_TRUE(instrument.setState(first));
    EXPECT_EQ(instrument.getState(false), first);

    // The same instrument as a person writes it (any layout, defaults left out) comes out the same.
    ASSERT_TRUE(instrument.setState(dataFile("instrument-authored.json")));
    EXPECT_EQ(instrument.getState(false), golden);

    // Equal text can't reveal a value that is read wrongly and written back wrongly in the same
    // way, so the values are also checked one by one. Bend up and bend down differ (2 and 5),
    // which would expose the two being swapped.
    EXPECT_EQ(instrument.getUid(), "StudioKit");
    EXPECT_EQ(instrument.getName(), "Studio Kit");
    EXPECT_EQ(instrument.layers.size(), 2u);
    EXPECT_EQ(uidsOf(instrument.effects), std::vector<std::string>{"MasterGain"});
    EXPECT_EQ(instrument.getTags(), (std::vector<std::string>{"acoustic", "dry"}));
    EXPECT_EQ(instrument.getComments(), "Two layers, one bus of effects");
    EXPECT_EQ(instrument.getStash(), "{\"page\":2}");
    EXPECT_EQ(instrument.getTemplateVersion(), "2");
    EXPECT_EQ(instrument.getSourcePresetProject(), "ABCD");
    EXPECT_EQ(instrument.getBendUp(), 2);
    EXPECT_EQ(instrument.getBendDown(), 5);
    EXPECT_EQ(instrument.getBendSteps(), 32);
    EXPECT_EQ(instrument.getTuning().getName(), "Fifths");
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 60);
    EXPECT_FLOAT_EQ(instrument.getParameter(0), 0.75f);
    EXPECT_TRUE(instrument.isStateLoaded());
    EXPECT_TRUE(instrument.forceControlTick);
}

// An instrument that has read no state writes an empty JSON object, but the plug-in shell must
// hand the host its placeholder text instead. Once a document has been read, getState writes a
// real one.
TEST(InstrumentStateDocument, AnInstrumentThatNeverReadAStateSendsThePlaceholder)
{
    prepareStateTest();
    EngineSetup engine(goldenDescription);
    const picojson::value empty = parse(engine.instrument->getState(false));
    ASSERT_TRUE(empty.is<picojson::object>());
    EXPECT_TRUE(empty.get<picojson::object>().empty());

    TestSupport::ScriptedHost host;
    Vuvazi::JsonPluginDescription description("{}");
    Vuvazi::JsonParametersDescription parameters;
    // The shell gets plain pointers to the description, the parameters and the instrument, so
    // these have to outlive it. It is reset further down, before the instrument goes on to be used
    // without it.
    auto shell = std::make_unique<Vuvazi::VstPlugin>(host.callback(), nullptr, &description, &parameters,
                                                     engine.instrument.get());
    void* data = nullptr;
    const VstInt32 size = shell->getChunk(&data);
    ASSERT_NE(data, nullptr);
    // Builds the string from pointer and size, so the reported length is checked too and no
    // terminating zero is relied on. The bytes are compared while the shell that supplied them
    // still exists.
    EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)),
              Vuvazi::VstPlugin::placeholderState);
    shell.reset();

    ASSERT_TRUE(engine.instrument->setState(bareDocument("Loaded", R"("templateVersion": "2")")));
    EXPECT_EQ(memberOfText(parse(engine.instrument->getState(false)), "programName")->get<std::string>(),
              "Loaded");
}

// Checks the gate between the description's list and the document's version. Without a usable list
// there is no gate. With one, the version must equal an entry that is a string, and a refusal
// gives one alert and leaves the state marked as not loaded.
TEST(InstrumentStateDocument, TemplateVersionsAreCheckedAgainstTheDescriptionsList)
{
    prepareStateTest();
    struct Case
    {
        const char* list;
        const char* documentVersion;
        bool accepted;
    };
    // A list that is absent or not an array lets everything in, while an empty array lets nothing
    // in. A version that is missing or not a string counts as "0", so ["0"] accepts both no
    // version and the number 7. Entries match as whole strings: "30" is not "3". Numbers in the
    // list match nothing, so [2, "2.0"] refuses the number 2 but accepts "2.0".
    const Case cases[] = {
        {nullptr, nullptr, true},          {nullptr, R"("7")", true},
        {R"("x")", nullptr, true},         {"[]", nullptr, false},
        {"[]", R"("0")", false},           {R"(["0"])", nullptr, true},
        {R"(["0"])", "7", true},           {R"(["2", "3"])", R"("3")", true},
        {R"(["2", "3"])", nullptr, false}, {R"(["2", "3"])", R"("30")", false},
        {R"([2, "2.0"])", "2", false},     {R"([2, "2.0"])", R"("2.0")", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " / " +
                     (c.documentVersion ? c.documentVersion : "-"));
        TestSupport::AlertRecorder alerts;
        // A new engine for each case, because isStateLoaded would stay true after an earlier
        // accepted document and hide a refusal. A null list leaves the member out of the
        // description altogether, which differs from an empty list.
        EngineSetup engine(c.list != nullptr
                               ? std::string(R"({"compatibleTemplateVersions": )") + c.list + "}"
                               : std::string("{}"));
        const std::string extra =
            c.documentVersion != nullptr ? std::string(R"("templateVersion": )") + c.documentVersion : "";
        EXPECT_EQ(engine.instrument->setState(bareDocument("P", extra)), c.accepted);
        EXPECT_EQ(engine.instrument->isStateLoaded(), c.accepted);
        ASSERT_EQ(alerts.count(), c.accepted ? 0u : 1u);
        if (!c.accepted)
        {
            EXPECT_EQ(alerts.alerts()[0].title, "Error");
            EXPECT_EQ(alerts.alerts()[0].text, "This preset is not compatible with this plugin version");
            EXPECT_EQ(alerts.alerts()[0].level, 1);
            EXPECT_FALSE(alerts.alerts()[0].withCancel);
        }
    }
}

// The same faulty state is loaded three times in two ways. As separate loads it gives three
// alerts. Inside an outer alert scope it gives the first alert and one line that counts the rest.
TEST(InstrumentStateDocument, TheAlertsOfEachSiteMergeWithinOneLoad)
{
    prepareStateTest();
    struct Case
    {
        const char* site;
        std::string state;
        const char* said;
    };
    // One state for each place that raises an alert. The last one needs template version "2" to
    // get past the version check, so that its parameter value 5 is reached and held to its range.
    const Case cases[] = {
        {"template version", bareDocument("P", R"("templateVersion": "9")"), "not compatible"},
        {"state refused", "{not a state", "was not loaded: "},
        {"values held to their ranges",
         bareDocument("P", R"("templateVersion": "2", "parameters": [5, 0.5, 0.5])"), "held to its range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.site);
        TestSupport::AlertRecorder alerts;
        EngineSetup engine(goldenDescription);
        // Each state is a load of its own...
        for (int i = 0; i < 3; ++i)
            engine.instrument->setState(c.state);
        ASSERT_EQ(alerts.count(), 3u);
        EXPECT_NE(alerts.alerts()[0].text.find(c.said), std::string::npos) << alerts.alerts()[0].text;
        // ...and within a larger one (a bank of them, a preset naming others) the site says it once.
        alerts.clear();
        {
            // This outer scope turns the three loads into one. The first alert is shown and the
            // other two are held back, so the count is 2 once the scope has closed: the alert
            // itself, then "2 more alerts like this one".
            const Vuvazi::ContentAlertScope bank;
            for (int i = 0; i < 3; ++i)
                engine.instrument->setState(c.state);
        }
        ASSERT_EQ(alerts.count(), 2u);
        EXPECT_EQ(alerts.alerts()[1].text,
                  "2 more alerts like this one were not shown: " + alerts.alerts()[0].text);
    }
}

// Each refused document must leave the written state, the change counter and the module objects
// untouched. The same MasterGain pointer afterwards shows that the effects were not torn down and
// rebuilt to an equal state.
TEST(InstrumentStateDocument, ARefusedDocumentLeavesTheInstrumentAsItWasAndFiresNothing)
{
    prepareStateTest();
    TestSupport::AlertRecorder alerts;
    EngineSetup engine(goldenDescription);
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.setState(dataFile("instrument-full.json")));
    const std::string before = instrument.getState(false);
    const std::int64_t changes = instrument.presetChangeCount.load();
    Reru::ReruEffect* master = instrument.effects.findPlugin("MasterGain");
    // Without this check, a missing module would make the later comparison null against null, and
    // it would pass for the wrong reason.
    ASSERT_NE(master, nullptr);

    // The first two fail on the template version: "1" isn't in the list, and a missing version
    // counts as "0". The others fail on the kind of document: a path that is foreign, numeric,
    // absent or has a trailing space, a reference with an empty path, and JSON whose top level
    // isn't an object.
    const char* refused[] = {
        R"({"path": "@ReruInstrument", "uid": "X", "templateVersion": "1", "layers": []})",
        R"({"path": "@ReruInstrument", "uid": "X", "layers": []})",
        R"({"path": "@Other", "uid": "X", "templateVersion": "2", "layers": []})",
        R"({"path": 5, "uid": "X", "templateVersion": "2", "layers": []})",
        R"({"uid": "X", "templateVersion": "2", "layers": []})",
        R"({"path": "@ReruInstrument ", "uid": "X", "templateVersion": "2"})",
        R"({"internalPresetPath": ""})",
        R"([1, 2])",
        R"("@ReruInstrument")",
    };
    // Connected after the good load, so the events of that load aren't in the log and what it
    // holds comes from the refused documents and the getState calls between them.
    EventLog log(engine.hub);
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(instrument.setState(text));
        EXPECT_EQ(instrument.getState(false), before);
        EXPECT_EQ(instrument.presetChangeCount.load(), changes);
        EXPECT_EQ(instrument.effects.findPlugin("MasterGain"), master);
        EXPECT_EQ(instrument.getProcessingBlockCount(), 0);
    }
    // Writing fires its own transfer events; reading fired none.
    for (const std::string& event : log.seen)
        EXPECT_TRUE(event == "transfer on" || event == "transfer off") << event;
    // Each refusal is reported once: the two incompatible template versions with their own text,
    // the others naming why; a reference to no preset refuses nothing it could name.
    EXPECT_EQ(alerts.count(), std::size(refused) - 1);
}

// A document without a uid gets the answer false but still changes the instrument. Tags, comments,
// bend range and modulators are taken over, while the program name and the parameter values are
// not. The uid falls back to "Instrument" and doesn't keep the earlier one, and lookup by uid
// follows.
TEST(InstrumentStateDocument, WithoutAUidEverythingElseIsReadButTheAnswerIsFalse)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.setState(R"({"path": "@ReruInstrument", "uid": "Earlier", "programName": "E"})"));
    EXPECT_EQ(instrument.getUid(), "Earlier");
    // Sets a name that differs from both documents, so the later check can tell "kept as it was"
    // from "taken from the first document" and "taken from the second".
    instrument.setName("Before");
    EXPECT_FALSE(instrument.setState(R"({"path": "@ReruInstrument", "programName": "Ignored",
        "parameters": [0.1, 0.1, 0.1, 0, 0, 0, 0.1], "tags": ["t"], "comments": "c", "pitchBendRange": 4,
        "mods": [{"path": "@Lfo", "uid": "L"}]})"));
    EXPECT_EQ(instrument.getUid(), "Instrument");
    EXPECT_EQ(instrument.findModule("Instrument"), &instrument);
    EXPECT_EQ(instrument.findModule("Earlier"), nullptr);
    EXPECT_EQ(instrument.getName(), "Before");
    // The document gives 0.1 for this parameter, so 0.5 shows that its values were not applied.
    EXPECT_FLOAT_EQ(instrument.getParameter(0), 0.5f);
    EXPECT_EQ(instrument.modulators.size(), 1u);
    EXPECT_EQ(instrument.getTags(), std::vector<std::string>{"t"});
    EXPECT_EQ(instrument.getComments(), "c");
    EXPECT_EQ(instrument.getBendUp(), 4);
}

TEST(InstrumentStateDocument, OlderAndUnusualMembersReadAsDocumented)
{
    prepareStateTest();
    // One row for each unusual member: the description and the document's members go in, the bend
    // values, the format steps fired and the tags come out. Where neither text names a value, the
    // rows expect a bend of 12 both ways and 64 smoothing steps.
    struct Case
    {
        const char* name;
        std::string description;
        std::string members;
        int bendUp;
        int bendDown;
        int steps;
        // The reciprocal of steps, with 0 standing in when steps is 0 so that there is no division
        // by zero. It is compared exactly, which works because 1/64 is a power of two and has an
        // exact float value.
        float inverseSteps;
        std::vector<std::string> steps_fired;
        std::vector<std::string> tags;
    };
    // Gives the description format version 3 and bend ranges of its own. The rows that use it and
    // name no range must come out as 9 and 8, not as the default 12.
    const std::string withVersion3 =
        R"({"patchFormatVersion": 3, "pitchBendRangeUp": 9, "pitchBendRangeDown": 8})";
    // A range of its own beats the shared one, so pitchBendRange 7 with pitchBendRangeUp 1 gives 1
    // up and 7 down. Format steps run from the version after the document's to the description's:
    // 1 against 3 fires steps 2 and 3. A missing version or a float such as 2.0 is treated like 1.
    // A hugely negative one starts at step 1 instead of counting up from there, and a newer one
    // fires nothing.
    const Case cases[] = {
        {"one range for both", "{}", R"("pitchBendRange": 7)", 7, 7, 64, 1.0f / 64, {}, {}},
        {"own ranges first",
         "{}",
         R"("pitchBendRange": 7, "pitchBendRangeUp": 1)",
         1,
         7,
         64,
         1.0f / 64,
         {},
         {}},
        {"description ranges", withVersion3, R"("patchFormatVersion": 3)", 9, 8, 64, 1.0f / 64, {}, {}},
        {"no smoothing", "{}", R"("pitchBendSmoothSteps": 0)", 12, 12, 0, 0.0f, {}, {}},
        {"older format",
         withVersion3,
         R"("patchFormatVersion": 1)",
         9,
         8,
         64,
         1.0f / 64,
         {"step 2", "step 3"},
         {}},
        {"no format", withVersion3, "", 9, 8, 64, 1.0f / 64, {"step 2", "step 3"}, {}},
        {"forged low format",
         withVersion3,
         R"("patchFormatVersion": -9000000000000000000)",
         9,
         8,
         64,
         1.0f / 64,
         {"step 1", "step 2", "step 3"},
         {}},
        {"newer format",
         withVersion3,
         R"("patchFormatVersion": 9000000000000000000)",
         9,
         8,
         64,
         1.0f / 64,
         {},
         {}},
        {"format as float",
         withVersion3,
         R"("patchFormatVersion": 2.0)",
         9,
         8,
         64,
         1.0f / 64,
         {"step 2", "step 3"},
         {}},
        {"tags of mixed kinds",
         "{}",
         R"("tags": ["a", 5, "b", null])",
         12,
         12,
         64,
         1.0f / 64,
         {},
         {"a", "b"}},
        {"tags not a list", "{}", R"("tags": "a b")", 12, 12, 64, 1.0f / 64, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSetup engine(c.description);
        Instrument& instrument = *engine.instrument;
        // Gives the instrument tags beforehand, so a row that expects an empty list proves that
        // the read cleared the old ones and didn't just skip them.
        instrument.setTags("old tags");
        EventLog log(engine.hub);
        ASSERT_TRUE(instrument.setState(bareDocument("P", c.members)));
        EXPECT_EQ(instrument.getBendUp(), c.bendUp);
        EXPECT_EQ(instrument.getBendDown(), c.bendDown);
        EXPECT_EQ(instrument.getBendSteps(), c.steps);
        EXPECT_EQ(instrument.getInverseBendSteps(), c.inverseSteps);
        std::vector<std::string> steps;
        // A full read fires other events as well. rfind with position 0 matches at the start of
        // the text alone, so this is a prefix test that keeps the format steps in their order.
        for (const std::string& event : log.seen)
            if (event.rfind("step", 0) == 0) steps.push_back(event);
        EXPECT_EQ(steps, c.steps_fired);
        EXPECT_EQ(instrument.getTags(), c.tags);
        EXPECT_EQ(instrument.getComments(), "");
        // An empty comment is left out of the written document altogether; it isn't written as an
        // empty string.
        EXPECT_EQ(memberOfText(parse(instrument.getState(false)), "comments"), nullptr);
    }
}

// Each entry of the old fxBuses list becomes one effect, even when the entry is empty, named by
// its position counted from 1. The buses stand before the ordinary effects in reverse order, so
// two buses and Master give Bus2, Bus1, Master. InBus doesn't appear in the instrument's own rack.
TEST(InstrumentStateDocument, EffectBusesOfOlderDocumentsComeFirstTheLastOneFirst)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.setState(bareDocument(
        "P",
        R"("fxs": [{"path": "@Gain", "uid": "Master"}], "fxBuses": [[], [{"path": "@Gain", "uid": "InBus"}]])")));
    EXPECT_EQ(uidsOf(instrument.effects), (std::vector<std::string>{"Bus2", "Bus1", "Master"}));
    Reru::ReruEffect* bus = instrument.effects.findPlugin("Bus2");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->getInstanceName(), "Bus2");
    EXPECT_EQ(bus->getOwnerInstrument(), &instrument);

    // Written back, the buses are ordinary effects of the object form.
    const picojson::value written = parse(instrument.getState(false));
    // The effects were read from a plain array but are written as an object whose member "a" holds
    // the list. The two buses and Master make three entries, and with the old fxBuses member gone,
    // reading this text again can't create the buses twice.
    const picojson::value* fxs = memberOfText(written, "fxs");
    ASSERT_NE(fxs, nullptr);
    ASSERT_TRUE(fxs->is<picojson::object>());
    EXPECT_EQ(memberOfText(*fxs, "a")->get<picojson::array>().size(), 3u);
    EXPECT_EQ(memberOfText(written, "fxBuses"), nullptr);

    // Reading over an instrument that already has buses must replace them. If they piled up, this
    // list would be longer than two.
    ASSERT_TRUE(instrument.setState(bareDocument("P", R"("fxs": [], "fxBuses": [[], []])")));
    EXPECT_EQ(uidsOf(instrument.effects), (std::vector<std::string>{"Bus2", "Bus1"}));
}

// Locks the bend and tuning values and then reads a document that gives others. The locked values
// must stay, and no tuning event may fire. After the tuning is unlocked, the same scale is taken
// over.
TEST(InstrumentStateDocument, LockedBendAndTuningSurviveAFullRead)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    instrument.setBendUp(11);
    instrument.setBendDown(10);
    instrument.setBendSteps(5);
    instrument.setTuningBaseNote(62);
    instrument.setBendLocked(true);
    instrument.setTuningLocked(true);
    // Connected after the setters above, so whatever they fire is not in the counts below.
    EventLog log(engine.hub);
    const std::string scale =
        R"("tuningScale": {"name": "S", "description": "", "tunings": [1.0, 1.5, 2.0], "baseNote": 50, "baseFrequency": 300.0})";
    ASSERT_TRUE(instrument.setState(bareDocument("P", R"("pitchBendRange": 2, )" + scale)));
    EXPECT_EQ(instrument.getBendUp(), 11);
    EXPECT_EQ(instrument.getBendDown(), 10);
    EXPECT_EQ(instrument.getBendSteps(), 5);
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 62);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), "tuning"), 0);

    // The count of 1 below covers both reads, so the event belongs to the unlocked one. The last
    // read names no scale, and an unlocked tuning then goes back to equal temperament instead of
    // keeping "S".
    instrument.setTuningLocked(false);
    ASSERT_TRUE(instrument.setState(bareDocument("P", scale)));
    EXPECT_EQ(instrument.getTuning().getName(), "S");
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 50);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), "tuning"), 1);
    ASSERT_TRUE(instrument.setState(bareDocument("P")));
    EXPECT_EQ(instrument.getTuning().getName(), "Equal Temperament");
}

TEST(InstrumentStateDocument, AFullReadAnnouncesItselfOnceAndLeavesProcessingUnblocked)
{
    prepareStateTest();
    EngineSetup engine(goldenDescription);
    Instrument& instrument = *engine.instrument;
    EventLog log(engine.hub);
    const std::int64_t changes = instrument.presetChangeCount.load();
    ASSERT_TRUE(instrument.setState(dataFile("instrument-full.json")));
    // The order is part of the contract: the transfer events enclose everything else, and "preset"
    // and "changed" each fire twice with "tuning" in the middle. The change counter still goes up
    // by one only, so counting "preset" events would give twice the number of reads.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"transfer on", "preset", "changed", "tuning", "changed",
                                                  "preset", "transfer off"}));
    EXPECT_EQ(instrument.presetChangeCount.load(), changes + 1);
    // A read blocks processing while it works. Zero here means that each block was released again,
    // and the flags below must likewise be back at their resting values.
    EXPECT_EQ(instrument.getProcessingBlockCount(), 0);
    EXPECT_TRUE(engine.hub.instrumentChanged.enabled);
    EXPECT_FALSE(instrument.inPlaceListEdits);
    EXPECT_FALSE(instrument.layers.skipControlTick);
    EXPECT_FALSE(instrument.effects.skipControlTick);
}

// The exception leaves setState in the middle of building the effects, so the code that normally
// ends a read isn't reached. The processing block, the event switch, the list edit flag and the
// closing transfer event must all be undone on the way out, or the instrument would stay blocked.
TEST(InstrumentStateDocument, AModuleThatFailsToBuildStillReleasesTheInstrument)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    EventLog log(engine.hub);
    EXPECT_THROW(instrument.setState(bareDocument("P", R"("fxs": [{"path": "@Throws", "uid": "T"}])")),
                 std::runtime_error);
    EXPECT_EQ(instrument.getProcessingBlockCount(), 0);
    EXPECT_TRUE(engine.hub.instrumentChanged.enabled);
    EXPECT_FALSE(instrument.inPlaceListEdits);
    ASSERT_FALSE(log.seen.empty());
    EXPECT_EQ(log.seen.back(), "transfer off");
    EXPECT_FALSE(instrument.effects.skipControlTick);
    EXPECT_FALSE(instrument.layers.skipControlTick);
    // The instrument is usable afterwards.
    EXPECT_TRUE(instrument.setState(bareDocument("Again")));
    EXPECT_EQ(instrument.getName(), "Again");
}

namespace
{
/** The module of the uid as an engine module, or null. */
Reru::ReruPlugin* moduleOf(Reru::ReruInstrument& instrument, const std::string& uid)
{
    // dynamic_cast passes null through, so an unknown uid and a module of another type both come
    // back as null and the caller needs a single check.
    return dynamic_cast<Reru::ReruPlugin*>(instrument.findModule(uid));
}
} // namespace

TEST(InstrumentStateDocument, AFullReadBuildsEachModulesVoicesOnceAndAllOfThemPlay)
{
    prepareStateTest();
    EngineSetup engine(goldenDescription);
    Instrument& instrument = *engine.instrument;
    // Read twice: the second read replaces modules that have voices already.
    for (int read = 0; read < 2; ++read)
    {
        // The counter runs on for the whole process, so the test compares the difference across
        // this read and not the absolute number.
        const int before = testVoiceManagersMade.load();
        ASSERT_TRUE(instrument.setState(dataFile("instrument-full.json")));
        // Eight test modules, in the layers and in the instrument's racks: one pool each.
        EXPECT_EQ(testVoiceManagersMade.load() - before, 8) << "read " << read;
        // Ten uids against a count of eight: Kick and Snare are layers, whose voice managers the
        // test counter doesn't include. They are still checked here for having a manager and no
        // build left pending.
        for (const char* uid : {"MasterGain", "KickGain", "KickLfo", "KickSampler", "SnareSampler", "Arp",
                                "GlobalLfo", "Panel", "Kick", "Snare"})
        {
            Reru::ReruPlugin* module = moduleOf(instrument, uid);
            ASSERT_NE(module, nullptr) << uid;
            EXPECT_NE(module->voiceManager.load(), nullptr) << uid;
            EXPECT_FALSE(module->voiceBuildPending) << uid;
            // A module that runs one permanent voice has it running once the read is done.
            if (module->getCurrentProcessingLevel() != 0 && dynamic_cast<Reru::ReruLayer*>(module) == nullptr)
                EXPECT_EQ(module->getNumActiveVoices(), 1) << uid;
        }
        // Voice builds are put off during a read so that each module builds its pool once, with
        // its final settings. The putting off has to end together with the read.
        EXPECT_FALSE(instrument.defersVoiceBuilds());
    }
}

TEST(InstrumentStateDocument, ALayersVoicesFollowTheSettingsItsStateGives)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    // The layer is made with its default settings and reads others afterwards: its voices must
    // come from the settings it read.
    ASSERT_TRUE(instrument.setState(bareDocument("P", R"("layers": [{"path": "@ReruLayer", "uid": "Kick",
        "pluginSettings": {"polyphony": 3, "polyphonyLinux": 3, "monoBehavior": false, "trueLegato": true},
        "oscs": [{"path": "@Sampler", "uid": "KickSampler"}]}])")));
    auto* layer = dynamic_cast<Reru::ReruLayer*>(moduleOf(instrument, "Kick"));
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->getPolyphony(), 3);
    // Keeps hold of the layer's voice manager while it is examined, so use has to stay in scope as
    // long as manager is read.
    Vuvazi::InternalSynth::VoiceManagerUse use(*layer);
    auto* manager = dynamic_cast<Reru::ReruLayer::LayerVoiceManager*>(use.manager);
    ASSERT_NE(manager, nullptr);
    // Two different sizes are checked: the capacity follows the layer's pool size, while the limit
    // on voices is the polyphony of 3 that the document gave.
    EXPECT_EQ(manager->getCapacity(), layer->getVoicePoolSize());
    EXPECT_EQ(manager->getVoiceLimitValue(), 3);
    EXPECT_TRUE(manager->isTrueLegato());
    EXPECT_FALSE(manager->restoresHeldVoices());
}

// With savePresetsAsParameters the written document holds the host's parameter values in place of
// the modules, so layers and bend ranges are absent. The settings of the panels listed in the
// description are added in extraSettings.
TEST(ParametersDocument, WritesTheHostParametersAndTheChosenPanelsSettings)
{
    prepareStateTest();
    struct Case
    {
        const char* panels;
        bool hasExtra;
        std::vector<std::string> uids;
    };
    // No list means no extraSettings member at all, while an empty list gives an empty one. In the
    // mixed list the number 5, the unknown "Nobody" and the modulator GlobalLfo are passed over
    // without an error, and the two layers come out in the listed order.
    const Case cases[] = {
        {nullptr, false, {}},
        {"[]", true, {}},
        {R"(["Kick", 5, "Nobody", "GlobalLfo", "Snare"])", true, {"Kick", "Snare"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.panels != nullptr ? c.panels : "(none)");
        ContentEngine engine;
        std::string members = R"("savePresetsAsParameters": true, "vendorVersion": 4)";
        if (c.panels != nullptr) members += std::string(R"(, "saveSettingsForPanels": )") + c.panels;
        ASSERT_TRUE(engine.load(describe(members)));
        engine.host.values = {0.25f, 0.5f, 1.0f};
        Instrument& instrument = *engine.instrument;
        ASSERT_TRUE(instrument.setState(bareDocument(
            "P", R"("layers": [{"path": "@ReruLayer", "uid": "Kick"}, {"path": "@ReruLayer", "uid": "Snare"}],
                   "mods": [{"path": "@Lfo", "uid": "GlobalLfo"}])")));

        const picojson::value written = parse(instrument.getState(false));
        EXPECT_EQ(memberOfText(written, "layers"), nullptr);
        EXPECT_EQ(memberOfText(written, "pitchBendRangeUp"), nullptr);
        EXPECT_EQ(memberOfText(written, "pluginVersion")->get<std::int64_t>(), 4);
        EXPECT_EQ(memberOfText(written, "path")->get<std::string>(), "@ReruInstrument");
        const picojson::value* params = memberOfText(written, "params");
        ASSERT_NE(params, nullptr);
        ASSERT_EQ(params->get<picojson::array>().size(), 3u);
        EXPECT_EQ(params->get<picojson::array>()[2].get<double>(), 1.0);
        EXPECT_TRUE(params->get<picojson::array>()[2].is<double>());
        const picojson::value* extra = memberOfText(written, "extraSettings");
        // Stops the case if the member's presence isn't as expected, so the loop below can't
        // follow a null pointer.
        ASSERT_EQ(extra != nullptr, c.hasExtra);
        if (!c.hasExtra) continue;
        std::vector<std::string> uids;
        for (const picojson::value& entry : extra->get<picojson::array>())
        {
            uids.push_back(memberOfText(entry, "uid")->get<std::string>());
            EXPECT_TRUE(memberOfText(entry, "settings")->is<picojson::object>());
        }
        EXPECT_EQ(uids, c.uids);
    }
}

// Reading a parameters document changes the modules that are there and builds none: Kick must be
// the same object afterwards, with its new polyphony. Unlike a full document, this one has no uid
// and is still accepted.
TEST(ParametersDocument, ReadingSetsHostParametersAndPanelSettingsOnTheModulesThereAre)
{
    prepareStateTest();
    ContentEngine engine;
    ASSERT_TRUE(engine.load(describe(R"("savePresetsAsParameters": true)")));
    engine.host.values = {0.0f, 0.0f, 0.0f};
    engine.host.defaults = {0.7f, 0.8f, 0.9f};
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(
        instrument.setState(bareDocument("P", R"("layers": [{"path": "@ReruLayer", "uid": "Kick"}])")));
    Reru::ReruLayer* kick = instrument.layers.findPlugin("Kick");
    ASSERT_NE(kick, nullptr);
    const std::int64_t changes = instrument.presetChangeCount.load();
    engine.host.calls.clear();
    EventLog log(engine.hub);

    // There are three parameters and two values. The first is set to 0.5. The second isn't a
    // number, so that parameter keeps its 0.0. The third has no value and goes to its default 0.9.
    // That is why the host sees set0 and set2 but no set1. Entries in extraSettings that name no
    // known module, aren't objects or have no uid are skipped.
    ASSERT_TRUE(instrument.setState(R"({"path": "@ReruInstrument", "params": [0.5, "x"], "extraSettings": [
        {"uid": "Kick", "settings": {"polyphony": 3}}, {"uid": "Nobody", "settings": {}}, 5, {"settings": {}}]})"));
    EXPECT_EQ(engine.host.values, (std::vector<float>{0.5f, 0.0f, 0.9f}));
    EXPECT_EQ(engine.host.calls, (std::vector<std::string>{"set0", "set2", "quiet"}));
    EXPECT_EQ(instrument.layers.findPlugin("Kick"), kick);
    EXPECT_EQ(kick->layerSettings.polyphony, 3);
    // No transfer or "changed" events here, unlike a full read. The two "preset" events still
    // belong to a single change of the counter.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"preset", "preset"}));
    EXPECT_EQ(instrument.presetChangeCount.load(), changes + 1);
    EXPECT_EQ(instrument.getProcessingBlockCount(), 0);

    // More values than definitions: the extra ones are ignored.
    ASSERT_TRUE(instrument.setState(R"({"path": "@ReruInstrument", "params": [0.1, 0.2, 0.3, 0.4, 0.5]})"));
    EXPECT_EQ(engine.host.values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(ParametersDocument, AParametersInitialPresetDoesNotReloadItselfForEver)
{
    prepareStateTest();
    ContentEngine engine;
    ASSERT_TRUE(engine.load(describe(R"("reloadInitialTemplateWhenReceivingPreset": true)"),
                            {{"presets/Template.velmp", R"({"path": "@ReruInstrument", "params": [0.5]})"}}));
    engine.host.values = {0.0f};
    engine.host.defaults = {0.0f};
    // Makes the engine really load what is requested. The handler connected below only counts, so
    // on its own it would never bring about the repeated read this test is about.
    engine.loadPresetsOnRequest();
    int requests = 0;
    engine.hub.loadPresetEvent.connect([&](Reru::ReruExpansion*, const std::string&) { ++requests; });
    ASSERT_TRUE(engine.instrument->setState(R"({"path": "@ReruInstrument", "params": [0.25]})"));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(engine.host.values, std::vector<float>{0.25f});
}

// Sets up three places that hold presets: the main content, an expansion and the user folder.
// Main.velmp exists in two of them under different program names, so the name read back tells
// which one was used.
class ReferenceDocument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareStateTest();
        // The expansion and the user file are put in place before the load, so they are already
        // there when the content is opened.
        ASSERT_TRUE(engine.packExpansion("EXP1", {{"presets/Main.velmp", bareDocument("Expansion main")},
                                                  {"presets/Exp.velmp", bareDocument("Expansion")}}));
        engine.writeUserFile("presets/Mine.velmp", bareDocument("Mine"));
        // Besides one ordinary preset there are four that are themselves references: one to
        // itself, two that point at each other, and ToMain, which points at a good preset. The
        // tests expect all four to be refused as targets.
        ASSERT_TRUE(
            engine.load(describe(), {{"presets/Main.velmp", bareDocument("Main")},
                                     {"presets/Self.velmp", R"({"internalPresetPath": "Self.velmp"})"},
                                     {"presets/A.velmp", R"({"internalPresetPath": "B.velmp"})"},
                                     {"presets/B.velmp", R"({"internalPresetPath": "A.velmp"})"},
                                     {"presets/ToMain.velmp", R"({"internalPresetPath": "Main.velmp"})"}}));
        ASSERT_TRUE(engine.instrument->setState(bareDocument("Start")));
    }

    static std::string reference(const std::string& path)
    {
        return R"({"internalPresetPath": ")" + path + "\"}";
    }

    ContentEngine engine;
};

TEST_F(ReferenceDocument, AReferenceLoadsThePresetOfTheContentItNames)
{
    Instrument& instrument = *engine.instrument;
    struct Case
    {
        std::string path;
        const char* programName;
    };
    // The part in angle brackets picks the content: none means the main one, HOME the user folder,
    // and an id the expansion with that id. An id that belongs to nothing, such as ZZZZ, falls
    // back to the main content, yet the path is remembered exactly as it was written.
    const Case cases[] = {
        {"Main.velmp", "Main"},
        {"<ZZZZ>:Main.velmp", "Main"},
        {"<EXP1>:Main.velmp", "Expansion main"},
        {"<EXP1>:Exp.velmp", "Expansion"},
        {"<HOME>:Mine.velmp", "Mine"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Loads something else between the cases, so a reference that did nothing couldn't pass on
        // the name left by the case before.
        ASSERT_TRUE(instrument.setState(bareDocument("Between")));
        ASSERT_TRUE(instrument.setState(reference(c.path)));
        EXPECT_EQ(instrument.getName(), c.programName);
        EXPECT_EQ(instrument.getInternalPresetPath(), c.path);
        picojson::value compact;
        instrument.writeCompactState(compact);
        // Both sides go through the same writer, so spacing can't make them differ. The compact
        // state of an instrument loaded by reference is the reference alone.
        EXPECT_EQ(Vuvazi::toJsonText(compact), Vuvazi::toJsonText(parse(reference(c.path))));
    }

    // A document that is not a reference forgets the reference.
    ASSERT_TRUE(instrument.setState(bareDocument("Full")));
    EXPECT_EQ(instrument.getInternalPresetPath(), "");
    picojson::value compact;
    instrument.writeCompactState(compact);
    EXPECT_EQ(memberOfText(compact, "programName")->get<std::string>(), "Full");

    Reru::ReruExpansion* expansion = engine.project->getExpansionById("EXP1");
    // The caller passes a content and a bare file name, and the remembered path gets its prefix
    // from the content. The main content gets none, so both forms can be used in a reference
    // document again.
    ASSERT_TRUE(instrument.loadInternalPresetFrom(expansion, "Exp.velmp"));
    EXPECT_EQ(instrument.getInternalPresetPath(), "<EXP1>:Exp.velmp");
    ASSERT_TRUE(instrument.loadInternalPresetFrom(engine.main(), "Main.velmp"));
    EXPECT_EQ(instrument.getInternalPresetPath(), "Main.velmp");
}

// After a failed reference the instrument keeps its state, its change count and the reference it
// was loaded from. A target that is itself a reference is refused even when it would lead to a
// good preset, as ToMain does, so a loop such as A to B and back can't start.
TEST_F(ReferenceDocument, AReferenceThatFindsNothingOrNamesAReferenceChangesNothing)
{
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.setState(reference("Main.velmp")));
    const std::string before = instrument.getState(false);
    const std::int64_t changes = instrument.presetChangeCount.load();
    for (const char* path : {"", "Missing.velmp", "<EXP1>:Missing.velmp", "<EXP1>:..\\..\\data.zodod",
                             "Self.velmp", "A.velmp", "ToMain.velmp"})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(instrument.setState(reference(path)));
        EXPECT_EQ(instrument.getState(false), before);
        EXPECT_EQ(instrument.getInternalPresetPath(), "Main.velmp");
        EXPECT_EQ(instrument.presetChangeCount.load(), changes);
    }
    EXPECT_FALSE(instrument.loadInternalPreset("Self.velmp"));
    EXPECT_EQ(instrument.getName(), "Main");
}

// Saves under a file name made from the program name, once plain and once compressed, then loads
// the file back. Characters that don't belong in a file name are dropped: My/Kit: "1" becomes
// MyKit 1.velmp.
TEST(UserPreset, TheStateIsWrittenIntoTheUserContentUnderTheProgramName)
{
    prepareStateTest();
    for (const bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed);
        TestSupport::AlertRecorder alerts;
        ContentEngine engine;
        ASSERT_TRUE(
            engine.load(describe(compressed ? R"("useCompression": true)" : R"("useCompression": false)")));
        Instrument& instrument = *engine.instrument;
        ASSERT_TRUE(
            instrument.setState(bareDocument("Kit", R"("layers": [{"path": "@ReruLayer", "uid": "L"}])")));
        instrument.setName("My/Kit: \"1\"");

        ASSERT_TRUE(instrument.saveUserPreset());
        EXPECT_EQ(instrument.currentPresetName, "MyKit 1.velmp");
        std::ifstream file(engine.install / "presets" / "MyKit 1.velmp", std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        ASSERT_FALSE(bytes.str().empty());
        // A plain document begins with a brace, so the first byte is enough to tell whether the
        // compression setting was followed.
        EXPECT_EQ(bytes.str().front() == 'x', compressed);
        EXPECT_EQ(bytes.str(), instrument.getState(compressed));

        instrument.setName("Changed");
        ASSERT_TRUE(instrument.loadPresetByName("MyKit 1.velmp", engine.project->getUserContent(), false));
        // The full name comes back with its slash, colon and quotes because it is read from the
        // document inside the file, not from the shortened file name.
        EXPECT_EQ(instrument.getName(), "My/Kit: \"1\"");
        EXPECT_EQ(instrument.layers.size(), 1u);

        // A program name with nothing left to name a file is not saved.
        instrument.setName("/:*?");
        // All four characters are dropped, which leaves no file name. Nothing is saved, and the
        // current preset name stays on the last good one. The single alert counted below also
        // shows that the save and load before it raised none.
        EXPECT_FALSE(instrument.saveUserPreset());
        EXPECT_EQ(instrument.currentPresetName, "MyKit 1.velmp");
        EXPECT_EQ(alerts.count(), 1u);
    }
}

// The same document, with script text on one effect, arrives by eight routes. Whether the script
// runs depends on where the text was stored and not on how it was asked for: a host chunk that
// names a content preset runs it, one that names a user preset does not.
TEST(ModuleScripts, OnlyPresetsOfInstalledContentMayCarryScriptText)
{
    prepareStateTest();
    const std::string withScript =
        bareDocument("Scripted", R"("fxs": {"a": [{"path": "@Gain", "uid": "G", "js": "ran();"}]})");
    ContentEngine engine;
    engine.writeUserFile("presets/Mine.velmp", withScript);
    ASSERT_TRUE(engine.packExpansion("EXP1", {{"presets/Exp.velmp", withScript}}));
    ASSERT_TRUE(engine.load(describe(), {{"presets/Js.velmp", withScript}}));
    Instrument& instrument = *engine.instrument;
    std::vector<std::string> ran;
    engine.hub.evaluateScript.connect([&](std::string& text) { ran.push_back(text); });

    struct Case
    {
        const char* name;
        std::function<bool()> load;
        std::size_t scripts;
    };
    // The cases share one instrument on purpose. The last one sends the host chunk again after
    // content presets were loaded, so permission given to an earlier load must not carry over.
    const Case cases[] = {
        {"host chunk", [&] { return instrument.setState(withScript); }, 0},
        {"main content preset", [&] { return instrument.loadPresetByName("Js.velmp", engine.main(), false); },
         1},
        {"expansion preset",
         [&] {
             return instrument.loadPresetByName("Exp.velmp", engine.project->getExpansionById("EXP1"), false);
         },
         1},
        {"user preset",
         [&] { return instrument.loadPresetByName("Mine.velmp", engine.project->getUserContent(), false); },
         0},
        {"chunk naming a content preset",
         [&] { return instrument.setState(R"({"internalPresetPath": "Js.velmp"})"); }, 1},
        {"chunk naming a user preset",
         [&] { return instrument.setState(R"({"internalPresetPath": "<HOME>:Mine.velmp"})"); }, 0},
        {"configuration slot",
         [&]
         {
             // The state of a slot is kept under the slot's name with ".state" added, which is how
             // loading "Slot" finds this entry.
             engine.makeStore().setString("Slot.state", withScript);
             return instrument.loadPresetByName("Slot", nullptr, true);
         },
         0},
        {"host chunk after a content preset", [&] { return instrument.setState(withScript); }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ran.clear();
        ASSERT_TRUE(c.load());
        // The effect has to be there in every case. Where scripts aren't allowed, the script is
        // left out but the rest of the preset still loads.
        ASSERT_NE(instrument.effects.findPlugin("G"), nullptr);
        // Runs the queued work before counting, so a script that was put off until later is
        // counted in its own case and not in the next one.
        engine.globalEvents.getQueue().dispatch();
        EXPECT_EQ(ran.size(), c.scripts);
        if (!ran.empty())
        {
            EXPECT_EQ(ran.front(), "ran();");
        }
    }
}

// getState runs pending work before it writes, but only on the message thread. Called from a host
// thread it must leave both queues alone and still return the full state.
TEST(StateThreads, OnlyTheMessageThreadDrainsTheQueuesAroundAWrite)
{
    prepareStateTest();
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.setState(bareDocument("P")));
    Vuvazi::UiCallsQueue uiCalls(16);
    Vuvazi::GlobalEventsQueue globalEvents(nullptr, 16);
    // The instrument is given pointers to the two local queues. They are destroyed before the
    // engine, which was declared first, so the pointers are cleared at the end of the test.
    instrument.setThreadCalls(Vuvazi::ThreadCalls{&uiCalls, nullptr, nullptr, &globalEvents});
    int calls = 0;
    int events = 0;
    uiCalls.push([](void* count, void*) { ++*static_cast<int*>(count); }, &calls, nullptr);
    globalEvents.getQueue().post(new CountingRunnable(events));

    std::string written;
    std::thread host([&] { written = instrument.getState(false); });
    // The counters and the string are plain variables. Joining the thread first makes it valid to
    // read them here.
    host.join();
    EXPECT_EQ(calls + events, 0);
    EXPECT_EQ(uiCalls.getPendingCount(), 1u);
    EXPECT_NE(written, "{}");

    // The same call on the message thread runs each queued item once and writes the same text, so
    // draining the queues has not altered the state.
    EXPECT_EQ(instrument.getState(false), written);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(events, 1);
    instrument.setThreadCalls({});
}

// Saves the state to a configuration slot, closes the store, opens it again from its file and
// loads the slot. The text must survive both plain and compressed, including an accented letter
// and two control characters.
TEST(ConfigurationSlot, AStateKeptInTheConfigurationComesBackAfterTheStoreIsReopened)
{
    prepareStateTest();
    for (const bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed);
        ContentEngine engine;
        ASSERT_TRUE(
            engine.load(describe(compressed ? R"("useCompression": true)" : R"("useCompression": false)")));
        Instrument& instrument = *engine.instrument;
        engine.makeStore();
        ASSERT_TRUE(
            instrument.setState(bareDocument("Slotted", R"("layers": [{"path": "@ReruLayer", "uid": "L"}],
            "tags": ["caf\u00e9", "x"], "stash": "\u0001\u007f")")));
        const std::string saved = instrument.getState(false);
        engine.hub.saveStateToConfiguration.fire("Quick1");
        // The slot's own key holds the program name, separate from the state itself, so the name
        // can be had without reading the state.
        EXPECT_EQ(engine.host.store->getString("Quick1", ""), "Slotted");

        const std::string path = engine.host.store->getPath();
        engine.host.store.reset(); // written to its file
        engine.host.store = std::make_unique<Vuvazi::Configuration>(path);
        // Puts another state in between, so the final comparison can't pass with what was still in
        // the instrument.
        ASSERT_TRUE(instrument.setState(bareDocument("Other")));
        ASSERT_TRUE(instrument.loadPresetByName("Quick1", nullptr, true));
        EXPECT_EQ(instrument.getState(false), saved);
    }
}

// Looks at the flag from inside a listener, since it is up only while setState runs. It must be
// down again after a normal read and after one that a listener breaks off by throwing.
TEST(InstrumentStateDocument, TheRestoringFlagStandsForTheWholeReadHoweverItEnds)
{
    prepareStateTest();
    TestSupport::AlertRecorder alerts;
    EngineSetup engine(goldenDescription);
    Instrument& instrument = *engine.instrument;
    std::vector<bool> seen;
    bool fail = false;
    // Declared after the variables the listener uses, so it is destroyed first and disconnects the
    // listener while they still exist.
    picoevents::ScopedCallbacksHolder holder;
    engine.hub.presetChanged.connectScoped(holder,
                                           [&]
                                           {
                                               seen.push_back(instrument.restoringState.load());
                                               if (fail) throw std::runtime_error("refused by a listener");
                                           });
    EXPECT_FALSE(instrument.restoringState.load());
    ASSERT_TRUE(instrument.setState(bareDocument("Kit", R"("templateVersion": "2")")));
    // Two entries, because a full read fires presetChanged twice. The flag has to be up at both.
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(instrument.restoringState.load());
    fail = true;
    // The test leaves open whether the listener's exception comes out of setState. Either way is
    // accepted, and what counts is the flag afterwards.
    try
    {
        instrument.setState(bareDocument("Again", R"("templateVersion": "2")"));
    }
    catch (const std::exception&)
    {
    }
    // More than the two entries of the first read shows that the listener was called again and so
    // did throw. Without this the last check could pass on a read that never failed.
    EXPECT_GT(seen.size(), 2u);
    EXPECT_FALSE(instrument.restoringState.load());
}
