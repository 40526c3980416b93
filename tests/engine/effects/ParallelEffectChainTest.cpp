// plume-sanitize: address
#include "tests/engine/RoutingFixture.h"

#include "engine/modules/RackState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Reru::ParallelEffectChain;
using Reru::ReruPlugin;
using RoutingTest::MeterEffect;
using RoutingTest::ScaleEffect;
using RoutingTest::setAndApply;

// Drives an effect chain with a constant input, so that one output value shows the gain of the
// whole routing. The fixture builds a fresh chain inside a test rack. The tests hang scaling or
// metering children and modulators on it, set parameters or settings, and render blocks in place.
// Most checks read the rendered signal; the others look at racks, uids, removal events and saved
// state. A mode or mix change is applied before the block that is meant to show it.
constexpr std::int32_t frames = 32;

/** A chain in the master rack of a primary instrument, fed with a constant input. */
class ChainTest : public ::testing::Test
{
protected:
    // The uid "chain" is relied on later: the routing table removes the module by it, and the
    // copied state test expects it as the prefix of a child's uid.
    void SetUp() override { chain = routing.addEffect<ParallelEffectChain>("@ParallelChain", "chain"); }

    // The child answers input × factor + add. The empty uid leaves naming to the chain, so tests
    // ask the child for getUid() when they need it.
    ScaleEffect* addScale(float factor, float add = 0.0f)
    {
        auto* effect = dynamic_cast<ScaleEffect*>(chain->addEffect("@TestScale", ""));
        effect->factor = factor;
        effect->add = add;
        return effect;
    }
    // Stands for the effect with flag 512 in the routing table: its factor must never show in the
    // chain's output.
    MeterEffect* addMeter(float factor)
    {
        auto* effect = dynamic_cast<MeterEffect*>(chain->addEffect("@TestMeter", ""));
        effect->factor = factor;
        return effect;
    }
    /** Renders one block of a constant input in place and answers the left output. */
    std::vector<float> render(float input, std::int32_t n = frames)
    {
        AudioPathTest::Stereo audio(n, input);
        float** channels = audio.channels();
        // Input and output are the same buffers, so the dry signal has to outlive the effects'
        // writing: at Dry/Wet 0.5 the mix still needs the original input.
        chain->processReplacing(channels, channels, 0, n);
        // Both channels get the same input and must stay identical, which is why answering the
        // left one alone is enough.
        EXPECT_EQ(audio.left, audio.right);
        return audio.left;
    }
    ParallelEffectChain::Voice* voice()
    {
        // Looked up on each call instead of being kept, because loading a state restarts the chain
        // with other voices.
        return RoutingTest::activeVoice<ParallelEffectChain::Voice>(chain);
    }

    RoutingTest::Routing routing;
    // Does not own the chain. It must be assigned again whenever the module is removed, as the
    // routing table does for each case.
    ParallelEffectChain* chain = nullptr;
};

