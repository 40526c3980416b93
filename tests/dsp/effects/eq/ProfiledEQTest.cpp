// plume-libs: plume_allocation_counter
// The profiled equaliser: the neutral morph at Depth 0, the profile switch through the dry signal,
// the high-pass mix below 40 Hz, the varied depth, a depth change made in silence, and its
// behaviour at the extremes.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/foundation/Random.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::ProfiledEQ;
using Duzar::Ruzave::SmoothedBiquad;
using Duzar::Ruzave::vqDSP;
using P = ProfiledEQ;

// Maps a profile index onto the 0 to 1 range that setParameter is given here: index 0 gives 0 and
// profileCount - 1 gives 1. The casts come before the division, since in integers each index below
// the last would give 0.
float profileValue(int profile)
{
    return float(profile) / float(P::profileCount - 1);
}

TEST(ProfiledEQ, DepthZeroMatchesNeutralWithEveryProfile)
{
    const Stereo input = drumLoop(8192, 48000.0f);
    // This rig sets no parameter, so it runs with the default profile and depth. The rigs in the
    // loop change the profile alone, and a difference in sound can then only come from that.
    Rig<P> neutral(48000.0f, 512);
    const Stereo reference = neutral.render(input);
    for (int profile = 1; profile < P::profileCount; ++profile)
    {
        SCOPED_TRACE(P::profileName(profile));
        Rig<P> rig(48000.0f, 512);
        rig.effect->setParameter(P::profileParameter, profileValue(profile));
        // Preparing after the parameter is set puts the profile in force at once, with no fade, as
        // the next check confirms. Without it the first frames would still belong to the old
        // profile.
        rig.effect->prepare(rig.stream.get());
        EXPECT_EQ(rig.effect->getAppliedProfile(), profile);
        EXPECT_EQ(rig.effect->getProfileGain(), 1.0f);
        const Stereo out = rig.render(input);
        double worst = 0.0;
        for (size_t i = 0; i < input.left.size(); ++i)
            worst = std::max({worst, double(std::fabs(out.left[i] - reference.left[i])),
                              double(std::fabs(out.right[i] - reference.right[i]))});
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(ProfiledEQ, ProfileChangeFadesToDryAndBack)
{
    Rig<P> rig(44100.0f, 4096);
    rig.effect->setParameter(P::depthParameter, 1.0f);
    rig.effect->prepare(rig.stream.get());
    // The order matters: a profile set before prepare() applies at once, while one set after it
    // has to go through the fade, which is what this test follows.
    rig.effect->setParameter(P::profileParameter, profileValue(18)); // "Phone Handset"
    const auto input = TestSupport::Dsp::noise(4096, 5, 0.5f);
    const Stereo out = rig.render(input);
    (void)out;
    // One block of 4096 frames takes the whole fade: afterwards the new profile is in force.
    EXPECT_EQ(rig.effect->getAppliedProfile(), 18);
    // The fade down and the fade back take about 999 frames each. Together that is about 1998
    // frames, well inside the single block of 4096.
    EXPECT_EQ(rig.effect->getCrossfade(), 0.0f);

    // Frame by frame: the old profile holds for 998 frames while the output turns dry, the switch
    // comes at frame 999, then the dry share falls back to 0 over 999 frames.
    Rig<P> step(44100.0f, 1);
    // The second rig repeats the same sequence in blocks of one frame, because the getters can
    // only be read between blocks.
    step.effect->setParameter(P::depthParameter, 1.0f);
    step.effect->prepare(step.stream.get());
    step.effect->setParameter(P::profileParameter, profileValue(18));
    float peakDry = 0.0f;
    // Both stay at -1 until their event is seen, so a switch or an end that never comes fails the
    // checks below. They hold frame + 1, a count of processed frames.
    int switchedAt = -1, endedAt = -1;
    // The limit of 2100 leaves about a hundred frames over the expected 1998, and the loop stops
    // early once the fade has ended.
    for (int frame = 0; frame < 2100 && endedAt < 0; ++frame)
    {
        const float x = input[size_t(frame) % input.size()];
        step.render(Stereo{{x}, {x}});
        peakDry = std::max(peakDry, step.effect->getCrossfade());
        if (switchedAt < 0 && step.effect->getAppliedProfile() == 18) switchedAt = frame + 1;
        // The end counts only after the switch, because the dry share is also 0 before the fade
        // has begun.
        if (switchedAt > 0 && step.effect->getCrossfade() == 0.0f) endedAt = frame + 1;
    }
    EXPECT_NEAR(switchedAt, 999, 1);
    EXPECT_NEAR(endedAt - switchedAt, 999, 2);
    // In a straight fade of 999 steps, 998 of them reach 0.99900. The bound therefore holds even
    // if a full 1 is never seen between two blocks.
    EXPECT_GE(peakDry, 0.998f);
}

TEST(ProfiledEQ, HighPassMorphedUnder40HzIsDesignedAt40AndMixedIn)
{
    // "Amp Bass 2" has both high-passes at 49 Hz: (49 - 10) m + 10 = 25 at m = 15/39.
    const double m = 15.0 / 39.0;
    // This inverts the depth curve m = 1 - (1 - depth)². With m = 0.3846 the depth is 1 - √0.6154
    // = 0.2155, which brings the corner to 25 Hz.
    const float depth = float(1.0 - std::sqrt(1.0 - m));
    Rig<P> rig(48000.0f, 512);
    rig.effect->setParameter(P::profileParameter, profileValue(2));
    rig.effect->setParameter(P::depthParameter, depth);
    rig.effect->prepare(rig.stream.get());
    // 25 Hz lies half-way between the neutral 10 Hz and the 40 Hz design: (25 - 10) / (40 - 10) =
    // 0.5.
    EXPECT_NEAR(rig.effect->getHighPassMix(0), 0.5f, 1e-4f);
    EXPECT_NEAR(rig.effect->getHighPassMix(1), 0.5f, 1e-4f);
    SmoothedBiquad expected;
    // The reference comes from the same filter class, so the comparison covers which corner the
    // effect asks for and not the filter mathematics.
    expected.setHighPass(true, 40.0f, 1.0f, 1.0f, 48000.0f);
    const double* got = rig.effect->leftSection(P::highPass1).targetCoefficients();
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(got[k], expected.targetCoefficients()[k]) << k;
}

TEST(ProfiledEQ, VaryKeepsTheDepthNearItsTargetAndAtMostOne)
{
    struct Case
    {
        float depth;
        float low, high;
    };
    // The bounds are 0.4 and 1.6 times the depth, with the upper one cut at 1. For 0.8 that gives
    // 0.32 and 1.28, held at 1.
    const Case cases[] = {{0.5f, 0.2f, 0.8f}, {1.0f, 0.4f, 1.0f}, {0.8f, 0.32f, 1.0f}};
    // A fixed seed makes the draws repeatable. It is set once for the three cases, so reordering
    // or adding cases changes the draws that later ones get.
    Duzar::Ruzave::seedRandomForThisThread(1234);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        Rig<P> rig(48000.0f, 512);
        rig.effect->setParameter(P::profileParameter, profileValue(27));
        rig.effect->setParameter(P::depthParameter, c.depth);
        rig.effect->setParameter(P::varyParameter, 1.0f);
        const auto input = TestSupport::Dsp::noise(512, 3, 0.3f);
        // Both start outside the 0 to 1 range, so the first reading replaces them.
        float lowest = 2.0f, highest = -1.0f;
        int changes = 0;
        float last = rig.effect->getVariedDepth();
        // 470 blocks of 512 frames are 240640 frames, or 5.01 s at 48 kHz. At one draw every 0.3 s
        // that is about 16 draws, and the count below asks for 12.
        for (int block = 0; block < 94 * 5; ++block) // about five seconds
        {
            rig.render(input);
            const float v = rig.effect->getVariedDepth();
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            changes += v != last;
            last = v;
        }
        EXPECT_GE(lowest, c.low - 1e-6f);
        EXPECT_LE(highest, c.high + 1e-6f);
        // The bounds alone would also accept a depth that never moves, so the spread has to be
        // real: more than 0.05 at depth 0.5, where 0.6 is allowed.
        EXPECT_GT(highest - lowest, 0.1f * c.depth);
        EXPECT_GE(changes, 12); // a new draw every 0.3 s
        EXPECT_LE(rig.effect->getDepth(), 1.0f);
    }
}

TEST(ProfiledEQ, DepthChangedInSilencePastTheTailHoldsWhenAudioResumes)
{
    Rig<P> rig(48000.0f, 512);
    rig.effect->setParameter(P::profileParameter, profileValue(12));
    rig.effect->prepare(rig.stream.get());
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    int64_t flags = 0;
    // Forty blocks are 20480 frames, about 0.43 s of silence, for the tail to die away.
    for (int block = 0; block < 40; ++block)
    {
        // The flags carry the input state in and the output state out, so they are set afresh
        // before each block.
        flags = vqDSP::flagInputSilent;
        rig.processBlock(silence, flags);
    }
    // This is the precondition of the rest: unless the effect already reports silent output, the
    // depth change below would not fall past the tail.
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    rig.effect->setParameter(P::depthParameter, 0.9f);
    flags = vqDSP::flagInputSilent;
    rig.processBlock(silence, flags);
    // One silent block takes the depth all the way to its target, and the equality is exact, so no
    // glide is left over for the audio that follows.
    EXPECT_EQ(rig.effect->getDepth(), 0.9f);

    // Audio resumes exactly as from an effect prepared at that depth.
    Rig<P> fresh(48000.0f, 512);
    fresh.effect->setParameter(P::profileParameter, profileValue(12));
    fresh.effect->setParameter(P::depthParameter, 0.9f);
    // Preparing after both parameters starts this rig at the final depth without a ramp. The
    // equality below is exact, so leftover filter state or a remaining ramp in the first rig would
    // show.
    fresh.effect->prepare(fresh.stream.get());
    const Stereo input = drumLoop(4096, 48000.0f);
    const Stereo a = rig.render(input);
    const Stereo b = fresh.render(input);
    for (size_t i = 0; i < input.left.size(); i += 7)
        ASSERT_EQ(a.left[i], b.left[i]) << i;
}

TEST(ProfiledEQ, DepthOffsetZeroForcesDepthZero)
{
    Rig<P> rig(48000.0f, 512);
    rig.effect->setParameter(P::depthParameter, 1.0f);
    rig.effect->setParameter(P::depthOffsetParameter, 0.0f);
    // The target follows setParameter directly, with no block processed in between. At full depth
    // it equals the offset, 0 and then 0.5, so the offset is not added to the depth.
    EXPECT_EQ(rig.effect->getDepthTarget(), 0.0f);
    rig.effect->setParameter(P::depthOffsetParameter, 0.5f);
    EXPECT_EQ(rig.effect->getDepthTarget(), 0.5f);
}

TEST(ProfiledEQ, ExtremesGiveFiniteOutput)
{
    const float big = 1e30f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rate : {8000.0f, 22050.0f, 192000.0f})
        for (int profile : {0, 7, 13, 18, 31})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << P::profileName(profile));
            Rig<P> rig(rate, 256);
            rig.effect->setParameter(P::profileParameter, profileValue(profile));
            rig.effect->setParameter(P::depthParameter, 1.0f);
            rig.effect->setParameter(P::varyParameter, 1.0f);
            rig.effect->prepare(rig.stream.get());
            // Full depth and full variation are heard first on ordinary material, so a failure
            // here belongs to the design at this rate and not to the bad input that follows.
            EXPECT_LT(largestMagnitude(rig.render(drumLoop(4096, rate))), 100.0);
            // One channel gets NaN and the other 1e30. The output of this block is not judged,
            // only that the drum loop after it is bounded again.
            rig.render(Stereo{std::vector<float>(256, nan), std::vector<float>(256, big)});
            EXPECT_LT(largestMagnitude(rig.render(drumLoop(1024, rate))), 100.0);
        }
    Rig<P> rig(48000.0f, 256);
    // Here the parameters themselves are out of range: a NaN profile and a depth of 5. The depth
    // target has to stay at or below 1 and the sound bounded.
    rig.effect->setParameter(P::profileParameter, nan);
    rig.effect->setParameter(P::depthParameter, 5.0f);
    EXPECT_LE(rig.effect->getDepthTarget(), 1.0f);
    EXPECT_LT(largestMagnitude(rig.render(drumLoop(2048, 48000.0f))), 100.0);
}

