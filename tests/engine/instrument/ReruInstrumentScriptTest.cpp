// plume-sanitize: address
// plume-libs: plume_plugin
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace
{
/** An instrument with one module of every kind: a layer L1 holding the oscillator osc1, and the
    effect fx1, modulator lfo1, MIDI player arp1 and utility util1 in the instrument's racks. */
class InstrumentScriptTest : public ::testing::Test
{
protected:
    // The layer has to exist before its oscillator can be added, so it comes first. A failed
    // ASSERT here ends SetUp, and googletest then skips the test body, so the tests can rely on
    // all these modules being there.
    void SetUp() override
    {
        Reru::ReruLayer* layer = script.instrument().addLayer();
        // addLayer() takes no uid, so the layer gets its fixed one afterwards; the scripts below
        // look it up as 'L1'.
        layer->changeUid("L1");
        ASSERT_NE(layer->addOscillator("@Sampler", "osc1"), nullptr);
        ASSERT_NE(script.instrument().addEffect("@Gain", "fx1"), nullptr);
        ASSERT_NE(script.instrument().addModulator("@Lfo", "lfo1"), nullptr);
        ASSERT_NE(script.instrument().addMidiPlayer("@Arp", "arp1"), nullptr);
        ASSERT_NE(script.instrument().addUtility("@Util", "util1"), nullptr);
    }

    // A fresh fixture object is built for each test, so modules and script variables made by one
    // test are not seen by the next.
    ScriptSetup script;
};
} // namespace

