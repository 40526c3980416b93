// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
// Playing the drum at every rate, with extreme settings, tiny content and loud hits: finite,
// inside its buffers, nothing left sounding, and no allocation while playing.
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthPlayRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
using Voice = DrumSynth::Voice;
constexpr int32_t block = 512;

bool finite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}
double peakOf(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max(p, std::fabs(double(v)));
    return p;
}

struct Random
{
    uint32_t seed;
    uint32_t next()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    float unit() { return float(next()) / float(1u << 24); }
    int32_t below(int32_t n) { return int32_t(next() % uint32_t(n)); }
};

/** Random notes, note-offs, all-notes-off, parameter and macro writes at random frames in blocks
    of 1 to 1024 frames, for frames frames. */
void playRandomly(DrumSynthPlayRig& rig, Random& random, int64_t frames, bool& allFinite)
{
    DrumSynth& e = rig.e();
    for (int64_t done = 0; done < frames;)
    {
        const int32_t n = 1 + random.below(1024);
        const int32_t events = random.below(4);
        for (int32_t k = 0; k < events; ++k)
        {
            const int32_t at = random.below(n);
            switch (random.below(9))
            {
            case 0:
            case 1:
            case 2:
                rig.noteOn(24 + random.below(80), 1 + random.below(127), at);
                break;
            case 3:
                rig.noteOff(24 + random.below(80), at);
                break;
            case 4:
                rig.controller(random.below(8) == 0 ? 120 : 123, at);
                break;
            case 5:
                e.setParameter(17 + random.below(DrumSynth::parameterCount - 17), random.unit());
                break;
            case 6:
                e.applyMacro(random.below(DrumSynth::macroCount), random.unit());
                break;
            case 7:
                e.setParameter(DrumSynth::rowChromatic, random.below(2) ? 1.0f : 0.0f);
                break;
            default:
                e.setParameter(random.below(DrumSynth::visibleParameterCount), random.unit());
                break;
            }
        }
        const auto out = rig.render(n, n);
        allFinite = allFinite && finite(out.l) && finite(out.r);
        done += n;
    }
}

/** Releases every note, ends every hit and lets the tails go. */
void endEverything(DrumSynthPlayRig& rig)
{
    for (int note = 0; note < 128; ++note)
        rig.noteOff(note);
    rig.controller(120);
    rig.renderUntilSilent(20000);
}
} // namespace

// At every rate a hit sounds, the cache holds ten seconds and the second hit replays it.
TEST(DrumSynthPlaySafety, EveryRateFrom44100To192000)
{
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        DrumSynthPlayRig rig(rate);
        DrumSynth& e = rig.e();
        EXPECT_EQ(e.getCacheLength(), int32_t(rate * 10.0f));
        rig.only({DrumSynth::kick, DrumSynth::modal1, DrumSynth::layer1, DrumSynth::resonator});
        rig.noteOn(36);
        const auto out = rig.render(int64_t(rate) / 4);
        EXPECT_TRUE(finite(out.l) && finite(out.r));
        EXPECT_GT(peakOf(out.l), 0.01);
        EXPECT_LT(peakOf(out.l), 4.0);
        ASSERT_GE(rig.renderUntilSilent(20000), 0);
        rig.render(block);
        EXPECT_TRUE(e.isCacheValid());
        rig.noteOn(36);
        EXPECT_EQ(rig.newestState().mode, Voice::playBack);
    }
}

// NaN and infinity change nothing; every row at 0 or 1 and random values play finite hits.
TEST(DrumSynthPlaySafety, ExtremeSettingsPlayFinite)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
    {
        e.setParameter(row, std::numeric_limits<float>::quiet_NaN());
        e.setParameter(row, std::numeric_limits<float>::infinity());
    }
    Random random{99};
    bool allFinite = true;
    for (int round = 0; round < 12; ++round)
    {
        for (int row = DrumSynth::rowKickOn; row < DrumSynth::parameterCount; ++row)
            e.setParameter(row, round < 4   ? float((row + round) % 2)
                                : round < 8 ? random.unit()
                                            : float(round % 2));
        for (int c = 0; c < DrumSynth::componentCount; ++c)
            e.setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), 1.0f);
        rig.noteOn(round % 2 ? 0 : 127, round % 2 ? 1 : 127);
        const auto out = rig.render(24 * block);
        allFinite = allFinite && finite(out.l) && finite(out.r);
        endEverything(rig);
    }
    EXPECT_TRUE(allFinite);
}

// One-frame noise and cymbal samples read at any pitch stay inside them; a one-frame band table is
// refused, which leaves only the modal components to sound.
TEST(DrumSynthPlaySafety, OneFrameContent)
{
    {
        DrumSynthPlayRig rig(48000.0f, false);
        rig.writeAllNoise();
        rig.writeNoise("NoiseBand100Hz.wav", 1);
        for (int k = 0; k < 7; ++k)
            rig.writeNoise(DrumSynthRig::bandName("CY", k), 1);
        rig.sendFolder();
        ASSERT_TRUE(rig.e().isContentLoaded());
        for (int c = 0; c < DrumSynth::componentCount; ++c)
            rig.e().setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), 1.0f);
        bool allFinite = true;
        for (int note : {0, 36, 127})
        {
            rig.noteOn(note, 127);
            const auto out = rig.render(16 * block);
            allFinite = allFinite && finite(out.l) && finite(out.r);
        }
        EXPECT_TRUE(allFinite);
    }
    {
        DrumSynthPlayRig rig(48000.0f, false);
        rig.writeAllNoise();
        rig.writeNoise("NoiseBand03.wav", 1);
        rig.sendFolder();
        EXPECT_FALSE(rig.e().isContentLoaded());
        EXPECT_EQ(rig.e().getBandTableLength(1), 0) << "the tables after the refused one are not loaded";
        rig.only({DrumSynth::kick9, DrumSynth::grain1, DrumSynth::modal1});
        rig.noteOn(36, 127);
        const auto out = rig.render(16 * block);
        EXPECT_TRUE(finite(out.l));
        EXPECT_GT(peakOf(out.l), 1e-3);
    }
}

