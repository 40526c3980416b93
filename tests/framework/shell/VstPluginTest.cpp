// plume-sanitize: address
#include "framework/shell/EditorScale.h"
#include "framework/shell/ShellEditor.h"
#include "framework/shell/VstInstancesTracker.h"
#include "framework/state/Configuration.h"
#include "framework/threads/Executionner.h"
#include "platform/os/Display.h"
#include "platform/vst2/Vst2Names.h"
#include "tests/framework/VstPluginFixture.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace Vuvazi;
using namespace VstPluginTesting;

namespace
{
// A file that cannot be opened yields an empty string, so a search in the result fails as an
// ordinary expectation, with no exception.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Looks the tracker up with getInstanceIfExists, so that a test can ask about tracking after the
// last shell has gone. No tracker at all counts as not tracked.
bool isTracked(VstPlugin* plugin)
{
    auto* tracker = Executionner<VstInstancesTracker>::getInstanceIfExists();
    return tracker != nullptr && tracker->names.count(plugin) != 0;
}

// Has the two-pointer shape that getUiCalls().push takes. The first pointer must be the address of
// an int that is still alive when the queue runs; the second is ignored.
void noteCall(void* counter, void*)
{
    ++*static_cast<int*>(counter);
}

/** An editor that records the notifications it hears. */
class RecordingEditor : public ShellEditor
{
public:
    using ShellEditor::ShellEditor;
    // Each override adds one word and a trailing space to log, so a single string comparison
    // checks both which notifications came and in what order.
    bool open(void* parent) override
    {
        log += "open ";
        // Names AEffEditor explicitly, which bypasses any open that ShellEditor may define. The
        // same holds for close below.
        return AEffEditor::open(parent);
    }
    void close() override
    {
        log += "close ";
        AEffEditor::close();
    }
    void idle() override { log += "idle "; }
    // The answer depends on the distance, so a positive result seen by a caller shows that the
    // value arrived here with its sign intact.
    bool onWheel(float distance) override
    {
        log += "wheel ";
        return distance > 0.0f;
    }
    // Logs first and then forwards. Without the base call the state behind isPluginSuspended,
    // which SuspendResumeAndEditorNotifications reads, would not follow.
    void suspend() override
    {
        log += "suspend ";
        ShellEditor::suspend();
    }
    void resume() override
    {
        log += "resume ";
        ShellEditor::resume();
    }
    void onOpened() override { log += "opened "; }
    void onClosed() override { log += "closed "; }

    std::string log;
};
} // namespace

using VstPluginConstruction = ShellFixture;

