// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/SuperAnalogImpulseTable.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<SuperAnalog>;

namespace
{
constexpr int visible = SuperAnalog::visible;

void own(Rig& rig, int p, float x)
{
    rig.engine->setParameter(visible + p, x);
}

/** A matrix row from a constant source (1) to a destination code, with depth 2x − 1. */
void constantRoute(Rig& rig, int row, int destination, float depth)
{
    const int first = TarnSynth::pMatrixFirst + 5 * row;
    own(rig, first + 0, 30.0f / 32.0f);
    own(rig, first + 3, float(destination) / 19.0f);
    own(rig, first + 4, depth);
}
} // namespace

TEST(SuperAnalog, ImpulseTableHasUnitSumAtEveryPhase)
{
    for (int j = 0; j < superAnalogImpulsePhases; ++j)
    {
        double sum = 0.0;
        for (int t = 0; t < superAnalogImpulseTaps; ++t)
            sum += superAnalogImpulseTable[64 * t + j];
        EXPECT_NEAR(sum, 1.0, 1e-5) << j;
    }
    EXPECT_EQ(superAnalogImpulseTable[superAnalogImpulseSize - 1], 0.0f);
}

TEST(SuperAnalog, TableRowsAndDestinations)
{
    Rig rig;
    SuperAnalog& sa = *rig.engine;
    EXPECT_EQ(sa.getParameterCount(0), 3 + TarnSynth::ownVisible);
    EXPECT_EQ(sa.getParameterCount(1), 196);
    EXPECT_STREQ(sa.getParameterDescriptor(0)->id, "Detune");
    EXPECT_STREQ(sa.getParameterDescriptor(1)->description, "Saw to Square wave");
    EXPECT_STREQ(sa.getParameterDescriptor(195)->id, "PrivateParameterPlaceholder");
    EXPECT_EQ(sa.getParameterDescriptor(195)->type, nullptr);
    // Destination columns (3, 8, 13 …) take the list with "Detune"; the others the generic types.
    for (int a : {3, 8, 13, 78})
    {
        int32_t count = 0;
        const char* const* options = sa.getModParameterType(a)->getOptions(&count);
        ASSERT_EQ(count, 20) << a;
        EXPECT_STREQ(options[19], "Detune");
    }
    EXPECT_NE(sa.getModParameterType(0), sa.getModParameterType(3));
    sa.setParameter(2, 0.5f);
    EXPECT_FLOAT_EQ(sa.getSubLevel(), 0.25f);
    EXPECT_NEAR(sa.getPitchBase(), std::log(523.25116 / 48000.0), 1e-6);
}

TEST(SuperAnalog, DetuneShapesTheSpreadAndTheRamp)
{
    struct Case
    {
        float detune;
        int routes; // constant routes of depth +1 (or −1 below 0)
        float shape;
        float spread;
        float k;
    };
    const Case cases[] = {
        {0.0f, 0, 0.0f, 0.0f, 7.0f},  // no detune
        {0.5f, -1, 0.0f, 0.0f, 7.0f}, // a route takes the cell below 0
        {0.5f, -1, 0.5f, 0.0f, 3.5f}, // K = 7 (1 − shape)
        {1.0f, 0, 0.0f, 0.25f, 0.2243f * 0.0625f + 7.0f},
        {1.0f, 2, 0.0f, 2.0f, 0.2243f * 4.0f + 7.0f}, // a cell of 3, past √8: capped
        {1.0f, 0, 1.0f, 0.25f, 0.0f},                 // shape 1: no ramp
    };
    for (const Case& c : cases)
    {
        Rig rig;
        rig.engine->setParameter(0, c.detune);
        rig.engine->setParameter(1, c.shape);
        for (int r = 0; r < std::abs(c.routes); ++r)
            constantRoute(rig, r, 19, c.routes > 0 ? 1.0f : 0.0f);
        ASSERT_TRUE(rig.note(60, 100));
        rig.block(64);
        const SuperAnalogVoice* v = SuperAnalog::superVoice(rig.voices().at(0));
        EXPECT_FLOAT_EQ(v->spread, c.spread) << c.detune << " " << c.routes;
        EXPECT_FLOAT_EQ(v->bank.resetLevel, c.k) << c.detune << " " << c.routes;
        EXPECT_FLOAT_EQ(v->sawMix, 1.0f - c.shape);
    }
}

