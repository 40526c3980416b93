// The macro control: smoothing per voice, switch and bipolar types, the output display rule,
// linked mode, its script properties and its settings.
#include "tests/modules/modulators/ModulatorRig.h"

#include "tests/engine/ScriptFixture.h"

#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "modules/modulators/ModulatorModules.h"
#include "modules/modulators/ReruMacroControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using Reru::ReruMacroControl;
using Voice = ReruMacroControl::Voice;

// Hooks a macro control up to a UI call queue and collects the script texts the hub asks to have
// evaluated. Scripts wait in the queue until a test drains it, so queueing and running can be
// checked separately.
struct MacroFixture : ::testing::Test
{
    MacroFixture()
    {
        calls.uiCalls = &uiCalls;
        rig.setup.instrument->setThreadCalls(calls);
        rig.setup.hub.evaluateScriptRequested.connectScoped(holder, [this](std::string& text)
                                                            { scripts.push_back(text); });
    }
    // Looks the voice up on each call instead of caching it, and can return null, so tests assert
    // the result before use.
    Voice* voice() { return ModulatorTest::activeVoice<Voice>(macro); }
    /** Writes the value through the module, as a panel or the host does, and delivers it. */
    void write(std::int32_t index, float value) { ModulatorTest::setAndApply(macro, index, value); }

    // The queue and the thread calls are declared before the rig and so are destroyed after it,
    // because calls holds a plain pointer to the queue and the rig's instrument is given calls.
    Vuvazi::UiCallsQueue uiCalls{256};
    Vuvazi::ThreadCalls calls;
    std::vector<std::string> scripts;
    ModulatorTest::ModulatorRig rig;
    ReruMacroControl* macro = rig.add<ReruMacroControl>("lMAC");
    picoevents::ScopedCallbacksHolder holder; // goes before the hub
};

TEST_F(MacroFixture, ParametersOutputsAndNames)
{
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->getNumParameters(), 11);
    EXPECT_EQ(macro->getNumModulatorOutputs(), 4);
    EXPECT_EQ(macro->getParameterName(7), "V1");
    EXPECT_EQ(macro->getParameterName(10), "V4");
    // Control k sits at parameter 7 + k and output k, and both take their name from the output:
    // renaming output 1 changes parameter 8 too.
    macro->setOutputName(1, "Drive");
    EXPECT_EQ(macro->getParameterName(8), "Drive");
    EXPECT_EQ(macro->getOutputLabel(1), "Drive");
    EXPECT_EQ(macro->getParameterDefault(9), 0.0f);
    ASSERT_NE(voice(), nullptr);
}

TEST_F(MacroFixture, ATimeOfZeroSetsTheOutputAtOnce)
{
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    // No tick runs before the first check, so the value must reach the output inside
    // applyParameter; the tick after it must leave the value alone.
    v->applyParameter(7, 0.7f);
    EXPECT_EQ(v->getOutput(0), 0.7f);
    v->computeOutput();
    EXPECT_EQ(v->getOutput(0), 0.7f);
}

TEST_F(MacroFixture, TenMillisecondsGlideAsTheModel)
{
    // The coefficient is the share of the distance left after one tick: 10 ms are about 3.445
    // ticks, and exp(-6.2832 / 3.445) is about 0.1614.
    EXPECT_NEAR(macro->coefficientOf(10.0f), 0.16143f, 1e-5f);
    ModulatorTest::applySettings(macro, R"j({"t1": 10})j");
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    v->applyParameter(7, 1.0f);
    // With a smoothing time, applying a value moves only the target; the output waits for the next
    // tick.
    EXPECT_EQ(v->getOutput(0), 0.0f);
    const double r = 44100.0 / 128.0;
    const double a = std::exp(-6.283185307179586 / (10.0 * 0.001 * r));
    // The model: a one-pole step that lands on the target once within 0.2 % of the distance.
    double y = 0.0;
    bool settled = false;
    for (int tick = 0; tick < 12; ++tick)
    {
        // The distance left shrinks as 0.161, 0.026, 0.0042 and 0.0007. The fourth tick is the
        // first below 0.002, so the fifth sets the output to exactly 1 instead of approaching it
        // without end.
        if (settled)
            y = 1.0;
        else
        {
            y = 1.0 + (y - 1.0) * a;
            settled = std::fabs(1.0 - y) < 0.002;
        }
        v->computeOutput();
        SCOPED_TRACE(tick);
        EXPECT_NEAR(v->getOutput(0), y, 1e-5);
    }
    // Exact equality is meant here: a settled smoother holds the target itself, not a value close
    // to it.
    for (int tick = 0; tick < 20; ++tick)
        v->computeOutput();
    EXPECT_EQ(v->getOutput(0), 1.0f);
    EXPECT_TRUE(v->smoothers[0].settled);
}

