// The kill equaliser: its band gain law, the Kill switch, the crossover offset and its limit,
// the split heard through the processing and the silence rule.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/KillEQ.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::KillEQ;
using Duzar::Ruzave::vqDSP;
using K = KillEQ;

TEST(KillEQ, DefaultsSetEveryBandJustAboveUnity)
{
    Rig<KillEQ> rig(44100.0f);
    for (auto band : {K::lowBand, K::midBand, K::highBand})
    {
        EXPECT_NEAR(rig.effect->getBandGain(band), 1.00046f, 1e-5f);
        // Exact equality holds because nothing has been set since the rig was built, so no glide
        // is pending and the current gain already sits on its target.
        EXPECT_EQ(rig.effect->getBandGain(band), rig.effect->getBandGainTarget(band));
    }
    // The split is not allpass-complementary: the sum follows the input's level within a
    // fraction of a dB away from the crossovers.
    for (double hz : {40.0, 1000.0, 12000.0})
    {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(rig.gainDb(hz), 20 * std::log10(1.00046), 0.3);
    }
}

// The target is the band's own gain times the output gain: full band gain gives 4, and Output at
// the top multiplies that by 10, hence 40.
TEST(KillEQ, BandGainLaw)
{
    struct Case
    {
        const char* name;
        float gainX;
        float outputX;
        float expected;
    };
    const Case cases[] = {
        {"full gain: +12 dB", 1.0f, 0.5f, 4.0f},
        {"zero: silent", 0.0f, 0.5f, 0.0f},
        {"Output -20 dB", 0.5f, 0.0f, 0.1f},
        {"Output +20 dB on +12 dB", 1.0f, 1.0f, 40.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<KillEQ> rig(44100.0f);
        rig.effect->setParameter(K::output, c.outputX);
        rig.effect->setParameter(K::midGain, c.gainX);
        // No block is rendered here, so the target is checked rather than the gliding gain. The
        // tolerance grows with the expected value: 1e-4 up to a gain of 1, 4e-3 at 40.
        EXPECT_NEAR(rig.effect->getBandGainTarget(K::midBand), c.expected,
                    1e-4f * std::max(1.0f, c.expected));
    }
}

TEST(KillEQ, KillFadesTheBandOutAndIgnoresItsGain)
{
    Rig<KillEQ> rig(48000.0f, 512);
    const double thru = rig.gainDb(50.0);
    rig.effect->setParameter(K::low, 1.0f);
    EXPECT_EQ(rig.effect->getBandGainTarget(K::lowBand), 0.0f);
    // A full band gain would mean a target of 4, but the kill holds it at zero. The value is still
    // kept, and shows once the switch is released below.
    rig.effect->setParameter(K::lowGain, 1.0f);
    EXPECT_EQ(rig.effect->getBandGainTarget(K::lowBand), 0.0f);
    // The gain glides down block by block rather than jumping.
    rig.render(std::vector<float>(512, 0.0f));
    EXPECT_GT(rig.effect->getBandGain(K::lowBand), 0.0f);
    EXPECT_LT(rig.effect->getBandGain(K::lowBand), 1.0f);
    // Well below the low crossover (200 Hz) only the mid band's skirt is left.
    EXPECT_LT(rig.gainDb(50.0), thru - 20.0);
    // The exact zero depends on the measurement just above, whose rendering gives the glide time
    // to finish; after the single block before it the gain was still between 0 and 1.
    EXPECT_EQ(rig.effect->getBandGain(K::lowBand), 0.0f);

    rig.effect->setParameter(K::low, 0.0f);
    EXPECT_NEAR(rig.effect->getBandGainTarget(K::lowBand), 4.0f, 1e-2f);
    EXPECT_NEAR(rig.gainDb(50.0), thru + 12.0, 0.5);
}

TEST(KillEQ, FreqOffsetMovesBothPointsAndTheLimitHolds)
{
    struct Case
    {
        const char* name;
        float lowX, highX, offsetX;
        double lowHz, highHz; // before the limit of 0.9 of Nyquist
    };
    // The offset multiplies both frequencies by 2^(16(x - 0.5)), so 0.75 gives 2^4 = 16 and the
    // two ends give 1/256 and 256.
    const Case cases[] = {
        {"defaults", 0.5f, 0.5f, 0.5f, 200.0, 2000.0},
        {"+50 %", 0.5f, 0.5f, 0.75f, 200.0 * 16, 2000.0 * 16},
        {"-100 %", 0.5f, 0.5f, 0.0f, 200.0 / 256, 2000.0 / 256},
        {"+100 % at the top", 1.0f, 1.0f, 1.0f, 800.0 * 256, 8000.0 * 256},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<KillEQ> rig(44100.0f);
        rig.effect->setParameter(K::lowFreq, c.lowX);
        rig.effect->setParameter(K::highFreq, c.highX);
        rig.effect->setParameter(K::freqOffset, c.offsetX);
        // Crossovers are read as fractions of Nyquist. With +50 % the low point is 2 * 3200 /
        // 44100 = 0.145, while the high one would be 1.45 and is held at 0.9.
        EXPECT_NEAR(rig.effect->getLowCrossover(), std::min(0.9, 2 * c.lowHz / 44100), 1e-4);
        EXPECT_NEAR(rig.effect->getHighCrossover(), std::min(0.9, 2 * c.highHz / 44100), 1e-4);
        const Stereo out = rig.render(drumLoop(8192, 44100.0f));
        // The band gains stay near unity, so a peak of 10 or more would mean the filters blow up
        // at these extreme corners.
        EXPECT_LT(largestMagnitude(out), 10.0);
    }
}

TEST(KillEQ, SilentTailSnapsTheGainsAndStops)
{
    Rig<KillEQ> rig(48000.0f, 512);
    rig.effect->setParameter(K::high, 1.0f);
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    int64_t flags = vqDSP::flagInputSilent;
    // The value 7 marks the output buffers, so a block that skips processing can be told from one
    // that writes zeros.
    Stereo marked{std::vector<float>(512, 7.0f), std::vector<float>(512, 7.0f)};
    const float* in[2] = {silence.left.data(), silence.right.data()};
    float* out[2] = {marked.left.data(), marked.right.data()};
    rig.effect->process(in, out, 512, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(marked.left[0], 7.0f);
    // The switch was thrown just before this one block, yet the gain is already exactly zero: a
    // silent block jumps to the target instead of gliding as it does in the kill test.
    EXPECT_EQ(rig.effect->getBandGain(K::highBand), 0.0f);
    EXPECT_FALSE(rig.effect->isGliding());
}
} // namespace
