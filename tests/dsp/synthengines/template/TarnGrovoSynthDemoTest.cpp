// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;

// The expected pitches and the one-second release length are both computed from this rate, so they
// hold only while the harness renders 48,000 frames a second.
constexpr float rate = 48000.0f;

struct DemoTest : ::testing::Test
{
    // The comma expression registers the engines first and then yields the name, so the registry
    // is filled before the harness constructor looks the engine up. Passing the plain name would
    // leave the first test of a run with nothing to create.
    DemoTest() : harness((registerTemplateSynthEngines(), "GrovoSynthDemo")) {}

    // Valid only while the harness holds an engine of this class, because the cast result is
    // dereferenced directly. The first test therefore asserts that the engine exists before it
    // calls this.
    TarnGrovoSynthDemo& demo() { return *dynamic_cast<TarnGrovoSynthDemo*>(harness.engine()); }

    SynthEngineHarness harness;
};

/** The demo wave from its definition, in double precision, over the phase a float accumulator
    walks: 10.3923·p(1 − p)(0.5 − p)·gain, p advancing by step and wrapping at 1. */
std::vector<double> modelWave(size_t frames, float step, double gain)
{
    std::vector<double> out(frames);
    // The phase stays in float although the wave is evaluated in double: a double phase would
    // drift from a float accumulator over thousands of frames. At gain 1 the cubic peaks near p =
    // 0.211, where 10.3923 · 0.211 · 0.789 · 0.289 is about 0.5.
    float p = 0.0f;
    for (size_t i = 0; i < frames; ++i)
    {
        const double x = p;
        out[i] = 10.3923 * x * (1.0 - x) * (0.5 - x) * gain;
        p += step;
        if (p >= 1.0f) p -= 1.0f;
    }
    return out;
}

float cyclesPerSample(int key)
{
    // Computed in double and narrowed once, so the step carries a single float rounding. Key 69
    // gives 440 / 48000, about 0.009167 cycles a sample.
    return float(440.0 * std::pow(2.0, (key - 69) / 12.0) / double(rate));
}

TEST_F(DemoTest, RegisteredAsAnInstrumentWithItsTable)
{
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("GrovoSynthDemo"), kindInstrument);
    struct Row
    {
        const char* id;
        const char* name;
        float defaultValue;
    };
    const Row rows[] = {{"OutputVolume", "Volume", 0.5f},
                        {"Polyphony", "Polyphony", 0.5f},
                        {"RepeatedNotes", "Repeated Notes", 0.0f}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const vqParameterDescriptor* d = demo().getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, rows[i].id);
        EXPECT_STREQ(d->name, rows[i].name);
        EXPECT_EQ(demo().getParameter(i), rows[i].defaultValue);
    }
    EXPECT_EQ(demo().getParameterDescriptor(3), nullptr);
    EXPECT_EQ(demo().getParameterDescriptor(-1), nullptr);
    char text[32];
    demo().getParameterDescriptor(1)->type->valueToText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "5");
    // Out-of-range writes are clamped before an option list turns them into an index.
    harness.setParameter(TarnGrovoSynthDemo::paramRepeatedNotes, 7.0f);
    // 7 is held at 1, which selects the last option, index 2; below, -3 is held at 0, which means
    // one voice.
    EXPECT_EQ(demo().getRepeatMode(), 2);
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, -3.0f);
    EXPECT_EQ(demo().getPolyphony(), 1u);
}

TEST_F(DemoTest, FreshEngineIsMonoUntilPolyphonyIsWritten)
{
    // The parameter already reads 0.5 as its default, which stands for five voices, yet the engine
    // runs with one. Only a write carries the value over, even one that repeats the default, as
    // the end of this test does.
    EXPECT_EQ(demo().getPolyphony(), 1u);
    harness.noteOn(60, 100);
    harness.noteOn(64, 100);
    harness.renderBlock();
    EXPECT_EQ(demo().getActiveVoiceCount(), 1u) << "the second key moved the one voice";
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, 0.5f);
    EXPECT_EQ(demo().getPolyphony(), 5u);
}

TEST_F(DemoTest, OneNoteMatchesTheClosedFormAndItsGolden)
{
    harness.setParameter(TarnGrovoSynthDemo::paramVolume, 1.0f);
    harness.noteOn(69, 100);
    const TestSupport::StereoRender out = harness.render(4800);
    const std::vector<double> model = modelWave(out.frames(), cyclesPerSample(69), 1.0);
    for (size_t i = 0; i < out.frames(); ++i)
    {
        // The tolerance is one millionth of the wave's peak of 0.5. The assertion stops at the
        // first bad frame instead of reporting thousands.
        ASSERT_NEAR(out.left[i], model[i], 1e-6 * 0.5) << i;
        ASSERT_EQ(out.right[i], out.left[i]);
    }
    EXPECT_NEAR(out.peak(), 0.5, 1e-3);
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/synthengines/template", "demo_one_note"), out, 1e-6));
}

TEST_F(DemoTest, BendOfOneRaisesTwoSemitones)
{
    harness.setParameter(TarnGrovoSynthDemo::paramVolume, 1.0f);
    harness.noteOn(57, 100);
    harness.pitchBend(1.0f);
    const TestSupport::StereoRender out = harness.render(2048);
    EXPECT_NEAR(demo().getBendRatio(), std::pow(2.0, 1.0 / 6.0), 1e-6);
    // The model takes the engine's own ratio, not the ideal 1.12246, so that both phases advance
    // by the same float step. The ratio itself is checked separately just above.
    const float bent = cyclesPerSample(57) * demo().getBendRatio();
    const std::vector<double> model = modelWave(out.frames(), bent, 1.0);
    for (size_t i = 0; i < out.frames(); ++i)
        ASSERT_NEAR(out.left[i], model[i], 1e-6) << i;
    // Two semitones above A3 is B3: the model's frequency, checked against the key table.
    EXPECT_NEAR(double(bent) * rate, 220.0 * std::pow(2.0, 2.0 / 12.0), 1e-3);
}

