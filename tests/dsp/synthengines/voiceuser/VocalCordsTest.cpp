// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<VocalCords>;

namespace
{
double targetFrequency(double pitch, double rate)
{
    return 261.62558 * std::pow(2.0, pitch / 12.0) / rate;
}
} // namespace

TEST(VocalCords, TableAndMappings)
{
    Rig rig;
    VocalCords& vc = *rig.engine;
    ASSERT_EQ(vc.getParameterCount(0), 15);
    const char* ids[] = {"Mono",     "Octave", "Scoop",  "Jitter",    "VibRate",
                         "VibDepth", "VibAT",  "Bright", "KeyBright", "VelBright",
                         "VelLevel", "Breath", "Buzz",   "Nose",      "Body"};
    for (int i = 0; i < 15; ++i)
        EXPECT_STREQ(vc.getParameterDescriptor(i)->id, ids[i]);
    char text[32];
    vc.getParameterDescriptor(VocalCords::pMono)->type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Mono");
    vc.getParameterDescriptor(VocalCords::pOctave)->type->valueToText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-2");
    EXPECT_FLOAT_EQ(vc.getVelLevel(), 1.3f * 0.25f - 0.3f);
    EXPECT_FLOAT_EQ(vc.getScoop(), std::exp(-0.015f));
    EXPECT_NEAR(onePoleCoefficient(0.5f), 0.929f, 0.001f);
    EXPECT_FALSE(rig.midi(0x0F, 60, 100));
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
    EXPECT_TRUE(rig.midi(0x20, 60, 0)) << "the patch's own note-off releases like a plain one";
}

TEST(VocalCords, ScoopStartsLowAndFallsAtRelease)
{
    struct Case
    {
        float scoop;
        double start; // of the target frequency
    };
    for (const Case c : {Case{0.0f, 1.0}, Case{1.0f, std::exp(-0.06)}, Case{0.5f, std::exp(-0.03)}})
    {
        Rig rig;
        rig.engine->setParameter(VocalCords::pScoop, c.scoop);
        ASSERT_TRUE(rig.note(67, 100));
        VocalCordsVoice* v = VocalCords::vocalVoice(rig.voices().at(0));
        const double target = targetFrequency(7.0, 48000.0);
        EXPECT_NEAR(v->targetFrequency, target, target * 1e-6);
        EXPECT_NEAR(v->frequency / target, c.start, 1e-6);
        rig.block();
        rig.midi(0x80, 67, 64);
        EXPECT_NEAR(v->targetFrequency / target, std::sqrt(c.start), 1e-6);
        EXPECT_EQ(v->targetAmplitude, 0.0f);
        EXPECT_EQ(rig.voices()[0]->state, VocalCords::stateReleased);
    }
}

TEST(VocalCords, LevelsAndBrightness)
{
    Rig rig;
    VocalCords& vc = *rig.engine;
    vc.setParameter(VocalCords::pVelLevel, 0.8f);
    const double L = 1.3 * 0.8 - 0.3;
    // Velocity 0 is a quiet note, not a release.
    ASSERT_TRUE(rig.note(60, 0));
    ASSERT_EQ(rig.voices().size(), 1u);
    VocalCordsVoice* quiet = VocalCords::vocalVoice(rig.voices()[0]);
    EXPECT_NEAR(quiet->targetAmplitude, (0.2 * L + 0.3) * (1.0 - L), 1e-6);
    ASSERT_TRUE(rig.note(64, 127));
    VocalCordsVoice* loud = VocalCords::vocalVoice(rig.voices()[0]);
    EXPECT_NEAR(loud->targetAmplitude, 0.2 * L + 0.3, 1e-6);
    // Poly notes take the slow level coefficient; the level settles on its target.
    EXPECT_FLOAT_EQ(loud->amplitudeCoefficient, 100.0f / 48000.0f);
    rig.render(48000);
    EXPECT_NEAR(loud->amplitude, loud->targetAmplitude, 1e-4);
    // A low note below half the rate gets c(x); one above it the capped coefficient.
    vc.setParameter(VocalCords::pBright, 1.0f);
    vc.setParameter(VocalCords::pVelBright, 0.0f);
    vc.setParameter(VocalCords::pKeyBright, 1.0f);
    ASSERT_TRUE(rig.note(36, 100));
    ASSERT_TRUE(rig.note(120, 100));
    rig.block();
    const VocalCordsVoice* high = VocalCords::vocalVoice(rig.voices()[0]);
    const VocalCordsVoice* low = VocalCords::vocalVoice(rig.voices()[1]);
    EXPECT_EQ(high->brightnessTarget, VocalCords::brightnessCap);
    const double x = std::exp(2.0) * targetFrequency(-24.0, 48000.0);
    EXPECT_NEAR(low->brightnessTarget, x * (6.2831853 + 17.7 * (x * x - x)), 1e-6);
}