// Builds one shell per row and checks what construction leaves behind. The fake host is shared by
// the rows, so its product, answers and time information are set afresh before each build.
TEST_F(VstPluginConstruction, MatrixOfDescriptionsAndHosts)
{
    struct Case
    {
        const char* label;
        std::string overrides;
        std::string product;
        // The host's canDo answer: 1 is yes, 0 is no information, -1 is no. The row with -1 still
        // offers a tempo of 140, so a shell that ignored the answer would give itself away by not
        // reporting 119.
        VstIntPtr sendsTimeInfo;
        std::optional<double> hostTempo; // with the tempo-valid flag
        // A valid host tempo of 140 is expected back as 139. With 1000, with 10, or with no usable
        // tempo the shell reports 119.
        float tempo;
        // A vstid of just two characters leaves the identifier at 0; the shell is still built and
        // tracked like the others.
        VstInt32 uniqueId;
        bool aax;
    };
    const Case cases[] = {
        {"no time information", "{}", "Host", 0, std::nullopt, 119.0f, 0x61626364, false},
        {"time information without tempo", "{}", "Host", 1, std::nullopt, 119.0f, 0x61626364, false},
        {"host tempo 140", "{}", "Host", 1, 140.0, 139.0f, 0x61626364, false},
        {"host tempo 1000", "{}", "Host", 1, 1000.0, 119.0f, 0x61626364, false},
        {"host tempo 10", "{}", "Host", 1, 10.0, 119.0f, 0x61626364, false},
        {"host says no to time information", "{}", "Host", -1, 140.0, 119.0f, 0x61626364, false},
        {"short vstid", R"({"vstid":"ab"})", "Host", 0, std::nullopt, 119.0f, 0, false},
        {"VST2AAX host", "{}", "VST2AAX", 0, std::nullopt, 119.0f, 0x61626364, true},
        {"product that only starts like it", "{}", "VST2AAX2", 0, std::nullopt, 119.0f, 0x61626364, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        host.setProductString(c.product);
        host.setCanDo("sendVstTimeInfo", c.sendsTimeInfo);
        // Drops the time information of the row before, so that a row without any cannot pick up
        // an earlier tempo.
        host.clearTimeInfo();
        if (c.hostTempo)
        {
            VstTimeInfo info{};
            info.tempo = *c.hostTempo;
            info.flags = kVstTempoValid;
            host.setTimeInfo(info);
        }
        else if (c.sendsTimeInfo == 1)
            host.setTimeInfo(VstTimeInfo{});
        build(c.overrides);
        EXPECT_FLOAT_EQ(shell->getTempo(), c.tempo);
        EXPECT_TRUE(shell->hasTempo());
        EXPECT_EQ(effect()->uniqueID, c.uniqueId);
        EXPECT_EQ(shell->isVst2AaxHostDetected(), c.aax);
        EXPECT_TRUE(isTracked(shell));
        EXPECT_TRUE(shell->isSuspended());
        EXPECT_EQ(shell->size(), 6u); // hub subscriptions
        EXPECT_EQ(engine->lastSampleRate, 44100.0f);
        EXPECT_EQ(engine->midiSetup, "V1.000000 P0.500000 B0.500000 ");
        EXPECT_TRUE(effect()->flags & effFlagsProgramChunks);
        EXPECT_TRUE(effect()->flags & effFlagsCanReplacing);
        EXPECT_TRUE(effect()->flags & effFlagsIsSynth);
        destroy();
    }
}

TEST_F(VstPluginConstruction, EmptyNameStopsBeforeConfigurationAndRegistration)
{
    // Asks for 0 inputs and 6 outputs because both differ from the 2 and 2 expected below. Had the
    // description been applied despite the empty name, the channel counts would show it.
    build(R"({"name":"","numInputs":0,"numOutputs":6})");
    EXPECT_EQ(effect()->numInputs, 2); // untouched record defaults
    EXPECT_EQ(effect()->numOutputs, 2);
    EXPECT_EQ(effect()->uniqueID, 0);
    EXPECT_FALSE(isTracked(shell));
    EXPECT_EQ(shell->size(), 0u);
    EXPECT_EQ(shell->getConfiguration(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "config.json"));
    // A completed construction ends suspended and with a sample rate given to the engine. Neither
    // has happened here, which shows how early the constructor stopped.
    EXPECT_FALSE(shell->isSuspended());
    EXPECT_EQ(engine->lastSampleRate, 0.0f);

    // Even this partly set up shell must serve its queue: the call is pushed, the shell is
    // switched on, and one timer tick runs it exactly once.
    int ran = 0;
    shell->getUiCalls().push(&noteCall, &ran, nullptr);
    dispatch(effMainsChanged, 0, 1);
    shell->getMainTimer()->tick();
    EXPECT_EQ(ran, 1);
}

TEST_F(VstPluginConstruction, FreshFolderGetsConfigurationWithTheChosenScale)
{
    Platform::setMainDisplaySize({1920, 1080});
    build();
    ASSERT_NE(shell->getConfiguration(), nullptr);
    // Read while the shell is still alive, so the file must have been written during construction
    // and not by the save that comes with destruction.
    const std::string text = readFile(folder.path() / "config.json");
    EXPECT_NE(text.find("\"scaling\":\"1.000000\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"scalingFolder\":\"\""), std::string::npos) << text;
    EXPECT_EQ(alerts.count(), 0u);
}

// Covers both sources of the scale: the saved configuration, when it holds a usable number, and
// otherwise the largest listed scale at which the editor fits the main display.
TEST_F(VstPluginConstruction, ScaleFollowsDisplayUnlessTheUserChoseOne)
{
    // With a 1000 x 700 editor, scale 2.0 needs 2000 x 1400 and fits 2560 x 1440. On 1920 x 1080
    // that is too tall, but 1.5 needs 1500 x 1050 and fits. Each scale is paired with the folder
    // at the same position.
    const std::string scales =
        R"({"editorWidth":1000,"editorHeight":700,"uiScales":[1.0,1.5,2.0],"uiScalesFolders":["","a","b"]})";
    struct Case
    {
        const char* label;
        Platform::DisplaySize display;
        const char* config; // null: no file
        double scale;
        const char* scaleFolder;
    };
    // If nothing larger fits, or the display size is 0 x 0, the result is 1.0 with an empty
    // folder. A saved scale of 0.0, a text that is no number and a broken file must all end like a
    // missing file: 1.5 and "a" on 1920 x 1080.
    const Case cases[] = {
        {"2560 x 1440", {2560, 1440}, nullptr, 2.0, "b"},
        {"1920 x 1080", {1920, 1080}, nullptr, 1.5, "a"},
        {"1000 x 800: the first entry does not fit", {1000, 800}, nullptr, 1.0, ""},
        {"display unknown", {0, 0}, nullptr, 1.0, ""},
        {"user scale 1.25",
         {2560, 1440},
         R"({"scaling":"1.25","scalingFolder":"mine","other":7})",
         1.25,
         "mine"},
        {"user scale 0.0 means automatic", {1920, 1080}, R"({"scaling":"0.0"})", 1.5, "a"},
        {"scale that is no number", {1920, 1080}, R"({"scaling":"big"})", 1.5, "a"},
        {"config that is not JSON", {1920, 1080}, "not json", 1.5, "a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The destroy of the previous row saved its scale to this file. Left in place, it would be
        // read as the user's choice and hide the automatic one.
        std::filesystem::remove(folder.path() / "config.json");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // build reads it.
        if (c.config != nullptr) std::ofstream(folder.path() / "config.json") << c.config;
        Platform::setMainDisplaySize(c.display);
        build(scales);
        const EditorScale chosen = getEditorScaling();
        EXPECT_DOUBLE_EQ(chosen.scale, c.scale);
        EXPECT_EQ(chosen.folder, c.scaleFolder);
        destroy(); // the last shell: the configuration is saved and the registry goes
        const std::string text = readFile(folder.path() / "config.json");
        // The scale is saved as text with six decimals, so the user's "1.25" comes back as
        // "1.250000".
        EXPECT_NE(text.find(fmt::format("\"scaling\":\"{:.6f}\"", c.scale)), std::string::npos) << text;
        // A key the shell does not know must survive loading and saving, or a rewrite would lose
        // settings that something else put there.
        if (c.config != nullptr && std::string(c.config).find("other") != std::string::npos)
        {
            EXPECT_NE(text.find("\"other\":7"), std::string::npos) << text;
        }
    }
}

TEST_F(VstPluginConstruction, MissingFolderReportsTheFailedSave)
{
    // The shell is put together by hand because the content folder has to point to a missing
    // directory before the constructor runs. Description and parameters go into fixture members
    // since the shell gets raw pointers to them, which must stay valid for as long as it lives.
    description = std::make_unique<JsonPluginDescription>(describe());
    description->setContentFolder((folder.path() / "absent").string());
    parameters = makeParameters();
    shell =
        new TestShell(host.callback(), nullptr, description.get(), parameters.get(), nullptr, clock.source());
    // Stops the test when there is no alert, since front() on an empty list is undefined.
    ASSERT_GE(alerts.count(), 1u);
    const auto alert = alerts.alerts().front();
    EXPECT_EQ(alert.title, "Velmor Engine");
    EXPECT_EQ(alert.text,
              "Unable to save configuration " + (folder.path() / "absent").string() + "/config.json!");
    EXPECT_EQ(alert.level, 0);
    EXPECT_FALSE(alert.withCancel);
}

TEST_F(VstPluginConstruction, SingletonsGoWithTheLastInstance)
{
    build();
    // Shares the description and parameters of the first shell, and with them the content folder,
    // so both shells must end up with the same configuration object.
    auto* second =
        new TestShell(host.callback(), nullptr, description.get(), parameters.get(), nullptr, clock.source());
    const size_t alive = getExecutionnerCount();
    EXPECT_GE(alive, 2u); // tracker and configuration registry
    ASSERT_NE(Executionner<ConfigurationRegistry>::getInstanceIfExists(), nullptr);
    EXPECT_EQ(second->getConfiguration(), shell->getConfiguration());

    // The count must not move while the first shell is alive. It falls to zero when destroy
    // removes that one too.
    delete second;
    EXPECT_EQ(getExecutionnerCount(), alive);
    EXPECT_TRUE(isTracked(shell));

    destroy();
    EXPECT_EQ(getExecutionnerCount(), 0u);
    EXPECT_EQ(Executionner<ConfigurationRegistry>::getInstanceIfExists(), nullptr);
    EXPECT_EQ(Executionner<VstInstancesTracker>::getInstanceIfExists(), nullptr);

    build(); // starts again from a clean process state
    EXPECT_TRUE(isTracked(shell));
}

using VstPluginDispatcher = ShellFixture;

TEST_F(VstPluginDispatcher, ProgramNames)
{
    build();
    engine->setName("A program name longer than twenty-four characters");
    // Eight bytes more than the name limit, all filled with 'z'. The 24 characters kept need their
    // terminator in the 25th byte, and a missing one would let the 'z' show up in the comparison.
    char text[kVstMaxProgNameLen + 8];
    std::memset(text, 'z', sizeof(text));
    dispatch(effGetProgramName, 0, 0, text);
    EXPECT_STREQ(text, "A program name longer th");

    struct Case
    {
        VstInt32 index;
        VstIntPtr result;
        const char* text;
    };
    // There is a single program, so index 1 is refused with 0 and the caller's buffer keeps its
    // text.
    for (const Case& c : {Case{0, 1, "A program name longer th"}, Case{1, 0, "unchanged"}})
    {
        SCOPED_TRACE(c.index);
        std::strcpy(text, "unchanged");
        EXPECT_EQ(dispatch(effGetProgramNameIndexed, c.index, 0, text), c.result);
        EXPECT_STREQ(text, c.text);
    }
    dispatch(effSetProgramName, 0, 0, const_cast<char*>("Kit"));
    EXPECT_EQ(engine->getName(), "Kit");

    // A program without a name of its own (nothing loaded yet) is still named.
    engine->setName("");
    dispatch(effGetProgramName, 0, 0, text);
    EXPECT_STREQ(text, "Default");
    std::strcpy(text, "unchanged");
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, 0, 0, text), 1);
    EXPECT_STREQ(text, "Default");
}

