// plume-libs: plume_allocation_counter
// The character multi-effect: its default pass, the switch fades and the restart after a
// fade-out, the forwarded index map, width, intensity, the commands to the vinyl noise, the
// global high-pass that keeps one filter while unchanged, and the extremes.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/drive/TinctureMKII.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/foundation/Random.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::ProfiledDistortion;
using Duzar::Ruzave::SmoothedBiquad;
using Duzar::Ruzave::TinctureMKII;
using Duzar::Ruzave::VinylNoise;
using Duzar::Ruzave::vqDSP;
using Duzar::Ruzave::vqObserver;
using T = TinctureMKII;

// Counts only notices of kind kindValue. The counter lives in the test, because the observer is
// handed over with new and the test keeps no pointer to read it back through.
struct CountingObserver : vqObserver
{
    explicit CountingObserver(int* count) : count(count) {}
    void notify(vqDSP*, int32_t kind, int64_t, void*, int64_t, float) override
    {
        *count += kind == kindValue;
    }
    void resetNotice() override {}
    int* count;
};

TEST(TinctureMKII, DefaultsGiveTheInputTimesTheDefaultGain)
{
    Rig<T> rig(44100.0f, 512);
    const Stereo input = drumLoop(8192, 44100.0f);
    const Stereo out = rig.render(input);
    // The gain setting enters squared and doubled, so 0.707 gives 0.9997 and the default pass sits
    // just below unity. Tests that need a gain of 1 set sqrt(0.5) instead.
    const float gain = 2.0f * 0.707f * 0.707f;
    EXPECT_NEAR(gain, 0.9997f, 1e-4f);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], input.left[i] * gain, 1e-6f) << i;
        ASSERT_NEAR(out.right[i], input.right[i] * gain, 1e-6f) << i;
    }
}

TEST(TinctureMKII, SwitchFadesTheChildInAndAFadeOutRestartsIt)
{
    // A block of one sample makes each render advance the effect by one frame, so the loops below
    // count a fade in samples: 20 ms at 44100 Hz is 882.
    Rig<T> rig(44100.0f, 1);
    rig.effect->setParameter(21, 1.0f); // DistMasterDrive
    rig.effect->setParameter(T::distOn, 1.0f);
    const Stereo one{{0.3f}, {-0.2f}};
    int frames = 0;
    // The limit of 2000 turns a fade that never ends into a failed count instead of an endless
    // loop.
    while (!rig.effect->slot(1).currentOn && frames < 2000)
    {
        rig.render(one);
        ++frames;
    }
    EXPECT_NEAR(frames, 882, 1);
    auto* distortion = static_cast<ProfiledDistortion*>(rig.effect->child(1));
    // One more second lets the control depth rise above 0.5. Without that, the 0 expected after
    // the fade-out could also come from a child that had never left its starting state.
    for (int i = 0; i < 44100; ++i)
        rig.render(one);
    EXPECT_GT(distortion->getControlDepth(), 0.5f);
    EXPECT_EQ(distortion->getFadeState(), 0);

    rig.effect->setParameter(T::distOn, 0.0f);
    frames = 0;
    while (rig.effect->slot(1).fade > 0.0f && frames < 2000)
    {
        rig.render(one);
        ++frames;
    }
    EXPECT_NEAR(frames, 882, 1);
    EXPECT_FALSE(rig.effect->slot(1).currentOn);
    // Restarted cleared: the next switch-on starts from the prepared state.
    EXPECT_EQ(distortion->getControlDepth(), 0.0f);
    EXPECT_EQ(distortion->getFadeState(), 4);
}