TEST_F(MacroFixture, RestoredSettingsAndNewVoicesStartWithoutAGlide)
{
    ModulatorTest::applySettings(macro, R"j({"t2": 250})j");
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    v->applyParameter(8, 0.8f);
    v->computeOutput();
    // Shows that the glide is really under way; otherwise the jump to the target checked next
    // would prove nothing.
    EXPECT_LT(v->getOutput(1), 0.8f);
    // Settings read again (as after a state restore) settle every control on its target.
    ModulatorTest::applySettings(macro, R"j({"t2": 250})j");
    EXPECT_EQ(v->getOutput(1), 0.8f);
    EXPECT_TRUE(v->smoothers[1].settled);

    // The new value travels from the module to the voice with the control tick, and the note start
    // then puts the output on its target although the 250 ms smoothing is still set.
    macro->setParameter(8, 0.6f);
    macro->controlTick();
    v->noteOn(0, 64, 100);
    EXPECT_EQ(v->getOutput(1), 0.6f);
}

TEST_F(MacroFixture, NegativeTimesAndNaNNeverDiverge)
{
    ModulatorTest::applySettings(macro, R"j({"t1": -10, "t2": "10"})j");
    EXPECT_EQ(macro->macroSettings.smoothingMs[1], 0.0f); // a text is not a time
    // Put through the formula, -10 ms would give a factor of about 6.2, and each tick would move
    // the output further from its target. A coefficient of 0 means an immediate jump instead.
    EXPECT_EQ(macro->coefficientOf(-10.0f), 0.0f);
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    v->applyParameter(7, 0.4f);
    for (int tick = 0; tick < 100; ++tick)
        v->computeOutput();
    EXPECT_EQ(v->getOutput(0), 0.4f);
}

TEST_F(MacroFixture, AnOutputThatIsNotFiniteStopsTheLinksWhicheverControlItIs)
{
    // Each of the four outputs in turn: the tick that finds it not finite turns the voice's links
    // off and stops the module; a finite set leaves both alone.
    for (std::size_t k = 0; k <= ReruMacroControl::numControls; ++k)
    {
        // The last round, with k equal to numControls, spoils no output and serves as the
        // counter-check that finite values stop nothing.
        SCOPED_TRACE(k);
        macro->controlTick(); // a stop of the last round is reset here
        Voice* v = voice();
        ASSERT_NE(v, nullptr);
        // The round before may have turned the links off, so they are switched on again to make
        // the change visible.
        v->enabled = true;
        ASSERT_FALSE(macro->isStoppedForNonFinite());
        v->outputs.fill(0.25f);
        if (k < ReruMacroControl::numControls) v->outputs[k] = std::nanf("");
        v->controlUpdate();
        const bool spoilt = k < ReruMacroControl::numControls;
        EXPECT_EQ(macro->isStoppedForNonFinite(), spoilt);
        EXPECT_EQ(v->enabled, !spoilt);
        // Clears the NaN before the next round's controlTick, which would otherwise meet it and
        // stop the module again.
        v->outputs.fill(0.25f);
    }
}