TEST_F(DemoTest, ReleaseFallsToSilenceAfterOneSecondAndEndsInThatBlock)
{
    harness.setParameter(TarnGrovoSynthDemo::paramVolume, 1.0f);
    harness.noteOn(60, 100);
    harness.renderBlock();
    harness.noteOff(60, 0);
    const int64_t release = 512;
    // The note-off lands on frame 512, so the envelope ends near 512 + 48000 = 48512. That is
    // block 94, since 48512 / 512 = 94.75.
    const int64_t end = release + int64_t(rate); // the envelope reaches 0 here
    int64_t lastSound = -1;
    int64_t endedInBlock = -1;
    double previousPeak = 1.0;
    for (int64_t block = 1; block < 100 && endedInBlock < 0; ++block)
    {
        const auto out = harness.renderBlock();
        for (size_t i = 0; i < out.frames(); ++i)
            if (out.left[i] != 0.0f) lastSound = block * 512 + int64_t(i);
        const double peak = TestSupport::Dsp::peakOf(out.left);
        EXPECT_LE(peak, previousPeak + 1e-6) << "the release only falls";
        // The floor keeps the comparison from tightening towards zero: once the blocks are quieter
        // than 0.001, small differences in where the wave peaks no longer count as a rise.
        previousPeak = std::max(peak, 1e-3);
        // A finished voice stays in the active list until the next block, which is what lets the
        // test see the flag here. The extra block after the loop then removes it and returns its
        // units.
        if (demo().getActiveVoiceCount() == 1 && demo().getActiveVoice(0)->finished) endedInBlock = block;
    }
    EXPECT_EQ(endedInBlock, end / 512);
    // 48000 float steps of −1/48000 carry their rounding along: the envelope ends a few dozen
    // samples (under 0.15 %) early, well inside the block.
    EXPECT_NEAR(double(lastSound), double(end), 64.0);
    harness.renderBlock();
    EXPECT_EQ(demo().getActiveVoiceCount(), 0u);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

TEST_F(DemoTest, VolumeZeroIsSilentButVoicesLive)
{
    harness.setParameter(TarnGrovoSynthDemo::paramVolume, 0.0f);
    harness.noteOn(60, 100);
    const auto out = harness.render(2048);
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0);
    ASSERT_EQ(demo().getActiveVoiceCount(), 1u);
    // The voice's level is its envelope alone and ignores the volume. That is why raising the
    // volume afterwards brings the sound back without a new note.
    EXPECT_EQ(demo().getActiveVoice(0)->level(), 1.0f);
    harness.setParameter(TarnGrovoSynthDemo::paramVolume, 1.0f);
    EXPECT_GT(TestSupport::Dsp::peakOf(harness.renderBlock().left), 0.1);
}

TEST_F(DemoTest, MonoOverFiveReleasedVoicesFastReleasesFour)
{
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, 1.0f);
    for (int k = 0; k < 5; ++k)
        harness.noteOn(60 + k, 100);
    harness.renderBlock();
    // Released 100 frames apart: the first released is the quietest.
    for (int k = 0; k < 5; ++k)
        harness.noteOff(60 + k, 100 * k);
    // At the end of this block key 60 has been falling for 512 frames and stands near 0.989, while
    // key 64 has fallen for only 112 and stands near 0.998.
    harness.renderBlock();
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, 0.0f);
    // The reduction takes effect inside the parameter write, with no block rendered in between.
    // The fast-released voices still count as active because they have yet to fade.
    ASSERT_EQ(demo().getActiveVoiceCount(), 5u);
    int fast = 0;
    for (size_t i = 0; i < 5; ++i)
    {
        const auto* v = demo().getActiveVoice(i);
        fast += v->releasedFast ? 1 : 0;
        if (!v->releasedFast)
        {
            EXPECT_EQ(v->note.key, 64) << "the loudest survives";
        }
    }
    EXPECT_EQ(fast, 4);
}

TEST_F(DemoTest, SoakEndsFiniteWithEveryVoiceBack)
{
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, 1.0f);
    harness.setParameter(TarnGrovoSynthDemo::paramRepeatedNotes, 0.5f);
    const auto report = harness.soak(10.0, 1234, [this] { return int64_t(demo().getActiveVoiceCount()); });
    EXPECT_TRUE(report.finite);
    // Without a lower bound on the notes, an engine that received none would pass the checks for
    // held units and active voices.
    EXPECT_GT(report.notesSent, 1000);
    EXPECT_EQ(report.unitsHeldAfter, 0);
    EXPECT_EQ(report.voicesActiveAfter, 0);
}

TEST_F(DemoTest, SteadyRenderingAllocatesNothing)
{
    harness.setParameter(TarnGrovoSynthDemo::paramPolyphony, 1.0f);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 400), 0);
}

TEST(DemoHarness, UnknownNameCreatesNothing)
{
    // Registering first makes the null engine below mean an unknown name and not an empty
    // registry.
    registerTemplateSynthEngines();
    SynthEngineHarness harness("GrovoSynthDemoX");
    EXPECT_EQ(harness.engine(), nullptr);
}
} // namespace