TEST(VocalCords, MonoLegatoRetunesTheSameVoiceAndReturns)
{
    Rig rig;
    rig.engine->setParameter(VocalCords::pMono, 1.0f);
    ASSERT_TRUE(rig.note(60, 100));
    rig.render(4800);
    ASSERT_EQ(rig.voices().size(), 1u);
    TarnVoice* voice = rig.voices()[0];
    VocalCordsVoice* v = VocalCords::vocalVoice(voice);
    // The first held note gets the fast attack.
    EXPECT_FLOAT_EQ(v->amplitudeCoefficient, 2000.0f / 48000.0f);
    const float level = v->amplitude;
    ASSERT_TRUE(rig.note(64, 50));
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0], voice) << "no new voice";
    EXPECT_EQ(voice->key, 64);
    EXPECT_FLOAT_EQ(v->amplitude, level) << "no new attack";
    EXPECT_NEAR(v->targetFrequency, targetFrequency(4.0, 48000.0), 1e-9);
    rig.render(4800);
    // Releasing it goes back to the first key at its own velocity.
    rig.midi(0x80, 64, 64);
    EXPECT_EQ(voice->key, 60);
    EXPECT_EQ(voice->state, VocalCords::statePlaying);
    EXPECT_NEAR(v->targetFrequency, targetFrequency(0.0, 48000.0), 1e-9);
    EXPECT_NEAR(v->velocitySquared, (100.0 / 127) * (100.0 / 127), 1e-6);
    rig.midi(0x80, 60, 64);
    EXPECT_EQ(voice->state, VocalCords::stateReleased);
    EXPECT_EQ(rig.engine->getHeldNotes().size(), 0);
}

TEST(VocalCords, PedalHoldsAndReleasesFast)
{
    Rig rig;
    ASSERT_TRUE(rig.note(60, 100));
    rig.midi(0xB0, 64, 127);
    rig.midi(0x80, 60, 64);
    TarnVoice* voice = rig.voices().at(0);
    EXPECT_EQ(voice->state, VocalCords::statePedal);
    EXPECT_GT(VocalCords::vocalVoice(voice)->targetAmplitude, 0.0f);
    rig.midi(0xB0, 64, 0);
    EXPECT_EQ(voice->state, VocalCords::stateReleased);
    EXPECT_FLOAT_EQ(VocalCords::vocalVoice(voice)->amplitudeCoefficient, 0.01f);
    // A note-off whose velocity byte is 0x80 releases fast at once.
    ASSERT_TRUE(rig.note(62, 100));
    rig.midi(0x85, 62, 0x80);
    EXPECT_FLOAT_EQ(VocalCords::vocalVoice(rig.voices()[0])->amplitudeCoefficient, 0.01f);
    for (int b = 0; b < 40 && !rig.voices().empty(); ++b)
        rig.block();
    EXPECT_TRUE(rig.voices().empty());
    // Bend: 2^((range × bend + offset)/12), the up range for positive bends.
    rig.bend(0.5f, 12, 2, 1.0f);
    EXPECT_NEAR(rig.engine->getBendRatio(), std::pow(2.0, 7.0 / 12.0), 1e-5);
    rig.bend(-1.0f, 12, 2);
    EXPECT_NEAR(rig.engine->getBendRatio(), std::pow(2.0, -2.0 / 12.0), 1e-5);
    // An event that is not a number is refused: the bend stays where it was.
    rig.bend(NAN, 12, 2, NAN);
    EXPECT_NEAR(rig.engine->getBendRatio(), std::pow(2.0, -2.0 / 12.0), 1e-5);
}