TEST_F(MacroFixture, TypesSwitchAndShowBipolar)
{
    // Control 0 becomes a switch with a script, controls 1 and 2 get two bipolar types and control
    // 3 one that is not. The raw string needs its own delimiter because the script text contains a
    // closing bracket followed by a quote.
    ModulatorTest::applySettings(macro, R"j({"k1": 1, "s1": "hit()", "k2": 3, "k3": 5, "k4": 4})j");
    struct Case
    {
        float written;
        float stored;
        std::uint64_t queued;
    };
    // A switch stores 0 or 1, with exactly 0.5 still counting as off. Its script is queued when it
    // goes on and not when it goes off.
    const Case cases[] = {{0.5f, 0.0f, 0}, {0.51f, 1.0f, 1}, {0.2f, 0.0f, 0}, {0.9f, 1.0f, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        // The pending calls add up over the rounds because nothing drains them yet, so each round
        // compares the difference.
        const std::uint64_t before = uiCalls.getPendingCount();
        write(7, c.written);
        EXPECT_EQ(macro->getParameter(7), c.stored);
        EXPECT_EQ(uiCalls.getPendingCount() - before, c.queued);
    }
    EXPECT_TRUE(scripts.empty()); // queued, not yet run
    uiCalls.drain();
    EXPECT_EQ(scripts, (std::vector<std::string>{"hit()", "hit()"}));

    EXPECT_FALSE(macro->isBipolarParameter(7));
    for (std::int32_t index : {8, 9})
    {
        EXPECT_TRUE(macro->isBipolarParameter(index));
        // Bipolar types change only the shown range: the stored value stays within 0 to 1, with 0
        // read as -100 % and 1 as 100 %.
        EXPECT_EQ(macro->getParameterDisplay(index, 0.0f), "-100 %");
        EXPECT_EQ(macro->getParameterDisplay(index, 1.0f), "100 %");
    }
    EXPECT_FALSE(macro->isBipolarParameter(10));
    EXPECT_EQ(macro->getParameterDisplay(10, 0.0f), "0 %");
    // A continuous control stores what it is given and runs no script without one.
    write(10, 0.5f);
    EXPECT_EQ(macro->getParameter(10), 0.5f);
}

TEST_F(MacroFixture, AContinuousControlRunsItsScriptOnEveryWriteAboveHalfWay)
{
    // 0.6 and 0.7 both run the script although the control was already above half way, so no
    // crossing is needed. Only 0.4 stays silent, which leaves three runs.
    ModulatorTest::applySettings(macro, R"j({"s4": "turned()"})j");
    for (float value : {0.6f, 0.7f, 0.4f, 0.8f})
        write(10, value);
    uiCalls.drain();
    EXPECT_EQ(scripts.size(), 3u);
}

TEST_F(MacroFixture, OutputDisplayRule)
{
    // A module whose parameter texts a control can borrow.
    auto* other = rig.add<ReruMacroControl>("lMAC");
    ASSERT_NE(other, nullptr);
    // The labels are a JSON array stored as text inside the settings JSON, hence the escaped
    // quotes.
    ModulatorTest::applySettings(other, R"j({"d1": "[\"Low\", \"High\"]"})j");
    const std::string otherUid = other->getUid();

    struct Case
    {
        const char* settings;
        float value;
        const char* text;
        std::int32_t steps;
    };
    const std::string uidCase = R"j({"dtu1": ")j" + otherUid + R"j(", "dtp1": 7})j";
    const std::string missingParameter = R"j({"d1": "[\"y\"]", "dtp1": 99, "dtu1": ")j" + otherUid + "\"}";
    const std::string uidWithLabels = R"j({"dtu1": ")j" + otherUid + R"j(", "dtp1": 7, "d1": "[\"x\"]"})j";
    // The text comes from the named module's parameter if it exists, then from the control's own
    // labels, then from a percentage. The step count ignores the borrowed text: it is one less
    // than the entries in the control's own list, or 100 without a usable list. That is why "High"
    // goes with 100 steps, and why [1.5, 2.5] has one step although its text falls back to a
    // percentage.
    const Case cases[] = {
        {"{}", 0.25f, "25 %", 100},
        {R"j({"d1": "[\"Off\", \"On\"]"})j", 0.5f, "Off", 1},
        {R"j({"d1": "[\"Off\", \"On\"]"})j", 0.51f, "On", 1},
        {R"j({"d1": "[\"Only\"]"})j", 0.9f, "Only", 0},
        {R"j({"d1": "[1, 2, 4]"})j", 0.0f, "1", 2},
        {R"j({"d1": "[1, 2, 4]"})j", 0.5f, "2", 2},
        {R"j({"d1": "[1, 2, 4]"})j", 1.0f, "4", 2},
        {R"j({"d1": "[1.5, 2.5]"})j", 1.0f, "100 %", 1},
        {R"j({"d1": "not json"})j", 0.5f, "50 %", 100},
        {R"j({"d1": "{\"a\": 1}"})j", 0.5f, "50 %", 100},
        // Values outside 0..1 still pick a label of the list.
        {R"j({"d1": "[\"a\", \"b\"]"})j", 7.0f, "b", 1},
        {R"j({"d1": "[\"a\", \"b\"]"})j", -3.0f, "a", 1},
        {uidCase.c_str(), 0.9f, "High", 100},
        {R"j({"dtu1": "gone", "dtp1": 7, "d1": "[\"x\"]"})j", 0.9f, "x", 0},
        {uidWithLabels.c_str(), 0.1f, "Low", 0},
        // A parameter the named module does not have falls back as well.
        {missingParameter.c_str(), 0.1f, "y", 0},
        // Without a link, the first-link flag falls through to the labels.
        {R"j({"dt1": true, "d1": "[\"z\"]"})j", 0.1f, "z", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.settings) + " at " + std::to_string(c.value));
        // Keys missing from a case return to their defaults, so nothing of the previous case
        // carries over.
        ModulatorTest::applySettings(macro, c.settings);
        EXPECT_EQ(macro->getParameterDisplay(7, c.value), c.text);
        EXPECT_EQ(macro->getControlSteps()[0], c.steps);
    }
}

TEST_F(MacroFixture, DisplayModulesThatPointAtEachOtherEnd)
{
    auto* other = rig.add<ReruMacroControl>("lMAC");
    ASSERT_NE(other, nullptr);
    ModulatorTest::applySettings(macro, R"j({"dtu1": ")j" + other->getUid() + R"j(", "dtp1": 7})j");
    ModulatorTest::applySettings(other, R"j({"dtu1": ")j" + macro->getUid() + R"j(", "dtp1": 7})j");
    // Each module asks the other for its text, so without a stop this call would recurse until the
    // stack ran out. The expected result is the plain percentage.
    EXPECT_EQ(macro->getParameterDisplay(7, 0.5f), "50 %");
}

TEST_F(MacroFixture, AFirstLinkTextWins)
{
    auto* target = rig.add<ReruMacroControl>("lMAC");
    ASSERT_NE(target, nullptr);
    ModulatorTest::applySettings(target, R"j({"d2": "[\"Dry\", \"Wet\"]"})j");
    // Links output 0 to the target's parameter 8, which is the control that the d2 labels belong
    // to.
    macro->addModulationLink(target, 8, 0);
    ModulatorTest::applySettings(macro, R"j({"dt1": true, "d1": "[\"never\"]"})j");
    const std::string text = macro->getParameterDisplay(7, 1.0f);
    // Compared with the module's own formatting of output 0 rather than a fixed text; the two
    // checks after it rule out an empty result and the control's own label.
    EXPECT_EQ(text, macro->formatParameterValue(0, 1.0f));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "never");
}

