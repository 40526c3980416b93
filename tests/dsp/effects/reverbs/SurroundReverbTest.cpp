// plume-libs: plume_dsp_patch plume_allocation_counter
// The 5.1 reverb as a whole: its defaults and "Rev Time" texts, the mix laws at their ends, the
// width matrices, blocks longer than prepared, the silence protocol, "Tnzz", null channels, finite
// output at every extreme, steady rendering without allocation, a frozen render, and the reverb
// reached by its class name.
#include "dsp/effects/reverbs/SurroundReverb.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/dsp/effects/SurroundRig.h"

#include "tests/support/GoldenRender.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
using Reverb = SurroundReverb;
using ReverbRig = Rig<SurroundReverb>;
using Settings = std::vector<std::pair<int64_t, float>>;

/** The whole input through the rig in blocks of 512 frames. */
Six render(ReverbRig& rig, const Six& input)
{
    // The output starts as zeros, so a channel that the reverb does not write reads as silence in
    // the tests below.
    Six out(input.frames());
    for (size_t start = 0; start < input.frames(); start += 512)
    {
        // The last block is shorter when the length is no multiple of 512; 48000 frames, for
        // instance, end with a block of 384.
        const size_t n = std::min<size_t>(512, input.frames() - start);
        const float* in[6];
        float* outs[6];
        for (int c = 0; c < 6; ++c)
        {
            in[c] = input.ch[size_t(c)].data() + start;
            outs[c] = out.ch[size_t(c)].data() + start;
        }
        // Cleared for every block, so the reverb is never told that the input is silent and one
        // block's output flags do not reach the next.
        int64_t flags = 0;
        rig.effect->process(in, outs, int64_t(n), &flags, 0);
    }
    return out;
}

std::string timeText(float x)
{
    char text[32] = {};
    // Uses the formatter of the static parameter table, so a text can be checked for any position
    // without setting up a reverb.
    Reverb::descriptors()[Reverb::timeMain].type->valueToText(text, sizeof text, x);
    return text;
}

/** The channels the reverb writes. */
constexpr int written[5] = {L, R, Ls, Rs, C};
} // namespace

TEST(SurroundReverb, DefaultsAndTheTimeTexts)
{
    ReverbRig rig;
    const Reverb& reverb = *rig.effect;
    EXPECT_EQ(reverb.getParameterCount(0), 8);
    EXPECT_EQ(reverb.getParameterCount(1), 17);
    EXPECT_EQ(reverb.findParameter("OutWidth", 0), Reverb::outWidth);
    // With its controls in the middle the mix gives 0.35 × 0.125 − 1.35 × 0.25 + 1 = 0.70625, the
    // same value as the tail's ambience at 0.5. The dry, wet, reflection and tail gains all start
    // there.
    EXPECT_FLOAT_EQ(reverb.getDryTarget(), 0.70625f);
    EXPECT_FLOAT_EQ(reverb.getWetTarget(), 0.70625f);
    EXPECT_FLOAT_EQ(reverb.getDryGain(), 0.70625f); // the first block does not ramp
    EXPECT_FLOAT_EQ(reverb.getReflectionsTarget(), 0.70625f);
    EXPECT_FLOAT_EQ(reverb.getTailTarget(), 0.70625f);
    // No room: the taps run, silent.
    EXPECT_TRUE(reverb.getEarlyReflections().isReflectionsOn());
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(reverb.getEarlyReflections().getSet(k).getGain(j), 0.0f);
    EXPECT_EQ(timeText(reverb.getParameter(Reverb::timeMain)), "1.9");

    struct Case
    {
        float x;
        const char* text;
    };
    // The time grows ever faster towards the top: from 1.9 in the middle to 13.5 at 0.9 and 71.5
    // at 0.98. At 0.995 it already reads as endless, before the control reaches its end.
    for (const Case& c : {Case{0.0f, "0.5"}, Case{0.5f, "1.9"}, Case{0.9f, "13.5"}, Case{0.98f, "71.5"},
                          Case{0.995f, "+inf"}, Case{1.0f, "+inf"}})
        EXPECT_EQ(timeText(c.x), c.text) << c.x;
    const vqParameterType& type = *Reverb::descriptors()[Reverb::timeMain].type;
    // The second argument is the current setting, used only when the text holds no number. "1.9"
    // leads back to the 0.5 that displays it, while 0.1 and 500 lie outside the displayed times
    // and are held at the ends.
    EXPECT_FLOAT_EQ(type.textToNormalised("1.9", 0.2f), 0.5f);
    EXPECT_FLOAT_EQ(type.textToNormalised("0.1", 0.2f), 0.0f);
    EXPECT_FLOAT_EQ(type.textToNormalised("500", 0.2f), 1.0f);
    // Text without a number leaves the setting alone.
    EXPECT_FLOAT_EQ(type.textToNormalised("long", 0.2f), 0.2f);
}