// Runs each lookup as a script and compares the text of its last expression. A uid that exists but
// belongs to another class answers null, just like an unknown uid, and matching is case sensitive.
// Comparing with === also shows that two lookups of one module give the same script object.
TEST_F(InstrumentScriptTest, LookupsAnswerOnlyModulesOfTheirClass)
{
    // Spliced into one row below, so that row holds whatever uid the instrument has. It expects
    // null: getModule does not count the instrument among its own modules.
    const std::string self = script.instrument().getUid();
    struct Case
    {
        // A std::string and not a literal pointer, because the row with the instrument's uid is
        // put together at run time.
        std::string code;
        const char* result;
    };
    const Case cases[] = {
        {"instrument.getEffect('osc1') === null", "true"},
        {"instrument.getModule('osc1') === instrument.getOscillator('osc1')", "true"},
        {"instrument.getOscillator('osc1').pluginKey", "@Sampler"},
        {"instrument.getOscillator('osc1').getLayer() === instrument.getLayer('L1')", "true"},
        {"instrument.getModule('" + self + "') === null", "true"},
        {"instrument.getModule('L1') === instrument.getLayer('L1')", "true"},
        {"instrument.getLayer('fx1') === null", "true"},
        {"instrument.getEffect('fx1').uid", "fx1"},
        {"instrument.getModulator('lfo1').numLinks()", "0"},
        {"instrument.getModulator('fx1') === null", "true"},
        {"instrument.getMidiPlayer('arp1').pluginName", "Arp"},
        {"instrument.getMidiPlayer('util1') === null", "true"},
        {"instrument.getUtility('util1').getOwnerInstrument() === instrument", "true"},
        {"instrument.getUtility('fx1') === null", "true"},
        {"instrument.getModule('nobody') === null", "true"},
        {"instrument.getModule('OSC1') === null", "true"},
        // Each object has the members of its own class and of the module class, no others.
        {"typeof instrument.getLayer('L1').polyphony", "number"},
        {"typeof instrument.getEffect('fx1').polyphony", "undefined"},
        {"typeof instrument.getModulator('lfo1').createLink", "function"},
        {"typeof instrument.getEffect('fx1').createLink", "undefined"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(script.run(c.code), c.result);
    }
    // A lookup that finds nothing is an ordinary answer, so none of the rows above may raise an
    // alert.
    EXPECT_EQ(script.alerts.count(), 0u);
}

// Adds modules through the script API and checks the uid, the layer or the null that comes back. A
// taken uid gets an underscore appended, whether SetUp or an earlier row took it.
TEST_F(InstrumentScriptTest, AddedModulesTakeTheRequestedUidOrOneWithUnderscores)
{
    struct Case
    {
        const char* code;
        const char* result;
    };
    // The rows share one instrument and must stay in this order. The first 'g1' gets its name, the
    // second finds it taken and becomes 'g1_'. 'u2' is first refused for the wrong kind of plugin
    // and then still granted as 'u2', so a refused call does not use up the uid. An oscillator
    // needs a layer, while an effect with an empty layer uid goes to the instrument's own rack.
    const Case cases[] = {
        {"instrument.addEffect('@Gain', 'g1', '').uid", "g1"},
        {"instrument.addEffect('@Gain', 'g1', '').uid", "g1_"},
        {"instrument.getEffect('g1') !== instrument.getEffect('g1_')", "true"},
        {"instrument.addEffect('@Gain', 'fx1', '').uid", "fx1_"},
        {"instrument.addOscillator('@Sampler', 'o2', '') === null", "true"},
        {"instrument.addOscillator('@Sampler', 'o2', 'nowhere') === null", "true"},
        {"instrument.addOscillator('@Sampler', 'o2', 'L1').getLayer().uid", "L1"},
        {"instrument.addEffect('@Gain', 'e2', 'nowhere') === null", "true"},
        {"instrument.addEffect('@Gain', 'e2', 'L1').getLayer().uid", "L1"},
        {"instrument.addModulator('@Lfo', 'm2', '').uid", "m2"},
        {"instrument.addModulator('@Gain', 'm3', '') === null", "true"},
        {"instrument.addMidiPlayer('@Arp', 'p2', '').uid", "p2"},
        {"instrument.addUtility('@Gain', 'u2') === null", "true"},
        {"instrument.addUtility('@Util', 'u2').uid", "u2"},
        {"instrument.addLayer('ignored', 'L2').uid", "L2"},
        {"instrument.addLayer('', 'L1').uid", "L1_"},
        {"instrument.addModulator('@Lfo', '', '').uid.length > 0", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(script.run(c.code), c.result);
    }
    // Both g1 modules stay in the instrument's own rack.
    EXPECT_NE(script.instrument().effects.findPlugin("g1"), nullptr);
    // The checks from here on look at the native objects, so a uid that was right only on the
    // script side would not pass.
    EXPECT_NE(script.instrument().effects.findPlugin("g1_"), nullptr);
    EXPECT_EQ(script.instrument().effects.findPlugin("g1")->getOwnerInstrument(), &script.instrument());
    EXPECT_EQ(script.instrument().findModule("fx1_"), script.instrument().effects.findPlugin("fx1_"))
        << "the registry holds the renamed module under its new uid";
}

// A script object may outlive the module it stands for. Using it afterwards must give a script
// error and not reach the removed module.
TEST_F(InstrumentScriptTest, ARemovedModuleIsNoLongerReachedThroughAHeldObject)
{
    // The variables stay defined for the later scripts, which use them after the removal. Removing
    // L1 takes its oscillator along, so osc goes stale although osc1 itself was not removed by
    // uid.
    EXPECT_EQ(script.run("var held = instrument.getEffect('fx1'); var layer = instrument.getLayer('L1');"
                         "var osc = instrument.getOscillator('osc1');"
                         "instrument.removeModule('fx1'); instrument.removeModule('L1');"
                         "instrument.getModule('fx1') === null && instrument.getModule('L1') === null"),
              "true");
    // Covers a property read and a method call on the effect, the removed layer itself, and the
    // oscillator that went with it.
    for (const char* code : {"held.uid", "held.setParameter(0, 1)", "layer.polyphony", "osc.pluginKey"})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(script.errorOf(code), "Invalid native object for 'this'");
    }
    // Modules that were not removed are still found.
    EXPECT_EQ(script.run("instrument.getModule('lfo1').uid"), "lfo1");
}

// The first table reads and writes properties on an otherwise untouched instrument; the second
// holds the exact error for each refused write or call.
TEST_F(InstrumentScriptTest, PropertiesReadTheInstrumentAndRefuseWhatCannotBeWritten)
{
    struct Case
    {
        const char* code;
        const char* result;
    };
    // Rows that assign first read the property back in the same script, since the last expression
    // is the result. The tuning and bend rows expect the defaults, so no row before them may
    // change those settings.
    const Case cases[] = {
        {"instrument.tags = ['kick', 'snare']; instrument.tags.join('|')", "kick|snare"},
        {"instrument.tags = []; instrument.tags.length", "0"},
        {"instrument.stash = 'note'; instrument.stash", "note"},
        {"instrument.currentPresetSourceProject", ""},
        {"instrument.currentPresetExpansion === null", "true"},
        {"instrument.project !== null", "true"},
        {"instrument.tuningScale", "Equal Temperament"},
        {"instrument.tuningDescription", "A440"},
        {"instrument.tuningBaseNote", "69"},
        {"instrument.tuningBaseFrequency", "440"},
        {"instrument.tuningLocked", "false"},
        {"instrument.masterFineTune", "0"},
        {"[instrument.bendUp, instrument.bendDown, instrument.bendLocked, instrument.bendSteps].join()",
         "3,3,false,64"},
        // Without host parameter definitions there is nothing to name or group.
        {"instrument.numParameters + ',' + instrument.numParameterGroups", "0,0"},
        {"instrument.getParameterName(-1)", ""},
        {"instrument.getParameterName(0)", ""},
        {"instrument.getParameterGroupName(-1)", ""},
        {"instrument.getParameterGroup(0)", "-1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(script.run(c.code), c.result);
    }
    // The native instrument must hold what the scripts wrote last: the second row replaced the two
    // tags with an empty list, and the stash kept its text.
    EXPECT_EQ(script.instrument().getTags().size(), 0u);
    EXPECT_EQ(script.instrument().getStash(), "note");

    struct Refusal
    {
        const char* code;
        const char* message;
    };
    // Arguments are checked without conversion, so '1' is not taken as a number. Positions count
    // from zero: addEffect with two arguments lacks number 2. A wrong element inside an array is
    // reported under the number of the whole array argument.
    const Refusal refusals[] = {
        {"instrument.project = null", "Property does not have getter or setter."},
        {"instrument.numParameters = 3", "Property does not have getter or setter."},
        {"instrument.tags = 'kick'", "Argument 0: expected array, got string"},
        {"instrument.tags = ['kick', 7]", "Argument 0: expected string, got number"},
        {"instrument.getModule(5)", "Argument 0: expected string, got number"},
        {"instrument.addEffect('@Gain', 'x')", "Argument 2: expected string, got undefined"},
        {"instrument.getParameterGroup('1')", "Argument 0: expected int32_t, got string"},
        {"instrument.getModule.call(instrument.getEffect('fx1'), 'fx1')", "Invalid native object for 'this'"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(script.errorOf(r.code), r.message);
    }
    // The refused addEffect asked for the uid 'x', so finding nothing there shows that the
    // arguments were checked before a module was made.
    EXPECT_EQ(script.instrument().effects.findPlugin("x"), nullptr) << "a refused call creates nothing";
}

// A script may assign a path that does not exist. The old scale then stays and listeners are not
// told, as nothing changed for them.
TEST_F(InstrumentScriptTest, AScaleThatCannotBeLoadedChangesNothing)
{
    int announced = 0;
    // Connected before the assignment, as an announcement made earlier would be missed.
    script.engine.hub.tuningChanged.connect([&](Reru::ReruInstrument*) { ++announced; });
    script.run("instrument.tuningScale = '/no/such/scale.scl'");
    EXPECT_EQ(script.run("instrument.tuningScale"), "Equal Temperament");
    EXPECT_EQ(announced, 0);
}