TEST_F(MacroFixture, LinkedMode)
{
    struct Case
    {
        const char* name;
        bool disconnect;
        float control0;
        std::int32_t written;
        float value;
        float expected[4];
    };
    // Linked mode needs both the setting and control 0 above 0.5. While it is active, control 1
    // also drives output 2, and control 2's own writes are dropped unless the disconnect setting
    // is false.
    const Case cases[] = {
        {"control 1 moves control 2", true, 1.0f, 8, 0.3f, {1.0f, 0.3f, 0.3f, 0.0f}},
        {"control 2 is dropped", true, 1.0f, 9, 0.7f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {"control 2 alone when connected", false, 1.0f, 9, 0.7f, {1.0f, 0.0f, 0.7f, 0.0f}},
        {"off at 0.5", true, 0.5f, 8, 0.3f, {0.5f, 0.3f, 0.0f, 0.0f}},
        {"off at 0.5, control 2 free", true, 0.5f, 9, 0.7f, {0.5f, 0.0f, 0.7f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModulatorTest::applySettings(
            macro, std::string(R"j({"linkedMode": true, "disconnectKnob2InLinkedMode": )j") +
                       (c.disconnect ? "true" : "false") + "}");
        Voice* v = voice();
        ASSERT_NE(v, nullptr);
        // The voice outlives the rounds, so outputs and smoothers are reset, or the values of the
        // previous case would appear in the expected zeros.
        for (std::int32_t k = 0; k < 4; ++k)
            v->outputs[k] = v->smoothers[k].target = v->smoothers[k].current = 0.0f;
        // Control 0 is written first because it decides whether the following write is linked,
        // passed on or dropped.
        v->setParameter(7, c.control0);
        v->setParameter(c.written, c.value);
        for (std::int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(v->getOutput(k), c.expected[k]) << "output " << k;
    }

    // Control 0 turned on retargets control 2 to control 1's output.
    Voice* v = voice();
    ModulatorTest::applySettings(macro, R"j({"linkedMode": true})j");
    v->setParameter(7, 0.0f);
    v->setParameter(8, 0.45f);
    v->setParameter(9, 0.1f);
    EXPECT_EQ(v->getOutput(2), 0.1f);
    // Control 1 is not written again here: switching the mode on must itself pick up its current
    // 0.45 and replace control 2's 0.1.
    v->setParameter(7, 1.0f);
    EXPECT_EQ(v->getOutput(2), 0.45f);
}

TEST_F(MacroFixture, SettingsRoundTripAndDefaults)
{
    ModulatorTest::applySettings(macro,
                                 R"j({"k1": 2, "s2": "x()", "t3": 12.5, "dt4": true, "dtu1": "u", "dtp1": 3,
        "d2": "[1]", "linkedMode": true, "disconnectKnob2InLinkedMode": false, "k3": "1", "dtp2": 1.5})j");
    // A reference to the live settings, so the checks at the end of the test see the result of the
    // second applySettings.
    const auto& s = macro->macroSettings;
    EXPECT_EQ(s.types[0], 2);
    EXPECT_EQ(s.types[2], 0); // a text is not a type
    // A fractional index is rejected rather than rounded, and -1 stands for no parameter.
    EXPECT_EQ(s.displayParameters[1], -1);
    picojson::value written;
    macro->settings->writeToJson(written);
    const auto& object = written.get<picojson::object>();
    // Seven keys for each of the four controls and two flags for linked mode make 30, so values
    // left at their default are written too.
    EXPECT_EQ(object.size(), 7u * 4u + 2u);
    EXPECT_TRUE(object.at("k1").is<std::int64_t>());
    EXPECT_TRUE(object.at("t3").is<double>());
    EXPECT_TRUE(object.at("dtp1").is<std::int64_t>());

    ReruMacroControl::ReruMacroControlSettings copy;
    copy.readFromJson(written);
    EXPECT_EQ(copy.types, s.types);
    EXPECT_EQ(copy.scripts, s.scripts);
    EXPECT_EQ(copy.smoothingMs, s.smoothingMs);
    EXPECT_EQ(copy.stepTexts, s.stepTexts);
    EXPECT_EQ(copy.displayFirstLink, s.displayFirstLink);
    EXPECT_EQ(copy.displayModuleUids, s.displayModuleUids);
    EXPECT_EQ(copy.displayParameters, s.displayParameters);
    EXPECT_TRUE(copy.linkedMode);
    EXPECT_FALSE(copy.disconnectKnob2InLinkedMode);
    EXPECT_TRUE(copy.hasScript(1));
    // The label list is parsed from the step text during reading, so a copy filled from JSON must
    // have it without any further call.
    EXPECT_EQ(copy.stepLabels[1].size(), 1u);

    // A state without any macro key: every default.
    ModulatorTest::applySettings(macro, R"j({"unrelated": 1})j");
    for (std::int32_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(s.types[k], 0);
        EXPECT_TRUE(s.scripts[k].empty());
        EXPECT_FALSE(s.hasScript(k));
        EXPECT_EQ(s.displayParameters[k], -1);
        EXPECT_EQ(s.smoothingMs[k], 0.0f);
    }
    EXPECT_FALSE(s.linkedMode);
    EXPECT_TRUE(s.disconnectKnob2InLinkedMode);
}

// Drives the macro control from a script. The script class is registered in the context before the
// first run, and the variable m made here stays available to the later runs of a test.
struct MacroScript : ::testing::Test
{
    MacroScript()
    {
        Reru::registerMacroControlScriptClass(script.owner.getContext());
        script.run("var m = instrument.addModulator('lMAC', 'macro', '')");
    }
    ModulatorTest::Registered registered;
    EngineTest::ScriptSetup script;
};

TEST_F(MacroScript, ControlTypesAndSteps)
{
    EXPECT_EQ(script.run("m.pluginKey"), "lMAC");
    EXPECT_EQ(script.run("m.controlTypes.join(',')"), "0,0,0,0");
    // A short array changes just the leading controls, surplus entries are ignored and an empty
    // array changes nothing.
    EXPECT_EQ(script.run("m.controlTypes = [1, 3]; m.controlTypes.join(',')"), "1,3,0,0");
    EXPECT_EQ(script.run("m.controlTypes = [2, 2, 2, 2, 9, 9]; m.controlTypes.join(',')"), "2,2,2,2");
    EXPECT_EQ(script.run("m.controlTypes = []; m.controlTypes.join(',')"), "2,2,2,2");
    EXPECT_EQ(script.errorOf("m.controlTypes = 3"), "Argument 0: expected array, got number");
    EXPECT_EQ(script.errorOf("m.controlTypes = ['a']"), "Argument 0: expected int32_t, got string");
    // The rejected assignments above must leave the earlier types as they were.
    EXPECT_EQ(script.run("m.controlTypes.join(',')"), "2,2,2,2");
    EXPECT_EQ(script.run("m.controlSteps.join(',')"), "100,100,100,100");
    // Three labels on the second control give two steps, while controls without labels keep 100.
    EXPECT_EQ(
        script.run("m.settings = JSON.stringify({d2: '[\"a\",\"b\",\"c\"]'}); m.controlSteps.join(',')"),
        "100,2,100,100");
    // The steps follow from the labels, so a script can read them but not assign them.
    EXPECT_EQ(script.errorOf("m.controlSteps = [1]"), "Property does not have getter or setter.");
    // Modulator members stay available.
    EXPECT_EQ(script.run("m.getOutputName(2)"), "V3");
}
} // namespace
