// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/StereoReverb.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
using ReverbRig = Rig<StereoReverb>;

// Returns what the parameter type displays for a normalised value, as a string so that EXPECT_EQ
// compares characters and not pointers.
std::string text(const vqParameterType& type, float x)
{
    char buffer[32];
    type.valueToText(buffer, sizeof buffer, x);
    return buffer;
}

// Dereferences the descriptor unchecked, so index must be one the reverb has.
const vqParameterType& typeOf(StereoReverb& reverb, int64_t index)
{
    return *reverb.getParameterDescriptor(index)->type;
}

/** A reverb with reflections on (so every stage sounds), prepared at 44.1 kHz. */
struct SoundingReverb : ReverbRig
{
    // Sets the parameters before prepare, so rendering starts with them in place. Blocks may be up
    // to 512 frames long.
    explicit SoundingReverb(float mixValue = 1.0f) : ReverbRig(44100.0f, 512)
    {
        set(StereoReverb::erType, 8.0f / 15.0f);
        set(StereoReverb::mix, mixValue);
        prepare();
    }
};
} // namespace

TEST(StereoReverb, WidthLawGoesFromAlmostMonoThroughUnchangedToWide)
{
    struct Case
    {
        float x, diagonal, offDiagonal;
    };
    const Case cases[] = {{0.0f, 0.5082f, 0.4918f}, {0.5f, 0.8716f, 0.0013f}, {1.0f, 1.1912f, -0.5956f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        const StereoReverb::WidthMatrix m = StereoReverb::widthLaw(c.x);
        EXPECT_NEAR(m.diagonal, c.diagonal, 1e-4);
        EXPECT_NEAR(m.offDiagonal, c.offDiagonal, 1e-4);
    }
}

TEST(StereoReverb, TimeShowsSecondsUpToInfinityAndParsesBack)
{
    ReverbRig rig;
    const vqParameterType& time = typeOf(rig.effect, StereoReverb::timeMain);
    EXPECT_EQ(text(time, 0.0f), "0.5"); // 0.45 s at "%.1f"
    EXPECT_EQ(text(time, 0.5f), "1.9");
    // The display stays finite at 0.98 and has turned to infinity by 0.995.
    EXPECT_EQ(text(time, 0.98f), "71.5");
    EXPECT_EQ(text(time, 0.995f), "+inf");
    EXPECT_NEAR(time.textToNormalised("1.9", 0.0f), 0.5f, 1e-6);
    // Times outside the range are held to its ends: 0.1 s lies under the shortest time of 0.45 s
    // and gives 0. The second argument, 0.5, differs from both expected results, so getting it
    // back would fail the test.
    EXPECT_EQ(time.textToNormalised("0.1", 0.5f), 0.0f);
    EXPECT_EQ(time.textToNormalised("500", 0.5f), 1.0f);
}

// Renders the same input through three separate reverbs and rebuilds the half mix from the other
// two, which works because equal settings and input give equal wet signals.
TEST(StereoReverb, MixZeroPassesTheInputOneOnlyTheWetAndHalfScalesBoth)
{
    const std::vector<float> in = TestSupport::Dsp::noise(8192, 5, 0.5f);
    SoundingReverb dryOnly(0.0f), wetOnly(1.0f), half(0.5f);
    const auto dry = dryOnly.render(in, in);
    const auto wet = wetOnly.render(in, in);
    const auto both = half.render(in, in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        // Exact equality: at mix 0 the dry path must not alter a single bit. ASSERT stops at the
        // first wrong frame instead of reporting thousands.
        ASSERT_EQ(dry.left[i], in[i]) << i;
        ASSERT_EQ(dry.right[i], in[i]) << i;
        // Both gains are 0.70625 at half mix, not 0.5, so input and wet are each lowered by about
        // 3 dB.
        ASSERT_NEAR(both.left[i], 0.70625f * in[i] + 0.70625f * wet.left[i], 1e-5) << i;
        ASSERT_NEAR(both.right[i], 0.70625f * in[i] + 0.70625f * wet.right[i], 1e-5) << i;
    }
    EXPECT_EQ(wetOnly.effect.getDryTarget(), 0.0f);
    EXPECT_EQ(wetOnly.effect.getWetTarget(), 1.0f);
    EXPECT_GT(peak(wet.left), 0.01);
}

TEST(StereoReverb, ClearCommandSilencesAtTheNextBlockWhileResetLeavesTheTailRinging)
{
    double ringing[2] = {};
    for (const bool command : {false, true})
    {
        SCOPED_TRACE(command ? "command 19" : "reset");
        SoundingReverb rig;
        // The burst ends in silence so that nothing of it waits in the input low cut, which a
        // clear keeps.
        std::vector<float> burst = TestSupport::Dsp::noise(4096, 9, 0.5f);
        std::fill(burst.end() - 512, burst.end(), 0.0f);
        // Processed in place with the same buffer for both sides; the burst's content is not
        // needed afterwards.
        rig.run(burst, burst);
        if (command)
            EXPECT_TRUE(rig.effect.handleCommand(StereoReverb::clearCommand, 0, nullptr));
        else
            rig.effect.reset();
        std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
        rig.run(l, r);
        // The bool is the array index: 0 holds the peak after reset, 1 the peak after the clear
        // command.
        ringing[command] = std::max(peak(l), peak(r));
    }
    // Makes sure there was a tail to clear, as the relative limit below would mean little without
    // one.
    EXPECT_GT(ringing[false], 0.01);
    // Only what the tail's band filters held is left after a clear.
    EXPECT_LT(ringing[true], 0.05 * ringing[false]);
}

namespace
{
/** One silent-flagged block of zeros into outputs preset to 7; returns the flags word. */
int64_t silentBlock(ReverbRig& rig, std::vector<float>& l, std::vector<float>& r)
{
    // Input and output are separate buffers here, so a block that leaves its outputs alone can be
    // told by the 7 still standing in them, which neither silence nor a tail would produce.
    const std::vector<float> zeros(512, 0.0f);
    const float* in[2] = {zeros.data(), zeros.data()};
    l.assign(512, 7.0f);
    r.assign(512, 7.0f);
    float* out[2] = {l.data(), r.data()};
    int64_t word = vqDSP::flagInputSilent;
    rig.effect.process(in, out, 512, &word, 0);
    return word;
}
} // namespace

TEST(StereoReverb, SilentInputRunsForTheTailAndWhileAudibleThenReportsSilence)
{
    SoundingReverb rig;
    std::vector<float> burst = TestSupport::Dsp::noise(2048, 3, 0.5f);
    rig.run(burst, burst);

    // Blocks of silent input: processed (bit 1 clear, output written) until the tail is spent and
    // the output has fallen under 1e-6; then bit 1 and the outputs are left alone.
    long processedFrames = 0;
    int64_t word = 0;
    float lastPeak = 1.0f;
    // The cap is about 232 s of audio; the loop normally ends at the first block that reports
    // silence.
    for (int block = 0; block < 20000; ++block)
    {
        std::vector<float> l, r;
        word = silentBlock(rig, l, r);
        if ((word & vqDSP::flagOutputSilent) != 0)
        {
            EXPECT_EQ(l[0], 7.0f); // untouched
            break;
        }
        processedFrames += 512;
        lastPeak = float(peak(l));
    }
    EXPECT_NE(word & vqDSP::flagOutputSilent, 0);
    // At least 0.2 s must be processed, so giving up as soon as the input is silent fails.
    EXPECT_GT(processedFrames, long(0.2 * 44100.0));
    // lastPeak belongs to the last block that was processed. It starts at 1, so the check also
    // fails if no block was.
    EXPECT_LT(lastPeak, 1e-3f);

    // A change under way (a room-size crossfade) keeps it processing after the tail is spent.
    rig.set(StereoReverb::roomSize, 0.3f);
    std::vector<float> l, r;
    word = silentBlock(rig, l, r);
    EXPECT_NE(l[0], 7.0f); // written: bit 1 cleared by the processed block
    EXPECT_EQ(word & vqDSP::flagOutputSilent, 0);
    // Gives the crossfade up to 400 blocks, about 4.6 s, to finish.
    for (int block = 0; block < 400 && !rig.effect.getCore().isIdle(); ++block)
        silentBlock(rig, l, r);
    EXPECT_TRUE(rig.effect.getCore().isIdle());
    // With the core idle again, the next silent block must be skipped like those before the
    // change.
    silentBlock(rig, l, r);
    EXPECT_EQ(l[0], 7.0f);
}

// The rig is prepared for 512 frames and gets 600. Input and output share their buffers, so
// leaving them untouched would keep the noise; the zeros have to be written over all 600 frames.
TEST(StereoReverb, ABlockLongerThanPreparedGivesZeros)
{
    SoundingReverb rig;
    std::vector<float> l = TestSupport::Dsp::noise(600, 1), r = l;
    float* channels[2] = {l.data(), r.data()};
    int64_t word = 0;
    rig.effect.process(channels, channels, 600, &word, 0);
    EXPECT_EQ(peak(l), 0.0);
    EXPECT_EQ(peak(r), 0.0);
}

// The command lowers the feedback in the core without touching the stored parameter, so the two
// disagree until the time is written again.
TEST(StereoReverb, TameCommandCapsTheTimeUntilItIsSetAgain)
{
    ReverbRig rig;
    rig.set(StereoReverb::timeMain, 1.0f);
    rig.prepare();
    const float infinite = rig.effect.getCore().getFeedback();
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_LT(rig.effect.getCore().getFeedback(), infinite);
    EXPECT_EQ(rig.effect.getParameter(StereoReverb::timeMain), 1.0f);
    // Writes the value already stored. The setter must not skip it as unchanged, or the cap would
    // stay in force.
    rig.set(StereoReverb::timeMain, 1.0f);
    EXPECT_EQ(rig.effect.getCore().getFeedback(), infinite);
    // An unknown command is refused with false.
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("abcd"), 0, nullptr));
}