// A hit far beyond the cache's ±1.2 at unit amplitude saturates in the cache: the replay is
// clipped, never flipped to the opposite extreme.
TEST(DrumSynthPlaySafety, AHitLouderThanTheCacheReplaysClipped)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::layer1});
    e.setParameter(178, 1.0f);
    e.setParameter(189, 1.0f);
    e.setParameter(DrumSynth::rowVelocity, 0.0f);
    rig.noteOn(36);
    const auto first = rig.render(16 * block);
    rig.renderUntilSilent();
    rig.render(block);
    ASSERT_TRUE(e.isCacheValid());
    rig.noteOn(36);
    ASSERT_EQ(rig.newestState().mode, Voice::playBack);
    const auto second = rig.render(16 * block);
    const double amplitude = e.getVolumeGain();
    int beyond = 0, flipped = 0;
    for (size_t i = 0; i < first.l.size(); ++i)
    {
        const double unit = first.l[i] / amplitude, replay = second.l[i] / amplitude;
        if (std::fabs(unit) > 1.2)
        {
            ++beyond;
            if (std::fabs(replay) < 1.19) ++flipped;
        }
        if (std::fabs(unit) > 0.01 && unit * replay < 0.0) ++flipped;
    }
    EXPECT_GT(beyond, 100) << "the hit does exceed the cache's range";
    EXPECT_EQ(flipped, 0);
}

// Synthesis, recording, replay and the pre-render voice allocate nothing once the engine runs.
TEST(DrumSynthPlaySafety, PlayingAllocatesNothing)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only(
        {DrumSynth::kick, DrumSynth::modal1, DrumSynth::grain1, DrumSynth::layer1, DrumSynth::resonator});
    auto round = [&](int i)
    {
        e.setParameter(27, 0.3f + 0.1f * float(i % 3)); // records again
        rig.noteOn(36);
        rig.process(3 * block);
        rig.noteOn(36); // hands the recording to the pre-render voice
        rig.process(3 * block);
        rig.renderUntilSilent(4000);
        rig.process(block);
        rig.noteOn(36); // replays
        rig.noteOn(40, 90, 300);
        rig.process(4 * block);
        rig.controller(123);
        rig.renderUntilSilent(4000);
    };
    round(0);
    const long before = TestSupport::allocationCountOnThisThread();
    for (int i = 1; i < 6; ++i)
        round(i);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

// Random notes, controllers, parameter and macro writes with the content loaded, chromatic on and
// off: finite all along, and afterwards every voice is back in the pool and the pre-render voice
// has ended.
TEST(DrumSynthPlaySafety, SoakWithContent)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Kick", "Ninety", "Param 0: 1\nParam 28: 1\nParam 237: 1\nParam 92: 0\n",
                   "ParamOffset\t16\nMacro\t0\tParam\t12\t0.1\t0.9\t0\tDef\t0.5\tDecay\n"
                   "Macro\t1\tParam\t31\t0\t1\t3\tDef\t0.5\tPitch\nPitch\t31\n");
    e.setParameter(DrumSynth::rowModel, DrumSynthPlayRig::option(0, 1));
    e.reset();
    Random random{2024};
    bool allFinite = true;
    for (int part = 0; part < 6; ++part)
    {
        e.setParameter(DrumSynth::rowChromatic, float(part % 2));
        for (int c = 0; c < DrumSynth::componentCount; ++c)
            e.setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), random.below(2) ? 1.0f : 0.0f);
        playRandomly(rig, random, 3 * 48000, allFinite);
    }
    endEverything(rig);
    EXPECT_TRUE(allFinite);
    EXPECT_EQ(e.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    EXPECT_EQ(e.getActivePreRenderVoice(), nullptr);
}

// The shared voice-managed soak, in a patch without content (the modal components play).
TEST(DrumSynthPlaySafety, SoakInThePatchHarness)
{
    registerVoiceManagedSynthEngines();
    TestSupport::Dsp::SynthEngineHarness harness(
        "DrumSynth", TestSupport::Dsp::SynthEngineHarness::InPatch{DrumSynth::voiceSize()});
    auto* e = dynamic_cast<DrumSynth*>(harness.engine());
    ASSERT_NE(e, nullptr);
    e->reset();
    e->setParameter(DrumSynth::rowModal1On, 1.0f);
    e->setParameter(DrumSynth::rowModal2On, 1.0f);
    const auto report = harness.soakVoiceManaged(20.0, 7);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.voicesStarted, 0);
    harness.render(int64_t(13.0f * 48000.0f));
    EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
    EXPECT_EQ(e->getActivePreRenderVoice(), nullptr);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

// Pool slots smaller than a drum voice would be written past their ends: such a pool gets no hits.
TEST(DrumSynthPlaySafety, SlotsTooSmallGetNoHits)
{
    registerVoiceManagedSynthEngines();
    TestSupport::Dsp::SynthEngineHarness harness(
        "DrumSynth", TestSupport::Dsp::SynthEngineHarness::InPatch{DrumSynth::voiceSize() / 2});
    auto* e = dynamic_cast<DrumSynth*>(harness.engine());
    ASSERT_NE(e, nullptr);
    e->reset();
    e->setParameter(DrumSynth::rowModal1On, 1.0f);
    harness.noteOn(36, 100, 0);
    const auto out = harness.renderBlock(512);
    EXPECT_EQ(e->getActiveVoiceCount(), 0);
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0);
}