TEST(TinctureMKII, ForwardedIndicesRoundTripUnderTheChildrensIdentifiers)
{
    Rig<T> rig(48000.0f, 256);
    struct Case
    {
        int64_t index;
        const char* id;
    };
    // Apart from the last row, these are the first and last index of each child's block. The
    // blocks follow one another without gaps from 11: 10, 7, 11, 13, 9 and 3 parameters, which end
    // at 63. Resizing one block shifts every later index. The last row checks an index that lies
    // below the forwarded range.
    const Case cases[] = {{11, "VibDepth"},    {20, "VibWowFluttBal"}, {21, "DistMasterDrive"},
                          {27, "DistSmooth"},  {28, "DigitalDepth"},   {38, "DigitalStereo"},
                          {39, "NoiseDepth"},  {51, "NoiseRelease"},   {52, "VolDepth"},
                          {60, "VolDropOuts"}, {61, "EQDepth"},        {63, "EQProfile"},
                          {9, "GloablLP"}};
    EXPECT_EQ(rig.effect->getParameterCount(0), 64);
    EXPECT_EQ(rig.effect->getParameterCount(1), 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto* d = rig.effect->getParameterDescriptor(c.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, c.id);
        EXPECT_EQ(rig.effect->findParameter(c.id, 0), c.index);
    }
    // Writing 1 and then 0 means at least one of the two writes changes the value, whatever the
    // default was. The loop leaves every forwarded parameter at 0, which the notice check on index
    // 30 relies on.
    for (int64_t i = 11; i < 64; ++i)
    {
        SCOPED_TRACE(i);
        rig.effect->setParameter(i, 1.0f);
        EXPECT_EQ(rig.effect->getParameter(i), 1.0f);
        rig.effect->setParameter(i, 0.0f);
        EXPECT_EQ(rig.effect->getParameter(i), 0.0f);
    }
    // Index 64 and beyond: only the observer hears of it.
    int notices = 0;
    // Installed only after the loop above, so its many writes do not enter the count.
    rig.effect->setObserver(new CountingObserver(&notices));
    rig.effect->setParameter(64, 0.5f);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(rig.effect->getParameter(64), 0.0f);
    EXPECT_EQ(rig.effect->getParameterDescriptor(64), nullptr);
    // Index 30 belongs to a child and changes from 0 to 0.5. The count must go from 1 to 2, so a
    // forwarded write is reported once and not a second time on the child's behalf.
    rig.effect->setParameter(30, 0.5f);
    EXPECT_EQ(notices, 2);
}

TEST(TinctureMKII, WidthFoldsAndWidensTheSide)
{
    struct Case
    {
        float value;
        float sideScale;
    };
    // The side is scaled by twice the width. For left 0.8 and right 0.2 the mid is 0.5 and the
    // side 0.3: width 0 gives 0.5 on both sides, width 1 gives 1.1 and -0.1, and 0.5 returns the
    // input.
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 2.0f}, Case{0.5f, 1.0f}})
    {
        SCOPED_TRACE(c.value);
        Rig<T> rig(48000.0f, 512);
        rig.effect->setParameter(T::globalWidth, c.value);
        rig.effect->setParameter(T::globalGain, std::sqrt(0.5f));
        // The comparison starts at sample 0, so the settings must be fully in force before the
        // first block.
        rig.effect->prepare(rig.stream.get());
        const Stereo input = drumLoop(2048, 48000.0f);
        const Stereo out = rig.render(input);
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            const float m = 0.5f * (input.left[i] + input.right[i]);
            const float s = 0.5f * (input.left[i] - input.right[i]);
            ASSERT_NEAR(out.left[i], m + c.sideScale * s, 1e-5f);
            ASSERT_NEAR(out.right[i], m - c.sideScale * s, 1e-5f);
        }
    }
}

TEST(TinctureMKII, IntensityZeroTakesEveryChildsDepthAway)
{
    Rig<T> rig(48000.0f, 512);
    rig.effect->setParameter(T::globalDepth, 0.0f);
    // The parameter of each child that carries the scaled depth. Each offset equals the number of
    // parameters forwarded to that child, so it is the first index after them and cannot be
    // reached through the forwarded range.
    const int64_t offsets[6] = {10, 7, 11, 13, 9, 3};
    for (int s = 0; s < T::slotCount; ++s)
        EXPECT_EQ(rig.effect->child(s)->getParameter(offsets[s]), 0.0f) << s;
    rig.effect->setParameter(T::globalDepth, 0.5f);
    // The intensity reaches the child through a power law, not linearly: 0.5 to the power 0.6 is
    // about 0.66.
    EXPECT_NEAR(rig.effect->child(1)->getParameter(7), std::pow(0.5f, 0.6f), 1e-6f);

    // With the intensity at 0 a switched-on profiled distortion passes exactly.
    const Stereo input = drumLoop(9600, 48000.0f);
    // The two rigs differ only in the distortion switch and its full drive, so any sample that is
    // not bit-identical comes from the distortion.
    Rig<T> plain(48000.0f, 512);
    Rig<T> distorted(48000.0f, 512);
    for (Rig<T>* r : {&plain, &distorted})
        r->effect->setParameter(T::globalDepth, 0.0f);
    distorted.effect->setParameter(T::distOn, 1.0f);
    distorted.effect->setParameter(21, 1.0f);
    distorted.effect->prepare(distorted.stream.get());
    plain.effect->prepare(plain.stream.get());
    const Stereo a = plain.render(input), b = distorted.render(input);
    for (size_t i = 0; i < input.left.size(); ++i)
        ASSERT_EQ(a.left[i], b.left[i]) << i;
}

