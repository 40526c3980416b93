/*
 * Checks the five-channel multi-tap delay against gains worked out by hand, its reported
 * properties and texts, and stored renders. Most signal tests build a rig with chosen parameters,
 * run a second of silence through it, send in a click or noise and look at the frames where a tap
 * must sound. The flags passed to process decide whether the rear channels take part, and process
 * may write them back, so they are set afresh for each call. At 48 kHz the default master is 48000
 * frames, which puts the first tap at frame 12000.
 */
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/delays/MultiTapSurround.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using SurroundTest::C;
using SurroundTest::L;
using SurroundTest::Ls;
using SurroundTest::R;
using SurroundTest::Rs;
using SurroundTest::Six;

namespace
{
constexpr float rate = 48000.0f;
// Passing 0 instead of these bits makes process treat the input as stereo: only the front pair is
// read.
constexpr int64_t fiveChannels = MultiTapSurround::surroundBits;
using Rig = SurroundTest::Rig<MultiTapSurround>;

// Yes-or-no properties answer by their pointer, with a size of 8 for yes and 0 for no. Code 36
// tells whether the loop is valid, code 37 whether the synced master fits without halving.
bool answers(MultiTapSurround& effect, uint32_t code)
{
    size_t size = 0;
    const void* data = effect.getProperty(code, &size);
    EXPECT_EQ(size, data != nullptr ? 8u : 0u);
    return data != nullptr;
}

/** A second of silence, so the input fade after prepare has reached full level. */
void settle(Rig& rig, int64_t flags = fiveChannels)
{
    Six quiet{size_t(rate)};
    rig.process(quiet, flags);
}

/** The gains of a tap at pan p, rear b and gain g, worked out from the pan law in double. */
std::array<double, 4> tapGains(double p, double b, double g)
{
    const double e = 0.82843 * (p - p * p);
    const double left = (1.0 - p + e) * g, right = (p + e) * g;
    return {left * (1.0 - b), right * (1.0 - b), left * b, right * b};
}

// The number and the unit are asked for with the same x, because the unit can change along the
// range, as from ms to s.
std::string textOf(const vqParameterType& type, float x)
{
    char number[32], unit[16];
    type.valueToText(number, sizeof number, x);
    type.unitText(unit, sizeof unit, x);
    return std::string(number) + " " + unit;
}
} // namespace

TEST(MultiTapSurround, DefaultTapsAnswerAnImpulseAtTheirFractionsWithTheirPans)
{
    Rig rig(rate, 512);
    EXPECT_TRUE(answers(*rig.effect, 36)); // From "Tap 5", To "Input": a valid loop
    EXPECT_TRUE(answers(*rig.effect, 37));
    settle(rig);
    const double master = rate; // 8/16th at 120 bpm
    EXPECT_EQ(rig.effect->getMasterDelay(), float(master));
    // 72000 frames, enough to reach the looped echo at 60000 that the last check reads.
    Six in(size_t(1.5 * master));
    in.ch[L][0] = 1.0f;
    int64_t flags = fiveChannels;
    const Six out = rig.process(in, flags);
    EXPECT_NE(flags & MultiTapSurround::surroundBits, 0);

    // x = 0.25 gives 2x − x² = 0.4375, and times 0.6675 a wet gain of 0.292; a centred tap then
    // sounds at 0.2065 on each front side.
    const double wet = (0.5 - 0.0625) * 0.6675; // Mix 25 %
    struct Tap
    {
        double fraction, pan;
    };
    const Tap taps[] = {{0.25, 0.5}, {0.375, 0.5}, {0.625, 0.0}, {0.75, 1.0}, {1.0, 0.5}};
    for (const Tap& t : taps)
    {
        SCOPED_TRACE(t.fraction);
        const size_t at = size_t(t.fraction * master);
        const auto g = tapGains(t.pan, 0.0, wet);
        EXPECT_NEAR(out.ch[L][at], g[0], 2e-3);
        EXPECT_NEAR(out.ch[R][at], g[1], 2e-3);
        EXPECT_NEAR(out.ch[Ls][at], 0.0, 1e-6);
        EXPECT_NEAR(out.ch[C][at], 0.0, 1e-6);
    }
    EXPECT_NEAR(out.ch[L][0], 1.0 - 0.0625, 1e-6); // the dry gain 1 − x²
    // The loop: tap 5's echo written back at the input comes round again a master later.
    EXPECT_GT(std::fabs(out.ch[L][size_t(1.25 * master)]), 0.1 * wet * 0.495);
}

