// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<FMSynth>;

namespace
{
constexpr double rate = 48000.0;

/** The voice in double precision: the carrier phase pushed by two modulators, the output shape
    and the decays, sample by sample as the engine's rules give them. */
std::vector<double> modelVoice(int note, int velocity, double ratio1, double depth1, double sens1,
                               double ratio2, double depth2, double sens2, size_t frames)
{
    const double inc = std::pow(2.0, (note - 69) / 12.0) * 880.0 / rate;
    const double d = std::pow(2.0, (note - 60) / 12.0);
    const double e = (double(velocity) * velocity - 1.0) * 6.2e-5 - 0.5;
    const double a1 = depth1 * (sens1 * e + 0.5) * d, a2 = depth2 * (sens2 * e + 0.5) * d;
    double h = 0.0, p1 = 0.0, p2 = 0.0;
    double amplitude = (velocity / 127.0) * (velocity / 127.0), env2 = amplitude;
    std::vector<double> out;
    for (size_t i = 0; i < frames; ++i)
    {
        p1 += ratio1 * inc;
        if (p1 > 1.0) p1 -= 2.0;
        p2 += ratio2 * inc;
        if (p2 > 1.0) p2 -= 2.0;
        h += inc + (p1 - p1 * p1 * p1) * a1 + (p2 - p2 * p2 * p2) * a2 * env2;
        while (h > 1.0)
            h -= 2.0;
        while (h < -1.0)
            h += 2.0;
        env2 *= 0.999;
        out.push_back((h + 0.5 * h * h * h * (h * h - 3.0)) * amplitude);
    }
    return out;
}
} // namespace

TEST(FMSynth, TableAndParameterLaws)
{
    Rig rig;
    FMSynth& fm = *rig.engine;
    ASSERT_EQ(fm.getParameterCount(0), 8);
    ASSERT_EQ(fm.getParameterCount(1), 8);
    const char* ids[] = {"M1Ratio", "M1Fine", "M1Depth", "M1VelSens",
                         "M2Ratio", "M2Fine", "M2Depth", "M2VelSens"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(fm.getParameterDescriptor(i)->id, ids[i]);
    EXPECT_STREQ(fm.getParameterDescriptor(0)->name, "Mod1 Ratio");
    // The default coarse ratios: 0.05 of 32 is index 2, 0.5 is 16.
    EXPECT_FLOAT_EQ(fm.getRatio1(), 2.0f);
    EXPECT_FLOAT_EQ(fm.getRatio2(), 16.0f);
    EXPECT_FLOAT_EQ(fm.getDepth1(), 0.04f);
    EXPECT_FLOAT_EQ(fm.getDepth2(), 0.25f);
    fm.setParameter(FMSynth::mod1Fine, 0.5f);
    EXPECT_FLOAT_EQ(fm.getRatio1(), 2.25f);
    char text[32];
    fm.getParameterDescriptor(0)->type->valueToText(text, sizeof text, fm.getParameter(0));
    EXPECT_STREQ(text, "2");
    // Values from outside stay inside the range the voices can take.
    const int32_t version = fm.getVersion();
    fm.setParameter(FMSynth::mod1Depth, NAN);
    fm.setParameter(FMSynth::mod2Depth, 1e30f);
    EXPECT_FLOAT_EQ(fm.getDepth1(), 0.04f);
    EXPECT_FLOAT_EQ(fm.getDepth2(), 1.0f);
    EXPECT_EQ(fm.getVersion(), version + 1);
}

TEST(FMSynth, KeySixtyNineSoundsAtFourHundredForty)
{
    Rig rig;
    rig.engine->setParameter(FMSynth::mod1Depth, 0.0f);
    rig.engine->setParameter(FMSynth::mod2Depth, 0.0f);
    ASSERT_TRUE(rig.note(69, 100));
    const std::vector<float> out = rig.render(48000);
    EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out, rate, 1000), 440.0, 0.01);
}

TEST(FMSynth, VoiceFollowsItsDoublePrecisionModel)
{
    Rig rig;
    const float p[8] = {3.0f / 32.0f, 0.3f, 0.6f, 0.7f, 5.0f / 32.0f, 0.2f, 0.8f, 0.25f};
    for (int i = 0; i < 8; ++i)
        rig.engine->setParameter(i, p[i]);
    ASSERT_TRUE(rig.note(57, 90));
    const std::vector<float> out = rig.render(1024);
    const std::vector<double> model =
        modelVoice(57, 90, 3.0 + 0.09, 0.36, 0.7, 5.0 + 0.04, 0.64, 0.25, out.size());
    // The engine's phases accumulate in single precision: within 1e-6 of the model over the
    // first samples, within the rounding of a thousand phase steps after that.
    auto worstOver = [&](size_t n)
    {
        double worst = 0.0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(double(out[i]) - model[i]));
        return worst;
    };
    EXPECT_LT(worstOver(32), 1e-6);
    EXPECT_LT(worstOver(out.size()), 1e-4);
}

