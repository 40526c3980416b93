/*
 * Runs JavaScript against the `plugin` object of a really opened plug-in and compares the text
 * that comes back. The fixture installs test content, opens an effect through the plug-in's entry
 * point, replays the host's startup and passes script text to the engine; several tests then look
 * at the same state from C++ or on disk. The script globals of an instance last from one run call
 * to the next, so a `var` declared in one call is read by later ones. The module clock is
 * process-wide, so the fixture replaces it before the open and gives it back after the close.
 */
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/instrument/ReruInstrumentScript.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/modules/TimestampUid.h"
#include "framework/state/Serializable.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace EngineTests;

namespace
{
// The cast is to a reference, so an effect that is not an EngineVst throws std::bad_cast here
// instead of giving a null engine.
Reru::EngineVst& engineOf(AEffect* effect)
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}

// The effect uses the host's callback and the installed content. Both are members, and TearDown
// closes the effect before any member is destroyed, so they outlive it.
class GlobalScriptObjectTest : public ::testing::Test
{
protected:
    // An ASSERT that fails here returns from SetUp at once; googletest then skips the test body
    // but still calls TearDown.
    void SetUp() override
    {
        // Modules made one after another get fresh timestamp uids: the clock moves on at once
        // instead of the generator sleeping.
        Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
            [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidSeconds)); },
            [this](std::chrono::milliseconds) { ++uidSeconds; });
        // The content is checked before the entry point runs, so a packing failure shows as such
        // and not as a plug-in that opens wrongly.
        ASSERT_TRUE(content.isPacked());
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(effect, nullptr);
        replayHostStartup(effect);
        // The default test content's preset is no instrument state: its refusal is reported once
        // at the open. The tests count what the scripts show.
        ASSERT_LE(alerts.count(), 1u);
        // Forgetting what the open reported lets a test demand a count of exactly 0 at its end.
        alerts.clear();
    }
    void TearDown() override
    {
        // The effect closes while the test clock is still in place, so the clock is the same one
        // for the whole life of the instance.
        closeEffect(effect);
        // The two functions installed by SetUp capture this fixture, while the generator outlives
        // it. Left in place, they would read a destroyed uidSeconds when the next module is made.
        Vuvazi::TimestampUidGenerator::processWide().setTimeSource({}, {});
    }

    Reru::EngineVst& engine() { return engineOf(effect); }
    // Gives the value of the last expression as text, so a run can assign first and name what it
    // wants to read at the end.
    std::string run(const std::string& code) { return engine().evaluate(code); }
    /** The message of the error the code raises, or "no error". */
    std::string errorOf(const std::string& code)
    {
        // The code runs inside a function, so a `var` in it stays local and leaves no global
        // behind. Its own value is dropped: the result is the error's message or the fixed words.
        return run("(function(){ try { " + code +
                   "; return 'no error'; } catch (e) { return e.message; } })()");
    }

    // The test clock, in whole seconds. Each sleep the generator asks for adds one second,
    // whatever length it asked: 1'700'000'000 becomes 1'700'000'001.
    std::int64_t uidSeconds = 1'700'000'000;
    // Declared first among the objects with a life of their own, so it records before content and
    // host exist and goes after them.
    TestSupport::AlertRecorder alerts;
    InstalledContent content;
    TestSupport::ScriptedHost host;
    // Null until SetUp has opened the plug-in; released by closeEffect, not by a destructor.
    AEffect* effect = nullptr;
};
} // namespace