TEST_F(ChainTest, RoutesByModeAsTheTableSays)
{
    struct Effect
    {
        float factor;
        float add;
        // Picks a meter child instead of a scaling one; add is then ignored.
        bool noOutput;
    };
    struct Case
    {
        const char* name;
        // Modes lie on a 0 to 1 scale: 0 is Parallel, 1/3 Feedback (//), 2/3 Feedback (==) and 1
        // Serial.
        float mode;
        std::vector<Effect> effects;
        bool silentOut;
        // Decides what a full Silent Out leaves behind: silence when true, the unprocessed input
        // when false.
        bool silentMutes;
        float dryWet;
        float expected;
    };
    // The input is 1 throughout. Parallel gives 2 + 3 = 5. Serial gives (1 × 2 + 1) × 3 = 9, where
    // the reverse order would give 1 × 3 × 2 + 1 = 7, so the added 1 makes the order visible.
    // Dry/Wet at 0.5 gives 1 + (3 - 1) × 0.5 = 2.
    const Case cases[] = {
        {"no effects pass the input", 0.0f, {}, false, false, 1.0f, 1.0f},
        {"no effects, Silent Out muting: silence", 0.0f, {}, true, true, 1.0f, 0.0f},
        {"no effects, Silent Out not muting: the input stays", 0.0f, {}, true, false, 1.0f, 1.0f},
        {"parallel sums the effects", 0.0f, {{2, 0, false}, {3, 0, false}}, false, false, 1.0f, 5.0f},
        {"parallel with one effect is that effect", 0.0f, {{2, 0, false}}, false, false, 1.0f, 2.0f},
        {"serial chains in list order", 1.0f, {{2, 1, false}, {3, 0, false}}, false, false, 1.0f, 9.0f},
        {"Feedback (//) with one effect leaves no wet signal",
         1.0f / 3.0f,
         {{2, 0, false}},
         false,
         false,
         1.0f,
         0.0f},
        {"Feedback (==) with three effects leaves no wet signal",
         2.0f / 3.0f,
         {{2, 0, false}, {3, 0, false}, {4, 0, false}},
         false,
         false,
         1.0f,
         0.0f},
        {"an effect with flag 512 adds nothing in parallel",
         0.0f,
         {{2, 0, false}, {5, 0, true}},
         false,
         false,
         1.0f,
         2.0f},
        {"only effects with flag 512 pass the input", 0.0f, {{5, 0, true}}, false, false, 1.0f, 1.0f},
        {"an effect with flag 512 is skipped in series",
         1.0f,
         {{5, 0, true}, {2, 0, false}},
         false,
         false,
         1.0f,
         2.0f},
        {"Silent Out muting silences the routing", 0.0f, {{2, 0, false}}, true, true, 1.0f, 0.0f},
        {"Silent Out not muting leaves the input", 0.0f, {{2, 0, false}}, true, false, 1.0f, 1.0f},
        {"Dry/Wet mixes input and routing", 0.0f, {{3, 0, false}}, false, false, 0.5f, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a new chain, so no effects or settings carry over. The old one has
        // to go first because the new one takes the same uid.
        routing.requestRemoval("chain");
        chain = routing.addEffect<ParallelEffectChain>("@ParallelChain", "chain");
        for (const Effect& e : c.effects)
        {
            if (e.noOutput)
                addMeter(e.factor);
            else
                addScale(e.factor, e.add);
        }
        RoutingTest::applySettings(chain, c.silentMutes ? R"({"silentMutesOutput": true})" : "{}");
        chain->setParameter(ParallelEffectChain::modeParameter, c.mode);
        chain->setParameter(ParallelEffectChain::silentOutParameter, c.silentOut ? 1.0f : 0.0f);
        setAndApply(chain, Reru::ReruEffect::dryWetParameter, c.dryWet);
        render(1.0f); // a "Dry/Wet" change settles within its first block
        const std::vector<float> out = render(1.0f);
        // The first and last samples are both compared, since a mix still gliding would differ
        // between them.
        EXPECT_FLOAT_EQ(out.front(), c.expected);
        EXPECT_FLOAT_EQ(out.back(), c.expected);
    }
}

// A routing that leaves no wet signal mixes silence, whatever an earlier piece's routing left in
// the chain's buffers: for a short piece and for one as long as the buffers (whose two result
// channels are then cleared as one), on both channels, at every frame.
TEST_F(ChainTest, ARoutingThatLeavesNoWetSignalMixesSilenceWhateverAnEarlierPieceLeft)
{
    // In series the three factors multiply to 2 × 3 × 4 = 24, a leftover that cannot be mistaken
    // for silence or for the input.
    addScale(2.0f);
    addScale(3.0f);
    addScale(4.0f);
    for (const std::int32_t n : {frames, chain->scratch.blockSize})
    {
        SCOPED_TRACE(n);
        // With a length of 0 the loops below would check no samples and the test would pass
        // without proving anything.
        ASSERT_GT(n, 0);
        setAndApply(chain, ParallelEffectChain::modeParameter, 1.0f);
        for (const float x : render(1.0f, n))
            ASSERT_FLOAT_EQ(x, 24.0f);
        // Feedback (==) routes two effects only: with three it leaves no wet signal.
        setAndApply(chain, ParallelEffectChain::modeParameter, 2.0f / 3.0f);
        // Compared exactly, without the tolerance used above: even a tiny remainder of the earlier
        // 24 has to fail.
        for (const float x : render(1.0f, n))
            ASSERT_EQ(x, 0.0f);
    }
}

// Sample 0 has no feedback yet, so both modes begin with 1. In Feedback (//) each effect then gets
// the input minus the last output: 1 - 1 = 0, then 1 - 0 = 1, and so on. Both effects agree there,
// so the FX Mix of 0.5 does not alter the value.
TEST_F(ChainTest, FeedbackReachesEachEffectOneSampleLate)
{
    struct Case
    {
        const char* name;
        float mode;
        std::vector<float> expected;
    };
    // Identity effects, default parameters: F1 = F2 = -1, M1 = 0, M2 = 1, X = 0.5, input 1.
    const Case cases[] = {
        {"Feedback (//)", 1.0f / 3.0f, {1.0f, 0.0f, 1.0f, 0.0f}},
        {"Feedback (==)", 2.0f / 3.0f, {1.0f, -0.5f, 1.0f, -0.5f}},
    };
    addScale(1.0f);
    addScale(1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setAndApply(chain, ParallelEffectChain::modeParameter, c.mode);
        // The expected values count from a sample without feedback, so the voice is prepared after
        // the mode is set and just before the render.
        voice()->prepare();
        const std::vector<float> out = render(1.0f, 4);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "sample " << i;
    }
}

// Zeros show that in this mode a bypassed first effect does not hand the chain's input on: if it
// did, the first sample would be 1.
TEST_F(ChainTest, FeedbackSerialWithTheFirstEffectBypassedFeedsTheSecondOnlyItsFeedback)
{
    ScaleEffect* first = addScale(1.0f);
    addScale(1.0f);
    setAndApply(chain, ParallelEffectChain::modeParameter, 2.0f / 3.0f);
    setAndApply(chain, ParallelEffectChain::fxMixParameter, 1.0f); // the second effect alone
    // Parameter 0 of the child at 0 is what bypasses it. This is applied to the child itself,
    // while the two lines before it go to the chain.
    setAndApply(first, 0, 0.0f);
    voice()->prepare();
    // Effect 2's input is y1 (0, bypassed) plus -1 × its own last output: 0, 0, ...
    const std::vector<float> out = render(1.0f, 4);
    for (float x : out)
        EXPECT_FLOAT_EQ(x, 0.0f);
}

TEST_F(ChainTest, ParametersHaveTheirNamesDefaultsAndDisplays)
{
    struct Case
    {
        std::int32_t index;
        const char* name;
        float defaultValue;
        // The value handed to the display function. It is independent of the parameter's current
        // and default values.
        float shown;
        const char* display;
    };
    // The feedback and mix rows show -100 to 100 %, so 0.75 reads as 2 × 0.75 - 1 = 50 %, while
    // Dry/Wet and Silent Out show the plain share. The Mode rows at 0.4 and 0.5 pin the switch
    // between the two feedback modes to that gap.
    const Case cases[] = {
        {3, "Dry/Wet", 1.0f, 0.25f, "25 %"},        {5, "Mode", 0.0f, 0.0f, "Parallel"},
        {5, "Mode", 0.0f, 0.4f, "Feedback (//)"},   {5, "Mode", 0.0f, 0.5f, "Feedback (==)"},
        {5, "Mode", 0.0f, 1.0f, "Serial"},          {6, "Feedback1", 0.0f, 0.75f, "50 %"},
        {7, "Feedback1 Mix", 0.0f, 0.0f, "-100 %"}, {8, "Feedback2", 0.0f, 1.0f, "100 %"},
        {9, "Feedback2 Mix", 1.0f, 0.5f, "0 %"},    {10, "FX Mix", 0.5f, 0.5f, "0 %"},
        {11, "Silent Out", 0.0f, 0.5f, "50 %"},
    };
    EXPECT_EQ(chain->getNumParameters(), 12);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(chain->getParameterName(c.index), c.name);
        EXPECT_FLOAT_EQ(chain->getParameterDefault(c.index), c.defaultValue);
        EXPECT_EQ(chain->getParameterDisplay(c.index, c.shown), c.display);
    }
    EXPECT_FALSE(chain->isBipolarParameter(5));
    EXPECT_FALSE(chain->isBipolarParameter(11));
    // A value no parameter should hold still shows a mode.
    EXPECT_EQ(chain->getParameterDisplay(5, std::nanf("")), "Parallel");
}