TEST(FMSynth, VelocitySensitivityScalesTheModulation)
{
    // At velocity 127 the velocity term is about +0.5: sensitivity 1 doubles the 0.5 of
    // sensitivity 0. At velocity 1 it is −0.5 and takes the modulation away.
    struct Case
    {
        int velocity;
        float sensitivity;
        double keyScale; // note 60
    };
    const Case cases[] = {{127, 1.0f, 0.99994},
                          {127, 0.0f, 0.5},
                          {1, 1.0f, 0.0},
                          {1, 0.0f, 0.5},
                          {64, 0.5f, 0.5 + 0.5 * (4095 * 6.2e-5 - 0.5)}};
    for (const Case& c : cases)
    {
        Rig rig;
        rig.engine->setParameter(FMSynth::mod1VelSens, c.sensitivity);
        rig.engine->setParameter(FMSynth::mod2VelSens, c.sensitivity);
        ASSERT_TRUE(rig.note(60, c.velocity));
        rig.block();
        const FMSynthVoice* v = FMSynth::fmVoice(rig.voices().at(0));
        EXPECT_NEAR(v->amount1, 0.04 * c.keyScale, 1e-5 * 0.04) << c.velocity << " " << c.sensitivity;
        EXPECT_NEAR(v->amountBase2, 0.25 * c.keyScale, 1e-5 * 0.25) << c.velocity << " " << c.sensitivity;
    }
}

TEST(FMSynth, NotesAndStatuses)
{
    Rig rig;
    rig.engine->setParameter(FMSynth::mod1Ratio, 0.0f);
    ASSERT_TRUE(rig.midi(0x90, 64, 127));
    rig.block();
    ASSERT_EQ(rig.voices().size(), 1u);
    FMSynthVoice* v = FMSynth::fmVoice(rig.voices()[0]);
    // Ratio index 0 holds modulator 1 still.
    EXPECT_EQ(v->increment1, 0.0f);
    EXPECT_EQ(v->phase1, 0.0f);
    // Without a note-off the voice never ends; modulator 2's depth fades by 0.999 a sample.
    for (int b = 0; b < 19; ++b)
        rig.block();
    EXPECT_EQ(rig.voices().size(), 1u);
    EXPECT_NEAR(v->envelope2, std::pow(0.999, 20 * 512), 1e-6);
    EXPECT_FLOAT_EQ(v->amplitude, 1.0f);
    // A parameter write reaches the sounding voice at its next block.
    rig.engine->setParameter(FMSynth::mod2Depth, 1.0f);
    EXPECT_FLOAT_EQ(v->amountBase2, 0.25f * v->keyScale2);
    rig.block();
    EXPECT_FLOAT_EQ(v->amountBase2, v->keyScale2);
    // Other channels are not answered; a note-on of velocity 0 releases.
    EXPECT_FALSE(rig.midi(0x91, 64, 0));
    EXPECT_FALSE(rig.midi(0x81, 64, 0));
    EXPECT_FALSE(rig.midi(0xB0, 123, 0));
    EXPECT_EQ(v->amplitudeDecay, 1.0f);
    EXPECT_TRUE(rig.midi(0x90, 64, 0));
    EXPECT_EQ(v->amplitudeDecay, FMSynth::releaseDecay);
    for (int b = 0; b < 10 && !rig.voices().empty(); ++b)
        rig.block();
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.block() & vqDSP::flagOutputSilent, vqDSP::flagOutputSilent);
}

TEST(FMSynth, RegisteredSoakedAndSteadyWithoutAllocating)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("FMSynth"), kindInstrument);
    {
        TestSupport::Dsp::SynthEngineHarness h(
            "FMSynth", TestSupport::Dsp::SynthEngineHarness::InPatch{FMSynth::voiceSize});
        ASSERT_NE(dynamic_cast<FMSynth*>(h.engine()), nullptr);
    }
    Rig rig;
    for (int i = 0; i < 8; ++i)
        rig.engine->setParameter(i, 1.0f);
    const Rig::Soak soak = rig.soak(10.0, 77);
    EXPECT_TRUE(soak.finite);
    EXPECT_GT(soak.notes, 200);
    EXPECT_GT(soak.peak, 0.01);
    // The pool voices have all been handed back.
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
