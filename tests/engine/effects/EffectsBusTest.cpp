#include "tests/engine/RoutingFixture.h"

#include <gtest/gtest.h>

namespace
{
using Reru::BusSendEffect;
using Reru::EffectsBus;
using Reru::ParallelEffectChain;
using RoutingTest::RampSource;
using RoutingTest::ScaleEffect;
using RoutingTest::setAndApply;

constexpr std::int32_t block = 256; // two pieces of the default control period

/** The master rack of a primary instrument rendered through the instrument's audio path. */
class BusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reru::InstrumentAudioPath& path = instrument()->getAudioPath();
        // The output stage starts at unity, so that the figures are the racks' alone.
        for (Reru::DeZipper* gain : {&path.leftGain, &path.rightGain})
            gain->current = gain->target = 1.0f;
    }
    Reru::ReruInstrument* instrument() { return routing.setup.instrument.get(); }

    RampSource* addSource(float start, float step = 0.0f)
    {
        auto* source = new RampSource(instrument(), "", start, step);
        source->start();
        source->setParentInstrument(instrument());
        source->setProcessingLevel(1);
        source->rebuildVoices(false, true);
        instrument()->effects.addPlugin(source);
        return source;
    }
    /** A send at "Amount" 1 with unity gain, aimed at the bus. */
    BusSendEffect* addSend(EffectsBus* bus)
    {
        auto* send = routing.addEffect<BusSendEffect>("@BusSend");
        RoutingTest::applySettings(send, R"({"gainScale": 0.0})");
        setAndApply(send, BusSendEffect::amountParameter, 1.0f);
        send->setTargetBus(bus);
        return send;
    }
    EffectsBus* addBus(const std::string& uid, float factor)
    {
        auto* bus = routing.addEffect<EffectsBus>("@FxBus", uid);
        auto* effect = dynamic_cast<ScaleEffect*>(bus->addEffect("@TestScale", ""));
        effect->factor = factor;
        return bus;
    }
    /** Renders blocks until the parameters have reached the voices, then one more. */
    AudioPathTest::Stereo render(AudioPathTest::EventList* events = nullptr)
    {
        AudioPathTest::EventList none;
        AudioPathTest::Stereo audio(block);
        for (int i = 0; i < 3; ++i)
        {
            audio.fill(0.0f);
            AudioPathTest::EventList& list = events != nullptr ? *events : none;
            list.rewind();
            instrument()->processReplacingBlockSplitByEvents(&list, nullptr, audio.channels(), block);
        }
        return audio;
    }

    RoutingTest::Routing routing;
};

TEST_F(BusTest, ASendFeedsTheBusWhoseEffectsAddToTheRack)
{
    EffectsBus* bus = addBus("Bus1", 2.0f);
    addSource(0.5f);
    addSend(bus);
    // Move the bus behind the send: the master rack runs in list order.
    instrument()->effects.detachPlugin("Bus1");
    instrument()->effects.addPlugin(bus);
    const AudioPathTest::Stereo out = render();
    // The source 0.5, passed on by the send, plus the bus's 0.5 × 2.
    EXPECT_FLOAT_EQ(out.left.front(), 1.5f);
    EXPECT_FLOAT_EQ(out.right.back(), 1.5f);
}

TEST_F(BusTest, ASendPlacedAfterItsBusIsLost)
{
    EffectsBus* bus = addBus("Bus1", 2.0f);
    addSource(0.5f);
    instrument()->effects.detachPlugin("Bus1");
    instrument()->effects.addPlugin(bus);
    addSend(bus);
    const AudioPathTest::Stereo out = render();
    EXPECT_FLOAT_EQ(out.left.front(), 0.5f);
    EXPECT_FLOAT_EQ(out.left.back(), 0.5f);
}

TEST_F(BusTest, TheBusAlwaysRunsItsEffectsInSeries)
{
    addSource(0.5f);
    EffectsBus* bus = addBus("Bus1", 2.0f);
    dynamic_cast<ScaleEffect*>(bus->addEffect("@TestScale", ""))->factor = 3.0f;
    instrument()->effects.detachPlugin("Bus1");
    addSend(bus);
    instrument()->effects.addPlugin(bus);
    setAndApply(bus, ParallelEffectChain::modeParameter, 0.0f); // "Parallel" on a chain
    EXPECT_EQ(RoutingTest::activeVoice<EffectsBus::BusVoice>(bus)->mode, ParallelEffectChain::serial);
    // 0.5 + 0.5 × 2 × 3 (a parallel chain would give 0.5 + 0.5 × 5).
    EXPECT_FLOAT_EQ(render().left.front(), 3.5f);
}