TEST_F(ChainTest, DryWetDezipperFollowsTheSettings)
{
    addScale(3.0f);
    RoutingTest::applySettings(chain, R"({"dryWetDezipperTime": 10.0})");
    // The setting of 10.0 becomes 441 samples, ten milliseconds at 44100 samples a second, which
    // gives a coefficient of about 0.986.
    EXPECT_FLOAT_EQ(voice()->dryWet.coefficient, std::exp(-2.0f * 3.14159265f / 441.0f));

    // Without smoothing a change takes full effect from the next block's first sample.
    RoutingTest::applySettings(chain, R"({"dryWetDezipperTime": 0.0})");
    setAndApply(chain, Reru::ReruEffect::dryWetParameter, 0.0f);
    // The routing gives 3 and the input is 1, so a first sample of 1 means the wet share is
    // already gone.
    EXPECT_FLOAT_EQ(render(1.0f).front(), 1.0f);
    // A negative time would make the smoother grow without bound: it means no smoothing.
    RoutingTest::applySettings(chain, R"({"dryWetDezipperTime": -5.0})");
    EXPECT_FLOAT_EQ(voice()->dryWet.coefficient, 0.0f);
}

TEST_F(ChainTest, BypassFadesTheWetShareBeforeBypassing)
{
    addScale(3.0f);
    chain->setBypassed(true);
    // Asking for bypass only starts the fade. The chain reports itself bypassed once the fade has
    // run out.
    EXPECT_FALSE(chain->isBypassed());
    EXPECT_EQ(chain->bypassFade.length, 8820);
    // Halfway the wet share is 0.5² of the way: 1 + (3 - 1) × 0.25.
    for (int i = 0; i < 4410 / frames; ++i)
        render(1.0f);
    const std::vector<float> half = render(1.0f, 4410 % frames);
    EXPECT_NEAR(half.back(), 1.5f, 1e-3f);
    // The second condition ends the loop when the fade is over but the chain is still not
    // bypassed, so that failure reaches the check below instead of looping forever.
    while (!chain->isBypassed() && chain->bypassFade.remaining > 0)
        render(1.0f);
    EXPECT_TRUE(chain->isBypassed());
}