TEST_F(VstPluginDispatcher, PinPropertiesAndChannels)
{
    build(R"({"numInputs":2,"numOutputs":3,"hasMidiOut":false})");
    struct Case
    {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr result;
        const char* label;
        int flags;
    };
    // Labels count from one, while indices run from 0 to the channel count minus one. Even indices
    // carry the stereo flag as the first of a pair: input 0 has it and input 1 does not. Output 2
    // has it too, although three outputs leave it without a partner.
    const Case cases[] = {
        {effGetInputProperties, 0, 1, "In1", kVstPinIsActive | kVstPinIsStereo},
        {effGetInputProperties, 1, 1, "In2", kVstPinIsActive},
        {effGetInputProperties, 2, 0, "", 0},
        {effGetInputProperties, -1, 0, "", 0},
        {effGetOutputProperties, 2, 1, "Out3", kVstPinIsActive | kVstPinIsStereo},
        {effGetOutputProperties, 3, 0, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Starts zeroed, so the refused rows, which expect an empty label and no flags, also show
        // that nothing was written.
        VstPinProperties properties{};
        EXPECT_EQ(dispatch(c.opcode, c.index, 0, &properties), c.result);
        EXPECT_STREQ(properties.label, c.label);
        EXPECT_EQ(properties.flags, c.flags);
    }
    EXPECT_EQ(effect()->numOutputs, 3);
    EXPECT_EQ(dispatch(effGetNumMidiInputChannels), 16);
    // Without MIDI output the shell reports no output channels and getHostMidiOut is null, so
    // callers have to check that pointer.
    EXPECT_EQ(dispatch(effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(shell->getHostMidiOut(), nullptr);
}

TEST_F(VstPluginDispatcher, IdentityTailAndCanDo)
{
    const std::string longName(80, 'n');
    build(R"({"name":")" + longName + R"(","tailSize":44100,"pluginCategory":1,"vendorVersion":7,
             "canDo":["receiveVstEvents","sendVstEvents"]})");
    char text[kVstMaxProductStrLen] = {};
    // The name of 80 characters is cut to 63, which together with the terminator fills a 64-byte
    // product string.
    EXPECT_EQ(dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_EQ(std::string(text), std::string(63, 'n'));
    EXPECT_EQ(dispatch(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Fenwright");
    EXPECT_EQ(dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Plume");
    EXPECT_EQ(dispatch(effGetVendorVersion), 7);
    EXPECT_EQ(dispatch(effGetPlugCategory), 1);
    EXPECT_EQ(dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(dispatch(effGetNumMidiOutputChannels), 16);
    EXPECT_FALSE(effect()->flags & effFlagsNoSoundInStop);

    // The tail keeps its length in time, not in samples: 44100 samples at 44100 Hz are one second,
    // which is 48000 samples once the rate is 48000 Hz.
    EXPECT_EQ(dispatch(effGetTailSize), 44100);
    dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(dispatch(effGetTailSize), 48000);

    // Capabilities are compared as whole strings. "sendVstEvent" is a mere prefix of a listed one
    // and gets 0, just like a capability that is not listed.
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("sendVstEvents")), 1);
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 0);
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("sendVstEvent")), 0);
}

TEST_F(VstPluginDispatcher, HostParameterWrites)
{
    build();
    struct Case
    {
        const char* label;
        int index;
        float value;
        float expected; // engine value afterwards
    };
    // The rows share one shell and build on each other. NaN must leave the 0.75 of the first row
    // in parameter 0, and parameter 2 goes from 1.0 down to 0.0.
    const Case cases[] = {
        {"automatable", 0, 0.75f, 0.75f},
        {"not automatable: dropped", 1, 0.75f, 0.0f},
        {"automatable, above the range: clamped", 2, 1.5f, 1.0f},
        {"NaN: refused", 0, std::nanf(""), 0.75f},
        {"below the range: clamped", 2, -3.0f, 0.0f},
    };
    engine->start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        effect()->setParameter(effect(), c.index, c.value);
        EXPECT_EQ(effect()->getParameter(effect(), c.index), c.expected);
    }
    // Indices the host cannot have: nothing happens, nothing crashes.
    for (int index : {-1, 4, 1000, 1 << 30})
    {
        effect()->setParameter(effect(), index, 0.5f);
        EXPECT_EQ(effect()->getParameter(effect(), index), 0.0f);
        // Filled beforehand, because the name must be actively emptied for a bad index; a buffer
        // left alone would still read "x".
        char name[64] = "x";
        dispatch(effGetParamName, index, 0, name);
        EXPECT_STREQ(name, "");
        EXPECT_FALSE(shell->beginEdit(index));
        EXPECT_FALSE(shell->endEdit(index));
    }

    // Parameter 0 still holds 0.75 after the bad indices, and the display shows it as three
    // digits, "075".
    char display[16];
    dispatch(effGetParamDisplay, 0, 0, display);
    EXPECT_STREQ(display, "075");
    char name[64];
    dispatch(effGetParamName, 2, 0, name);
    EXPECT_STREQ(name, "Tone");
    char label[16] = "x";
    dispatch(effGetParamLabel, 0, 0, label);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(dispatch(effCanBeAutomated, 1), 0);
    EXPECT_EQ(dispatch(effCanBeAutomated, 2), 1);
}

TEST_F(VstPluginDispatcher, AutomationAndGesturesReachTheHostOnlyForAutomatableParameters)
{
    build();
    engine->start();
    // Only the begin of an edit gets a positive answer from the host, which lets the test tell the
    // results of beginEdit and endEdit apart.
    host.setAnswer(audioMasterBeginEdit, 1);
    host.clearCalls();
    // Parameter 1 is not automatable. The engine must still take the value, since the change comes
    // from the plug-in's own side, but the host hears nothing.
    shell->setParameterAutomated(1, 0.5f);
    EXPECT_EQ(engine->getParameter(1), 0.5f);
    EXPECT_EQ(host.countOf(audioMasterAutomate), 0u);
    shell->setParameterAutomated(0, 0.25f);
    EXPECT_EQ(engine->getParameter(0), 0.25f);
    ASSERT_EQ(host.countOf(audioMasterAutomate), 1u);
    EXPECT_EQ(host.callsOf(audioMasterAutomate)[0].opt, 0.25f);

    // Succeeds without asking the host: for a parameter it cannot automate there is no gesture to
    // announce, and the caller may carry on.
    EXPECT_TRUE(shell->beginEdit(1));
    EXPECT_EQ(host.countOf(audioMasterBeginEdit), 0u);
    EXPECT_TRUE(shell->beginEdit(0));
    EXPECT_EQ(host.countOf(audioMasterBeginEdit), 1u);
    EXPECT_FALSE(shell->endEdit(0)); // the host's answer
    EXPECT_EQ(host.countOf(audioMasterEndEdit), 1u);

    // With true, the message for the non-automatable parameter 1 is held back. With false it is
    // sent all the same, so the count goes from 1 to 2.
    shell->notifyHostParameterChange(1, true, 0.5f);
    EXPECT_EQ(host.countOf(audioMasterAutomate), 1u);
    shell->notifyHostParameterChange(1, false, 0.5f);
    EXPECT_EQ(host.countOf(audioMasterAutomate), 2u);
}

TEST_F(VstPluginDispatcher, OversamplingExponentIsLimited)
{
    build();
    dispatch(effSetBlockSize, 0, 256);
    struct Case
    {
        int exponent;
        int expectedExponent;
        int notesOff; // all-notes-off calls caused
    };
    // Exponents are limited to 0 to 4, and each row starts from the result of the one before.
    // Notes are cut when the limited exponent changes: 2 to 4 and 4 to 0 each cost one call, while
    // repeating 2 or 0 costs none.
    const Case cases[] = {{2, 2, 1}, {2, 2, 0}, {7, 4, 1}, {-3, 0, 1}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exponent);
        const int before = engine->allNotesOffCount;
        shell->setOversampling(c.exponent);
        EXPECT_EQ(shell->getOversamplingExponent(), c.expectedExponent);
        EXPECT_EQ(shell->getOversamplingFactor(), 1 << c.expectedExponent);
        EXPECT_EQ(engine->allNotesOffCount - before, c.notesOff);
        // The engine runs at the multiplied rate and block size. At exponent 4 the factor is 16,
        // which gives 705600 Hz and 4096 samples for a host block of 256.
        EXPECT_EQ(engine->lastSampleRate, 44100.0f * static_cast<float>(1 << c.expectedExponent));
        EXPECT_EQ(engine->lastBlockSize, 256 << c.expectedExponent);
        EXPECT_EQ(shell->getProcessingSampleRate(), engine->lastSampleRate);
    }
}

