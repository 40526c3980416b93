// The adapter over a stub effect: parameter mapping, preparing, tempo, song position, transport
// clears, voice count and the splitting of long calls.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "dsp/effects/dynamics/Maximizer.h"
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{
using AdapterTest::StubEffect;
using AdapterTest::StubModule;

// Checks the adapter from both sides: the tests drive it as a host would, through engine
// parameters, control ticks, transport and audio calls, then read the stub's log to see what
// reached the wrapped effect. Where earlier calls may already have added to a count, it is taken
// just before the action and compared as a difference. SetUp gives each fixture test a new module,
// and a failed creation there keeps the test body from running on a null pointer. Tests that wrap
// another effect type build their own setup.
class TarnAdapter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = setup.add();
        ASSERT_NE(module, nullptr);
    }
    StubEffect& stub() { return module->getEffect(); }
    EngineTest::TestHub& hub() { return setup.engine.hub; }
    /** Renders frames in place, as a rack does. */
    void render(std::int32_t frames)
    {
        // A new buffer each time, so every render starts from the same constant 0.25 and not from
        // the output of the one before.
        audio = AudioPathTest::Stereo(frames, 0.25f);
        module->processReplacing(audio.channels(), audio.channels(), 0, frames);
    }

    AdapterTest::AdapterSetup setup;
    // Sits in the rack of the instrument that setup holds, so the fixture must not delete it.
    StubModule* module = nullptr;
    // One frame only as a placeholder until render() replaces it; it is a member so that a test
    // can read the output after the call.
    AudioPathTest::Stereo audio{1};
};

TEST_F(TarnAdapter, EngineParametersFollowTheEffectsTableFromIndexFive)
{
    // Five engine parameters come first, then the stub's 23, so engine index 27 is the effect's
    // 22. Index 5 runs from -24 to 24 dB, so 0.75 shows as -24 + 0.75 * 48 = 12 dB.
    EXPECT_EQ(module->getNumParameters(), 28);
    EXPECT_EQ(module->getParameterName(3), "Dry/Wet");
    EXPECT_EQ(module->getParameterName(5), "Gain");
    EXPECT_EQ(module->getParameterName(27), "Last");
    EXPECT_EQ(module->getParameterDefault(5), 0.5f);
    EXPECT_EQ(module->getParameterRange(5), std::make_pair(-24.0f, 24.0f));
    EXPECT_EQ(module->getParameterRange(0), std::make_pair(0.0f, 100.0f));
    EXPECT_EQ(module->getParameterDisplay(5, 0.75f), "12.0 dB");
    EXPECT_FALSE(module->isBipolarParameter(5));

    // T's parameter 7 has no descriptor.
    const std::int32_t missing = 5 + StubEffect::missingDescriptor;
    EXPECT_EQ(module->getParameterName(missing), "???");
    EXPECT_EQ(module->getParameterDefault(missing), 0.0f);
    EXPECT_EQ(module->getParameterKind(missing), 0);
    EXPECT_EQ(module->getParameterAutomationKind(missing), 0);
    EXPECT_EQ(module->getParameterRange(missing), std::make_pair(0.0f, 100.0f));
}

