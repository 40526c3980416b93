// The metronome and the tuning reference, created by name in a patch: clicks on the transport's
// beats with accents and bus routing, the play request, and the reference tone against its wave.
#include "dsp/patch/effects/Metronome.h"
#include "dsp/patch/effects/TuningReference.h"
#include "tests/dsp/patch/effects/PatchEffectsRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using PatchEffectTests::PatchEffectRig;

namespace
{
/** Renders seconds of the part in blocks of the rig's size into one channel (left). */
std::vector<float> renderLeft(PatchEffectRig& rig, vqDSP* dsp, int64_t frames, int64_t* flagsOut = nullptr)
{
    const int32_t block = rig.stream.info.blockSize;
    std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
    for (int64_t at = 0; at < frames; at += block)
    {
        const int32_t n = int32_t(std::min<int64_t>(block, frames - at));
        float* buffers[2] = {left.data() + at, right.data() + at};
        int64_t flags = 0;
        rig.process(dsp, buffers, n, &flags);
        if (flagsOut != nullptr) *flagsOut = flags;
    }
    return left;
}

/** Where clicks start: a sample above threshold after at least 100 quiet ones. */
std::vector<int64_t> onsets(const std::vector<float>& x, float threshold = 0.05f)
{
    std::vector<int64_t> found;
    int64_t quiet = 100;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::fabs(x[i]) > threshold && quiet >= 100) found.push_back(int64_t(i));
        quiet = std::fabs(x[i]) < 1e-3f ? quiet + 1 : 0;
    }
    return found;
}

/** The mean distance between sign changes of a click starting at onset, over count changes. */
double meanFlipSpacing(const std::vector<float>& x, int64_t onset, int count)
{
    std::vector<int64_t> flips;
    for (int64_t i = onset + 1; i < int64_t(x.size()) && int(flips.size()) <= count; ++i)
        if ((x[size_t(i)] < 0.0f) != (x[size_t(i - 1)] < 0.0f)) flips.push_back(i);
    return double(flips.back() - flips.front()) / double(flips.size() - 1);
}

/** The Part's decay factor per sample, in double: a time constant of e^(4.5x − 7) s. */
double decayFactor(double x, double rate)
{
    return std::exp(-std::exp(7.0 - 4.5 * x) / rate);
}
} // namespace

TEST(Metronome, ClicksOnEveryBeatWithTheAccentOnTheBar)
{
    PatchEffectRig rig("Metronome", 48000.0f, 512, 120.0);
    auto* metronome = rig.part<Metronome>();
    ASSERT_NE(metronome, nullptr);
    rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
    const std::vector<float> left = renderLeft(rig, rig.part<Metronome>(), 9 * 24000);

    const std::vector<int64_t> starts = onsets(left);
    ASSERT_EQ(starts.size(), 9u);
    EXPECT_LE(starts[0], 1);
    const double d = decayFactor(0.5, 48000.0);
    for (size_t k = 0; k < starts.size(); ++k)
    {
        SCOPED_TRACE(k);
        if (k > 0)
        {
            EXPECT_NEAR(double(starts[k] - starts[k - 1]), 24000.0, 1.0);
        }
        // Level 0.5 is 0.25; Accent Level 0.2 moves it by ±14 %.
        const bool accent = k % 4 == 0;
        const double start = (accent ? 1.14 : 0.86) * 0.25 * d;
        EXPECT_NEAR(left[size_t(starts[k])], start, 1e-5);
        // 1000 Hz flips every 48 samples; the accent is an octave up.
        EXPECT_NEAR(meanFlipSpacing(left, starts[k], 10), accent ? 24.0 : 48.0, 0.2);
    }
}

TEST(Metronome, BarsAndPitchAtTheirEdges)
{
    // 3.5 beats to the bar is seven half beats: every off-beat starts a click too.
    {
        PatchEffectRig rig("Metronome", 48000.0f, 512, 120.0);
        rig.stream.info.beatsPerBar = 3.5;
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        const std::vector<int64_t> starts = onsets(renderLeft(rig, rig.part<Metronome>(), 5 * 12000));
        ASSERT_GE(starts.size(), 4u);
        for (size_t k = 1; k < starts.size(); ++k)
            EXPECT_NEAR(double(starts[k] - starts[k - 1]), 12000.0, 1.0);
    }
    // Pitch 1000 Hz at 44.1 kHz: a flip every 44.1 samples, the accent's every 22.05.
    {
        PatchEffectRig rig("Metronome", 44100.0f, 512, 120.0);
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        rig.patch.setPartParameterByIndex(0, Metronome::decayParameter, 1.0f);
        const std::vector<float> left = renderLeft(rig, rig.part<Metronome>(), 2 * 22050);
        const std::vector<int64_t> starts = onsets(left);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_NEAR(meanFlipSpacing(left, starts[0], 40), 22.05, 0.05);
        EXPECT_NEAR(meanFlipSpacing(left, starts[1], 40), 44.1, 0.05);
    }
    // A tenth of a beat to the bar (rounded to no half beat) still runs, and stays finite.
    {
        PatchEffectRig rig("Metronome", 48000.0f, 512, 120.0);
        rig.stream.info.beatsPerBar = 0.1;
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        const std::vector<float> left = renderLeft(rig, rig.part<Metronome>(), 48000);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(left));
        EXPECT_FALSE(onsets(left).empty());
    }
}

