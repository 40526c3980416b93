// plume-libs: plume_allocation_counter
// The profiled distortion: exact dry passes at Depth 0 and Mix 0, the model crossfade and the
// fade-in after prepare, the split high-pass bypass, the vary draws, the models that ignore
// oversampling, profile loading, the write switch, the mended link and Q cases and the extremes.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/foundation/Random.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::ProfiledDistortion;
using Duzar::Ruzave::vqDSP;
using PD = ProfiledDistortion;

// Spreads the model indices evenly over 0 … 1: the first gives 0 and modelCount − 1 gives 1.
float modelValue(int model)
{
    return float(model) / float(PD::modelCount - 1);
}

struct Fixture
{
    explicit Fixture(int model, float depth = 1.0f, int32_t block = 512) : rig(48000.0f, block)
    {
        rig.effect->setParameter(PD::model, modelValue(model));
        rig.effect->setParameter(PD::masterDrive, depth);
        // Prepared after the parameters are set, so the chosen model's profile is loaded at once
        // instead of through the model crossfade. Each fixture therefore starts in the fade-in, at
        // fade gain 0.
        rig.effect->prepare(rig.stream.get());
    }
    Rig<PD> rig;
};

// Counts each channel on its own, so one frame can add 2. The comparison is exact; b must be at
// least as long as a, whose length sets the range.
size_t countDifferent(const Stereo& a, const Stereo& b, size_t from = 0)
{
    size_t n = 0;
    for (size_t i = from; i < a.left.size(); ++i)
        n += (a.left[i] != b.left[i]) + (a.right[i] != b.right[i]);
    return n;
}

TEST(ProfiledDistortion, DepthZeroAndMixZeroPassTheInputExactly)
{
    const Stereo input = drumLoop(48000, 48000.0f);
    for (int model = 0; model < PD::modelCount; ++model)
    {
        SCOPED_TRACE(model);
        Fixture depthZero(model, 0.0f);
        EXPECT_EQ(countDifferent(depthZero.rig.render(input), input), 0u);

        Fixture mixZero(model, 1.0f);
        mixZero.rig.effect->setParameter(PD::mix, 0.0f);
        EXPECT_EQ(countDifferent(mixZero.rig.render(input), input), 0u);

        // At full depth the band is replaced by the distorted signal.
        Fixture full(model, 1.0f);
        EXPECT_GT(countDifferent(full.rig.render(input), input), 1000u);
    }
}

TEST(ProfiledDistortion, ModelChangeFadesThroughTheDrySignal)
{
    Fixture f(0, 1.0f, 480);
    const Stereo block = drumLoop(480, 48000.0f);
    // 20 blocks of 480 are 9600 samples, well past the 2400 of the fade-in after prepare, so the
    // model change starts from the steady state 0.
    for (int i = 0; i < 20; ++i)
        f.rig.render(block);
    ASSERT_EQ(f.rig.effect->getFadeState(), 0);
    f.rig.effect->setParameter(PD::model, modelValue(5));
    // 0.2 s at 48 kHz is 9600 samples: twenty blocks of 480.
    int fadeOutBlocks = 0;
    // The limit of 30 ends the loop if the dry state 2 is not reached, and the count check below
    // then fails instead of the test hanging.
    while (f.rig.effect->getFadeState() != 2 && fadeOutBlocks < 30)
    {
        f.rig.render(block);
        ++fadeOutBlocks;
        if (f.rig.effect->getFadeState() == 1)
        {
            EXPECT_LT(f.rig.effect->getFadeGain(), 1.0f);
        }
    }
    EXPECT_EQ(fadeOutBlocks, 20);
    // The new model is already current when the dry stretch begins, while its profile is loaded
    // later, behind the dry signal.
    EXPECT_EQ(f.rig.effect->getCurrentModel(), 5);
    // The next two calls are exactly dry; the third loads the profile and fades in.
    for (int call = 0; call < 2; ++call)
    {
        EXPECT_EQ(countDifferent(f.rig.render(block), block), 0u) << call;
        EXPECT_EQ(f.rig.effect->getFadeState(), 2);
    }
    f.rig.render(block);
    EXPECT_EQ(f.rig.effect->getFadeState(), 4);
    // The first faded block already advances the gain by 480/9600 = 0.05. This fade takes four
    // times as long as the one after prepare.
    EXPECT_NEAR(f.rig.effect->getFadeGain(), 480.0f / 9600.0f, 1e-4f);
    for (int i = 0; i < 19; ++i)
        f.rig.render(block);
    EXPECT_EQ(f.rig.effect->getFadeState(), 0);
    EXPECT_EQ(f.rig.effect->getFadeGain(), 1.0f);
}