TEST_F(TarnAdapter, AutomationKindFollowsTheParameterType)
{
    struct Case
    {
        const char* name;
        std::int32_t index;
        std::int32_t kind;
        std::int32_t automation;
    };
    // The kind matches the number of steps, 0 for continuous. The automation kind separates three
    // cases: 2 for a single step, 1 for several steps, 0 for continuous.
    const Case cases[] = {
        {"on/off", 6, 1, 2}, {"one step", 7, 1, 2}, {"three steps", 8, 3, 1}, {"continuous", 5, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(module->getParameterKind(c.index), c.kind);
        EXPECT_EQ(module->getParameterAutomationKind(c.index), c.automation);
    }
}

TEST_F(TarnAdapter, PlainValuesNormaliseAsTheTypeParsesThem)
{
    struct Case
    {
        float value;
        float normalised;
    };
    // Over -24 to 24 dB, 12 gives (12 + 24) / 48 = 0.75. Values outside the range must clamp to 0
    // or 1; the last one is close to the largest float, so the arithmetic on it must not end in
    // infinity or NaN.
    const Case cases[] = {{12.0f, 0.75f}, {-24.0f, 0.0f}, {100.0f, 1.0f}, {-1e30f, 0.0f}, {3.4e38f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(module->normalizeParameterValue(5, c.value), c.normalised);
    }
    EXPECT_FLOAT_EQ(module->parseParameterText(5, "6"), 0.625f);
    // Text that does not parse keeps the current value.
    module->setParameter(5, 0.3f);
    EXPECT_FLOAT_EQ(module->parseParameterText(5, "loud"), 0.3f);
}

TEST_F(TarnAdapter, OnlyWrappedParametersReachTheEffect)
{
    const int before = stub().log.parameterWrites;
    module->setParameter(3, 0.2f); // "Dry/Wet"
    // The tick runs before the count is read, so a write that is only passed on at the tick would
    // be caught as well.
    module->controlTick();
    EXPECT_EQ(stub().log.parameterWrites, before);

    module->setParameter(27, 0.9f);
    module->controlTick();
    // Fatal on purpose: the next line indexes the log at this entry, which would not exist if the
    // write had not arrived.
    ASSERT_EQ(stub().log.parameterWrites, before + 1);
    EXPECT_EQ(stub().log.writtenIndices[static_cast<std::size_t>(before)], 22);
    EXPECT_EQ(stub().getParameter(22), 0.9f);
}

TEST_F(TarnAdapter, ASampleRateChangePreparesTheEffectOnce)
{
    const int before = stub().log.prepares;
    // One change must cause exactly one prepare. The new rate has to show both in the stream info
    // and in the effect itself, while the block size stays at 128.
    module->setSampleRate(48000.0f);
    EXPECT_EQ(stub().log.prepares, before + 1);
    EXPECT_EQ(module->getStreamInfo().sampleRate, 48000.0f);
    EXPECT_EQ(stub().getSampleRate(), 48000.0f);
    EXPECT_EQ(module->getStreamInfo().blockSize, 128);
}

TEST_F(TarnAdapter, TransportClearsFollowTheSettings)
{
    struct Case
    {
        bool onStop;
        bool onStart;
        int preparesOnStop;
        int preparesOnStart;
    };
    // A clear shows up as one more prepare of the effect. The mixed rows prove that each setting
    // acts on its own event only: with clearOnTransportStop alone, starting must add none.
    const Case cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {true, true, 1, 1}};
    auto& instrument = *setup.engine.instrument;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.onStop) + std::to_string(c.onStart));
        // Written through the reference to the live settings, so each row takes effect at the next
        // transport call on the same module, with no new setup.
        module->getTarnSettings().clearOnTransportStop = c.onStop;
        module->getTarnSettings().clearOnTransportStart = c.onStart;
        int before = stub().log.prepares;
        instrument.onTransportStopped();
        EXPECT_EQ(stub().log.prepares - before, c.preparesOnStop);
        // Counted afresh, or the prepare caused by the stop would be added to that of the start.
        before = stub().log.prepares;
        instrument.onTransportStarted();
        EXPECT_EQ(stub().log.prepares - before, c.preparesOnStart);
    }
}

TEST_F(TarnAdapter, WithoutAHostTempoTheEffectHearsNoTempoNotice)
{
    for (int i = 0; i < 4; ++i)
        module->controlTick();
    // The stream info still holds 120 for the effect to use, but no notice is sent for a tempo the
    // host never reported.
    EXPECT_EQ(stub().log.tempoNotices, 0);
    EXPECT_EQ(module->getStreamInfo().tempo, 120.0);
}