TEST(SuperAnalog, PitchIsHeldAtPointFourOfTheRate)
{
    Rig rig(8000.0f);
    ASSERT_TRUE(rig.note(127, 100));
    rig.block(64);
    EXPECT_FLOAT_EQ(rig.engine->synthVoice(rig.voices().at(0))->pitch, SuperAnalog::maxPitchRatio);
    const std::vector<float> out = rig.render(8000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
}

TEST(SuperAnalog, SquareAtShapeOneAndSawAtZero)
{
    // Open filter, no detune, a low note: at shape 1 the integrated centre impulses alternate the
    // level between two plateaus, a square of two master periods (key 48: 130.8 Hz).
    auto render = [](float shape)
    {
        // The seven oscillators start at random phases; without detune they stay in step, and some
        // draws nearly cancel the fundamental of their sum: the same draw for every run.
        seedRandomForThisThread(11);
        Rig rig;
        rig.engine->setParameter(0, 0.0f);
        rig.engine->setParameter(1, shape);
        own(rig, TarnSynth::pCutoff, 1.0f);
        own(rig, TarnSynth::pResonance, 0.0f);
        rig.note(48, 127);
        rig.render(4800);
        return rig.render(48000);
    };
    const std::vector<float> square = render(1.0f);
    const std::vector<float> saw = render(0.0f);
    const double f = 523.25116 / 2.0 / 2.0; // key 48: master 261.6 Hz, two master periods
    EXPECT_NEAR(TestSupport::Dsp::estimatePitch(square, 48000.0), f, 0.05);
    // The square's harmonics are odd only; the saw has its even ones too.
    auto harmonic = [&](const std::vector<float>& x, int n)
    { return TestSupport::Dsp::goertzelMagnitude(x, n * f, 48000.0); };
    EXPECT_LT(harmonic(square, 2), 0.01 * harmonic(square, 1));
    EXPECT_GT(harmonic(saw, 2), 0.05 * harmonic(saw, 1));
}

TEST(SuperAnalog, FilterFollowsItsDoublePrecisionModel)
{
    // The four stages and the clipped feedback in double precision, on the same coefficients.
    for (const float resonance : {0.0f, 0.5f, 1.0f})
    {
        FourStageLadder f{};
        FourStageLadder::coefficients(0.6f, resonance, f.d, f.k);
        double s1 = 0, s2 = 0, s3 = 0, s4 = 0, prev = 0;
        const double d = f.d, k = f.k;
        const std::vector<float> in = TestSupport::Dsp::noise(4096, 3, 0.8f);
        double worst = 0.0;
        for (float x : in)
        {
            double c = s4 - x;
            if (std::abs(c) >= 2.0) c = std::copysign(2.0, c);
            const double u = x - (c - c * c * c / 12.0) * k;
            const double n1 = s1 + d * (prev + u - 2.0 * s1);
            const double n2 = s2 + d * (s1 + n1 - 2.0 * s2);
            const double n3 = s3 + d * (s2 + n2 - 2.0 * s3);
            const double n4 = s4 + d * (s3 + n3 - 2.0 * s4);
            s1 = n1, s2 = n2, s3 = n3, s4 = n4, prev = u;
            worst = std::max(worst, std::abs(double(f.process(x)) - s4));
        }
        EXPECT_LT(worst, 1e-5) << resonance;
    }
    // The filter's coefficients: e = 0.278c + 0.426(0.278c)², g = e + 0.8e(1 − e).
    float d, k;
    FourStageLadder::coefficients(1.0f, 1.0f, d, k);
    const double e = 0.278 + 0.426 * 0.278 * 0.278, f = (e - 0.366) * (e - 0.366);
    EXPECT_NEAR(d, e + 0.8 * e * (1 - e), 1e-6);
    EXPECT_NEAR(k, ((20 * f + 7) * f + 2.5) * 1.0576 * (1 - e), 1e-5);
    // A feedback that is not a number is held at the clip.
    FourStageLadder nan{};
    nan.d = d;
    nan.k = k;
    nan.y4 = NAN;
    nan.process(0.1f);
    EXPECT_TRUE(std::isfinite(nan.previousInput));
}

TEST(SuperAnalog, DelayKeepsTheVoiceSilentAndAliveThenStartsInsideTheBlock)
{
    // Depth 1 on the "Delay" route: a long delay; a shorter one ends inside the first block.
    for (const float amount : {0.9f, 0.52f})
    {
        Rig rig;
        constantRoute(rig, 0, 1, amount);
        ASSERT_TRUE(rig.note(60, 127));
        rig.block();
        int first = -1;
        for (int i = 0; i < 512 && first < 0; ++i)
            if (rig.left[size_t(i)] != 0.0f) first = i;
        ASSERT_EQ(rig.voices().size(), 1u);
        if (amount > 0.8f)
        {
            EXPECT_EQ(first, -1);
            EXPECT_GT(TarnSynth::synthVoice(rig.voices()[0])->delaySamples, 0);
        }
        else
        {
            EXPECT_GT(first, 32);
            EXPECT_LT(first, 480);
        }
    }
}

TEST(SuperAnalog, RegisteredSoakedAndSteadyWithoutAllocating)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("SuperAnalog"), kindInstrument);
    TestSupport::Dsp::SynthEngineHarness harness(
        "SuperAnalog", TestSupport::Dsp::SynthEngineHarness::InPatch{SuperAnalog::voiceSize});
    ASSERT_NE(dynamic_cast<SuperAnalog*>(harness.engine()), nullptr);
    harness.setParameter(0, 1.0f);
    harness.setParameter(2, 1.0f);
    const auto report = harness.soakVoiceManaged(10.0, 4242);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.peak, 0.01);
    EXPECT_LT(report.peak, 100.0);
    harness.setParameter(visible + TarnSynth::pMidiMute, 0.0f);
    harness.controller(120, 0);
    for (int b = 0; b < 400 && harness.voicePool()->getActiveVoiceCount() > 0; ++b)
        harness.processBlock();
    EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 40), 0);
}
