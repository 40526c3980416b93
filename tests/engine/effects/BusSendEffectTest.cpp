#include "tests/engine/RoutingFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using Reru::BusSendEffect;
using Reru::EffectsBus;
using RoutingTest::parseObject;
using RoutingTest::setAndApply;

constexpr std::int32_t frames = 64;

class SendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = routing.addEffect<EffectsBus>("@FxBus", "Bus1");
        send = routing.addEffect<BusSendEffect>("@BusSend", "send");
    }
    /** Renders a constant through the send in place; answers the left output. */
    float render(float input)
    {
        AudioPathTest::Stereo audio(frames, input);
        float** channels = audio.channels();
        send->processReplacing(channels, channels, 0, frames);
        return audio.left.back();
    }
    BusSendEffect::Voice* voice() { return RoutingTest::activeVoice<BusSendEffect::Voice>(send); }

    RoutingTest::Routing routing;
    EffectsBus* bus = nullptr;
    BusSendEffect* send = nullptr;
};

TEST_F(SendTest, GainScaleSetsTheGainAtFullAmount)
{
    struct Case
    {
        const char* settings;
        float maxGain;
    };
    const Case cases[] = {
        {"{}", 1.9952623f},
        {R"({"gainScale": 6.0})", 1.9952623f},
        {R"({"gainScale": 6})", 1.9952623f},
        {R"({"gainScale": 0.0})", 1.0f},
        {R"({"gainScale": -6.0, "dezipper": 20.0})", 0.50118723f},
        {R"({"gainScale": "loud"})", 1.9952623f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        RoutingTest::applySettings(send, c.settings);
        EXPECT_NEAR(send->getMaxGain(), c.maxGain, 1e-6f);
    }
    picojson::value written;
    send->sendSettings.writeToJson(written);
    EXPECT_TRUE(written.get("gainScale").is<double>());
    EXPECT_TRUE(written.get("dezipper").is<double>());
}

TEST_F(SendTest, AddsItsInputTimesTheGainIntoTheBusAndPassesItOn)
{
    send->setTargetBus(bus);
    setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    EXPECT_FLOAT_EQ(render(0.5f), 0.5f);
    EXPECT_NEAR(bus->getBusChannel(0)[0], 0.5f * 1.9952623f, 1e-6f);
    EXPECT_NEAR(bus->getBusChannel(1)[frames - 1], 0.5f * 1.9952623f, 1e-6f);
    EXPECT_EQ(bus->getBusChannel(0)[frames], 0.0f);

    // "Amount" 0 adds nothing; "Dry/Wet" changes nothing.
    bus->clearBuses();
    setAndApply(send, BusSendEffect::amountParameter, 0.0f);
    setAndApply(send, Reru::ReruEffect::dryWetParameter, 0.0f);
    EXPECT_FLOAT_EQ(render(0.5f), 0.5f);
    EXPECT_EQ(bus->getBusChannel(0)[0], 0.0f);
}

// In a rack the send reads all of its input as it feeds the bus and, finding it finite, spares the
// rack's check; a sample that is not finite, in the eight-frame steps or the tail, still stops and
// names the send and silences the piece.
TEST_F(SendTest, InARackAnInputThatIsNotFiniteStillStopsTheSend)
{
    send->setTargetBus(bus);
    setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    // Frames 1 to 61: seven steps of eight and a tail of five.
    constexpr std::int32_t first = 1;
    constexpr std::int32_t piece = 61;
    struct Case
    {
        std::int32_t at; // where the NaN goes in the right channel, -1 for nowhere
        bool spoils;
    };
    const Case cases[] = {{-1, false}, {0, false}, {1, true}, {13, true}, {61, true}, {62, false}};
    bool reported = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.at);
        send->controlTick(); // resets a send stopped by the case before
        bus->clearBuses();
        AudioPathTest::Stereo audio(frames, 0.5f);
        if (c.at >= 0) audio.right[static_cast<std::size_t>(c.at)] = std::nanf("");
        send->processInRack(audio.channels(), first, piece);
        EXPECT_EQ(send->isStoppedForNonFinite(), c.spoils);
        EXPECT_EQ(audio.left[first], c.spoils ? 0.0f : 0.5f);
        EXPECT_EQ(audio.left[first + piece - 1], c.spoils ? 0.0f : 0.5f);
        EXPECT_EQ(audio.left[0], 0.5f) << "outside the piece";
        std::string report;
        EXPECT_EQ(routing.setup.hub.nonFiniteReport.takeReport(report), c.spoils && !reported)
            << "once per load";
        reported = reported || c.spoils;
    }
}

