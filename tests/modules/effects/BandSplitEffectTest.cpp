// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The band-split machinery shared by the crossovers and the mid/side processor: band processors
// with their uids, names and state keys, the sum and the mix, soloing and bypass, the nested
// state with its uid rules and module-removed events, voices that survive a restore, creation
// by key, state and script, rendering through the instrument, and no allocation while rendering.
#include "tests/modules/effects/BandSplitRig.h"
#include "tests/modules/effects/Played.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include "engine/PluginEvents.h"
#include "modules/effects/CrossoverEffects.h"
#include "modules/effects/MidSideProcessorEffect.h"
#include "modules/effects/QuadPoleSplit.h"

#include <gtest/gtest.h>

namespace
{
using BandSplitTest::Rig;
using EffectTest::Played;
using Reru::BandSplitEffect;

// Lists the uids in band order, lowest index first, so that a whole module can be compared with
// one expected list.
std::vector<std::string> bandUids(BandSplitEffect* module)
{
    std::vector<std::string> uids;
    for (std::int32_t b = 0; b < module->getNumBands(); ++b)
        uids.push_back(module->getBandProcessor(b)->getUid());
    return uids;
}

// Checks each type twice: once added without a name, where the band uids are the bare suffixes,
// and once with a name, where that name goes in front of them.
TEST(BandSplitEffect, BandProcessorsTakeTheSuffixesNamesAndStateKeysOfTheirModule)
{
    // The three lists run in parallel: entry b of each belongs to band b, and the length of
    // suffixes sets how many bands are checked.
    struct Case
    {
        const char* key;
        std::vector<std::string> suffixes;
        std::vector<std::string> names;
        std::vector<std::string> stateKeys;
    };
    // The state keys are case-sensitive and not uniform: the 4-band type writes "Mid1" and "Mid2"
    // with a capital, the others "mid". Stored states are read by these keys, so tidying them up
    // would lose the middle bands of existing states.
    const Case cases[] = {
        {"@Crossover2", {"_LOW", "_HI"}, {"Low Processor", "Hi Processor"}, {"low", "hi"}},
        {"@Crossover",
         {"_LOW", "_MID", "_HI"},
         {"Low Processor", "Mid Processor", "Hi Processor"},
         {"low", "mid", "hi"}},
        {"@Crossover4",
         {"_LOW", "_MID1", "_MID2", "_HI"},
         {"Low Processor", "Mid1 Processor", "Mid2 Processor", "Hi Processor"},
         {"low", "Mid1", "Mid2", "hi"}},
        {"@MSPR", {"_MID", "_SIDE"}, {"Mid Processor", "Side Processor"}, {"mid", "side"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Each in an instrument of its own: uids are unique within an instrument.
        Rig rig;
        // An empty name gives the bare suffixes, although the module itself gets a generated uid.
        BandSplitEffect* unnamed = rig.add(c.key);
        ASSERT_NE(unnamed, nullptr);
        EXPECT_FALSE(unnamed->getUid().empty());
        EXPECT_EQ(bandUids(unnamed), c.suffixes);
        // For "@Crossover2" the module is called "xo@Crossover2" and its low band
        // "xo@Crossover2_LOW". The prefix keeps these uids apart from the bare ones of the unnamed
        // module in the same rig.
        BandSplitEffect* named = rig.add(c.key, std::string("xo") + c.key);
        ASSERT_NE(named, nullptr);
        picojson::object program;
        named->getProgramState(program, true);
        for (std::size_t b = 0; b < c.suffixes.size(); ++b)
        {
            Reru::ParallelEffectChain* processor = named->getBandProcessor(static_cast<std::int32_t>(b));
            EXPECT_EQ(processor->getUid(), std::string("xo") + c.key + c.suffixes[b]);
            EXPECT_EQ(processor->getInstanceName(), c.names[b]);
            EXPECT_EQ(processor->getMasterPlugin(), named);
            // The key is checked before it is used, because operator[] on the map would add an
            // empty entry for a missing one.
            ASSERT_TRUE(program.count(c.stateKeys[b]) == 1);
            EXPECT_EQ(program[c.stateKeys[b]].get("uid").to_str(), processor->getUid());
        }
    }
}

/** A 2-band crossover with a gain effect in its low band, fed a fixed test signal. */
struct TwoBands : ::testing::Test
{
    // A fatal failure here makes gtest skip the test body, so the tests can use module without
    // checking it again.
    void SetUp() override
    {
        BandSplitTest::registerTestEffects();
        module = rig.add<Reru::Crossover2BandsEffect>("@Crossover2", "xo");
        ASSERT_NE(module, nullptr);
        BandSplitTest::fillSignal(left, right, frames);
    }

    /** The module's output for the test signal, from fresh filter states. */
    void render()
    {
        // The reference split starts from empty filters, so the module has to as well. Without
        // this, a second render would carry on from the tail of the first and differ from the
        // reference in its first samples.
        module->reprepareAllVoices();
        // The module renders in place, so it gets copies and the test signal stays intact for
        // later renders and comparisons.
        outLeft = left;
        outRight = right;
        BandSplitTest::run(module, outLeft, outRight);
    }

    /** One band of the split signal, computed by a split of its own. */
    std::vector<float> reference(bool high)
    {
        // These values have to match the module's frequency and the rig's sample rate. Tests that
        // compare against this reference therefore leave frequencyParameter alone.
        Reru::QuadPoleSplit split;
        split.design(3550.0f, 44100.0f, 0);
        std::vector<float> band;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            Reru::QuadPoleSplit::Lanes low, hi;
            // Both channels go through as lanes of one split, but only lane 0, the left, is kept.
            // Comparisons with the reference are thus made on outLeft.
            split.process(Reru::QuadPoleSplit::Lanes(left[i], right[i]), low, hi);
            band.push_back(high ? hi[0] : low[0]);
        }
        return band;
    }

    Rig rig;
    Reru::Crossover2BandsEffect* module = nullptr;
    const std::int32_t frames = 2048;
    std::vector<float> left, right, outLeft, outRight;
};

// The first half compares with the sum of the two reference bands and not with the input, allowing
// for rounding. The second half asks for the input itself, bit for bit.
TEST_F(TwoBands, EmptyBandsSumTheSplitAndWetZeroGivesTheInput)
{
    render();
    const std::vector<float> low = reference(false);
    const std::vector<float> high = reference(true);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(outLeft[i], low[i] + high[i], 1e-6f) << i;

    // Muting the low band makes the wet signal clearly different from the input, so any wet signal
    // leaking through at a mix of 0 would show.
    Rig::addGain(module, 0, 0.0f);
    EffectTest::setAndApply(module, Reru::ReruEffect::dryWetParameter, 0.0f);
    render();
    EXPECT_EQ(outLeft, left);
    EXPECT_EQ(outRight, right);
}

// A counting effect in the high band tells two things apart that sound the same: a band that is
// rendered and then dropped, and one that is not rendered at all.
TEST_F(TwoBands, SoloingABandSilencesAndSkipsTheOthers)
{
    auto* counter = dynamic_cast<BandSplitTest::CountingEffect*>(
        module->getBandProcessor(1)->addEffect("@CountRenders", ""));
    ASSERT_NE(counter, nullptr);
    render();
    EXPECT_GT(counter->renders.load(), 0);

    EffectTest::setAndApply(module, Reru::Crossover2BandsEffect::soloParameter, 0.5f); // band 1
    // Cleared after the solo has been applied, so that the zero expected below covers the soloed
    // render alone.
    counter->renders.store(0);
    render();
    EXPECT_EQ(counter->renders.load(), 0);
    const std::vector<float> low = reference(false);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(outLeft[i], low[i], 1e-6f) << i;

    EffectTest::setAndApply(module, Reru::Crossover2BandsEffect::soloParameter, 1.0f); // band 2
    render();
    EXPECT_GT(counter->renders.load(), 0);
    const std::vector<float> high = reference(true);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(outLeft[i], high[i], 1e-6f) << i;

    // An index past the last band, as a value above 1 gives, silences every band.
    EffectTest::setAndApply(module, Reru::Crossover2BandsEffect::soloParameter, 1.9f);
    render();
    EXPECT_EQ(*std::max_element(outLeft.begin(), outLeft.end()), 0.0f);
    // The display limits its value to the valid range, so 1.9 reads "Hi" and -3 reads "OFF".
    // Rendering does not limit it: the same 1.9 has just silenced both bands.
    EXPECT_EQ(module->getParameterDisplay(Reru::Crossover2BandsEffect::soloParameter, 1.9f), "Hi");
    EXPECT_EQ(module->getParameterDisplay(Reru::Crossover2BandsEffect::soloParameter, -3.0f), "OFF");
}

// With a gain of 0 in the low band only the high band is left. Bypassing the low processor must
// bring back exactly the low part of the split, neither silence nor the full input.
TEST_F(TwoBands, ABypassedBandProcessorPassesItsSplitSignal)
{
    Rig::addGain(module, 0, 0.0f);
    render();
    const std::vector<float> high = reference(true);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(outLeft[i], high[i], 1e-6f) << i;

    module->getBandProcessor(0)->bypassed.store(true);
    render();
    const std::vector<float> low = reference(false);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(outLeft[i], low[i] + high[i], 1e-6f) << i;
}

// Reads one written state into a fresh module twice, with keepUids on and off. Frequency and gain
// must come back either way; only the uids may differ.
TEST_F(TwoBands, ProgramStateKeepsUidsAsAStateAndRenewsThemAsACopy)
{
    Reru::GainEffect* gain = Rig::addGain(module, 0, 0.25f);
    EffectTest::setAndApply(module, Reru::Crossover2BandsEffect::frequencyParameter, 0.75f);
    picojson::object written;
    module->getProgramState(written, true);
    const std::string gainUid = gain->getUid();

    for (bool keepUids : {true, false})
    {
        SCOPED_TRACE(keepUids);
        // Another instrument, where the stored uids are free.
        Rig other;
        // The target has the same name as the source, so its band uids start out equal to the
        // stored ones. The copy case thus shows that they are really replaced.
        auto* target = other.add<Reru::Crossover2BandsEffect>("@Crossover2", "xo");
        picojson::value state(written);
        EXPECT_TRUE(target->setProgramState(state, keepUids));
        EXPECT_EQ(target->getParameter(Reru::Crossover2BandsEffect::frequencyParameter), 0.75f);
        Reru::EffectsStack::Reader low(target->getBandProcessor(0)->effects);
        ASSERT_EQ(low.size(), 1u);
        EXPECT_EQ(low[0]->getParameter(Reru::GainEffect::gainParameter), 0.25f);
        if (keepUids)
        {
            EXPECT_EQ(low[0]->getUid(), gainUid);
            EXPECT_EQ(bandUids(target), (std::vector<std::string>{"xo_LOW", "xo_HI"}));
        }
        else
        {
            EXPECT_NE(low[0]->getUid(), gainUid);
            // The two modules live in different instruments, so nothing forces the uids apart.
            // They differ because a copy renews them.
            const std::vector<std::string> before = bandUids(module);
            for (const std::string& uid : bandUids(target))
                EXPECT_EQ(std::find(before.begin(), before.end(), uid), before.end()) << uid;
        }
    }
}

// Restoring takes two passes: every band first announces its removal, and only then is any band
// filled again. The test looks into the low band at the moment the high band's event arrives,
// which lies between the two.
TEST_F(TwoBands, ARestoreAnnouncesEveryBandBeforeRestoringAny)
{
    Rig::addGain(module, 0, 0.25f);
    Rig::addGain(module, 1, 0.75f);
    picojson::object written;
    module->getProgramState(written, true);

    std::vector<std::string> removed;
    // 99 is neither of the sizes the band can have here, 0 or 1, so the check below also fails if
    // the event for "xo_HI" never comes.
    std::size_t lowEffectsAtHighEvent = 99;
    // Declared after the two locals the callback captures by reference, and so destroyed before
    // them.
    picoevents::ScopedCallbacksHolder holder;
    // First in line: the listeners that react to a band's event fire further events of their own.
    module->getEvents()->moduleRemoved.connectScoped(
        holder,
        [&](const std::string& uid)
        {
            removed.push_back(uid);
            if (uid == "xo_HI") lowEffectsAtHighEvent = module->getBandProcessor(0)->effects.size();
        },
        true);
    picojson::value state(written);
    EXPECT_TRUE(module->setProgramState(state, true));
    // The bands are counted by uid because other removals may land in the same list. Each band
    // must be announced exactly once, and the low band ahead of everything else.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), "xo_LOW"), 1);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), "xo_HI"), 1);
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(removed[0], "xo_LOW");
    // The low band had let go of its old gain and not yet been given the stored one.
    EXPECT_EQ(lowEffectsAtHighEvent, 0u);
    EXPECT_EQ(module->getBandProcessor(0)->effects.size(), 1u);
}

// A faulty state is not refused as a whole: setProgramState returns false, yet whatever it could
// read has been applied. Callers can't take false to mean that the module is unchanged.
TEST_F(TwoBands, AStateWithoutABandStillRestoresTheRest)
{
    Rig::addGain(module, 0, 0.25f);
    Rig::addGain(module, 1, 0.75f);
    EffectTest::setAndApply(module, Reru::Crossover2BandsEffect::frequencyParameter, 0.125f);
    picojson::object written;
    module->getProgramState(written, true);
    written.erase("hi");
    // The low band's effect list is there but lacks its "a" entry. It reads as an empty rack, so
    // the band ends up with no effects.
    written["low"].get<picojson::object>()["fxs"] = picojson::value(picojson::object());

    auto* target = rig.add<Reru::Crossover2BandsEffect>("@Crossover2", "target");
    Rig::addGain(target, 1, 0.5f);
    picojson::value state(written);
    EXPECT_FALSE(target->setProgramState(state, true));
    EXPECT_EQ(target->getParameter(Reru::Crossover2BandsEffect::frequencyParameter), 0.125f);
    EXPECT_EQ(target->getBandProcessor(0)->effects.size(), 0u);
    // Without a stored state the high band keeps the uid it got from its own module, even with
    // keepUids on.
    EXPECT_EQ(target->getBandProcessor(1)->getUid(), "target_HI");
    // A band state that is not an object is refused the same way, and the module still renders.
    written["low"] = picojson::value(3.0);
    // A picojson value built from the object holds a copy, so the changed map needs a value of its
    // own; state still has the earlier content.
    picojson::value odd(written);
    EXPECT_FALSE(target->setProgramState(odd, true));
    outLeft = left;
    outRight = right;
    // Run directly, because the fixture's render works on module and not on target.
    BandSplitTest::run(target, outLeft, outRight);
    EXPECT_NE(outLeft, left);
}

// Rendering first gives the voices children to hold on to. Each restore then replaces the effects,
// and the render after it would touch a deleted child if a voice still pointed to one, which the
// address sanitizer named at the top of the file reports.
TEST_F(TwoBands, AStateReadWhileVoicesSoundLeavesNoVoiceOnAGoneChild)
{
    Rig::addGain(module, 0, 0.25f);
    Rig::addGain(module, 1, 0.75f);
    render();
    picojson::object written;
    module->getProgramState(written, true);
    // Going from kept uids to renewed ones and back covers both ways of restoring, each on a
    // module whose voices have already sounded.
    for (bool keepUids : {true, false, true})
    {
        picojson::value state(written);
        module->setProgramState(state, keepUids);
        render();
    }
    auto* voice = EffectTest::activeVoice<Reru::BandSplitEffect::Voice>(module);
    ASSERT_NE(voice, nullptr);
    for (std::int32_t b = 0; b < 2; ++b)
    {
        ASSERT_NE(voice->bandVoices[b], nullptr);
        // Not being null is not enough: each band voice has to belong to the processor the module
        // holds now.
        EXPECT_EQ(voice->bandVoices[b]->getModule(), module->getBandProcessor(b));
    }
    // Both gains sound again: 0.25 and 0.75 of the curve are well below and above unity.
    EXPECT_NE(outLeft, left);
}

// Works with the constant level of a played note, so a single value per render is enough to
// compare.
TEST(BandSplitEffectEngine, EachTypeRendersInTheInstrumentRackWithAGainInOneBand)
{
    for (const char* key : {"@Crossover2", "@Crossover", "@Crossover4", "@MSPR"})
    {
        SCOPED_TRACE(key);
        Played played;
        const float dry = played.render(64);
        // A silent note would make the comparisons below pass without showing anything.
        ASSERT_NE(dry, 0.0f);
        auto* module = dynamic_cast<BandSplitEffect*>(played.rig.setup.instrument->addEffect(key, ""));
        ASSERT_NE(module, nullptr);
        // The note already sounds when the module is added, so the module has to get its voice at
        // once and not at the next note.
        EXPECT_EQ(module->getNumActiveVoices(), 1);
        // A constant sits in the lowest (or mid) band alone once the filters settle.
        EXPECT_NEAR(played.render(200), dry, 1e-3f);
        // Band 0 carries the whole constant, so muting it alone takes the output to zero.
        Rig::addGain(module, 0, 0.0f);
        EXPECT_NEAR(played.render(200), 0.0f, 1e-3f);
        module->bypassed.store(true);
        // Bypass takes the filters out of the path, so a few blocks and a much tighter tolerance
        // are enough.
        EXPECT_NEAR(played.render(8), dry, 1e-6f);
    }
}

// Creates the types in two further ways: from a stored instrument state, and by script calls.
TEST(BandSplitEffectEngine, StatesAndScriptsCreateTheTypes)
{
    EffectTest::EffectRig rig;
    // Only "Mid1" holds an effect and only minLowFreq is set, so the checks below show that a
    // nested band and a plugin setting each reach their place; "Mid1" is band 1.
    const std::string state = R"({"path": "@ReruInstrument", "uid": "Kit", "fxs": {"a": [
        {"path": "@Crossover4", "uid": "four", "pluginSettings": {"minLowFreq": 30.0},
         "low": {"path": "@ParallelChain", "uid": "four_LOW", "fxs": {"a": []}, "mods": []},
         "Mid1": {"path": "@ParallelChain", "uid": "four_MID1", "fxs": {"a": [{"path": "@Gain", "uid": "g"}]}, "mods": []},
         "Mid2": {"path": "@ParallelChain", "uid": "four_MID2", "fxs": {"a": []}, "mods": []},
         "hi": {"path": "@ParallelChain", "uid": "four_HI", "fxs": {"a": []}, "mods": []}},
        {"path": "@MSPR", "uid": "ms", "mid": {"path": "@ParallelChain", "uid": "ms_MID", "fxs": {"a": []}, "mods": []},
         "side": {"path": "@ParallelChain", "uid": "ms_SIDE", "fxs": {"a": []}, "mods": []}}]}})";
    ASSERT_TRUE(rig.setup.instrument->setState(state));
    std::vector<std::string> keys;
    Reru::Crossover4BandsEffect* four = nullptr;
    {
        // The reader lives in this inner block only, so it is gone before the instrument is asked
        // for its state.
        Reru::EffectsStack::Reader list(rig.setup.instrument->effects);
        for (Reru::ReruEffect* effect : list)
        {
            keys.push_back(effect->getPluginKey());
            if (auto* f = dynamic_cast<Reru::Crossover4BandsEffect*>(effect)) four = f;
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"@Crossover4", "@MSPR"}));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->crossoverSettings.minLowFreq, 30.0f);
    EXPECT_EQ(four->getBandProcessor(1)->effects.size(), 1u);
    const std::string written = rig.setup.instrument->getState(false);
    EXPECT_NE(written.find("\"Mid2\""), std::string::npos);

    EffectTest::Registered registered;
    EngineTest::ScriptSetup script;
    // The variable x outlives this call and the next line uses it, so the order of the two
    // matters. Indices 0 to 4 belong to the effect base; a module's own parameters start at 5.
    EXPECT_EQ(script.run("var x = instrument.addEffect('@Crossover4', 'xo', ''); x.getParameterName(8)"),
              "Soloed Band");
    EXPECT_EQ(script.run("x.settings = '{\"precision\": 2}'; JSON.parse(x.settings).precision"), "2");
    EXPECT_EQ(script.run("instrument.addEffect('@Crossover', 'x3', '').pluginName"), "Crossover (3 bands)");
    EXPECT_EQ(script.run("instrument.addEffect('@Crossover2', 'x2', '').getParameterName(5)"), "Frequency");
    EXPECT_EQ(script.run("instrument.addEffect('@MSPR', 'ms', '').pluginName"), "Mid-Side Processor");
}