TEST(MultiTapSurround, StereoInputFeedsAndPassesOnlyTheFrontPair)
{
    Rig rig(rate, 512, {{MultiTapSurround::feedback, 0.0f}});
    settle(rig, 0);
    const size_t n = size_t(rate * 1.2);
    // Input on every channel; output buffers hold a marker where nothing is written.
    std::array<std::vector<float>, 5> inputs, outputs;
    for (auto& c : inputs)
        c.assign(n, 0.0f);
    inputs[L][0] = 1.0f;
    // These clicks come 100 frames after the front one, so a leak from them into the line would
    // show at 12100, apart from tap 1's echo at 12000.
    inputs[Ls][100] = inputs[Rs][100] = inputs[C][100] = 1.0f;
    for (auto& c : outputs)
        c.assign(n, 0.25f);
    const float* in[5];
    float* out[5];
    for (int c = 0; c < 5; ++c)
    {
        in[c] = inputs[size_t(c)].data();
        out[c] = outputs[size_t(c)].data();
    }
    int64_t flags = 0;
    rig.effect->process(in, out, int64_t(n), &flags, 0);
    EXPECT_FLOAT_EQ(outputs[L][0], 1.0f - 0.0625f);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(outputs[C][i], 0.25f) << i; // C is never written
    // The rear outputs keep what they held: the default taps have no rear share, and the rear
    // inputs never reach the line (nothing 100 samples after any tap).
    for (int c : {int(Ls), int(Rs)})
        for (size_t i = 0; i < n; ++i)
            ASSERT_FLOAT_EQ(outputs[size_t(c)][i], 0.25f) << c << " " << i;
    // Tap 1 lies at a quarter of the 48000-frame master.
    EXPECT_LT(std::fabs(outputs[L][12000 + 100]), 0.01); // only the input high-pass's slow tail
    EXPECT_GT(std::fabs(outputs[L][12000]), 0.1);

    // A tap sent to the rear adds its echo to the rear buffers as they stand.
    rig.effect->setParameter(MultiTapSurround::tapIndex(0, MultiTapSurround::tapRear), 1.0f);
    // Feedback is 0 and the longest tap is one second back, so this second of silence also flushes
    // the echoes of the first render.
    settle(rig, 0);
    for (auto& c : outputs)
        c.assign(n, 0.25f);
    flags = 0;
    rig.effect->process(in, out, int64_t(n), &flags, 0);
    // The marker is subtracted because the echo is added on top of it; tap 1 is centred, so about
    // 0.2065 is expected.
    EXPECT_GT(std::fabs(outputs[Ls][12000] - 0.25f), 0.1);
}

TEST(MultiTapSurround, LoopRunsOnlyWhileFromLiesLaterThanTo)
{
    // To "Tap 4" after From "Tap 1": no valid loop, and after the last tap nothing recirculates.
    Rig rig(
        rate, 512,
        {{MultiTapSurround::from, 0.0f}, {MultiTapSurround::to, 0.8f}, {MultiTapSurround::feedback, 1.0f}});
    // From 0.0 is Tap 1 at 0.25 and To 0.8 is Tap 4 at 0.75, so the signal is written back behind
    // the point where it is read.
    EXPECT_FALSE(answers(*rig.effect, 36));
    settle(rig);
    Six in(size_t(4 * rate));
    in.ch[L][0] = 1.0f;
    const Six out = rig.process(in);
    double late = 0.0;
    // The last tap sounds at 1.0 s, and at full feedback a running loop would still be loud after
    // 1.6 s. Index 4, the centre, is left out.
    for (int c = 0; c < 4; ++c)
        late = std::max(late, TestSupport::Dsp::peakOf(out.ch[size_t(c)], size_t(1.6 * rate)));
    EXPECT_LT(late, 1e-5);

    // The other way round the same taps make a loop.
    rig.effect->setParameter(MultiTapSurround::from, 0.75f);
    rig.effect->setParameter(MultiTapSurround::to, 0.2f);
    EXPECT_TRUE(answers(*rig.effect, 36));
}

