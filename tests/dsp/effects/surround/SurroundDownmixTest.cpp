// The surround downmix: its default fold into the front pair, the width law, the folds and their
// layout bits, the output gain and a change made while the input is flagged silent.
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/surround/SurroundDownmix.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
using D = SurroundDownmix;
using Settings = std::vector<std::pair<int64_t, float>>;
// Bit 20 stands for the rear pair, 21 for the centre and 22 for the LFE. A fold clears the bit of
// the channels it empties.
constexpr int64_t layout = 0x700000;
} // namespace

TEST(SurroundDownmix, DefaultsFoldEverythingIntoTheFrontPair)
{
    Rig<D> rig;
    const Six input = noiseSix(400, 5);
    int64_t flags = layout;
    const Six out = rig.process(input, flags);
    // A level acts as the square of its stored value: the centre's default 0.708 gives about 0.501
    // and the LFE's 0.316 about 0.1. The rear channels join their own side at full level.
    const double c = 0.708 * 0.708, e = 0.316 * 0.316;
    EXPECT_NEAR(c, 0.5013, 1e-4);
    EXPECT_NEAR(e, 0.0999, 1e-4);
    for (size_t n = 0; n < input.frames(); ++n)
    {
        const double shared = c * input.ch[C][n] + e * input.ch[LFE][n];
        ASSERT_NEAR(out.ch[L][n], input.ch[L][n] + input.ch[Ls][n] + shared, 1e-5) << n;
        ASSERT_NEAR(out.ch[R][n], input.ch[R][n] + input.ch[Rs][n] + shared, 1e-5) << n;
        // Folded channels must hold exact zeros, not merely small values.
        for (int ch : {Ls, Rs, C, LFE})
            ASSERT_EQ(out.ch[size_t(ch)][n], 0.0f) << ch;
    }
    EXPECT_EQ(flags & layout, 0);
}

TEST(SurroundDownmix, LevelsWidthsAndFoldsFormTheMix)
{
    const Settings noFolds = {{D::downmixLsRs, 0.0f}, {D::downmixC, 0.0f}, {D::downmixLFE, 0.0f}};
    struct Case
    {
        const char* name;
        Settings settings;
        /** Expected outputs L, R, Ls, Rs, C, LFE of one frame of inputs. */
        std::function<std::array<double, 6>(const std::array<double, 6>&)> model;
        int64_t flagsAfter;
    };
    const double c = 0.708 * 0.708, e = 0.316 * 0.316;
    // The extras go behind the base set, so a case such as downmixC = 1 names that parameter twice
    // and relies on the settings being applied in order, with the last one winning.
    const auto with = [&](Settings extra)
    {
        Settings s = noFolds;
        s.insert(s.end(), extra.begin(), extra.end());
        return s;
    };
    // Width scales the half-difference around the half-sum. Stored 0 leaves (L + R) / 2 on both
    // sides, and 1 doubles the difference: (L + R) / 2 + (L - R) = 1.5 L - 0.5 R. Levels act after
    // the width, so the rear case gives 0.25 * m on Ls and m on Rs.
    const Case cases[] = {
        {"every fold off: a six-channel level stage", noFolds,
         [&](const auto& x) { return std::array<double, 6>{x[L], x[R], x[Ls], x[Rs], c * x[C], e * x[LFE]}; },
         layout},
        {"front width 0 %: the front pair in mono", with({{D::widthLR, 0.0f}}),
         [&](const auto& x)
         {
             const double m = (x[L] + x[R]) / 2;
             return std::array<double, 6>{m, m, x[Ls], x[Rs], c * x[C], e * x[LFE]};
         },
         layout},
        {"front width 200 %: 1.5 L - 0.5 R", with({{D::widthLR, 1.0f}}),
         [&](const auto& x)
         {
             return std::array<double, 6>{
                 1.5 * x[L] - 0.5 * x[R], 1.5 * x[R] - 0.5 * x[L], x[Ls], x[Rs], c * x[C], e * x[LFE]};
         },
         layout},
        {"rear width 0 % with the rear levels", with({{D::widthLsRs, 0.0f}, {D::levelLs, 0.5f}}),
         [&](const auto& x)
         {
             const double m = (x[Ls] + x[Rs]) / 2;
             return std::array<double, 6>{x[L], x[R], 0.25 * m, m, c * x[C], e * x[LFE]};
         },
         layout},
        {"output +20 dB multiplies the levels by 10, not the widths",
         with({{D::output, 1.0f}, {D::widthLR, 0.0f}}),
         [&](const auto& x)
         {
             const double m = 10.0 * (x[L] + x[R]) / 2;
             return std::array<double, 6>{m, m, 10 * x[Ls], 10 * x[Rs], 10 * c * x[C], 10 * e * x[LFE]};
         },
         layout},
        {"only the centre folded: bit 21 cleared", with({{D::downmixC, 1.0f}}),
         [&](const auto& x)
         { return std::array<double, 6>{x[L] + c * x[C], x[R] + c * x[C], x[Ls], x[Rs], 0.0, e * x[LFE]}; },
         layout & ~0x200000},
        {"only the LFE folded: bit 22 cleared", with({{D::downmixLFE, 1.0f}}),
         [&](const auto& x)
         { return std::array<double, 6>{x[L] + e * x[LFE], x[R] + e * x[LFE], x[Ls], x[Rs], c * x[C], 0.0}; },
         layout & ~0x400000},
        {"only the rear folded: bit 20 cleared", with({{D::downmixLsRs, 1.0f}}),
         [&](const auto& x)
         { return std::array<double, 6>{x[L] + x[Ls], x[R] + x[Rs], 0.0, 0.0, c * x[C], e * x[LFE]}; },
         layout & ~0x100000},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rig<D> rig(48000.0f, 512, k.settings);
        const Six input = noiseSix(256, 11);
        int64_t flags = layout;
        const Six out = rig.process(input, flags);
        EXPECT_EQ(flags, k.flagsAfter);
        for (size_t n = 0; n < input.frames(); n += 17)
        {
            std::array<double, 6> x;
            for (int ch = 0; ch < 6; ++ch)
                x[size_t(ch)] = input.ch[size_t(ch)][n];
            const auto y = k.model(x);
            // The tolerance grows with the expected value, because the +20 dB case yields outputs
            // ten times larger than the others.
            for (int ch = 0; ch < 6; ++ch)
                ASSERT_NEAR(out.ch[size_t(ch)][n], y[size_t(ch)], 1e-4 * (1.0 + std::fabs(y[size_t(ch)])))
                    << "channel " << ch << " frame " << n;
        }
    }
}