TEST_F(TarnAdapter, AKnownTempoIsPushedAtEveryTickAndBadTemposKeepTheLastGoodOne)
{
    hub().tempoValid = true;
    hub().tempo = 100.0f;
    module->controlTick();
    module->controlTick();
    EXPECT_EQ(stub().log.tempoNotices, 2);
    EXPECT_EQ(stub().log.lastTempoFlags, 0x20);
    EXPECT_EQ(stub().log.lastTempo, 100.0);

    // Each bad value must still produce a notice at the tick, but with the last good tempo of 100.
    // Letting 0, NaN or infinity through would spoil samplesPerBeat, which is derived from the
    // tempo.
    const float bad[] = {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 5000.0f};
    for (float tempo : bad)
    {
        SCOPED_TRACE(tempo);
        hub().tempo = tempo;
        const int before = stub().log.tempoNotices;
        module->controlTick();
        EXPECT_EQ(stub().log.tempoNotices, before + 1);
        EXPECT_EQ(module->getStreamInfo().tempo, 100.0);
        EXPECT_TRUE(std::isfinite(module->getStreamInfo().samplesPerBeat));
    }
    // A tempo once known stays known when the shell stops reporting one.
    hub().tempoValid = false;
    const int before = stub().log.tempoNotices;
    module->controlTick();
    EXPECT_EQ(stub().log.tempoNotices, before + 1);
}

TEST_F(TarnAdapter, PlayingTheEffectSeesTheHostPositionStoppedItsOwnAdvancingOne)
{
    const double beatsPerFrame = module->getStreamInfo().beatsPerSample;
    ASSERT_GT(beatsPerFrame, 0.0);
    auto& transport = hub().transport;
    transport.playing = true;
    transport.hasPosition = true;
    transport.position = 16.0;
    transport.barStart = 16.0;
    transport.frame = 0;
    render(64);
    // The host position stays at the start of its block, 16, and only the frame offset moves on.
    // The second call must therefore see 16 plus 64 frames' worth of beats, with the bar start
    // unchanged.
    transport.frame = 64;
    render(64);
    ASSERT_EQ(stub().log.processCalls, 2);
    EXPECT_DOUBLE_EQ(stub().log.positions[0], 16.0);
    EXPECT_DOUBLE_EQ(stub().log.positions[1], 16.0 + 64 * beatsPerFrame);
    EXPECT_DOUBLE_EQ(stub().log.barStarts[1], 16.0);

    // A new host block at another place: the effect follows the host, not its own count.
    transport.position = 4.0;
    transport.barStart = 4.0;
    transport.frame = 0;
    render(32);
    EXPECT_DOUBLE_EQ(stub().log.positions[2], 4.0);

    // With the transport stopped, the effect's position carries on from where the last playing
    // render ended: 4 plus 32 frames, then another 100 frames on, which makes 132.
    transport.playing = false;
    render(100);
    render(100);
    EXPECT_DOUBLE_EQ(stub().log.positions[3], 4.0 + 32 * beatsPerFrame);
    EXPECT_DOUBLE_EQ(stub().log.positions[4], 4.0 + 132 * beatsPerFrame);
}

TEST_F(TarnAdapter, InTheInstrumentsRackEachPieceSeesThePositionOfItsFirstFrame)
{
    const double beatsPerFrame = module->getStreamInfo().beatsPerSample;
    auto& transport = hub().transport;
    transport.playing = true;
    transport.hasPosition = true;
    transport.position = 32.0;
    transport.barStart = 32.0;
    AudioPathTest::Stereo block(256, 0.25f);
    // Goes through the instrument instead of calling the module directly. The 256 frames arrive as
    // two pieces of 128, and the test never touches transport.frame, so the second piece's
    // position must come from the path itself.
    setup.engine.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, block.channels(), 256);
    ASSERT_EQ(stub().log.processCalls, 2);
    EXPECT_DOUBLE_EQ(stub().log.positions[0], 32.0);
    EXPECT_DOUBLE_EQ(stub().log.positions[1], 32.0 + 128 * beatsPerFrame);
}

