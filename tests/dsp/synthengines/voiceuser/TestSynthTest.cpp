// plume-libs: plume_allocation_counter
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<TestSynth>;

TEST(TestSynth, NoteEventsStartVoicesAndPlainMessagesReleaseThem)
{
    Rig rig;
    TestSynth& synth = *rig.engine;
    EXPECT_FLOAT_EQ(synth.getGain(), 1.0f);
    // Two voices of one key, transposed by a whole semitone offset and a tuning: 880 × 2^((key +
    // offset + tuning − 69)/12) / rate per sample.
    ASSERT_TRUE(rig.note(60, 100, 9, 0.5f, 0.5f));
    ASSERT_TRUE(rig.note(60, 100));
    ASSERT_EQ(rig.voices().size(), 2u);
    const TestSynthVoice* transposed = TestSynth::testVoice(rig.voices()[1]);
    EXPECT_NEAR(transposed->increment, 880.0 * std::pow(2.0, 0.5 / 12.0) / 48000.0, 1e-7);
    EXPECT_NEAR(transposed->amplitude, 100.0 * 100.0 * 0.0001 * 0.5, 1e-6);
    EXPECT_EQ(rig.block() & vqDSP::flagOutputSilent, 0);
    // Only channel 1 is answered; a plain note-on starts nothing but releases its key.
    EXPECT_FALSE(rig.midi(0x81, 60, 0));
    EXPECT_FALSE(rig.midi(0x91, 60, 100));
    EXPECT_TRUE(rig.midi(0x90, 61, 100));
    EXPECT_EQ(rig.voices().size(), 2u);
    // One note-off releases both voices of the key.
    EXPECT_TRUE(rig.midi(0x80, 60, 64));
    for (TarnVoice* v : rig.voices())
    {
        EXPECT_EQ(v->state, 1);
        EXPECT_FLOAT_EQ(TestSynth::testVoice(v)->multiplier, TestSynth::releaseFactor);
    }
    for (int b = 0; b < 10; ++b)
        rig.block();
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
}

TEST(TestSynth, QuietVoicesKillsAndTheSaw)
{
    Rig rig;
    // A note event of velocity 0 starts a silent voice, handed back in the next process.
    ASSERT_TRUE(rig.note(60, 0));
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 1);
    rig.block();
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    // The cubic saw at full level: (c − c³) × gain × amplitude, c stepping by the increment.
    rig.engine->setParameter(0, 1.0f);
    ASSERT_TRUE(rig.note(69, 100));
    rig.block(64);
    const double inc = 880.0 / 48000.0, a = 100.0 * 100.0 * 0.0001;
    for (int i = 0; i < 64; ++i)
    {
        double c = (i + 1) * inc;
        if (c > 1.0) c -= 2.0;
        EXPECT_NEAR(rig.left[size_t(i)], (c - c * c * c) * 4.0 * a, 1e-5) << i;
    }
    // Controllers 120 and 123 fade every voice; a fast release is state 0.
    ASSERT_TRUE(rig.note(70, 100));
    EXPECT_TRUE(rig.midi(0xB0, 7, 100));
    EXPECT_TRUE(rig.midi(0xB0, 123, 0));
    for (TarnVoice* v : rig.voices())
        EXPECT_EQ(v->state, 0);
    EXPECT_TRUE(rig.bend(0.5f));
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
}

TEST(TestSynth, CountsItsRendersAsPropertyAndNotice)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("TestSynth"), kindInstrument);
    Rig rig;
    TestSupport::Dsp::ObserverLog log;
    rig.engine->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    for (int b = 0; b < 3; ++b)
        rig.block(b == 1 ? 0 : 512);
    size_t size = 0;
    const void* p = rig.engine->getProperty(TestSynth::propertyRenderCount, &size);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(size, 4u);
    int32_t count;
    std::memcpy(&count, p, 4);
    EXPECT_EQ(count, 3);
    int notices = 0;
    for (const auto& n : log.notifications)
        if (n.kind == 8 && n.index == int64_t(TestSynth::propertyRenderCount)) ++notices;
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(rig.engine->getProperty(0x41424344u, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(TestSynth, PolyphonyReleasesInsteadOfCuttingAndSoaksClean)
{
    Rig rig;
    rig.engine->setPolyphony(2);
    rig.note(60, 100);
    rig.note(62, 100);
    rig.note(64, 100);
    // The part's own limit asks for a voice: the oldest fades out rather than stopping dead.
    int released = 0;
    for (TarnVoice* v : rig.voices())
        if (TestSynth::testVoice(v)->multiplier == TestSynth::releaseFactor) ++released;
    EXPECT_EQ(released, 1);
    EXPECT_EQ(rig.voices().size(), 3u);
    rig.engine->setPolyphony(0);
    const Rig::Soak soak = rig.soak(10.0, 5);
    EXPECT_TRUE(soak.finite);
    EXPECT_GT(soak.peak, 0.01);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);

    for (int k = 0; k < 16; ++k)
        rig.note(40 + k, 100);
    rig.block();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 50; ++b)
    {
        rig.midi(0x80, 40 + b % 16, 0);
        rig.note(40 + b % 16, 90);
        rig.block();
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