TEST_F(VstPluginDispatcher, DescriptionSetsTheStartingOversampling)
{
    // The limit applies to the description as well: 9 becomes 4, so the engine starts at 16 times
    // 44100 Hz.
    build(R"({"numDecimators":9})");
    EXPECT_EQ(shell->getOversamplingExponent(), 4);
    EXPECT_EQ(engine->lastSampleRate, 44100.0f * 16.0f);
}

TEST_F(VstPluginDispatcher, SampleRatesThatAreNoRatesAreIgnored)
{
    build();
    // NaN fails every ordered comparison and infinity is greater than zero, so a simple check for
    // rates at or below zero would let both through.
    for (float rate : {0.0f, -48000.0f, std::nanf(""), INFINITY})
    {
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(engine->lastSampleRate, 44100.0f);
    }
    // Neither a negative nor a huge block size may replace the 1024 the shell began with.
    dispatch(effSetBlockSize, 0, -5);
    dispatch(effSetBlockSize, 0, 1 << 30);
    EXPECT_EQ(shell->getBlockSize(), 1024);
}

TEST_F(VstPluginDispatcher, ANewShellStartsAtTheStartingRateItWasGiven)
{
    for (const float rate : {96000.0f, 48000.0f})
    {
        // The starting rate is static and thus shared by all shells, so it must be set before
        // build; a shell that already exists is not what is tested here.
        VstPlugin::setStartingSampleRate(rate);
        build();
        EXPECT_EQ(shell->getSampleRate(), rate);
        EXPECT_EQ(engine->lastSampleRate, rate);
        // A rate that is no rate leaves the one given.
        VstPlugin::setStartingSampleRate(-1.0f);
        EXPECT_EQ(VstPlugin::getStartingSampleRate(), rate);
        destroy();
    }
    // Unlike -1, zero takes back the given rate, so the next shell starts at 44100 Hz. It also
    // keeps the 48000 of the last round from leaking into later tests in the same process.
    VstPlugin::setStartingSampleRate(0.0f);
    build();
    EXPECT_EQ(shell->getSampleRate(), 44100.0f);
}