TEST_F(ChainTest, ChildrenJoinTheChainAndAreFoundByName)
{
    ScaleEffect* effect = addScale(2.0f);
    ReruPlugin* lfo = chain->addModulator("@Lfo", "lfo");
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(effect->getMasterPlugin(), chain);
    EXPECT_EQ(lfo->getMasterPlugin(), chain);
    EXPECT_EQ(effect->getCurrentProcessingLevel(), chain->getCurrentProcessingLevel());
    // The modulator is counted twice over: in the rack for its level and in the chain's list
    // across the racks.
    EXPECT_EQ(chain->monoModulators.size(), 1u);
    EXPECT_EQ(chain->modulators.size(), 1u);
    effect->setInstanceName("drive");
    EXPECT_EQ(chain->getModuleByName("drive"), effect);
    EXPECT_EQ(chain->getModuleByName("nothing"), nullptr);
    // An unknown key gives null and must leave the rack as it was, which the size check after it
    // confirms.
    EXPECT_EQ(chain->addEffect("@NoSuchEffect", ""), nullptr);
    EXPECT_EQ(chain->effects.size(), 1u);
}

TEST_F(ChainTest, RemovingAChildThroughTheInstrumentRebuildsTheRouting)
{
    ScaleEffect* doubled = addScale(2.0f);
    addScale(3.0f);
    EXPECT_FLOAT_EQ(render(1.0f).front(), 5.0f);
    // The request goes through the instrument, not the chain, so the chain has to learn of it and
    // drop the child from its routing. The child's pointer is not used after this.
    routing.requestRemoval(doubled->getUid());
    EXPECT_EQ(chain->effects.size(), 1u);
    EXPECT_FLOAT_EQ(render(1.0f).front(), 3.0f);
}