// Nests the types in both places that hold effects, the instrument's rack and the layer's, and
// counts allocations once everything has settled.
TEST(BandSplitEffectEngine, SteadyRenderingWithAnEffectInEveryBandAllocatesNothing)
{
    Played played;
    Reru::ReruInstrument& instrument = *played.rig.setup.instrument;
    std::vector<BandSplitEffect*> modules;
    for (const char* key : {"@Crossover2", "@Crossover", "@Crossover4", "@MSPR"})
    {
        // Each key adds two entries, the instrument's module and then the layer's. Index 2 is thus
        // the instrument's "@Crossover" and index 4 its "@Crossover4"; the parameter changes below
        // rely on this order.
        modules.push_back(dynamic_cast<BandSplitEffect*>(instrument.addEffect(key, "")));
        modules.push_back(dynamic_cast<BandSplitEffect*>(played.layer->addEffect(key, "")));
    }
    for (BandSplitEffect* module : modules)
    {
        // A failed creation or cast was stored as null above, so it is caught here before its
        // first use.
        ASSERT_NE(module, nullptr);
        for (std::int32_t b = 0; b < module->getNumBands(); ++b)
            Rig::addGain(module, b, 0.4f);
    }
    // What is set up on the first blocks falls into this warm-up and stays out of the count.
    played.render(16);
    // Both changes are made before the count is taken, so the render that follows covers a moved
    // split frequency and a soloed band, but not the calls that set them.
    EffectTest::setAndApply(modules[4], Reru::Crossover4BandsEffect::midParameter, 0.2f);
    EffectTest::setAndApply(modules[2], Reru::Crossover3BandsEffect::soloParameter, 0.4f);
    const long before = TestSupport::allocationCount();
    played.render(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}
} // namespace