TEST(VocalCords, BuzzSoundsOnlyInTheFirstQuarterOfEachPeriod)
{
    // Two voices on the same random sequence, one with buzz: outside the buzz window the noise
    // sources are equal, so the difference in the noise filter's state only decays there.
    auto run = [](float buzz, std::vector<float>& noise, std::vector<bool>& window)
    {
        Rig rig;
        rig.engine->setParameter(VocalCords::pBreath, 0.0f);
        rig.engine->setParameter(VocalCords::pBuzz, buzz);
        seedRandomForThisThread(99);
        rig.note(57, 100);
        const VocalCordsVoice* v = VocalCords::vocalVoice(rig.voices().at(0));
        for (int i = 0; i < 4000; ++i)
        {
            rig.block(1);
            noise.push_back(v->noise);
            window.push_back(v->pulsePhase < 0.25f);
        }
    };
    std::vector<float> with, without;
    std::vector<bool> window, unused;
    run(1.0f, with, window);
    run(0.0f, without, unused);
    int grew = 0;
    for (size_t i = 1; i < with.size(); ++i)
    {
        const float before = std::abs(with[i - 1] - without[i - 1]), now = std::abs(with[i] - without[i]);
        // Both runs round on their own: the difference may move by rounding where it has decayed.
        if (window[i])
            grew += now > before + 1e-6f ? 1 : 0;
        else
            EXPECT_LE(now, before + 1e-8f) << i;
    }
    EXPECT_GT(grew, 100);
}

TEST(VocalCords, ForeignSlotsTheFirstPulseAndASoak)
{
    // Pool slots full of another engine's bytes (here every bit set: NaN floats).
    Rig rig;
    for (int32_t i = 0; i < rig.pool.getVoiceCount(); ++i)
        std::memset(rig.pool.getVoice(i)->engineState<unsigned char>(), 0xFF, sizeof(VocalCordsVoice));
    rig.engine->setParameter(VocalCords::pMono, 0.0f);
    for (int k = 0; k < 64; ++k)
        ASSERT_TRUE(rig.note(30 + k, 100));
    // The first pulse of each note falls exactly one step below 0 and reads the table's last
    // sub-sample step, inside the table (the address checks see any read past it).
    const std::vector<float> out = rig.render(9600);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
    EXPECT_GT(TestSupport::Dsp::peakOf(out), 0.001);

    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("VocalCords"), kindInstrument);
    Rig fresh;
    for (float x : {0.0f, 1.0f})
        for (int i = 0; i < VocalCords::parameterCount; ++i)
        {
            fresh.engine->setParameter(i, x);
            const Rig::Soak soak = fresh.soak(3.0, uint32_t(i) + (x > 0 ? 100u : 0u));
            ASSERT_TRUE(soak.finite) << i << " " << x;
        }
    EXPECT_EQ(fresh.pool.getActiveVoiceCount(), 0);
    for (int k = 0; k < 16; ++k)
        fresh.note(40 + k, 100);
    fresh.block();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 50; ++b)
    {
        fresh.midi(0x80, 40 + b % 16, 0);
        fresh.note(40 + b % 16, 90);
        fresh.block();
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