TEST_F(ChainTest, RemovingTheChainRequestsEachChildOnceEffectsFirst)
{
    RoutingTest::Routing quiet("{}", false); // not primary: requests are only recorded
    auto* own = quiet.addEffect<ParallelEffectChain>("@ParallelChain", "group");
    ReruPlugin* lfo = own->addModulator("@Lfo", "lfo");
    ReruPlugin* scale = own->addEffect("@TestScale", "scale");
    std::vector<std::string> requested;
    // Declared after the list its callback writes to, so it is destroyed before that list.
    picoevents::ScopedCallbacksHolder holder;
    quiet.setup.instrument->getEvents()->moduleRemovalRequested.connectScoped(
        holder, [&](const std::string& uid) { requested.push_back(uid); });
    // Announces the removal of the chain itself, to which the chain answers by requesting its
    // children's removal.
    quiet.setup.instrument->getEvents()->moduleRemoved.fire("group");
    // The modulator was added first, yet the effect comes first here: the order is the chain's own
    // and not that of adding.
    EXPECT_EQ(requested, (std::vector<std::string>{scale->getUid(), lfo->getUid()}));
}

TEST_F(ChainTest, ModulatorsMoveBetweenRacksWithTheirLevel)
{
    auto* lfo = dynamic_cast<Reru::ReruModulator*>(chain->addModulator("@Lfo", "lfo"));
    ASSERT_NE(chain->monoModulators.findPlugin("lfo"), nullptr);
    lfo->setProcessingLevel(0);
    // The new level shows in the racks after this rebuild: level 0 belongs to the poly rack. The
    // total stays at 1, so the modulator has moved and was not entered twice.
    lfo->rebuildVoices(true, false);
    EXPECT_EQ(chain->monoModulators.findPlugin("lfo"), nullptr);
    EXPECT_EQ(chain->polyModulators.findPlugin("lfo"), lfo);
    EXPECT_EQ(chain->modulators.size(), 1u);
}

TEST_F(ChainTest, AChildRebuildingItsRunningVoiceIsStillHeard)
{
    ScaleEffect* effect = addScale(2.0f);
    EXPECT_FLOAT_EQ(render(1.0f).front(), 2.0f);
    // The effect's one voice is deleted behind the chain's back (a script, a hosted exchange):
    // without a voice the effect renders nothing and the input passes.
    effect->rebuildVoices(false, false);
    // The tick comes between losing the voice and rendering, and again after the stop below. The
    // restart in between is checked without one.
    chain->controlTick();
    EXPECT_FLOAT_EQ(render(1.0f).front(), 1.0f);
    // Its new running voice is heard at once.
    effect->startProcessingVoice();
    EXPECT_FLOAT_EQ(render(1.0f).front(), 2.0f);
    effect->stop();
    chain->controlTick();
    EXPECT_FLOAT_EQ(render(1.0f).front(), 1.0f);
}