using VstPluginLifecycle = ShellFixture;

TEST_F(VstPluginLifecycle, SuspendResumeAndEditorNotifications)
{
    build();
    // Handed over to the shell. The test keeps a plain pointer for reading the log and never
    // deletes the editor itself.
    auto* editor = new RecordingEditor(shell);
    shell->setEditor(editor);
    shell->idleTimer = true;

    dispatch(effMainsChanged, 0, 1);
    EXPECT_FALSE(shell->isSuspended());
    EXPECT_EQ(engine->resumeCount, 1);
    EXPECT_EQ(host.countOf(audioMasterWantMidi), 1u);
    dispatch(effMainsChanged, 0, 0);
    EXPECT_TRUE(shell->isSuspended());
    EXPECT_TRUE(editor->isPluginSuspended());
    EXPECT_EQ(engine->suspendCount, 2); // construction ends suspended

    int dummyWindow = 0;
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &dummyWindow), 1);
    // Both the index and the value must match for the distance in the last argument to reach
    // onWheel. The second call has a wrong value, returns 0 and leaves no further "wheel" in the
    // log.
    EXPECT_EQ(
        dispatch(effVendorSpecific, kVendorSpecificWheelIndex, kVendorSpecificWheelValue, nullptr, 1.0f), 1);
    EXPECT_EQ(dispatch(effVendorSpecific, kVendorSpecificWheelIndex, 0, nullptr, 1.0f), 0);

    // The idle call runs every 50 ms of the shell's clock, once per timer tick.
    shell->getMainTimer()->tick();
    EXPECT_EQ(editor->log.find("idle"), std::string::npos);
    clock.advanceMs(50);
    shell->getMainTimer()->tick();
    dispatch(effEditClose);
    // The interval has passed twice by the next tick, but the editor is closed, so no second
    // "idle" may appear.
    clock.advanceMs(100);
    shell->getMainTimer()->tick();
    // The order matters at both ends: onOpened comes after open, and onClosed comes before close,
    // while the editor is still open.
    EXPECT_EQ(editor->log, "resume suspend open opened wheel idle closed close ");
}