TEST(ProfiledDistortion, FadesInOverAFiftiethOfASecondAfterPrepare)
{
    Fixture f(0, 1.0f, 480);
    EXPECT_EQ(f.rig.effect->getFadeState(), 4);
    EXPECT_EQ(f.rig.effect->getFadeGain(), 0.0f);
    const Stereo block = drumLoop(480, 48000.0f);
    f.rig.render(block);
    EXPECT_NEAR(f.rig.effect->getFadeGain(), 0.2f, 1e-4f); // 0.05 s is 2400 samples
    // Four more blocks complete the 2400 samples, and the state returns to 0.
    for (int i = 0; i < 4; ++i)
        f.rig.render(block);
    EXPECT_EQ(f.rig.effect->getFadeState(), 0);
    // The control depth starts from 0 and rises over about a sixth of a second.
    EXPECT_GT(f.rig.effect->getControlDepth(), 0.0f);
    EXPECT_LT(f.rig.effect->getControlDepth(), 0.9f);
}

TEST(ProfiledDistortion, SplitHighPassBypassAndFloor)
{
    struct Case
    {
        float value;
        float bypass;
        float frequency;
    };
    // The expected bypass is 1 − 20·value, down to 0 from 0.05 on. The upper two frequencies fit
    // 5·4000^value: 0.5 gives 316.23 Hz and 1 gives 20 kHz. At 0.04 that scale would give only
    // about 7 Hz, which the floor lifts to 30.
    const Case cases[] = {{0.0f, 1.0f, 30.0f},
                          {0.01f, 0.8f, 30.0f},
                          {0.04f, 0.2f, 30.0f},
                          {0.5f, 0.0f, 316.23f},
                          {1.0f, 0.0f, 20000.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        Fixture f(0, 1.0f);
        f.rig.effect->setParameter(PD::splitHighPass, c.value);
        // Preparing again puts the new setting in force at once, so the getters can be read
        // without rendering.
        f.rig.effect->prepare(f.rig.stream.get());
        EXPECT_NEAR(f.rig.effect->getHighPassBypass(), c.bypass, 1e-5f);
        EXPECT_NEAR(f.rig.effect->getSplitHighPassFrequency(), c.frequency, 0.01f * c.frequency);
    }
}

TEST(ProfiledDistortion, VaryDrawsFactorsEveryFewTenthsOfASecond)
{
    // A fixed seed makes the draws repeat from run to run, so the count and range checks do not
    // depend on chance.
    Duzar::Ruzave::seedRandomForThisThread(99);
    // One-sample blocks let the test see the countdown after every sample; in longer blocks a draw
    // could be noticed some way into its count.
    Fixture f(0, 1.0f, 1);
    f.rig.effect->setParameter(PD::vary, 1.0f);
    const Stereo one{{0.2f}, {0.2f}};
    int draws = 0;
    int32_t last = 0;
    for (int i = 0; i < 48000 * 8; ++i)
    {
        f.rig.render(one);
        const int32_t countdown = f.rig.effect->getVaryCountdown();
        // The countdown falls between draws, so a rise marks a new one. The first sample is left
        // out because last still holds its initial 0.
        if (countdown > last && i > 0)
        {
            ++draws;
            // 0.4 s is 19200 samples; the 1 allows for the drawing sample having been counted
            // already. The upper end is 57600.
            EXPECT_GE(countdown, int32_t(0.4f * 48000) - 1);
            EXPECT_LE(countdown, int32_t(1.2f * 48000));
            EXPECT_GE(f.rig.effect->getVaryFactor(), 0.4f);
            EXPECT_LE(f.rig.effect->getVaryFactor(), 1.0f);
        }
        last = countdown;
    }
    // Eight seconds are 384000 samples. Draws 57600 apart give at least 6; draws 19200 apart give
    // 20, and one more is allowed for the start.
    EXPECT_GE(draws, 6);
    EXPECT_LE(draws, 21);
}

TEST(ProfiledDistortion, TransformerVinylAndSynthIgnoreOversampling)
{
    for (int model = 0; model < PD::modelCount; ++model)
    {
        SCOPED_TRACE(model);
        Fixture f(model);
        f.rig.render(drumLoop(512, 48000.0f));
        // The test sets no oversampling parameter, so the remaining models also show that it is on
        // by default.
        const bool ignored = model == 3 || model == 4 || model == 7;
        EXPECT_EQ(f.rig.effect->isOversampleActive(), !ignored);
    }
}

TEST(ProfiledDistortion, LoadingAModelWritesItsProfile)
{
    Fixture f(0);
    EXPECT_FLOAT_EQ(f.rig.effect->getParameter(27), 0.4f);
    EXPECT_FLOAT_EQ(f.rig.effect->getParameter(46), 0.0f);
    Fixture digital(8);
    EXPECT_FLOAT_EQ(digital.rig.effect->getParameter(27), 0.405f);
    EXPECT_EQ(digital.rig.effect->stage(2).mode, PD::wrapped);
    // A hidden entry set by hand lasts until the next load.
    f.rig.effect->setParameter(27, 0.9f);
    // Prepare loads the profile again and overwrites the hand-set 0.9 with the model's 0.4.
    f.rig.effect->prepare(f.rig.stream.get());
    EXPECT_FLOAT_EQ(f.rig.effect->getParameter(27), 0.4f);
}

TEST(ProfiledDistortion, WriteActionWritesNoFile)
{
    namespace fs = std::filesystem;
    const auto listing = []
    {
        std::set<fs::path> names;
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            names.insert(e.path());
        return names;
    };
    // Taken before the effect exists, so a file created by its construction or prepare would show
    // up too.
    const auto before = listing();
    Fixture f(0);
    // Two changes from 0 to 1, each followed by a rendered block, so both setting the switch and
    // processing with it set are covered.
    for (float v : {0.0f, 1.0f, 0.0f, 1.0f})
    {
        f.rig.effect->setParameter(PD::writeAction, v);
        f.rig.render(drumLoop(512, 48000.0f));
    }
    EXPECT_EQ(f.rig.effect->getParameter(PD::writeAction), 1.0f);
    EXPECT_EQ(listing(), before);
}

TEST(ProfiledDistortion, LinkPointZeroAndShelfQZeroStayFinite)
{
    for (int model : {0, 4, 6})
    {
        SCOPED_TRACE(model);
        Fixture f(model, 0.0f);
        f.rig.effect->setParameter(PD::lowShelfMasterLink, 0.0f);
        for (int64_t q : {35, 38, 41, 44})
            f.rig.effect->setParameter(q, 0.0f);
        const Stereo out = f.rig.render(drumLoop(9600, 48000.0f));
        EXPECT_LT(largestMagnitude(out), 100.0);
        // Master drive and link point are both 0 here, where a plain quotient would be 0/0; the
        // factor must be exactly 1.
        EXPECT_EQ(f.rig.effect->getLinkFactor(), 1.0f);
        // Raised on the running effect without a new prepare, so the filters move through the
        // range between with their Q still at 0.
        f.rig.effect->setParameter(PD::masterDrive, 1.0f);
        EXPECT_LT(largestMagnitude(f.rig.render(drumLoop(9600, 48000.0f))), 100.0);
    }
}

TEST(ProfiledDistortion, ExtremesGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int model = 0; model < PD::modelCount; ++model)
        for (float edge : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "model " << model << " edge " << edge);
            Fixture f(model, 1.0f, 256);
            // The model is left out because writing it would replace the one under test and start
            // a crossfade. The profile's hidden entries do go to the edge, overriding what the
            // model loaded.
            for (int64_t i = 0; i < PD::parameterCount; ++i)
                if (i != PD::model) f.rig.effect->setParameter(i, edge);
            const Stereo loud{TestSupport::Dsp::noise(4096, 8, 30.0f),
                              TestSupport::Dsp::noise(4096, 9, 30.0f)};
            EXPECT_TRUE(std::isfinite(largestMagnitude(f.rig.render(loud))));
            // This block's own output is not checked. What matters is the next render: NaN on the
            // left or 1e30 on the right must not stay behind in filter, integrator or envelope
            // state.
            f.rig.render(Stereo{std::vector<float>(256, nan), std::vector<float>(256, 1e30f)});
            EXPECT_TRUE(std::isfinite(largestMagnitude(f.rig.render(drumLoop(2048, 48000.0f)))));
        }
}