TEST_F(BusTest, DryWetAndSilentOutDecideWhatTheBusAdds)
{
    struct Case
    {
        const char* name;
        float dryWet;
        bool silentOut;
        const char* settings;
        float expected;
    };
    const Case cases[] = {
        {"Dry/Wet 1 adds the effects' output", 1.0f, false, "{}", 1.5f},
        {"Dry/Wet 0 adds the collected signal unprocessed", 0.0f, false, "{}", 1.0f},
        {"Silent Out leaves the buffer as the sends filled it", 1.0f, true, "{}", 1.0f},
        {"Silent Out muting adds nothing", 1.0f, true, R"({"silentMutesOutput": true})", 0.5f},
    };
    addSource(0.5f);
    EffectsBus* bus = addBus("Bus1", 2.0f);
    instrument()->effects.detachPlugin("Bus1");
    addSend(bus);
    instrument()->effects.addPlugin(bus);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingTest::applySettings(bus, c.settings);
        bus->setParameter(ParallelEffectChain::silentOutParameter, c.silentOut ? 1.0f : 0.0f);
        setAndApply(bus, Reru::ReruEffect::dryWetParameter, c.dryWet);
        EXPECT_FLOAT_EQ(render().left.back(), c.expected);
    }
}

TEST_F(BusTest, ASendInAPieceThatStartsMidBlockAddsFromTheBufferStart)
{
    addSource(0.0f, 0.01f); // sample i carries 0.01 × i
    EffectsBus* bus = addBus("Bus1", 2.0f);
    instrument()->effects.detachPlugin("Bus1");
    addSend(bus);
    instrument()->effects.addPlugin(bus);
    AudioPathTest::EventList events;
    events.add(64, 0xB0, 20, 0); // a controller nobody uses: the block is cut at 64
    const AudioPathTest::Stereo out = render(&events);
    for (std::int32_t i : {0, 63, 64, 100, 200, 255})
        EXPECT_NEAR(out.left[static_cast<std::size_t>(i)], 3.0f * 0.01f * static_cast<float>(i), 1e-5f) << i;
}

TEST_F(BusTest, OlderStatesBusesBecomeBus1AndBus2)
{
    picojson::value fxBuses;
    picojson::parse(fxBuses, R"([{"a": [{"path": "@TestScale", "uid": "inner"}]}, []])");
    EXPECT_EQ(EffectsBus::addLegacyBuses(*instrument(), fxBuses), 2);
    auto* first = dynamic_cast<EffectsBus*>(instrument()->findModule("Bus1"));
    auto* second = dynamic_cast<EffectsBus*>(instrument()->findModule("Bus2"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(instrument()->effects.findPlugin("Bus1"), first);
    EXPECT_EQ(first->effects.size(), 1u);
    EXPECT_EQ(first->getInstanceName(), "Bus1");
    EXPECT_EQ(second->effects.size(), 0u);
    // Nothing but an array is a list of buses; a state of another uid is refused.
    EXPECT_EQ(EffectsBus::addLegacyBuses(*instrument(), picojson::value("x")), 0);
    EXPECT_FALSE(first->loadLegacyContent(picojson::value(picojson::array()), "Bus9"));
}

TEST_F(BusTest, ABusStaysAtANonZeroLevel)
{
    EffectsBus* bus = addBus("Bus1", 1.0f);
    bus->changeProcessingLevel(0);
    EXPECT_EQ(bus->getCurrentProcessingLevel(), 1);
    EXPECT_EQ(bus->voiceManager.load()->getCapacity(), 1);
}

TEST_F(BusTest, ClearingTouchesOnlyWhatWasWritten)
{
    EffectsBus* bus = addBus("Bus1", 1.0f);
    ASSERT_EQ(bus->getBusLength(), 128);
    bus->getBusChannel(0)[10] = 1.0f;
    bus->getBusChannel(1)[100] = 1.0f;
    bus->markBusWritten(101);
    bus->clearBuses();
    EXPECT_EQ(bus->getBusChannel(0)[10], 0.0f);
    EXPECT_EQ(bus->getBusChannel(1)[100], 0.0f);
}

// The bus adds its mix into the rack's signal itself and looks at every sum as it stores it: a
// sum that overflows stops and names the bus and silences the piece as the rack's own check would, and a
// large sum that stays finite plays.
class BusOverflowTest : public BusTest, public ::testing::WithParamInterface<std::pair<float, bool>>
{
};

TEST_P(BusOverflowTest, ASumThatOverflowsStopsTheBusAndSilencesThePiece)
{
    const auto [level, stops] = GetParam();
    addSource(level);
    EffectsBus* bus = addBus("Bus1", 1.0f);
    instrument()->effects.detachPlugin("Bus1");
    addSend(bus);
    instrument()->effects.addPlugin(bus);
    const AudioPathTest::Stereo out = render();
    // Stopped pieces are reset at the next tick: the report is what shows the bus was stopped.
    std::string report;
    EXPECT_EQ(routing.setup.hub.nonFiniteReport.takeReport(report), stops);
    if (stops) EXPECT_NE(report.find("\"@FxBus\""), std::string::npos) << report;
    for (const float sample : {out.left.front(), out.left.back(), out.right.front(), out.right.back()})
        EXPECT_EQ(sample, stops ? 0.0f : 2.0f * level);
}

// The source plus the bus's copy of it: finite at 1e38, an overflow at 2e38.
INSTANTIATE_TEST_SUITE_P(Levels, BusOverflowTest,
                         ::testing::Values(std::make_pair(1e38f, false), std::make_pair(2e38f, true)));
} // namespace