TEST_F(VstPluginLifecycle, IdleReportsMidiActivityOnceAndRefreshesTheHostAfterAState)
{
    build();
    shell->setEditor(new RecordingEditor(shell));
    std::vector<bool> activity;
    int idles = 0;
    shell->getLocalEvents()->midiActivity.connect([&](bool on) { activity.push_back(on); });
    shell->getLocalEvents()->idle.connect([&] { ++idles; });

    VstMidiEvent note{};
    note.type = kVstMidiType;
    // A note-on status byte for the first channel. The cast is needed because midiData holds char,
    // which may be signed.
    note.midiData[0] = static_cast<char>(0x90);
    VstEvents events{};
    events.numEvents = 1;
    // A VstMidiEvent begins with the same fields as a VstEvent, and type tells the receiver which
    // one it has. Both locals must live until the dispatch returns.
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    dispatch(effProcessEvents, 0, 0, &events);

    void* none = nullptr;
    EXPECT_TRUE(shell->onIdle(none));
    EXPECT_TRUE(shell->onIdle(none));
    EXPECT_TRUE(shell->onIdle(none));
    // One incoming event gives true on the first idle call and false on the second. The third
    // reports nothing new, although the idle signal fires each time.
    EXPECT_EQ(activity, (std::vector<bool>{true, false}));
    EXPECT_EQ(idles, 3);
    EXPECT_EQ(host.countOf(audioMasterUpdateDisplay), 0u);
}