TEST_F(TarnAdapter, LongCallsAreSplitAtTheBlockSizeWithAZeroFlagWord)
{
    // 300 frames split into 128 + 128 + 44. The output is then checked at the first and the very
    // last frame, so a dropped remainder would show.
    render(300);
    ASSERT_EQ(stub().log.processCalls, 3);
    EXPECT_EQ(stub().log.frames[0], 128);
    EXPECT_EQ(stub().log.frames[1], 128);
    EXPECT_EQ(stub().log.frames[2], 44);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stub().log.flagsSeen[static_cast<std::size_t>(i)], 0);
    // Every frame went through the effect (gain 1 + 0.5).
    EXPECT_FLOAT_EQ(audio.left[0], 0.375f);
    EXPECT_FLOAT_EQ(audio.right[299], 0.375f);
}

TEST_F(TarnAdapter, SilentPiecesAreFlaggedAndASleepingEffectsOutputIsSilence)
{
    // Pieces of 128 frames: silence, then one quiet sample above the threshold at frame 200, then
    // samples at the threshold itself (silent), in place and into other buffers.
    stub().sleepsOnSilence = true;
    for (const bool inPlace : {true, false})
    {
        SCOPED_TRACE(inPlace ? "in place" : "apart");
        // The log runs on across both passes, so the three pieces of this pass are found from
        // here.
        const int first = stub().log.processCalls;
        AudioPathTest::Stereo in(384, 0.0f);
        in.left[200] = 2e-6f;
        for (std::int32_t i = 256; i < 384; ++i)
            in.right[i] = Duzar::Ruzave::TarnEffect::silenceThreshold;
        // Filled with 0.5 so that a sleeping piece left unwritten would show up as leftover data.
        AudioPathTest::Stereo out(384, 0.5f);
        float** outputs = inPlace ? in.channels() : out.channels();
        module->processReplacing(in.channels(), outputs, 0, 384);
        ASSERT_EQ(stub().log.processCalls, first + 3);
        const auto& seen = stub().log.flagsSeen;
        EXPECT_EQ(seen[static_cast<std::size_t>(first)], Duzar::Ruzave::vqDSP::flagInputSilent);
        EXPECT_EQ(seen[static_cast<std::size_t>(first + 1)], 0);
        EXPECT_EQ(seen[static_cast<std::size_t>(first + 2)], Duzar::Ruzave::vqDSP::flagInputSilent);
        // The last piece was silent, so the adapter must report sleep although the middle piece
        // had woken the effect.
        EXPECT_TRUE(module->isEffectAsleep());
        // The sleeping pieces are silence whatever the buffers held; the awake one carries the
        // signal at its frame (gain 1.5).
        for (std::int32_t i = 0; i < 384; ++i)
        {
            // 2e-6 times the gain of 1.5 is 3e-6.
            const float expectedLeft = i == 200 ? 3e-6f : 0.0f;
            ASSERT_FLOAT_EQ(outputs[0][i], expectedLeft) << i;
            ASSERT_EQ(outputs[1][i], 0.0f) << i;
        }
    }
}