TEST_F(SendTest, DezipperTimeSetsTheCoefficient)
{
    RoutingTest::applySettings(send, R"({"dezipper": 20.0})");
    EXPECT_FLOAT_EQ(voice()->gain.coefficient, std::exp(-2.0f * 3.14159265f / 882.0f));
    RoutingTest::applySettings(send, "{}");
    EXPECT_FLOAT_EQ(voice()->gain.coefficient, 0.0f);
}

TEST_F(SendTest, StateNamesTheBus)
{
    struct Case
    {
        const char* state;
        const char* savedBus;
        bool connected;
    };
    const Case cases[] = {
        {R"({"busNumber": 0})", "Bus1", true},
        {R"({"bus": "Bus1"})", "Bus1", true},
        {R"({"busNumber": 0, "bus": "Other"})", "Bus1", true},
        {R"({"bus": "send"})", "", false}, // a module that is not a bus
        {R"({"bus": "Bus7"})", "", false},
        {R"({"busNumber": 9223372036854775807})", "", false},
        {R"({"busNumber": "0"})", "", false},
        {"{}", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        EXPECT_TRUE(send->readRoutingState(parseObject(c.state)));
        EXPECT_EQ(send->getTargetBus(), c.connected ? bus : nullptr);
        picojson::object saved;
        send->writeRoutingState(saved);
        EXPECT_EQ(saved["bus"].get<std::string>(), c.savedBus);
        EXPECT_EQ(saved.count("busNumber"), 0u);
    }
}

TEST_F(SendTest, FollowsTheBusThroughRenameAndRemoval)
{
    send->setTargetBus(bus);
    bus->setUid("Drums");
    EXPECT_EQ(send->getTargetUid(), "Drums");
    EXPECT_EQ(send->getTargetBus(), bus);
    routing.requestRemoval("Drums");
    EXPECT_EQ(send->getTargetBus(), nullptr);
    EXPECT_EQ(send->getTargetUid(), "");
    setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    EXPECT_FLOAT_EQ(render(0.25f), 0.25f);
}

TEST_F(SendTest, ABusDestroyedWithoutNoticeIsLetGoOf)
{
    send->setTargetBus(bus);
    setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    // A rack rebuild destroys its modules without the removal event.
    routing.setup.instrument->effects.detachPlugin("Bus1");
    bus->destroy();
    EXPECT_EQ(send->getTargetBus(), nullptr);
    EXPECT_EQ(send->getTargetUid(), "Bus1"); // the saved state still names it
    EXPECT_FLOAT_EQ(render(0.25f), 0.25f);
}

// A render inside a hold of the instrument's gate (an audio block) takes no count of its own on
// the target: a bus let go of meanwhile is only let go of once the hold that may still add into it
// has ended.
TEST_F(SendTest, ABusLetGoOfDuringAHeldBlockIsReleasedOnlyWhenTheBlockEnds)
{
    setAndApply(send, BusSendEffect::amountParameter, 0.5f);
    send->setTargetBus(bus);
    ASSERT_EQ(send->getTargetBus(), bus);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread audio(
        [&]
        {
            const Vuvazi::VoiceManagerGate::Hold hold(routing.setup.instrument->voiceManagerGate.get());
            render(1.0f);
            holding.store(true);
            while (!release.load())
                std::this_thread::yield();
        });
    while (!holding.load())
        std::this_thread::yield();
    std::atomic<bool> released{false};
    std::thread letting(
        [&]
        {
            send->setTargetBus(nullptr);
            released.store(true);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    release.store(true);
    audio.join();
    letting.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(send->getTargetBus(), nullptr);
}

TEST_F(SendTest, DisplaysEveryParameterAsAPercentage)
{
    EXPECT_EQ(send->getNumParameters(), 6);
    EXPECT_EQ(send->getParameterName(5), "Amount");
    EXPECT_FLOAT_EQ(send->getParameterDefault(5), 0.0f);
    EXPECT_EQ(send->getParameterDisplay(0, 1.0f), "100 %");
    EXPECT_EQ(send->getParameterDisplay(5, 0.5f), "50 %");
}

TEST_F(SendTest, CopiesItsInputWhenTheBuffersDiffer)
{
    AudioPathTest::Stereo in(frames, 0.75f);
    AudioPathTest::Stereo out(frames, 0.0f);
    send->process(in.channels(), out.channels(), 0, frames);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}
} // namespace

namespace
{
// The first send of a piece stores into the bus rather than adding into the zeros of the clear,
// which it leaves to that send: over pieces of varying length, with a second send adding on, a
// piece no send writes and inputs of -0, the bus holds what adding every send into a zeroed
// buffer gives, bit for bit.
TEST_F(SendTest, TheBusHoldsWhatTheSendsAddIntoAClearedBuffer)
{
    auto* second = routing.addEffect<BusSendEffect>("@BusSend", "send2");
    send->setTargetBus(bus);
    second->setTargetBus(bus);
    setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    setAndApply(second, BusSendEffect::amountParameter, 0.5f);
    const std::int32_t length = bus->getBusLength();
    ASSERT_GE(length, frames);
    struct Piece
    {
        std::int32_t frames;
        bool first;  // whether the first send plays
        bool second; // whether the second one does
    };
    const Piece pieces[] = {{frames, true, false}, {20, true, true},  {frames, false, true},
                            {7, true, false},      {0, false, false}, {frames, true, true}};
    std::vector<float> model[2];
    int seed = 0;
    for (const Piece& piece : pieces)
    {
        SCOPED_TRACE(testing::Message()
                     << "frames " << piece.frames << " sends " << piece.first << piece.second);
        bus->clearBuses();
        for (auto& channel : model)
            channel.assign(static_cast<std::size_t>(length), 0.0f);
        for (BusSendEffect* one : {send, second})
        {
            if ((one == send && !piece.first) || (one == second && !piece.second)) continue;
            AudioPathTest::Stereo audio(frames, 0.0f);
            for (std::int32_t i = 0; i < piece.frames; ++i)
            {
                ++seed;
                audio.left[static_cast<std::size_t>(i)] =
                    seed % 3 == 0 ? -0.0f : 0.01f * static_cast<float>(seed % 17);
                audio.right[static_cast<std::size_t>(i)] =
                    seed % 4 == 0 ? -0.0f : -0.02f * static_cast<float>(seed % 13);
            }
            const float gain = one->getMaxGain() * (one == send ? 1.0f : 0.5f);
            for (std::int32_t i = 0; i < piece.frames; ++i)
            {
                model[0][static_cast<std::size_t>(i)] += audio.left[static_cast<std::size_t>(i)] * gain;
                model[1][static_cast<std::size_t>(i)] += audio.right[static_cast<std::size_t>(i)] * gain;
            }
            float** channels = audio.channels();
            one->processInRack(channels, 0, piece.frames);
        }
        for (int c = 0; c < 2; ++c)
            for (std::int32_t i = 0; i < length; ++i)
            {
                const float held = bus->getBusChannel(c)[i];
                const float expected = model[c][static_cast<std::size_t>(i)];
                EXPECT_EQ(std::memcmp(&held, &expected, sizeof held), 0)
                    << "channel " << c << " frame " << i << ": " << held << " vs " << expected;
            }
    }
}
} // namespace