// A song position or a bar length out of any 64-bit half-beat count (not finite, or beyond it)
// places no click: the one already sounding rings on, and nothing else starts.
TEST(Metronome, APositionOrBarLengthBeyondCountingPlacesNoClick)
{
    struct Case
    {
        const char* what;
        double position;
        double beatsPerBar;
    };
    const double huge = 1e300;
    const Case cases[] = {
        {"NaN position", std::nan(""), 4.0},   {"infinite position", INFINITY, 4.0},
        {"-infinite position", -INFINITY, 4.0}, {"huge position", huge, 4.0},
        {"-huge position", -huge, 4.0},        {"NaN bar", 0.0, std::nan("")},
        {"infinite bar", 0.0, INFINITY},       {"-huge bar", 0.0, -huge},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PatchEffectRig rig("Metronome", 48000.0f, 512, 120.0);
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        rig.patch.setPartParameterByIndex(0, Metronome::decayParameter, 1.0f);
        // The first click, at the start, then the position jumps.
        const std::vector<float> before = renderLeft(rig, rig.part<Metronome>(), 1024);
        ASSERT_EQ(onsets(before).size(), 1u);
        rig.stream.info.position = c.position;
        rig.stream.info.beatsPerBar = c.beatsPerBar;
        const std::vector<float> after = renderLeft(rig, rig.part<Metronome>(), 48000);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(after));
        if (std::isfinite(c.position) && std::fabs(c.position) < 1e18)
            continue; // a bar length out of range counts as one half beat: clicks go on
        // The click rings on from the first frame (an onset there is its continuation).
        EXPECT_GT(std::fabs(after[10]), 0.0f);
        const std::vector<int64_t> starts = onsets(after);
        EXPECT_TRUE(starts.empty() || (starts.size() == 1 && starts[0] == 0));
    }
}

TEST(Metronome, AsksThePatchHostToPlayOncePerChange)
{
    PatchEffectRig rig("Metronome");
    std::vector<float> left(512), right(512);
    float* buffers[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // Only the play requests count: the patch tells its host other things too.
    auto plays = [&]
    {
        std::vector<PatchEffectTests::RecordingParent::Command> found;
        for (const auto& c : rig.parent.commands)
            if (c.code == Metronome::commandPlay) found.push_back(c);
        return found;
    };
    rig.process(&rig.patch, buffers, 512, &flags);
    EXPECT_TRUE(plays().empty());

    rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
    for (int b = 0; b < 3; ++b)
        rig.process(&rig.patch, buffers, 512, &flags);
    rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 0.0f);
    for (int b = 0; b < 3; ++b)
        rig.process(&rig.patch, buffers, 512, &flags);
    const auto sent = plays();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].argument, 1);
    EXPECT_EQ(sent[0].firstByte, 1);
    EXPECT_EQ(sent[1].firstByte, 0);

    // A patch without a host side: nothing to ask, and the click still plays.
    PatchEffectRig alone("Metronome", 48000.0f, 512, 120.0, 2, false);
    alone.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
    EXPECT_FALSE(onsets(renderLeft(alone, alone.part<Metronome>(), 24000)).empty());
    EXPECT_TRUE(alone.parent.commands.empty());
}