TEST_F(ChainTest, RoutingStateRoundTrips)
{
    addScale(2.0f);
    addScale(3.0f);
    chain->addModulator("@Lfo", "lfo");
    picojson::object state;
    chain->writeRoutingState(state);
    ASSERT_TRUE(state["fxs"].is<picojson::object>());
    // Effects are stored as an array under "a" inside an object, whereas modulators are a plain
    // array.
    const picojson::array& fxs = state["fxs"].get<picojson::object>()["a"].get<picojson::array>();
    ASSERT_EQ(fxs.size(), 2u);
    EXPECT_EQ(fxs[0].get("path").get<std::string>(), "@TestScale");
    ASSERT_TRUE(state["mods"].is<picojson::array>());
    EXPECT_EQ(state["mods"].get<picojson::array>().size(), 1u);

    auto* copy = routing.addEffect<ParallelEffectChain>("@ParallelChain", "copy");
    // The original's children still hold the uids: the copy's are renamed on reading.
    EXPECT_TRUE(copy->readRoutingState(state));
    EXPECT_EQ(copy->effects.size(), 2u);
    EXPECT_EQ(copy->monoModulators.size(), 1u);
    copy->effects.forEach([&](Reru::ReruEffect* effect) { EXPECT_EQ(effect->getMasterPlugin(), copy); });

    // A state without racks loads nothing and says so.
    EXPECT_FALSE(copy->readRoutingState(picojson::object()));
}

TEST_F(ChainTest, CopiedStateKeepsDryWetWhenAskedAndPrefixesTheChildren)
{
    auto* source = routing.addEffect<ParallelEffectChain>("@ParallelChain", "source");
    source->addEffect("@TestScale", "inner");
    source->setParameter(Reru::ReruEffect::dryWetParameter, 0.9f);
    picojson::object program;
    source->getProgramState(program, false);
    // Written into the same object as the program state, so that one load restores both the
    // parameters and the children.
    source->writeRoutingState(program);

    chain->setParameter(Reru::ReruEffect::dryWetParameter, 0.3f);
    chain->chainSettings.preserveDryWetStatus = true;
    picojson::value state(program);
    chain->loadProgramState(state, false);
    EXPECT_FLOAT_EQ(chain->getParameter(Reru::ReruEffect::dryWetParameter), 0.3f);
    // The source never had this flag set, so it must survive the load and not be replaced by the
    // source's settings.
    EXPECT_TRUE(chain->chainSettings.preserveDryWetStatus);
    ASSERT_EQ(chain->effects.size(), 1u);
    chain->effects.forEach([](Reru::ReruEffect* effect) { EXPECT_EQ(effect->getUid(), "chain_inner"); });
    // The chain restarted with voices that route through the new child.
    EXPECT_NE(voice(), nullptr);
}

TEST_F(ChainTest, DuplicatedChildGetsANewUidAndTheSameKey)
{
    ScaleEffect* original = addScale(2.0f);
    ReruPlugin* copy = chain->duplicateChildModule(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getUid(), original->getUid());
    EXPECT_EQ(copy->getPluginKey(), "@TestScale");
    EXPECT_EQ(chain->effects.size(), 2u);
    // A module that is neither an effect nor a modulator has no place in a chain.
    EngineTest::BaseModulePtr other = EngineTest::makeBaseModule(routing.setup.instrument.get(), "other", 1);
    EXPECT_EQ(chain->duplicateChildModule(other.get()), nullptr);
    EXPECT_EQ(chain->effects.size(), 2u);
}

TEST_F(ChainTest, SettingsRoundTripAndMissingKeysKeepDefaults)
{
    chain->chainSettings.presetsFolder = "drums";
    chain->chainSettings.silentMutesOutput = true;
    picojson::value written;
    chain->chainSettings.writeToJson(written);
    EXPECT_EQ(written.get("presetsFolder").get<std::string>(), "drums");
    EXPECT_TRUE(written.get("silentMutesOutput").get<bool>());
    // Holds one of the three keys. The other two go back to their defaults: the true and "drums"
    // set above do not survive the reading.
    picojson::value partial = picojson::value(RoutingTest::parseObject(R"({"preserveDryWetStatus": true})"));
    EXPECT_TRUE(chain->chainSettings.readFromJson(partial));
    EXPECT_TRUE(chain->chainSettings.preserveDryWetStatus);
    EXPECT_FALSE(chain->chainSettings.silentMutesOutput.load());
    EXPECT_EQ(chain->chainSettings.presetsFolder, "");
}
} // namespace