TEST(TinctureMKII, IntensityDriveAndModelSendTheirCommandsToTheVinylNoiseEvenWhenItIsOff)
{
    Rig<T> rig(48000.0f, 512);
    auto* noise = static_cast<VinylNoise*>(rig.effect->child(3));
    ASSERT_FALSE(rig.effect->slot(3).currentOn);
    struct Case
    {
        int64_t index;
        float expected;
    };
    // Index 23 returns the scale to 50 before each row that expects 20, so that 20 must come from
    // the row's own write. It receives the same 0.3 every time, which means the command has to go
    // out for an unchanged value too. Nothing is rendered in between, so the scale cannot recover
    // and exact comparison holds. The last two rows must leave the 50 standing.
    for (const Case& c : {Case{23, 50.0f}, Case{21, 20.0f}, Case{23, 50.0f}, Case{T::globalDepth, 20.0f},
                          Case{23, 50.0f}, Case{22, 50.0f}, Case{64, 50.0f}})
    {
        SCOPED_TRACE(c.index);
        rig.effect->setParameter(c.index, 0.3f);
        EXPECT_EQ(noise->getThresholdScale(), c.expected);
    }
}

TEST(TinctureMKII, UnchangedHighPassKeepsOneRunningFilter)
{
    // At 20 Hz the section would not settle within 10 ms: a restart every 10 ms would show.
    Rig<T> rig(48000.0f, 480);
    // 0.02 maps to 20 * 300^0.02, about 22.4 Hz.
    rig.effect->setParameter(T::globalHighPass, 0.02f);
    rig.effect->setParameter(T::globalGain, std::sqrt(0.5f));
    rig.effect->prepare(rig.stream.get());
    const Stereo input = drumLoop(48000, 48000.0f);
    const Stereo out = rig.render(input);
    // One filter runs through all 48000 samples while the effect works in blocks of 480. State
    // cleared or lost at a block boundary would make the two drift apart.
    SmoothedBiquad reference;
    reference.setHighPass(true, 20.0f * std::pow(300.0f, 0.02f), 0.7f, 1.0f, 48000.0f);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        float l, r;
        // The same gain as the effect's (0.99999994): a 20 Hz section magnifies any difference.
        const float g = 2.0f * std::sqrt(0.5f) * std::sqrt(0.5f);
        reference.processStereo(input.left[i] * g, input.right[i] * g, &l, &r);
        ASSERT_NEAR(out.left[i], l, 1e-6f) << i;
    }
    // A new setting is heard within 20 ms.
    rig.effect->setParameter(T::globalHighPass, 0.9f);
    // 960 samples are the 20 ms allowed for the change. The setting 0.9 lies near 3.4 kHz, so the
    // constant 0.5 rendered afterwards must have vanished by its last sample.
    rig.render(Stereo{std::vector<float>(960, 0.5f), std::vector<float>(960, 0.5f)});
    const Stereo dc = rig.render(Stereo{std::vector<float>(4800, 0.5f), std::vector<float>(4800, 0.5f)});
    EXPECT_LT(std::fabs(dc.left.back()), 1e-3f);
}