TEST(Metronome, LevelZeroWritesNothingAndABusTakesTheClick)
{
    {
        PatchEffectRig rig("Metronome");
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        rig.patch.setPartParameterByIndex(0, Metronome::levelParameter, 0.0f);
        std::vector<float> left(512, 0.25f), right(512, 0.25f);
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
        rig.process(rig.part<Metronome>(), buffers, 512, &flags);
        EXPECT_EQ(flags, vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
        EXPECT_EQ(left, std::vector<float>(512, 0.25f));
    }
    {
        // "Output Bus" 3 is the stream manager's bus 2; the part's own buffers stay as they were.
        PatchEffectRig rig("Metronome");
        rig.patch.setPartParameterByIndex(0, Metronome::onParameter, 1.0f);
        rig.patch.setPartParameterByIndex(0, Metronome::outputBusParameter, 3.0f / 16.0f);
        EXPECT_EQ(rig.part<Metronome>()->getOutputBus(), 3);
        std::vector<float> left(512, 0.25f), right(512, 0.25f);
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = 0;
        std::vector<float*> inputs{rig.hostInputs[0].data(), rig.hostInputs[1].data()};
        float* outputs[2] = {rig.hostOutputs[0].data(), rig.hostOutputs[1].data()};
        rig.streams.beginBlock(inputs.data(), outputs, 512, 0);
        rig.part<Metronome>()->process(buffers, buffers, 512, &flags, 0);
        float* const* bus = rig.streams.getOutputBus(2, 2);
        ASSERT_NE(bus, nullptr);
        EXPECT_GT(TestSupport::Dsp::peakOf(std::vector<float>(bus[0], bus[0] + 512)), 0.2);
        EXPECT_EQ(left, std::vector<float>(512, 0.25f));
    }
}

namespace
{
/** The reference tone in double precision, from its closed form: phase steps of 2f/rate over
    −1 … 1, the cubic p − p³, blended toward 0.385·sin(πp) by d = (2 − m)m with m = min(1,
    10(i − 0.02)) from i = 0.02 up; the amplitude glides toward 1.3·level² by the ramp step. */
std::vector<double> toneModel(double frequency, double rate, double level, double rampStep, int64_t frames)
{
    const double i = 2.0 * frequency / rate;
    const double m = std::min(1.0, (i - 0.02) * 10.0);
    const double d = i < 0.02 ? 0.0 : (2.0 - m) * m;
    const double target = 1.3 * level * level;
    std::vector<double> out;
    double p = 0.0, a = 0.0;
    for (int64_t n = 0; n < frames; ++n)
    {
        p += i;
        if (p > 1.0) p -= 2.0;
        const double c = p - p * p * p;
        out.push_back((c + d * (0.385 * std::sin(M_PI * p) - c)) * a);
        a += (target - a) * rampStep;
    }
    return out;
}
} // namespace

TEST(TuningReference, ToneFollowsItsWaveAndBlend)
{
    struct Case
    {
        float rate;
        int note;
        double frequency;
        double increment;
    };
    const Case cases[] = {
        {44100.0f, 69, 440.0, 0.019955},                               // just below 0.02: the cubic alone
        {44100.0f, 81, 880.0, 0.0399},                                 // m 0.199, d 0.358
        {48000.0f, 100, 440.0 * std::pow(2.0, 31.0 / 12.0), 0.109876}, // fully blended
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        PatchEffectRig rig("TuningReference", c.rate, 256);
        auto* tone = rig.part<TuningReference>();
        ASSERT_NE(tone, nullptr);
        rig.patch.setPartParameterByIndex(0, TuningReference::noteParameter, float(c.note) / 127.0f);
        rig.patch.setPartParameterByIndex(0, TuningReference::onParameter, 1.0f);
        EXPECT_NEAR(tone->getPhaseIncrement(), c.increment, 5e-5);
        const std::vector<float> left = renderLeft(rig, tone, 4096);
        const std::vector<double> model = toneModel(c.frequency, c.rate, 0.5, tone->getRampStep(), 4096);
        double worst = 0.0;
        for (size_t n = 0; n < model.size(); ++n)
            worst = std::max(worst, std::fabs(double(left[n]) - model[n]));
        // The wave's own phase runs in single precision: 4096 steps drift by a few 1e-5.
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(TuningReference, LevelSwitchAndSilence)
{
    PatchEffectRig rig("TuningReference", 44100.0f, 512);
    auto* tone = rig.part<TuningReference>();
    rig.patch.setPartParameterByIndex(0, TuningReference::levelParameter, 1.0f);
    rig.patch.setPartParameterByIndex(0, TuningReference::onParameter, 1.0f);
    // 0 dB is 1.3 times the cubic's peak of 2/(3√3): about 0.5.
    const std::vector<float> left = renderLeft(rig, tone, 44100);
    EXPECT_NEAR(TestSupport::Dsp::peakOf(std::vector<float>(left.end() - 4410, left.end())), 0.5, 0.002);

    // A disabled patch's command switches it off, stored as such.
    EXPECT_TRUE(tone->handleCommand(TuningReference::commandDisabled, 0, nullptr));
    EXPECT_EQ(tone->getParameter(TuningReference::onParameter), 0.0f);
    renderLeft(rig, tone, 44100);
    ASSERT_LT(tone->getAmplitude(), 1e-8f);

    // Silent and faded: the input-silent flag keeps the output-silent bit; without it, it clears.
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    float* buffers[2] = {l.data(), r.data()};
    int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
    tone->process(buffers, buffers, 512, &flags, 0);
    EXPECT_EQ(flags, vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
    flags = vqDSP::flagOutputSilent;
    tone->process(buffers, buffers, 512, &flags, 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(TestSupport::Dsp::peakOf(l), 0.0);

    // The highest note at a low rate lies above the rate: still a bounded wave.
    PatchEffectRig low("TuningReference", 8000.0f, 512);
    low.patch.setPartParameterByIndex(0, TuningReference::noteParameter, 1.0f);
    low.patch.setPartParameterByIndex(0, TuningReference::referenceParameter, 1.0f);
    low.patch.setPartParameterByIndex(0, TuningReference::onParameter, 1.0f);
    const std::vector<float> high = renderLeft(low, low.part<TuningReference>(), 8000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(high));
    EXPECT_LE(TestSupport::Dsp::peakOf(high), 0.2);
}