TEST(MultiTapSurround, HighCutAtTheTopFiltersNothing)
{
    auto nyquistEcho = [](float highCut)
    {
        Rig rig(rate, 512, {{MultiTapSurround::highCut, highCut}, {MultiTapSurround::feedback, 0.0f}});
        settle(rig);
        Six in{size_t(rate)};
        // Alternating signs make a tone at half the sample rate, 24 kHz, where a high cut bites
        // hardest.
        for (size_t i = 0; i < 2000; ++i)
            in.ch[L][i] = (i % 2 == 0) ? 1.0f : -1.0f;
        const Six out = rig.process(in);
        // Halfway through the echo of the 2000-frame burst: the dry burst is long over and tap 2
        // starts only at 18000, so tap 1 is heard alone.
        return std::fabs(out.ch[L][12000 + 1000]); // tap 1, pan centre
    };
    const double wet = (0.5 - 0.0625) * 0.6675 * 0.70711;
    EXPECT_NEAR(nyquistEcho(1.0f), wet, 2e-3 * wet); // the input's 20 Hz high-pass lifts it by 0.1 %
    EXPECT_LT(nyquistEcho(0.9f), 0.7 * wet);
}

TEST(MultiTapSurround, SlowTempoHalvesTheSyncedMasterUntilItFits)
{
    Rig rig(rate, 512, {{MultiTapSurround::delay, 1.0f}});
    EXPECT_EQ(rig.effect->getMasterDelay(), 2.0f * rate); // 16/16th at 120 bpm
    EXPECT_TRUE(answers(*rig.effect, 37));
    rig.stream.info.setTempo(30.0);
    rig.effect->setParameter(MultiTapSurround::delay, 1.0f); // 16 s
    // At 30 bpm a sixteenth lasts 0.5 s, so sixteen of them make 8 s, and one halving brings them
    // to 4 s. The stored value is halved along with it, from 1 to 0.5.
    EXPECT_EQ(rig.effect->getMasterDelay(), 4.0f * rate);
    EXPECT_FALSE(answers(*rig.effect, 37));
    EXPECT_FLOAT_EQ(rig.effect->getParameter(MultiTapSurround::delay), 0.5f); // what is in use
    // Tap numbers count from 0 here: tap 4 is the last one, a full master back.
    EXPECT_EQ(rig.effect->getTapDelay(4), int32_t(4.0f * rate));
    // A tempo change halves without storing: 8/16th at 15 bpm are 8 s.
    rig.stream.info.setTempo(15.0);
    // Eight sixteenths of 1 s each are halved once to 4 s, but this time the parameter keeps its
    // 0.5, so a faster tempo can bring the chosen division back.
    rig.effect->tempoChanged(0x20, 0.0f);
    EXPECT_EQ(rig.effect->getMasterDelay(), 4.0f * rate);
    EXPECT_FALSE(answers(*rig.effect, 37));
    EXPECT_FLOAT_EQ(rig.effect->getParameter(MultiTapSurround::delay), 0.5f);
}