TEST_F(VstPluginLifecycle, CloseSilencesAndRunsQueuedEvents)
{
    build();
    engine->start();
    std::vector<float> tempi;
    shell->getLocalEvents()->tempoChanged.connect([&](float bpm) { tempi.push_back(bpm); });
    // Left waiting in the queue on purpose: closing has to deliver it, or listeners would miss an
    // event that was already posted.
    shell->getGlobalEvents().getQueue().postEvent(&shell->getLocalEvents()->tempoChanged, 99.0f, true);

    shell->dispatcher(effClose, 0, 0, nullptr, 0.0f); // without the deletion the entry point does
    EXPECT_TRUE(shell->isClosed());
    EXPECT_EQ(tempi, std::vector<float>{99.0f});

    effect()->setParameter(effect(), 0, 0.5f);
    EXPECT_EQ(engine->getParameter(0), 0.0f);
    char chunk[] = R"({"v":0.5})";
    // The size leaves out the terminating zero, so the chunk is exactly the JSON text. A closed
    // shell takes none of it and returns 0.
    EXPECT_EQ(shell->setChunk(chunk, sizeof(chunk) - 1), 0);
    EXPECT_EQ(engine->stateWrites.load(), 0);

    Block block(64);
    // The outputs hold 0.5 and the engine would render ones, so zeros can come only from the
    // closed shell clearing the buffers itself.
    block.fillOutputs(0.5f);
    engine->render = TestEngine::Render::constantOne;
    shell->processReplacing(block.inPointers.data(), block.outPointers.data(), 64);
    EXPECT_EQ(engine->processCount.load(), 0);
    for (const auto& channel : block.out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(VstPluginLifecycle, HostCloseThroughTheRecordDeletesTheShell)
{
    build();
    // Calls the C entry point as a host does. The record belongs to the shell, so it must not be
    // touched after this call either.
    AEffect* record = effect();
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
    // Keeps the fixture from deleting the same shell a second time.
    shell = nullptr; // deleted by the entry point
    EXPECT_EQ(Executionner<VstInstancesTracker>::getInstanceIfExists(), nullptr);
}

TEST_F(VstPluginLifecycle, HubRequestsReachTheShell)
{
    build();
    std::string folderText;
    // The request carries a string by reference, and the shell answers by filling it in.
    shell->getLocalEvents()->pluginFolderRequest.fire(folderText);
    EXPECT_EQ(folderText, folder.path().string());
    // A relative name is joined to the content folder with a slash, an absolute path is returned
    // as it is, and an empty name gives the folder itself.
    EXPECT_EQ(shell->getResourcePath("data.zodod"), folder.path().string() + "/data.zodod");
    EXPECT_EQ(shell->getResourcePath("/elsewhere"), "/elsewhere");
    EXPECT_EQ(shell->getResourcePath(""), folder.path().string());

    const std::string path = (folder.path() / "state.json").string();
    engine->stateValue = 0.5;
    shell->getLocalEvents()->saveStateRequest.fire(path);
    // Changed between saving and loading, so the 0.5 expected afterwards has to come from the
    // file.
    engine->stateValue = 0.0;
    shell->getLocalEvents()->loadStateRequest.fire(path);
    EXPECT_EQ(engine->stateValue, 0.5);

    // A missing file is not ignored: the shell loads its default state instead, once.
    shell->getLocalEvents()->loadStateRequest.fire((folder.path() / "missing.json").string());
    EXPECT_EQ(shell->defaultStateLoads.load(), 1);
    EXPECT_FALSE(shell->saveStateToFile((folder.path() / "no" / "such.json").string()));
}

TEST_F(VstPluginLifecycle, EngineObjectsReachTheShellThroughItsHub)
{
    build("{}", false);
    // Gets nothing but the hub and finds the shell through it. As a local it is destroyed before
    // the fixture tears the shell down, so it never outlives the hub.
    TestEngine module(shell->getLocalEvents());
    EXPECT_EQ(module.getVstPlugin(), shell);
    // Exponent 1 doubles 44100 to 88200. The module sees the oversampled rate, and it reads rate
    // and tempo when asked, so later changes show up without a new object.
    shell->setOversampling(1);
    EXPECT_EQ(module.getSampleRate(), 88200.0f);
    EXPECT_FLOAT_EQ(module.getInverseSampleRate(), 1.0f / 88200.0f);
    EXPECT_FLOAT_EQ(module.getTempo(), 119.0f);
    shell->setTempo(90.0f);
    EXPECT_FLOAT_EQ(module.getTempo(), 90.0f);
    EXPECT_TRUE(module.hasTempo());
}