TEST(SurroundDownmix, OutputGainIsTheExponentialLawOnEveryLevel)
{
    Rig<D> rig(48000.0f, 512, {{D::output, 0.0f}});
    // The stored range 0 to 1 runs from a factor of 0.1 to 10, so 0 means -20 dB. The centre
    // multiplies this with its own squared level: 0.1 * 0.5013 = 0.0501.
    EXPECT_NEAR(rig.effect->getGain(D::gainL), 0.1, 1e-4);
    EXPECT_NEAR(rig.effect->getGain(D::gainC), 0.1 * 0.708 * 0.708, 1e-5);
    // The width coefficient is 0 at the default width, where neither side takes a share of the
    // other.
    EXPECT_EQ(rig.effect->getGain(D::gainFrontWidth), 0.0f);
}

TEST(SurroundDownmix, ChangeWhileFlaggedSilentStillProcessesTheNextBlock)
{
    Rig<D> rig;
    rig.runOutTail();
    // The block holds noise although it is flagged silent, so any processing would show in the
    // outputs. The flag decides, not the samples.
    const Six input = noiseSix(256, 2);
    int64_t flags = vqDSP::flagInputSilent;
    Six out = rig.process(input, flags);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(out.ch[L], std::vector<float>(256, 0.0f)) << "skipped blocks leave the outputs alone";

    // A new level has to suspend the skipping, because a skipped block would leave the glide
    // standing at the old gain.
    rig.effect->setParameter(D::levelL, 0.5f);
    flags = vqDSP::flagInputSilent;
    out = rig.process(input, flags);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_NE(out.ch[L][100], 0.0f);
    // The glide moves toward 0.25 and the skipping returns once it has arrived.
    for (int i = 0; i < 400 && rig.effect->isSmoothing(); ++i)
    {
        flags = vqDSP::flagInputSilent;
        rig.process(input, flags);
    }
    EXPECT_FLOAT_EQ(rig.effect->getGain(D::gainL), 0.25f);
    flags = vqDSP::flagInputSilent;
    rig.process(input, flags);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
}

TEST(SurroundDownmix, ABlockLongerThanPreparedDoesNotCarryTheGlidePastItsTarget)
{
    // With the folds off and ones on the input, the left output is the gain itself. Blocks of 4096
    // frames on a rig prepared for 64 would reveal a glide step that grows with the block and
    // jumps past 0; the bounds leave 0.01 on either side.
    Rig<D> rig(48000.0f, 64, {{D::downmixLsRs, 0.0f}, {D::downmixC, 0.0f}, {D::downmixLFE, 0.0f}});
    rig.effect->setParameter(D::levelL, 0.0f);
    const Six ones(4096, 1.0f);
    for (int i = 0; i < 50; ++i)
    {
        const Six out = rig.process(ones);
        for (float v : out.ch[L])
            ASSERT_TRUE(std::isfinite(v) && v > -0.01f && v < 1.01f);
    }
    EXPECT_NEAR(rig.effect->getGain(D::gainL), 0.0f, 1e-5);
}

TEST(SurroundDownmix, FoldSwitchesCarryTheirStoredNamesAndHelp)
{
    Rig<D> rig;
    // Stored sessions and hosts know the centre switch by its name with the trailing blank.
    EXPECT_STREQ(rig.effect->getParameterDescriptor(D::downmixC)->name, "Center Downmix ");
    // Lookup goes by this identifier, which differs from the display name checked above.
    EXPECT_EQ(rig.effect->findParameter("DownmixC", 0), D::downmixC);
    EXPECT_STREQ(rig.effect->getParameterDescriptor(D::downmixLsRs)->description, "Mix Ls,Rs into L,R");
    // A parameter without help text returns a null pointer, so code that shows the description has
    // to test for it.
    EXPECT_EQ(rig.effect->getParameterDescriptor(D::levelL)->description, nullptr);
}