TEST_F(TarnAdapter, OneSampleAboveSilenceAnywhereInAPieceWakesTheEffect)
{
    // A piece of 61 frames from frame 3: seven eight-frame steps and a tail; read in stretches of
    // 8, 32 and 21 frames in the left channel, 32 and 29 in the right.
    constexpr std::int32_t offset = 3;
    constexpr std::int32_t piece = 61;
    struct Case
    {
        int channel;
        std::int32_t at; // frame within the piece, -1 for none
        float value;
        bool awake;
    };
    const float nan = std::nanf("");
    // The positions sit on the edges of the scan: 7 and 8, 39 and 40 in the left channel, 31 and
    // 32 in the right, 56 where the tail starts and 60 as the last frame. A level of exactly 1e-6
    // is still silent, while NaN counts as sound. Frames -3 and 61 lie outside the piece, so even
    // full scale there must not wake the effect.
    const Case cases[] = {
        {0, -1, 0.0f, false},  {0, 0, 2e-6f, true},    {1, 7, -2e-6f, true}, {0, 31, 2e-6f, true},
        {1, 32, 2e-6f, true},  {0, 56, 2e-6f, true},   {1, 60, 2e-6f, true}, {1, 45, nan, true},
        {0, 13, 1e-6f, false}, {1, 59, -1e-6f, false}, {0, -3, 1.0f, false}, {1, piece, 1.0f, false},
        {0, 7, 2e-6f, true},   {0, 8, -2e-6f, true},   {0, 39, 2e-6f, true}, {0, 40, 2e-6f, true},
        {0, 60, nan, true},    {1, 31, 2e-6f, true},   {0, 8, 1e-6f, false}, {0, 3, -1e-6f, false},
        {0, 5, nan, true},     {0, 2, -2e-6f, true},
    };
    stub().sleepsOnSilence = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "channel " << c.channel << " frame " << c.at << " value " << c.value);
        AudioPathTest::Stereo in(128, 0.0f);
        if (c.at != -1)
            (c.channel == 0 ? in.left : in.right)[static_cast<std::size_t>(offset + c.at)] = c.value;
        const int first = stub().log.processCalls;
        // Only frames 3 to 63 of the 128 are passed, so the loud samples just outside them test
        // that the scan respects both the offset and the length.
        module->processReplacing(in.channels(), in.channels(), offset, piece);
        ASSERT_EQ(stub().log.processCalls, first + 1);
        EXPECT_EQ(stub().log.flagsSeen[static_cast<std::size_t>(first)],
                  c.awake ? 0 : Duzar::Ruzave::vqDSP::flagInputSilent);
    }
}

TEST_F(TarnAdapter, ProcessingLevelZeroStillGivesOneVoice)
{
    // The level is raised to 1, so two notes still give one voice and a single process call. A
    // second call would run the same audio through the effect twice.
    module->changeProcessingLevel(0);
    EXPECT_EQ(module->getCurrentProcessingLevel(), 1);
    module->noteOn(0, 60, 100);
    module->noteOn(0, 64, 100);
    EXPECT_EQ(module->getNumActiveVoices(), 1);
    render(64);
    EXPECT_EQ(stub().log.processCalls, 1);
}

TEST_F(TarnAdapter, LatencyComesFromTheEffectsProperty)
{
    EXPECT_EQ(module->getLatency(), 0);
    // Changed after the module was made and without a new prepare, so the adapter has to ask the
    // effect each time and not keep an old value.
    stub().latency = 64;
    EXPECT_EQ(module->getLatency(), 64);
}

TEST(TarnAdapterLatency, TheMaximizersLatencyIsReadWithoutTouchingItsLookAhead)
{
    AdapterTest::AdapterSetup setup;
    using MaximizerModule = Reru::ReruTarnEffect<Duzar::Ruzave::Maximizer>;
    // Made directly and not through the rack, so the test owns it. It is declared after setup and
    // is therefore destroyed first, while the instrument it was given still exists.
    std::unique_ptr<MaximizerModule> module(
        static_cast<MaximizerModule*>(MaximizerModule::create(setup.engine.instrument.get(), "max")));
    auto& maximizer = module->getEffect();
    // Moved to a known value first, so that a latency query that altered the look-ahead would be
    // seen in the last check.
    maximizer.setParameter(Duzar::Ruzave::Maximizer::lookAhead, 0.1f);
    EXPECT_EQ(module->getLatency(), maximizer.getLatency());
    EXPECT_EQ(maximizer.getParameter(Duzar::Ruzave::Maximizer::lookAhead), 0.1f);
}

TEST(TarnAdapterAlignment, AnOverAlignedEffectLandsOnItsAlignment)
{
    AdapterTest::AdapterSetup setup;
    // A single object could land on a 32-byte boundary by chance; repeating it makes a missing
    // alignment far more likely to show.
    for (int i = 0; i < 4; ++i)
    {
        auto* module = setup.add<AdapterTest::AlignedStubModule>("@TarnAlignedStub");
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&module->getEffect()) % 32u, 0u);
    }
}
} // namespace