TEST(ProfiledEQ, SteadyProcessingAndSwitchesAllocateNothing)
{
    Rig<P> rig(48000.0f, 256);
    const Stereo loud = drumLoop(256, 48000.0f);
    // The buffers and pointer arrays are set up before the count is taken, and process() is called
    // directly because render() returns new buffers. The vectors must not be resized while the
    // pointers are in use.
    Stereo out = loud;
    const float* in[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 200; ++block)
    {
        // The profile changes with each block of 256 frames, far less than a whole fade, so new
        // requests also arrive while one is running. The setParameter calls fall inside the count
        // and may not allocate either.
        rig.effect->setParameter(P::profileParameter, profileValue(block % 32));
        rig.effect->setParameter(P::depthParameter, float(block % 10) / 9.0f);
        rig.effect->setParameter(P::varyParameter, 1.0f);
        // The last ten blocks of each fifty carry the silent flag, 40 of the 200.
        int64_t flags = block % 50 >= 40 ? vqDSP::flagInputSilent : 0;
        rig.effect->process(in, outs, 256, &flags, 0);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

namespace
{
// The sections run both channels side by side in transposed form; what must come out is what
// each section's own direct form gives, section after section as the profile chains them. That
// reference rounds to float between sections, the effect does not: the two differ by a few float
// roundings, far under 1e-5 of full scale, at the common rates and where the low corners sit
// closest to z = 1.
TEST(ProfiledEQ, TheSectionsGiveWhatTheirDesignsGiveSectionBySection)
{
    const int profiles[] = {2, 18, 30, 31};
    for (const float rate : {44100.0f, 48000.0f, 768000.0f})
        for (const int profile : profiles)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << P::profileName(profile));
            Rig<P> rig(rate, 512);
            rig.effect->setParameter(P::profileParameter, profileValue(profile));
            rig.effect->setParameter(P::depthParameter, 1.0f);
            // Without variation the depth stands still, so the coefficients copied after the
            // render are the ones it used from its first frame.
            rig.effect->setParameter(P::varyParameter, 0.0f);
            rig.effect->prepare(rig.stream.get());
            const Stereo input = drumLoop(16384, rate);
            const Stereo out = rig.render(input);

            // Each channel has its own sections, because the filter memory must not be shared.
            // Both take their coefficients from the effect's left section.
            SmoothedBiquad sections[P::sectionCount][2];
            for (int s = 0; s < P::sectionCount; ++s)
                for (SmoothedBiquad& channel : sections[s])
                    channel.copyCoefficientsFrom(rig.effect->leftSection(P::Section(s)), true);
            const float gain = rig.effect->getProfileGain();
            double worst = 0.0;
            for (size_t i = 0; i < input.left.size(); ++i)
                for (int c = 0; c < 2; ++c)
                {
                    float y = (c == 0 ? input.left : input.right)[i];
                    for (int k = 0; k < 2; ++k)
                        if (rig.effect->isSectionOn(P::Section(P::highPass1 + k)))
                        {
                            const float m = rig.effect->getHighPassMix(k);
                            // The dry share reads the value that enters the section, so both
                            // shares come from the same sample. At m = 1 only the filtered signal
                            // is left.
                            y = y * (1.0f - m) + sections[P::highPass1 + k][c].processSample(y) * m;
                        }
                    // The bells and low-passes follow the high-passes in this order and replace
                    // the signal entirely. A section that is off passes it on unchanged.
                    for (const int s : {P::bell1, P::bell2, P::bell3, P::bell4, P::lowPass1, P::lowPass2})
                        if (rig.effect->isSectionOn(P::Section(s))) y = sections[s][c].processSample(y);
                    const float got = (c == 0 ? out.left : out.right)[i];
                    // The profile gain is applied once, after the whole chain, so the reference
                    // multiplies by it only here.
                    worst = std::max(worst, double(std::fabs(got - gain * y)));
                }
            EXPECT_LT(worst, 1e-5);
        }
}
} // namespace
