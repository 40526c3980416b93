/*
 * Checks how one voice of the wavetable oscillator turns parameters into sound: lane gains,
 * detune, crossfades between rows, phases across table lengths, replaced sets and oversampling.
 * Each test adds an oscillator to the fixture's Rig, gives it a table, starts a free-standing
 * voice and reads the voice's state between renders. Order matters: a value set on the module
 * before startVoice is what the note begins with, while one set on the voice acts on the running
 * note, and smoothers and crossfades move on only as frames are rendered.
 */
#include "WavetableRig.h"

#include "modules/oscillators/WavetableDefinition.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

namespace
{
struct VoiceTest : ::testing::Test
{
    explicit VoiceTest(float rate = 44100.0f) : rig(testContentFolder(), rate) {}

    // extra is a run of further JSON members that starts with its own comma, since configure puts
    // it after the two table settings. Without it the small tables addWavetable set up are left as
    // they are.
    WavetableOsc* loaded(const std::string& extra = "")
    {
        WavetableOsc* module = rig.addWavetable();
        if (!extra.empty()) configure(*module, 0, 0, extra);
        module->setWavetable("good.wav", false);
        return module;
    }

    Rig rig;
    std::vector<float> left, right;
};
} // namespace

TEST_F(VoiceTest, DefaultsSoundLaneOneAtAQuarterOfTheGain)
{
    WavetableOsc* module = loaded();
    auto* voice = startVoice(*module);
    ASSERT_NE(voice, nullptr);
    renderVoice(*voice, left, right, 256);
    const std::array<float, 4> volumes{0.25f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(voice->getVolumes(), volumes);
    const float* leftTargets = voice->getDezipper(0).getTarget();
    const float* rightTargets = voice->getDezipper(1).getTarget();
    EXPECT_GT(leftTargets[0], 0.0f);
    EXPECT_LE(leftTargets[0], 0.25f);
    EXPECT_FLOAT_EQ(leftTargets[0], rightTargets[0]);
    for (int lane = 1; lane < 4; ++lane)
    {
        EXPECT_EQ(leftTargets[lane], 0.0f);
        EXPECT_EQ(rightTargets[lane], 0.0f);
    }
    renderVoice(*voice, left, right, 4096);
    EXPECT_GT(rms(left, 0, left.size()), 0.01);
}

TEST_F(VoiceTest, DetuneLawAndCrossfadeLengths)
{
    struct DetuneCase
    {
        float value;
        float ratio;
    };
    // The ends are not mirror images: 0.0253125 up but 0.0246875 down. Both fit 1 + t + t * t / 2
    // with t = 0.05 * (value - 0.5), so 1.0 gives t = 0.025 and 1 + 0.025 + 0.0003125.
    for (const DetuneCase& c : {DetuneCase{0.0f, 0.9753125f}, {0.5f, 1.0f}, {1.0f, 1.0253125f}})
    {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(WavetableOsc::Voice::detuneRatio(c.value), c.ratio);
    }
    WavetableOsc* module = loaded();
    auto* voice = startVoice(*module);
    voice->setParameter(WavetableOsc::detuneParameter + 2, 1.0f);
    EXPECT_FLOAT_EQ(voice->getDetuneRatios()[2], 1.0253125f);
    struct FadeCase
    {
        float value;
        int samples;
    };
    // At 44100 these are 1, 100 and 10 ms. The last value is the square root of 0.1, so the points
    // fit 100 ms times the squared value with a floor of 1 ms. The tolerance of one sample covers
    // rounding, as 1 ms is 44.1 samples.
    for (const FadeCase& c : {FadeCase{0.0f, 44}, {1.0f, 4410}, {0.31622776f, 441}})
    {
        SCOPED_TRACE(c.value);
        voice->setParameter(WavetableOsc::crossfadeParameter, c.value);
        EXPECT_NEAR(voice->getCrossfadeLength(), c.samples, 1);
    }
}

TEST_F(VoiceTest, IndexChangesCrossfadeOneAtATimeToTheNewestRow)
{
    WavetableOsc* module = loaded();
    module->setParameter(WavetableOsc::indexParameter, 0.5f);
    auto* voice = startVoice(*module);
    // The first "Index" of the note takes effect without crossfade.
    EXPECT_EQ(voice->getCurrentRow(), 8);
    EXPECT_EQ(voice->getCrossfadeRemaining(), 0);
    voice->setParameter(WavetableOsc::crossfadeParameter, 0.0f); // 44 samples
    // 0.5 of 15 is 7.5, which rounds to row 8 again, and asking for the row already playing starts
    // no crossfade.
    voice->setParameter(WavetableOsc::indexParameter, 0.5f);
    EXPECT_EQ(voice->getCrossfadeRemaining(), 0);

    voice->setParameter(WavetableOsc::indexParameter, 2.0f / 15.0f);
    EXPECT_EQ(voice->getCurrentRow(), 2);
    EXPECT_EQ(voice->getCrossfadeRemaining(), 44);
    // With a crossfade running, a new row only waits, and a later one takes its place: 5 is
    // overwritten by 9 and never sounds.
    voice->setParameter(WavetableOsc::indexParameter, 5.0f / 15.0f);
    voice->setParameter(WavetableOsc::indexParameter, 9.0f / 15.0f);
    EXPECT_EQ(voice->getCurrentRow(), 2);
    EXPECT_EQ(voice->getPendingRow(), 9);
    renderVoice(*voice, left, right, 44);
    // The newest pending row starts the next crossfade as the first ends.
    EXPECT_EQ(voice->getCurrentRow(), 9);
    EXPECT_EQ(voice->getCrossfadeRemaining(), 44);
    renderVoice(*voice, left, right, 100);
    EXPECT_EQ(voice->getCrossfadeRemaining(), 0);
    EXPECT_EQ(voice->getCurrentRow(), 9);
}

TEST_F(VoiceTest, CrossfadeGainsRunLinearlyBetweenTheRows)
{
    // Rows of constant level are not playable, so compare against renders of each row alone.
    WavetableOsc* module = loaded(R"(, "levelsDezipTimeMillis": 0, "phaseDezipTimeMillis": 0)");
    auto* voice = startVoice(*module);
    voice->setParameter(WavetableOsc::crossfadeParameter, 0.0f);
    renderVoice(*voice, left, right, 64);
    voice->setParameter(WavetableOsc::indexParameter, 1.0f);
    const int length = voice->getCrossfadeLength();
    // The outgoing and incoming renderers, copied before the crossfade renders.
    WavetableOsc::WavetableRenderer outgoing = voice->getCurrentRenderer();
    WavetableOsc::WavetableRenderer incoming = voice->getIncomingRenderer();
    // Dezippers 0 to 2 are left gain, right gain and phase of the outgoing row, 3 to 5 those of
    // the incoming one. process changes what it is given, so it works on copies and the voice
    // renders from the same start.
    WavetableOsc::VectorDezipper l0 = voice->getDezipper(0), r0 = voice->getDezipper(1),
                                 p0 = voice->getDezipper(2);
    WavetableOsc::VectorDezipper l1 = voice->getDezipper(3), r1 = voice->getDezipper(4),
                                 p1 = voice->getDezipper(5);
    std::vector<float> aLeft(length), aRight(length), bLeft(length), bRight(length);
    const std::array<float, 4> ratios = voice->getDetuneRatios();
    outgoing.process(aLeft.data(), aRight.data(), length, ratios, l0, r0, p0);
    incoming.process(bLeft.data(), bRight.data(), length, ratios, l1, r1, p1);
    renderVoice(*voice, left, right, length);
    for (int k = 0; k < length; ++k)
    {
        // With 44 samples the outgoing gain starts at 43/44 and ends at 0, so the last sample of
        // the fade is already the incoming row alone.
        const float g = static_cast<float>(length - 1 - k) / static_cast<float>(length);
        EXPECT_NEAR(left[k], aLeft[k] * g + bLeft[k] * (1.0f - g), 1e-5f) << k;
    }
}

TEST_F(VoiceTest, RowsOfOtherLengthsScaleThePhases)
{
    WavetableOsc* module = loaded();
    auto* voice = startVoice(*module);
    // A set whose odd rows have twice the table length: the phase keeps its place in the cycle.
    auto mixed = std::make_shared<Reru::Osc::WavetableSet>();
    const auto frames = wavetableFrames(rows, 1024);
    for (int r = 0; r < rows; ++r)
    {
        const std::uint64_t size = r % 2 == 0 ? 512 : 1024;
        auto row = std::make_unique<Reru::Osc::WavetableDefinition>(size, 1024);
        row->setSingleTable(false, false);
        row->analyseWaveform(frames.data() + static_cast<std::size_t>(r) * 1024, size);
        row->rebuildTables();
        mixed->push_back(std::move(row));
    }
    module->publishWavetableSet(mixed);
    renderVoice(*voice, left, right, 100);
    const float phase = voice->getCurrentRenderer().phases[0];
    const auto before = voice->getCurrentRenderer().tableLength();
    // Row 1 is odd, so its tables differ in length from those of row 0. The incoming phase is read
    // before any render moves it on: going from 512 to 1024 samples, a phase of 100 must become
    // 200.
    voice->setParameter(WavetableOsc::indexParameter, 1.0f / 15.0f);
    const auto after = voice->getIncomingRenderer().tableLength();
    ASSERT_NE(before, after);
    EXPECT_NEAR(voice->getIncomingRenderer().phases[0],
                phase * static_cast<float>(after) / static_cast<float>(before), 1e-3f);
}

TEST_F(VoiceTest, ZeroDezipTimesJump)
{
    WavetableOsc* module = loaded(R"(, "levelsDezipTimeMillis": 0, "phaseDezipTimeMillis": 0)");
    auto* voice = startVoice(*module);
    renderVoice(*voice, left, right, 8);
    voice->setParameter(WavetableOsc::volumeParameter + 1, 1.0f);
    voice->setParameter(WavetableOsc::phaseParameter, 0.25f);
    renderVoice(*voice, left, right, 1);
    EXPECT_FLOAT_EQ(voice->getDezipper(0).getCurrent()[1], voice->getDezipper(0).getTarget()[1]);
    EXPECT_GT(voice->getDezipper(0).getTarget()[1], 0.0f);
    EXPECT_TRUE(voice->getDezipper(2).isAllArrived());
}

TEST_F(VoiceTest, SetPublishedMidCrossfadeStopsItAndPlaysFromPhaseZero)
{
    WavetableOsc* module = loaded();
    auto* voice = startVoice(*module);
    renderVoice(*voice, left, right, 64);
    voice->setParameter(WavetableOsc::indexParameter, 1.0f);
    renderVoice(*voice, left, right, 10);
    ASSERT_GT(voice->getCrossfadeRemaining(), 0);
    const auto* old = voice->getUsedSet();
    module->setWavetable("wavetables/b.vuduv", false);
    ASSERT_NE(module->getPublishedSet(), old);
    // Nothing rendered yet: the next render adopts the set before it reads.
    renderVoice(*voice, left, right, 0);
    EXPECT_EQ(voice->getUsedSet(), module->getPublishedSet());
    EXPECT_EQ(voice->getCrossfadeRemaining(), 0);
    EXPECT_EQ(voice->getCurrentRenderer().phases[0], 0.0f);
}

TEST_F(VoiceTest, RowBeyondASharedSetPlaysItsLastRow)
{
    WavetableOsc* small = loaded();
    WavetableOsc* large = rig.addWavetable("large", false);
    configure(*large, 1, 0); // 32 rows wanted, the shared set has 16
    large->setWavetable("good.wav", false);
    // Both oscillators name the same file and share one set, so the 16 rows made for the first
    // also serve the one that wants 32.
    ASSERT_EQ(large->getWavetableSet(), small->getWavetableSet());
    large->setParameter(WavetableOsc::indexParameter, 1.0f);
    auto* voice = startVoice(*large);
    // The row follows the wanted count, 1.0 * 31, and stays 31 though the set ends at row 15;
    // rendering and the drawn waveform must both fall back to that last row.
    EXPECT_EQ(voice->getCurrentRow(), 31);
    renderVoice(*voice, left, right, 512);
    EXPECT_GT(rms(left, 0, left.size()), 0.0);
    auto provider = large->getWaveformProvider(0, 0, 0);
    const auto* lastTable = small->getWavetableSet()->back()->tableForNote(0);
    ASSERT_NE(lastTable, nullptr);
    EXPECT_EQ(provider->getValue(5), lastTable->data[5]);
}

namespace
{
struct OversamplingTest : VoiceTest
{
    OversamplingTest() : VoiceTest(48000.0f) {}
};
} // namespace

TEST_F(OversamplingTest, OversamplingKeepsThePitch)
{
    for (int amount : {0, 1, 2})
    {
        SCOPED_TRACE(amount);
        WavetableOsc* module = rig.addWavetable();
        configure(*module, 0, 0, R"(, "oversampleAmount": )" + std::to_string(amount));
        module->setWavetable("good.wav", false);
        auto* voice = startVoice(*module, 69);
        EXPECT_EQ(voice->getOversamplingFactor(), 1 << amount);
        std::vector<float> all;
        for (int i = 0; i < 16; ++i)
        {
            renderVoice(*voice, left, right, 1024);
            all.insert(all.end(), left.begin(), left.end());
        }
        // The DFT reads samples 4096 to 12287 of 16384, past the start of the note. Note 69 is 440
        // Hz, and increments not divided by the factor would show up as 880 or 1760 Hz.
        EXPECT_NEAR(peakFrequency(all, 4096, 8192, 48000.0), 440.0, 2.0);
    }
}