TEST(SurroundReverb, MixEndsGiveDryOnlyAndWetOnly)
{
    const Six input = noiseSix(2048, 11);
    ReverbRig dry(48000.0f, 512, {{Reverb::mix, 0.0f}});
    const Six out = render(dry, input);
    // Compares exactly and from the first frame on. This works because the gains start at their
    // targets; a ramp from another value would change the first samples.
    for (int c : written)
        EXPECT_EQ(out.ch[size_t(c)], input.ch[size_t(c)]) << c;
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.ch[LFE]), 0.0); // LFE neither read nor written

    // Opposite signals on L and R sum to nothing on every path at −100 % input width: a wet-only
    // mix is silent, and a half mix hears them dry.
    Six opposite(2048);
    opposite.ch[L] = TestSupport::Dsp::noise(2048, 4, 0.5f);
    opposite.ch[R] = opposite.ch[L];
    for (float& x : opposite.ch[R])
        x = -x;
    for (float mix : {1.0f, 0.5f})
    {
        SCOPED_TRACE(mix);
        // An input width of 0 on the control is the −100 % end, where each path receives the plain
        // sum of the channels.
        ReverbRig rig(48000.0f, 512, {{Reverb::mix, mix}, {Reverb::inWidth, 0.0f}});
        const Six wet = render(rig, opposite);
        const double peak = TestSupport::Dsp::peakOf(wet.ch[L]);
        if (mix == 1.0f)
        {
            for (int c : written)
                EXPECT_LT(TestSupport::Dsp::peakOf(wet.ch[size_t(c)]), 1e-12) << c;
        }
        else
            EXPECT_GT(peak, 0.1);
    }
}

TEST(SurroundReverb, ErTailMixEndsGiveReflectionsOnlyAndTailOnly)
{
    Six impulse(48000);
    impulse.ch[L][0] = 1.0f;
    impulse.ch[C][0] = 0.5f;
    // The type control spans 16 choices, "no room" and 15 rooms, so 1/15 selects room 1, Booth.
    const Settings wetOnly{{Reverb::mix, 1.0f}, {Reverb::erType, 1.0f / 15.0f}};

    Settings reflectionsOnly = wetOnly;
    reflectionsOnly.push_back({Reverb::erGain, 0.0f});
    ReverbRig early(48000.0f, 512, reflectionsOnly);
    const Six er = render(early, impulse);
    // Booth's reflections end by 35 ms; the high cut has died away well before 60 ms.
    EXPECT_GT(TestSupport::Dsp::peakOf(er.ch[L], 0, 2000), 0.05);
    for (int c : written)
        EXPECT_LT(TestSupport::Dsp::peakOf(er.ch[size_t(c)], 2880), 1e-6) << c;

    // Tail only: the same as with no room at all.
    Settings tailOnly = wetOnly;
    tailOnly.push_back({Reverb::erGain, 1.0f});
    Settings noRoom = tailOnly;
    // The list now holds the type twice. The test relies on the settings being applied in order,
    // so that the later 0 replaces Booth.
    noRoom.push_back({Reverb::erType, 0.0f});
    ReverbRig withRoom(48000.0f, 512, tailOnly), withoutRoom(48000.0f, 512, noRoom);
    const Six a = render(withRoom, impulse), b = render(withoutRoom, impulse);
    // With the reflections turned fully down the room must leave no trace, so both renders have to
    // agree bit for bit and not just closely.
    for (int c : written)
        EXPECT_EQ(a.ch[size_t(c)], b.ch[size_t(c)]) << c;
    // Looks only at what follows the first 0.1 s, to show that the equal renders above contain a
    // real tail and are not both silent.
    EXPECT_GT(TestSupport::Dsp::peakOf(a.ch[L], 4800), 1e-3);
}