TEST_F(GlobalScriptObjectTest, MembersAnswerAsListed)
{
    struct Case
    {
        const char* code;
        const char* result;
    };
    // Results are compared as text, so rows about objects end in `=== null` or `===` and answer
    // true or false. With one expansion installed, index 0 is the only valid one: -1 and
    // numExpansions, here 1, both give null. Other lookups that find nothing give an empty string,
    // 0 or the fallback passed in. `volume` and `drive` are read as bare globals, not through
    // `plugin`.
    const Case cases[] = {
        {"plugin.version", "1.1.5.bc040bf"},
        {"plugin.getVersion()", "1.1.5.bc040bf"},
        {"plugin.isLattix", "false"},
        {"plugin.getRemoteFile('https://example.com/x')", ""},
        {"plugin.getConfigurationProperty('missing.key', 'fallback')", "fallback"},
        {"plugin.getQuickSlotPresetName('slot9')", ""},
        {"plugin.getPluginDescriptionProperty('vendorName', '?')", "Fenwright"},
        {"plugin.getPluginDescriptionProperty('noSuchKey', 'dflt')", "dflt"},
        {"plugin.numExpansions", "1"},
        {"plugin.getExpansion(-1) === null", "true"},
        {"plugin.getExpansion(plugin.numExpansions) === null", "true"},
        {"plugin.getExpansion(0) !== null", "true"},
        {"plugin.project.getExpansion(0) === plugin.getExpansion(0)", "true"},
        {"plugin.getExpansionById('HOME') === plugin.project.userExpansion", "true"},
        {"plugin.getUserInstrument(-1)", ""},
        {"plugin.getParameterName(-1)", ""},
        {"plugin.getParameter(99)", "0"},
        {"plugin.wantParametersNotifications", "false"},
        {"volume + ',' + drive", "0,2"},
        {"plugin.findModules('*Env').length", "0"},
        {"plugin.installDirectory.slice(-1)", "/"},
        {"plugin.updateServer.indexOf('https://')", "0"},
        {"typeof plugin.createTimer", "function"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.result);
    }
    // Asking for an unknown key or an index out of range is answered quietly, with no alert to the
    // user.
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(GlobalScriptObjectTest, BindingErrorsReachScripts)
{
    struct Case
    {
        const char* code;
        const char* message;
    };
    // The first row shows that a numeric string is not converted to an integer. The other two
    // assign to read-only properties, which raises an error that scripts can catch rather than
    // being ignored.
    const Case cases[] = {
        {"plugin.getExpansion('1')", "Argument 0: expected int32_t, got string"},
        {"plugin.version = 'x'", "Property does not have getter or setter."},
        {"plugin.project.userExpansion = 1", "Property does not have getter or setter."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string caught = run(std::string("(function(){ try { ") + c.code +
                                       "; return 'no error'; } catch (e) { return e.message; } })()");
        // Only a part of the caught text has to match. If nothing was thrown, the text is 'no
        // error', which contains none of the messages.
        EXPECT_NE(caught.find(c.message), std::string::npos) << caught;
    }
}

TEST(GlobalScriptObject, FindModulesMatchesSuffixesAndWholeUids)
{
    // "*Env" finds AmpEnv but not Env, so the star has to stand for at least one character, and
    // not EnvFollower, where Env is no suffix. Without a star the whole uid must match, so "Amp"
    // finds nothing although AmpEnv begins with it. A lone star finds all three.
    const std::vector<std::string> uids = {"AmpEnv", "Env", "EnvFollower"};
    EXPECT_EQ(Reru::EngineVst::matchModuleUids(uids, "*Env"), std::vector<std::string>{"AmpEnv"});
    EXPECT_EQ(Reru::EngineVst::matchModuleUids(uids, "Env"), std::vector<std::string>{"Env"});
    EXPECT_TRUE(Reru::EngineVst::matchModuleUids(uids, "Amp").empty());
    EXPECT_EQ(Reru::EngineVst::matchModuleUids(uids, "*").size(), 3u);
}

TEST_F(GlobalScriptObjectTest, OversamplingIsClampedAndNotificationsResetAtOpen)
{
    struct Case
    {
        int written;
        const char* readBack;
    };
    // 2 lies in the range and stays, 7 comes down to 4 and -3 comes up to 0. The value is read
    // back in the same script, after the setter has run.
    for (const Case& c : {Case{2, "2"}, Case{7, "4"}, Case{-3, "0"}})
    {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(run("plugin.oversampling = " + std::to_string(c.written) + "; plugin.oversampling"),
                  c.readBack);
    }
    run("plugin.wantParametersNotifications = true");
    EXPECT_TRUE(engine().getWantParametersNotifications());
    // Opening the same project again is enough to drop the flag; scripts that want notifications
    // have to ask after each open.
    engine().openProject(engine().getProjectPath());
    EXPECT_EQ(run("plugin.wantParametersNotifications"), "false");
}

TEST_F(GlobalScriptObjectTest, SendNoteOnQueuesAMessageForTheNextBlock)
{
    // Channels count from 0 here: channel 1 gives the status byte 0x90 | 1 = 0x91, and channel 2
    // gives 0xB0 | 2 = 0xB2.
    run("plugin.sendNoteOn(1, 60, 100); plugin.sendMidiCC(2, 7, 300)");
    Vuvazi::MidiEventsGenerator* generator = engine().getInternalMidi();
    ASSERT_NE(generator, nullptr);
    // The swap hands over what has been queued so far, so it must come after both sends. The
    // events keep the order of the calls.
    VstEvents* events = generator->swap();
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->numEvents, 2);
    const auto* note = reinterpret_cast<VstMidiEvent*>(events->events[0]);
    // midiData holds plain char, which is signed on many platforms; without the cast 0x91 would
    // compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(note->midiData[0]), 0x91);
    EXPECT_EQ(note->midiData[1], 60);
    EXPECT_EQ(note->midiData[2], 100);
    const auto* controller = reinterpret_cast<VstMidiEvent*>(events->events[1]);
    EXPECT_EQ(static_cast<unsigned char>(controller->midiData[0]), 0xB2);
    // A data byte has seven bits, so 300 is cut to its low bits: 300 - 256 = 44.
    EXPECT_EQ(controller->midiData[2], 300 & 0x7F);
}

TEST_F(GlobalScriptObjectTest, RunOnAllInstancesRunsInEveryInstance)
{
    AEffect* second = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    ASSERT_NE(second, nullptr);
    replayHostStartup(second);
    // Each instance has its own script globals. The same name therefore holds a different value in
    // each, which tells the results apart.
    engineOf(second).evaluate("var who = 'second'");
    run("var who = 'first'");

    struct Case
    {
        int mode;
        const char* results;
    };
    // All calls come from the first instance. Mode 1 runs in both and lists the caller first, mode
    // 0 leaves the caller out, and mode 2 runs in the others before the caller.
    for (const Case& c : {Case{1, "first,second"}, Case{0, "second"}, Case{2, "second,first"}})
    {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(run("plugin.runOnAllInstances('who', " + std::to_string(c.mode) + ").join()"), c.results);
    }
    EXPECT_EQ(run("plugin.runOnAllInstances('1+1', 1).join()"), "2,2");
    // TearDown closes only the fixture's effect, so this one is closed here. The next call then
    // gets a single result, which shows that a closed instance is no longer visited.
    closeEffect(second);
    EXPECT_EQ(run("plugin.runOnAllInstances('1+1', 1).join()"), "2");
}

TEST_F(GlobalScriptObjectTest, ScriptFileSystemsStayInsideTheUserContentAndOnlyTheirOwnAreDestroyed)
{
    // A path that climbs out or is absolute is refused with null, not with an error, and the check
    // on disk shows that no folder was made on the way.
    EXPECT_EQ(run("plugin.createFilesystem('../escape') === null"), "true");
    EXPECT_EQ(run("plugin.createFilesystem('/tmp') === null"), "true");
    EXPECT_FALSE(std::filesystem::exists(content.installFolder().parent_path() / "escape"));

    EXPECT_EQ(
        run("var mine = plugin.createFilesystem('mine'); mine.save('a.txt', 'hello'); mine.load('a.txt')"),
        "hello");
    // The name given by the script becomes a folder directly under the install folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(content.installFolder() / "mine" / "a.txt"));
    EXPECT_EQ(engine().getScriptFileSystemCount(), 1u);

    // The project's own file system is not the script's to destroy.
    run("plugin.destroyFilesystem(plugin.project.userFilesystem)");
    // The call above has to leave the project's file system usable, so it is read again, and so is
    // an expansion.
    EXPECT_EQ(run("plugin.project.userFilesystem !== null"), "true");
    EXPECT_EQ(run("plugin.getExpansion(0).name"), "Factory");

    run("plugin.destroyFilesystem(mine)");
    EXPECT_EQ(engine().getScriptFileSystemCount(), 0u);
    // The script variable still holds its object after the native file system is gone. Using it
    // must throw rather than reach freed memory.
    const std::string stale = run(
        "(function(){ try { mine.load('a.txt'); return 'reached'; } catch (e) { return 'refused'; } })()");
    EXPECT_EQ(stale, "refused");
    run("plugin.destroyFilesystem(null)");
}

TEST_F(GlobalScriptObjectTest, InstrumentMembersReachTheInstrumentAndItsModules)
{
    // These are the uids of the matcher test above, now carried by real layers, so the searches
    // below must give the same answers.
    ASSERT_EQ(run("['AmpEnv', 'Env', 'EnvFollower'].map(function(uid) {"
                  "  return plugin.instrument.addLayer('', uid).uid; }).join()"),
              "AmpEnv,Env,EnvFollower");
    struct Case
    {
        const char* code;
        const char* result;
    };
    // The rows run in order on one instrument, and what they assign stays: the name set here is
    // read from C++ after the loop. The `===` rows show that one native module is the same script
    // object whichever way it is reached. Env is a layer, so lookups for the other kinds give
    // null. With five parameters the valid indexes are 0 to 4, so both -1 and 5 give group -1.
    const Case cases[] = {
        {"plugin.findModules('*Env').join()", "AmpEnv"},
        {"plugin.findModules('Env').join()", "Env"},
        {"plugin.findModules('Nothing').length", "0"},
        {"plugin.instrument !== null && plugin.instrument === plugin.getModule('Env').getOwnerInstrument()",
         "true"},
        {"plugin.getLayer('Env') === plugin.instrument.getLayer('Env')", "true"},
        {"plugin.getModule('Env') === plugin.getLayer('Env')", "true"},
        {"plugin.getEffect('Env') === null && plugin.getModulator('Env') === null", "true"},
        {"plugin.getOscillator('Env') === null && plugin.getMidiPlayer('Env') === null", "true"},
        {"plugin.getModule('nobody') === null", "true"},
        {"plugin.programName = 'Big Room'; plugin.programName", "Big Room"},
        {"plugin.tags = ['kick']; plugin.instrument.tags.join()", "kick"},
        {"plugin.stash = 'kept'; plugin.instrument.stash", "kept"},
        {"plugin.bendRangeUp + ',' + plugin.bendRangeDown", "3,3"},
        {"plugin.instrument.numParameters", "5"},
        {"plugin.instrument.getParameterName(0) + ',' + plugin.instrument.getParameterName(2)",
         "Volume,Drive"},
        {"plugin.instrument.getParameterName(-1)", ""},
        {"plugin.instrument.getParameterGroup(-1) + ',' + plugin.instrument.getParameterGroup(5)", "-1,-1"},
        {"plugin.instrument.getParameterGroupName(-1)", ""},
        {"plugin.instrument.project === plugin.project", "true"},
        {"plugin.instrument.currentPresetExpansion === plugin.getExpansion(0)", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.result);
    }
    Reru::ReruInstrument* instrument = engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(instrument->getName(), "Big Room");
    ASSERT_NE(engine().findPluginByUid("Env"), nullptr);
    EXPECT_EQ(engine().findPluginByUid("Env")->getUid(), "Env");
    // findPluginByUid searches only the modules, so the instrument's own uid finds nothing there,
    // while findPlugin also knows the instrument.
    EXPECT_EQ(engine().findPluginByUid(instrument->getUid()), nullptr);
    EXPECT_EQ(engine().findPlugin(instrument->getUid()), instrument);
    EXPECT_EQ(errorOf("plugin.instrument = null"), "Property does not have getter or setter.");
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(GlobalScriptObjectTest, ARemovedModuleIsNoLongerReachedThroughAHeldObject)
{
    // The variable keeps the script object alive past the removal of the module it stands for.
    run("var held = plugin.instrument.addLayer('', 'Gone'); plugin.removeModule('Gone')");
    EXPECT_EQ(run("plugin.getModule('Gone') === null"), "true");
    // Reading a property checks for the native object first and raises an error that the script
    // can catch.
    EXPECT_EQ(errorOf("held.polyphony"), "Invalid native object for 'this'");
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(GlobalScriptObjectTest, ParamsStateIsWrittenAsAStrippedPresetOfTheUserContent)
{
    Reru::ReruInstrument* instrument = engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    // The slash and the colon cannot stay in a file name. Both are dropped, which gives ABC, and
    // "-params" is added.
    instrument->setName("A/B:C");
    picojson::object document;
    document["parameters"] = picojson::value(picojson::array{picojson::value(0.5)});
    const picojson::value written(document);
    ASSERT_EQ(Reru::paramsStateTarget(*instrument), engine().getProject()->getUserContent());
    EXPECT_TRUE(Reru::writeParamsPreset(*instrument, written));
    const auto file = content.installFolder() / "presets" / "ABC-params.velmp";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    // Binary mode keeps line ends as they are, so the comparison below is byte for byte.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, Vuvazi::Serializable::toText(written, false));
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(GlobalScriptObjectTest, UserPanelPresetsAreSavedListedAndLoadedInsideTheirFolder)
{
    const auto folder = content.installFolder() / "panelPresets" / "@ReruLayer";
    struct Case
    {
        const char* name;
        const char* folder;
        std::filesystem::path file; // empty: nothing may be written
    };
    // Slashes are dropped from a preset name and dots stay, so "../../evil" becomes the plain file
    // name "....evil" inside Mine. A name of only ".." and a folder that climbs out are refused
    // altogether.
    const Case cases[] = {
        {"Warm", "Mine", folder / "Mine" / "Warm.json"},
        {"../../evil", "Mine", folder / "Mine" / "....evil.json"},
        {"..", "Mine", {}},
        {"Warm", "../..", {}},
    };
    run("var layer = plugin.instrument.addLayer('', 'L1')");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " in " + c.folder);
        run(std::string("layer.presetName = '") + c.name + "'; layer.saveUserPanelPreset('" + c.folder +
            "')");
        if (!c.file.empty())
        {
            EXPECT_TRUE(std::filesystem::is_regular_file(c.file));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(content.installFolder().parent_path() / "evil.json"));
    // Two steps up from panelPresets/@ReruLayer is the install folder, where the last row's file
    // would land if its folder were followed.
    EXPECT_FALSE(std::filesystem::exists(content.installFolder() / "Warm.json"));
    // Exactly two names: the refused rows added nothing. The dot sorts before W, and the extension
    // is left out.
    EXPECT_EQ(run("layer.getUserPanelPresets('Mine').join()"), "....evil,Warm");

    // The name is changed before loading, so reading "Warm" afterwards proves that it came from
    // the stored preset.
    run("layer.presetName = 'Other'; layer.polyphony = 5; layer.setUserPanelPreset('Mine/Warm')");
    EXPECT_EQ(run("layer.presetName"), "Warm");
    EXPECT_EQ(run("layer.getPanelPresets(plugin.getExpansionById('HOME'), 'Mine').length"), "2");
    EXPECT_EQ(run("layer.getPanelPresets(null, 'Mine').length"), "0");
    EXPECT_EQ(alerts.count(), 0u);
}