TEST(TinctureMKII, OffTextsAndMeters)
{
    Rig<T> rig(48000.0f, 512);
    char text[32] = {};
    const auto* hp = rig.effect->getParameterDescriptor(T::globalHighPass);
    // Each filter is off at the end of its range where it would pass everything: the high-pass at
    // the bottom, the low-pass at the top.
    hp->type->valueToText(text, sizeof text, 0.005f);
    EXPECT_STREQ(text, "Off");
    const auto* lp = rig.effect->getParameterDescriptor(T::globalLowPass);
    lp->type->valueToText(text, sizeof text, 0.995f);
    EXPECT_STREQ(text, "Off");
    lp->type->valueToText(text, sizeof text, 0.5f);
    EXPECT_STRNE(text, "Off");

    rig.render(Stereo{std::vector<float>(512, 1.0f), std::vector<float>(512, 1.0f)});
    size_t size = 0;
    const auto read = [&](const char* code)
    {
        // Packs the four characters with the first in the highest byte, so "imtl" becomes
        // 0x696D746C.
        const uint32_t c = (uint32_t(code[0]) << 24) | (uint32_t(code[1]) << 16) | (uint32_t(code[2]) << 8) |
                           uint32_t(code[3]);
        const void* p = rig.effect->getProperty(c, &size);
        return p != nullptr ? *static_cast<const float*>(p) : -1.0f;
    };
    // The default gain would bring the level to 0.9997, outside this tolerance, so the meter must
    // read the signal ahead of the gain.
    EXPECT_NEAR(read("imtl"), 1.0f, 1e-5f);
    EXPECT_EQ(size, 4u);
    // Reading lowers the meter: with no audio in between, the second read gives about 0.94. An
    // extra read before this one would change the result.
    EXPECT_NEAR(read("imtl"), 1.0f - 0.0602f, 1e-3f);
    EXPECT_EQ(read("abcd"), -1.0f);
    EXPECT_EQ(size, 0u);
}

TEST(TinctureMKII, ExtremesGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Duzar::Ruzave::seedRandomForThisThread(7);
    for (float edge : {0.0f, 1.0f})
    {
        SCOPED_TRACE(edge);
        Rig<T> rig(48000.0f, 256);
        for (int64_t i = 0; i < T::parameterCount; ++i)
            rig.effect->setParameter(i, edge);
        // The loop above also wrote the edge value to the six switches. They are turned on again
        // so that the children run at edge 0 as well.
        for (int64_t i = 0; i < T::slotCount; ++i)
            rig.effect->setParameter(i, 1.0f);
        rig.effect->prepare(rig.stream.get());
        const Stereo loud{TestSupport::Dsp::noise(9600, 8, 20.0f), TestSupport::Dsp::noise(9600, 9, 20.0f)};
        EXPECT_TRUE(std::isfinite(largestMagnitude(rig.render(loud))));
        // The output of this block is not checked. What counts is the next render, which shows
        // that neither NaN nor 1e30 stays behind in a filter or delay state.
        rig.render(Stereo{std::vector<float>(256, nan), std::vector<float>(256, 1e30f)});
        EXPECT_TRUE(std::isfinite(largestMagnitude(rig.render(drumLoop(4800, 48000.0f)))));
    }
}

TEST(TinctureMKII, SteadyProcessingAndSwitchFadesAllocateNothing)
{
    Rig<T> rig(48000.0f, 256);
    rig.effect->setParameter(21, 0.8f);
    rig.effect->setParameter(39, 0.8f);
    const Stereo loud = drumLoop(256, 48000.0f);
    Stereo out = loud;
    const float* in[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    // Taken once all buffers exist. The loop calls process directly, because render returns its
    // result in new vectors and would be counted.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 600; ++block)
    {
        // Every 20 blocks one switch is written: all six go on during 120 blocks, then off during
        // the next 120. Block 140, for example, turns switch 1 off. The 5120 samples between
        // writes outlast a 20 ms fade of 960.
        if (block % 20 == 0) rig.effect->setParameter((block / 20) % 6, float((block / 120) % 2 == 0));
        // Moves the high-pass in every block, from the off position to the top in 50 steps, so the
        // filter is set anew all the time.
        rig.effect->setParameter(T::globalHighPass, float(block % 50) / 49.0f);
        int64_t flags = 0;
        rig.effect->process(in, outs, 256, &flags, 0);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