TEST(SurroundReverb, InputWidthAtMinusHundredFeedsEveryPathTheMonoSum)
{
    const std::vector<float> signal = TestSupport::Dsp::noise(4096, 8, 0.5f);
    for (float width : {0.0f, 0.5f})
    {
        SCOPED_TRACE(width);
        Six onL(4096), onRs(4096);
        onL.ch[L] = signal;
        onRs.ch[Rs] = signal;
        const Settings settings{{Reverb::mix, 1.0f}, {Reverb::inWidth, width}};
        // Two rigs with equal settings, so that neither render carries over a tail from the other
        // and the channel fed is the only difference.
        ReverbRig a(48000.0f, 512, settings), b(48000.0f, 512, settings);
        const Six fromL = render(a, onL), fromRs = render(b, onRs);
        // At width 0 the paths hear the same sum whether the signal arrives on L or Rs, so the
        // outputs are identical. At 0.5 the input position must make a difference on every written
        // channel.
        for (int c : written)
            if (width == 0.0f)
            {
                EXPECT_EQ(fromL.ch[size_t(c)], fromRs.ch[size_t(c)]) << c;
            }
            else
                EXPECT_NE(fromL.ch[size_t(c)], fromRs.ch[size_t(c)]) << c;
    }
}

TEST(SurroundReverb, OutputWidthMatrices)
{
    struct Case
    {
        float x, p, q, scale;
    };
    // As the width rises, q falls from nearly the value of p, through almost 0 in the middle, to
    // minus half of p at the top. The scale moves in a straight line: 1.0602 is the mean of 1.4125
    // and 0.7079.
    const Case cases[] = {
        {0.0f, 0.50815f, 0.49185f, 1.4125f},
        {0.5f, 0.87162f, 0.00134f, 1.0602f},
        {1.0f, 1.19120f, -0.59560f, 0.7079f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        ReverbRig rig(48000.0f, 512, {{Reverb::outWidth, c.x}});
        const Reverb::OutputMatrix m = rig.effect->getOutputMatrix();
        EXPECT_NEAR(m.p, c.p, 5e-5);
        EXPECT_NEAR(m.q, c.q, 5e-5);
        EXPECT_NEAR(m.scale, c.scale, 5e-5);
    }
}

TEST(SurroundReverb, ABlockLongerThanPreparedSilencesTheFiveChannelsAndLeavesLfe)
{
    ReverbRig rig(48000.0f, 512);
    // Filled with 3 so that the three outcomes can be told apart: zeros were written by the
    // reverb, 3 was left alone, and anything else would be rendered sound.
    Six out(600, 3.0f);
    const Six input = noiseSix(600, 2);
    const float* in[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[c] = input.ch[size_t(c)].data();
        outs[c] = out.ch[size_t(c)].data();
    }
    int64_t flags = 0;
    rig.effect->process(in, outs, 600, &flags, 0);
    for (int c : written)
        EXPECT_EQ(out.ch[size_t(c)], std::vector<float>(600, 0.0f)) << c;
    EXPECT_EQ(out.ch[LFE], std::vector<float>(600, 3.0f));
    // Masks the two bits and compares with the full mask, so a block that sets only one of them
    // fails.
    EXPECT_EQ(flags & 0x300000, 0x300000);
}

TEST(SurroundReverb, StopsAfterTwoTenthsOfQuietOutputUnlessAFadeIsPending)
{
    ReverbRig rig(48000.0f, 512, {{Reverb::timeMain, 0.2f}});
    // Fills the tail with about 0.1 s of noise, so the reverb has something to ring out before it
    // may stop.
    for (uint32_t b = 0; b < 10; ++b)
        rig.process(noiseSix(512, 30 + b));
    const Six quiet(512);
    int64_t lastLoudEnd = 0, stoppedAt = -1;
    for (int64_t b = 0; b < 400 && stoppedAt < 0; ++b)
    {
        // The 5 shows whether the reverb ran. A block that is skipped leaves the array untouched,
        // while a rendered one replaces the 5 with tail or silence.
        Six out(512, 5.0f);
        const float* in[6];
        float* outs[6];
        for (int c = 0; c < 6; ++c)
        {
            in[c] = quiet.ch[size_t(c)].data();
            outs[c] = out.ch[size_t(c)].data();
        }
        int64_t flags = vqDSP::flagInputSilent;
        rig.effect->process(in, outs, 512, &flags, 0);
        // Stopping means two things together: the output is not written, and the flags tell the
        // caller to treat it as silent. A caller that ignored the flag would read stale samples.
        if (out.ch[L][0] == 5.0f)
        {
            EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
            stoppedAt = b * 512;
        }
        else if (!TarnEffect::isSilent(outs, 512, 0, 2))
            lastLoudEnd = (b + 1) * 512;
    }
    ASSERT_GE(stoppedAt, 0);
    const int64_t quietSpan = stoppedAt - lastLoudEnd;
    EXPECT_GE(quietSpan, int64_t(0.2 * 48000));
    // 0.2 s are 9600 samples, but the reverb can stop only at a block start. The two extra blocks
    // of 512 allow for that and for the quiet beginning inside a block.
    EXPECT_LE(quietSpan, int64_t(0.2 * 48000) + 1024);

    // A posted size change runs its fade through, then the reverb stops again.
    rig.effect->setParameter(Reverb::roomSize, 0.3f);
    int ran = 0;
    for (int b = 0; b < 20; ++b)
    {
        Six out(512, 5.0f);
        int64_t flags = vqDSP::flagInputSilent;
        const float* in[6];
        float* outs[6];
        for (int c = 0; c < 6; ++c)
        {
            in[c] = quiet.ch[size_t(c)].data();
            outs[c] = out.ch[size_t(c)].data();
        }
        rig.effect->process(in, outs, 512, &flags, 0);
        ran += out.ch[L][0] != 5.0f ? 1 : 0;
    }
    // The fade out and in take about 2 × 962 samples, a little under four blocks of 512, so at
    // least three must be rendered. Fewer than 20 shows that it stopped again.
    EXPECT_GE(ran, 3);
    EXPECT_LT(ran, 20);
    EXPECT_TRUE(rig.effect->getTail().isIdle());
}

TEST(SurroundReverb, TnzzLimitsTheDecayUntilTheNextChange)
{
    ReverbRig defaults;
    EXPECT_TRUE(defaults.effect->handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_FALSE(defaults.effect->handleCommand(fourCharCode("Tnzy"), 0, nullptr));
    // The default time of 0.5 gives a loop gain of 0.7 × 0.5 = 0.35. That is below the limit the
    // command sets, so it stays as it was, while the low and high parts are set to 0.
    EXPECT_FLOAT_EQ(defaults.effect->getTail().getFeedback(), 0.35f);
    EXPECT_EQ(defaults.effect->getTail().getLowFeedback(), 0.0f);
    EXPECT_EQ(defaults.effect->getTail().getHighFeedback(), 0.0f);

    ReverbRig rig(48000.0f, 512,
                  {{Reverb::timeMain, 0.9f}, {Reverb::timeLow, 0.8f}, {Reverb::timeHigh, 0.9f}});
    const SurroundReverbTail& tail = rig.effect->getTail();
    // Read before the command, as these are the values that must return at the end of the test.
    const float low = tail.getLowFeedback(), high = tail.getHighFeedback();
    EXPECT_GT(low, 0.0f);
    rig.effect->handleCommand(fourCharCode("Tnzz"), 0, nullptr);
    // The decay of 0.9 is cut to 0.7, which makes the loop gain 0.49 instead of 0.63. The
    // parameter itself keeps its 0.9, so the limit is not visible to the user or to a saved state.
    EXPECT_FLOAT_EQ(tail.getFeedback(), 0.7f * 0.7f);
    EXPECT_EQ(tail.getLowFeedback(), 0.0f);
    EXPECT_EQ(tail.getHighFeedback(), 0.0f);
    EXPECT_FLOAT_EQ(rig.effect->getParameter(Reverb::timeMain), 0.9f);
    // Rendering a block must not bring the old decay back; only a parameter change does.
    rig.process(noiseSix(512, 3));
    EXPECT_FLOAT_EQ(tail.getFeedback(), 0.7f * 0.7f);

    // The mix has nothing to do with the decay. Setting it still works out the tail's settings
    // again from the parameters, which ends the limit and restores all three loop gains.
    rig.effect->setParameter(Reverb::mix, 0.4f);
    EXPECT_FLOAT_EQ(tail.getFeedback(), 0.7f * 0.9f);
    EXPECT_FLOAT_EQ(tail.getLowFeedback(), low);
    EXPECT_FLOAT_EQ(tail.getHighFeedback(), high);
}

TEST(SurroundReverb, NullChannelsAreSilentInputsAndOutputsNeverWritten)
{
    const Settings busy{{Reverb::erType, 0.2f}, {Reverb::preDelay, 0.1f}, {Reverb::mix, 0.3f}};
    const size_t frames = 1000; // longer than the scratch the missing channels are walked with
    const Six input = noiseSix(frames, 77);
    Six withZeros = input;
    withZeros.ch[Rs].assign(frames, 0.0f);
    // Prepared for 1024 frames, since a block of 1000 in a rig prepared for 512 would only be
    // silenced.
    ReverbRig full(48000.0f, 1024, busy), holes(48000.0f, 1024, busy);
    const Six expected = full.process(withZeros);

    Six got(frames, 9.0f);
    const float* in[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[c] = input.ch[size_t(c)].data();
        outs[c] = got.ch[size_t(c)].data();
    }
    in[Rs] = nullptr;
    // A missing output must not disturb the others. The array behind it keeps its 9s, and the
    // remaining channels have to match the full rig exactly.
    outs[Ls] = nullptr;
    int64_t flags = 0;
    holes.effect->process(in, outs, int64_t(frames), &flags, 0);
    EXPECT_EQ(got.ch[Ls], std::vector<float>(frames, 9.0f));
    for (int c : {L, R, Rs, C})
        EXPECT_EQ(got.ch[size_t(c)], expected.ch[size_t(c)]) << c;

    // No input list at all: silent inputs.
    Six quiet(frames, 9.0f);
    for (int c = 0; c < 6; ++c)
        outs[c] = quiet.ch[size_t(c)].data();
    flags = 0;
    // The reverb still rings from the block before, so this checks finite output and not silence.
    holes.effect->process(nullptr, outs, int64_t(frames), &flags, 0);
    for (int c : written)
        EXPECT_TRUE(TestSupport::Dsp::allFinite(quiet.ch[size_t(c)])) << c;
}

TEST(SurroundReverb, OutputStaysFiniteWithEveryControlAtItsEnds)
{
    // Each rule gives a value for every parameter by its index. The last two go outside the 0 to 1
    // range and pass NaN, which must not get into the filters or the loop, where it would stay for
    // good.
    const std::pair<const char*, std::function<float(int64_t)>> rules[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"alternating", [](int64_t i) { return float(i % 2); }},
        {"the other way", [](int64_t i) { return float((i + 1) % 2); }},
        {"beyond the range", [](int64_t i) { return i % 2 ? 40.0f : -40.0f; }},
        {"not a number", [](int64_t) { return std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (float rate : {8000.0f, 48000.0f, 192000.0f})
        for (const auto& [name, rule] : rules)
        {
            SCOPED_TRACE(testing::Message() << name << " at " << rate);
            Settings settings;
            for (int64_t i = 0; i < Reverb::parameterCount; ++i)
                settings.push_back({i, rule(i)});
            ReverbRig rig(rate, 512, settings);
            Six input = noiseSix(512, 5, 4.0f);
            // A spike far above full scale, repeated in each block, so that energy keeps entering
            // the loop at its longest decay.
            input.ch[L][100] = 1e6f;
            for (int block = 0; block < 40; ++block)
            {
                const Six out = rig.process(input);
                for (int c = 0; c < 6; ++c)
                    ASSERT_TRUE(TestSupport::Dsp::allFinite(out.ch[size_t(c)])) << c << " block " << block;
            }
            // Changes made live go through the fades, still finite.
            for (int64_t i = 0; i < Reverb::parameterCount; ++i)
                rig.effect->setParameter(i, rule(i + 1));
            for (int block = 0; block < 10; ++block)
            {
                const Six out = rig.process(input);
                for (int c = 0; c < 6; ++c)
                    ASSERT_TRUE(TestSupport::Dsp::allFinite(out.ch[size_t(c)])) << c << " block " << block;
            }
        }
}

TEST(SurroundReverb, SteadyRenderingAndFadesAllocateNothing)
{
    ReverbRig rig(48000.0f, 512, {{Reverb::erType, 0.5f}});
    const Six input = noiseSix(512, 8);
    Six out(512);
    const float* in[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[c] = input.ch[size_t(c)].data();
        outs[c] = out.ch[size_t(c)].data();
    }
    // Taken after the rig and the buffers exist, so the memory they need is not counted. The
    // counter covers this thread only, which is the one that renders.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 120; ++block)
    {
        if (block % 10 == 0)
            for (int64_t i = 0; i < Reverb::parameterCount; ++i)
                rig.effect->setParameter(i, float((block * 7 + i * 3) % 11) / 10.0f);
        if (block == 60) rig.effect->handleCommand(fourCharCode("Tnzz"), 0, nullptr);
        // The last 30 blocks are flagged silent and every third block has no input list, which
        // brings the special paths into the count as well.
        int64_t flags = block >= 90 ? vqDSP::flagInputSilent : 0;
        const float* const* useIn = block % 3 == 0 ? nullptr : in;
        rig.effect->process(useIn, outs, 512, &flags, 0);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

TEST(SurroundReverb, FrozenRenderOfTheClubRoom)
{
    // Two seconds of 5.1 noise through the "Club" room with fixed settings. The reference keeps
    // every 32nd frame of the five written channels, one after another, on its left side, and the
    // frames halfway between on its right.
    const Settings settings{
        {Reverb::erType, 2.0f / 15.0f}, {Reverb::preDelay, 0.3f}, {Reverb::reverbDelay, 0.2f},
        {Reverb::roomSize, 0.7f},       {Reverb::timeMain, 0.6f}, {Reverb::mix, 0.6f},
        {Reverb::inWidth, 0.7f},        {Reverb::outWidth, 0.3f}, {Reverb::ambience, 0.4f}};
    ReverbRig rig(48000.0f, 512, settings);
    const Six out = render(rig, noiseSix(96000, 123, 0.4f));
    TestSupport::StereoRender reference;
    for (int c : written)
        for (size_t i = 0; i + 16 < out.frames(); i += 32)
        {
            reference.left.push_back(out.ch[size_t(c)][i]);
            reference.right.push_back(out.ch[size_t(c)][i + 16]);
        }
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/effects/reverbs", "surround-reverb-club"), reference, 1e-5));
}

TEST(SurroundReverb, CreatedByNameItRendersAFiveOneBlockInAPatch)
{
    // Until the built-in class table lists it, a patch's registry learns it like this.
    TarnClassRegistry::registerClass("SurroundReverb", &createTarnObject<SurroundReverb>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("SurroundReverb"), kindEffect);
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 512);
    stream.info.inputs = stream.info.outputs = 6;
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    TarnPatch patch(&parent, stream.get(), nullptr, nullptr, nullptr);
    // The reverb between a part that feeds it and one that sees what it made: the patch hands the
    // rendered block on to its output stage and clears it.
    const std::string document =
        "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"TestPatchFeed\"/>"
        "<TarnPart Type=\"SurroundReverb\"></TarnPart><TarnPart Type=\"TestPatchTap\"/>"
        "</TarnPatch>";
    ASSERT_TRUE(patch.setState(document.c_str(), int64_t(document.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 3);
    // The cast proves that the registry built the reverb from its name and did not leave the part
    // empty.
    ASSERT_NE(dynamic_cast<SurroundReverb*>(patch.getPartDsp(1)), nullptr);
    auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
    auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
    ASSERT_TRUE(feed != nullptr && tap != nullptr);
    tap->channels = 6;
    ASSERT_TRUE(patch.prepare(stream.get()));
    // Fully wet, so the tap sees only what the reverb adds and no dry noise.
    patch.setPartParameterByIndex(1, Reverb::mix, 1.0f);

    Six input = noiseSix(512, 70);
    input.ch[LFE].assign(512, 0.25f);
    feed->block.assign(input.ch.begin(), input.ch.end());
    Six work(512);
    float* channels[6];
    for (int c = 0; c < 6; ++c)
        channels[c] = work.ch[size_t(c)].data();
    patch.process(channels, channels, 512, nullptr, 0);
    // Only the first five channels fall silent after one block of noise. What the tap sees on them
    // from now on comes from the reverb's tail, while the LFE keeps its constant 0.25.
    for (int c = 0; c < 5; ++c)
        feed->block[size_t(c)].assign(512, 0.0f);
    double tail = 0.0;
    for (int b = 0; b < 20; ++b)
    {
        patch.process(channels, channels, 512, nullptr, 0);
        for (int c : written)
        {
            ASSERT_TRUE(TestSupport::Dsp::allFinite(tap->seen[size_t(c)]));
            tail = std::max(tail, TestSupport::Dsp::peakOf(tap->seen[size_t(c)]));
        }
    }
    EXPECT_GT(tail, 1e-3);
    // The LFE level must arrive unchanged after 20 blocks: the reverb works in place here and does
    // not write that channel.
    EXPECT_EQ(tap->seen[LFE], std::vector<float>(512, 0.25f));
}