TEST(ProfiledDistortion, SteadyProcessingAndModelFadesAllocateNothing)
{
    Fixture f(0, 0.7f, 256);
    const Stereo loud = drumLoop(256, 48000.0f);
    Stereo out = loud;
    const float* in[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    // Read after the fixture, its prepare and all buffers are set up, so the difference covers
    // just the loop below.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 400; ++block)
    {
        // 60 blocks are 15360 samples, less than a 9600-sample fade-out and fade-in together, so
        // later changes arrive while the previous fade-in is still running.
        if (block % 60 == 0) f.rig.effect->setParameter(PD::model, modelValue((block / 60) % 9));
        f.rig.effect->setParameter(PD::vary, 1.0f);
        // Steps through 0 … 1 in sixths, giving the low-pass a new target every block.
        f.rig.effect->setParameter(PD::splitLowPass, float(block % 7) / 6.0f);
        // The last ten of every hundred blocks are flagged silent, which takes the silent-input
        // path through the check as well.
        int64_t flags = block % 100 >= 90 ? vqDSP::flagInputSilent : 0;
        f.rig.effect->process(in, outs, 256, &flags, 0);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

namespace
{
// A restart designs the Input HP at once from its target: at the lowest rates a high Input HP
// lies past Nyquist, where the design folds back with its poles outside the unit circle. Processed in
// place and in one block, as a patch may call it.
TEST(ProfiledDistortion, ARestartAtAHighInputHighPassStaysBoundedAtLowRates)
{
    // The Nyquist limits are 5512.5, 8000 and 11025 Hz. Input HP 1.0 stands for 20 kHz, past all
    // three; 0.9 is about 8.7 kHz on the same scale, past the first two.
    for (const float rate : {11025.0f, 16000.0f, 22050.0f})
        for (const float highPass : {0.9f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, Input HP " << highPass);
            Rig<PD> rig(rate);
            rig.effect->setParameter(PD::masterDrive, 0.5f);
            rig.effect->setParameter(PD::splitHighPass, highPass);
            // This is the restart being tested: it comes after the parameters, so the filter
            // starts from the high target instead of gliding up to it.
            rig.effect->prepare(rig.stream.get());
            Stereo s{noise(size_t(rate) / 2, 5), noise(size_t(rate) / 2, 6)};
            float* channels[2] = {s.left.data(), s.right.data()};
            int64_t flags = 0;
            // Input and output are the same buffers, so the effect must read a sample before
            // writing over it. The block is half a second long: 5512 frames at the lowest rate.
            rig.effect->process(channels, channels, int64_t(s.left.size()), &flags, 0);
            EXPECT_LT(largestMagnitude(s), 4.0f);
        }
}
} // namespace