TEST(MultiTapSurround, PresetPropertyGivesTwentyFiveValues)
{
    Rig rig(rate);
    const float fourTaps[25] = {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1,    0.75f, 1,
                                0, 1,     1, 1, 1, 1, 1,    0, 1, 1, 0.5f, 0.5f};
    for (int p = 0; p < MultiTapSurround::presetCount; ++p)
    {
        SCOPED_TRACE(p);
        // Dividing by 5 maps pattern 5 to 1.0, the top of the parameter's range.
        rig.effect->setParameter(MultiTapSurround::preset, float(p) / 5.0f);
        size_t size = 0;
        const auto* values = static_cast<const float*>(rig.effect->getProperty(34, &size));
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(size, 100u);
        for (int i = 0; i < 25; ++i)
        {
            EXPECT_GE(values[i], 0.0f);
            EXPECT_LE(values[i], 1.0f);
        }
        // Only this pattern is compared value by value; the others are merely held to the range 0
        // to 1.
        if (p == 5)
        {
            for (int i = 0; i < 25; ++i)
                EXPECT_EQ(values[i], fourTaps[i]) << i;
        }
    }
    // Starting from 1 shows that an unknown code really sets the size to 0.
    size_t size = 1;
    EXPECT_EQ(rig.effect->getProperty(35, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MultiTapSurround, MixLawSetsDryAndWet)
{
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(x);
        Rig rig(rate, 512, {{MultiTapSurround::mix, x}, {MultiTapSurround::feedback, 0.0f}});
        settle(rig);
        Six in(size_t(rate / 2));
        in.ch[L][0] = 1.0f;
        const Six out = rig.process(in);
        // At x = 0.5 the wet gain is 0.75 × 0.6675 = 0.5006 and the dry gain 0.75; at 0 and 1 only
        // one of the two is left.
        const double wet = (2.0 * x - double(x) * x) * 0.6675;
        EXPECT_NEAR(out.ch[L][0], 1.0 - double(x) * x, 1e-6);
        // The tolerance scales with the wet gain, and the inner maximum keeps it at 1e-6 when Mix
        // 0 makes that gain zero.
        EXPECT_NEAR(out.ch[L][12000], wet * 0.70711, 1e-3 * std::max(wet, 1e-3));
    }
}

TEST(MultiTapSurround, DelayTypesShowEachInstancesOwnRange)
{
    Rig synced(rate), free(rate, 512, {{MultiTapSurround::sync, 0.0f}});
    const vqParameterType* masterSynced =
        synced.effect->getParameterDescriptor(MultiTapSurround::delay)->type;
    const vqParameterType* masterFree = free.effect->getParameterDescriptor(MultiTapSurround::delay)->type;
    const vqParameterType* tapFree =
        free.effect->getParameterDescriptor(MultiTapSurround::tapIndex(2, MultiTapSurround::tapDelay))->type;
    const vqParameterType* tapSynced =
        synced.effect->getParameterDescriptor(MultiTapSurround::tapIndex(2, MultiTapSurround::tapDelay))
            ->type;
    // Each effect picks its own type, so switching Sync off in one must not alter what the other
    // displays.
    EXPECT_NE(masterSynced, masterFree);
    struct Case
    {
        const vqParameterType* type;
        float x;
        const char* text;
    };
    // The free master follows 4x² seconds: 0.5 gives 1 s and 0.25 gives 250 ms. A tap shows its
    // share of the master in use, so 0.5 reads as half of 8 sixteenths or half of 1 s.
    const Case cases[] = {
        {masterSynced, 0.5f, "8.00 /16th"}, {masterFree, 0.5f, "1.00 s"}, {masterFree, 0.25f, "250 ms"},
        {tapSynced, 0.5f, "4.00 /16th"},    {tapFree, 0.5f, "500 ms"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textOf(*c.type, c.x), c.text);
    }
    // Typed text: within the range as it stands, above it in milliseconds, square-rooted for the
    // free master.
    EXPECT_NEAR(masterFree->textToNormalised("1", 0.0f), 0.5f, 1e-6);
    // 1000 exceeds the 4 s range and is read as 1 s, and √(1/4) = 0.5.
    EXPECT_NEAR(masterFree->textToNormalised("1000", 0.0f), 0.5f, 1e-6);
    EXPECT_NEAR(masterSynced->textToNormalised("4", 0.0f), 0.25f, 1e-6);
    // Negative text clamps to 0 and does not return the fallback of 0.7.
    EXPECT_EQ(masterSynced->textToNormalised("-3", 0.7f), 0.0f);
    // The tap delays sit five indices apart, from 10 to 30; their texts depend on Sync and on the
    // master.
    for (int64_t i : {1, 10, 15, 20, 25, 30})
        EXPECT_TRUE(free.effect->isParameterDescriptorDynamic(i)) << i;
    EXPECT_FALSE(free.effect->isParameterDescriptorDynamic(11));
}

TEST(MultiTapSurround, NullChannelsReadAsSilenceAndAreNeverWritten)
{
    Rig rig(rate, 512);
    settle(rig);
    const Six in = SurroundTest::noiseSix(4096, 3);
    Six withZero = in;
    std::fill(withZero.ch[Ls].begin(), withZero.ch[Ls].end(), 0.0f);
    // The reference is settled in the same way, so both effects start from the same state and
    // differ only in how the silent channel is handed over.
    Rig reference(rate, 512);
    settle(reference);
    int64_t referenceFlags = fiveChannels;
    const Six expected = reference.process(withZero, referenceFlags);

    Six out(4096);
    // Left surround has no input here but still has an output buffer below: either pointer may be
    // null without the other.
    const float* inputs[5] = {in.ch[L].data(), in.ch[R].data(), nullptr, in.ch[Rs].data(), in.ch[C].data()};
    float* outputs[5] = {out.ch[L].data(), out.ch[R].data(), out.ch[Ls].data(), out.ch[Rs].data(), nullptr};
    int64_t flags = fiveChannels;
    rig.effect->process(inputs, outputs, 4096, &flags, 0);
    for (int c : {int(L), int(R), int(Ls), int(Rs)})
        for (size_t i = 0; i < 4096; ++i)
            ASSERT_FLOAT_EQ(out.ch[size_t(c)][i], expected.ch[size_t(c)][i]) << c << " " << i;
}

TEST(MultiTapSurround, GoldenRender)
{
    // Sync off with Delay 0.3 gives 4 × 0.09 = 0.36 s, or 17280 frames. Tap 2 is sent mostly to
    // the rear so that the rear render holds echoes too.
    Rig rig(rate, 256,
            {{MultiTapSurround::sync, 0.0f},
             {MultiTapSurround::delay, 0.3f},
             {MultiTapSurround::feedback, 0.7f},
             {MultiTapSurround::lowCut, 0.3f},
             {MultiTapSurround::highCut, 0.6f},
             {MultiTapSurround::mix, 0.6f},
             {MultiTapSurround::tapIndex(1, MultiTapSurround::tapRear), 0.7f},
             {MultiTapSurround::tapIndex(3, MultiTapSurround::tapLevel), 0.6f}});
    Six in = SurroundTest::noiseSix(size_t(rate / 2), 17, 0.5f);
    // The noise stops after 50 ms, before the first tap at frame 4320, so the echoes start clear
    // of the dry burst.
    for (auto& c : in.ch)
        std::fill(c.begin() + 2400, c.end(), 0.0f);
    int64_t flags = fiveChannels;
    Six out(in.frames());
    for (size_t start = 0; start < in.frames(); start += 256)
    {
        const float* inputs[5];
        float* outputs[5];
        for (int c = 0; c < 5; ++c)
        {
            inputs[c] = in.ch[size_t(c)].data() + start;
            outputs[c] = out.ch[size_t(c)].data() + start;
        }
        flags = fiveChannels;
        // 24000 frames do not divide evenly by 256: the last block has 192.
        rig.effect->process(inputs, outputs, int64_t(std::min<size_t>(256, in.frames() - start)), &flags, 0);
    }
    // Front pair, then rear pair, as two stereo renders.
    TestSupport::StereoRender front{out.ch[L], out.ch[R]}, rear{out.ch[Ls], out.ch[Rs]};
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/effects/delays", "multitap-surround-front"), front, 1e-5));
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/effects/delays", "multitap-surround-rear"), rear, 1e-5));
}
