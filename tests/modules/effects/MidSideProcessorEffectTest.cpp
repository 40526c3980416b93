// The mid/side processor: the encode and decode restore the input, each band processor works on
// the mid or the side signal, the decode hears only the left channel of each band, and the
// module has the effect base's five parameters only.
#include "tests/modules/effects/BandSplitRig.h"

#include "modules/effects/MidSideProcessorEffect.h"

#include <gtest/gtest.h>

namespace
{
using BandSplitTest::Rig;

struct MidSide : ::testing::Test
{
    void SetUp() override
    {
        BandSplitTest::registerTestEffects();
        module = rig.add<Reru::MidSideProcessorEffect>("@MSPR", "ms");
        ASSERT_NE(module, nullptr);
        BandSplitTest::fillSignal(left, right, 1024);
    }

    void render()
    {
        outLeft = left;
        outRight = right;
        BandSplitTest::run(module, outLeft, outRight);
    }

    void expectOutput(const std::vector<float>& expectedLeft, const std::vector<float>& expectedRight)
    {
        for (std::size_t i = 0; i < expectedLeft.size(); ++i)
        {
            ASSERT_NEAR(outLeft[i], expectedLeft[i], 1e-6f) << i;
            ASSERT_NEAR(outRight[i], expectedRight[i], 1e-6f) << i;
        }
    }

    /** A gain in the band that turns the signal upside down. */
    void invertBand(std::int32_t band)
    {
        Reru::GainEffect* gain = Rig::addGain(module, band, 0.25f);
        EffectTest::applySettings(gain, R"({"dryWetDezipperTime": 0.0, "centerGain": 0.0, "invert": true})");
        // The curve's centre, unity, turned over; the voice takes it with the parameter.
        gain->setParameter(Reru::GainEffect::gainParameter, 0.5f);
        Rig::tick(module);
    }

    Rig rig;
    Reru::MidSideProcessorEffect* module = nullptr;
    std::vector<float> left, right, outLeft, outRight;
};

TEST_F(MidSide, EmptyBandsGiveTheInput)
{
    render();
    expectOutput(left, right);
}

TEST_F(MidSide, AMonoInputHasNoSide)
{
    Rig::addGain(module, 1, 0.0f);
    right = left;
    render();
    expectOutput(left, left);
}

TEST_F(MidSide, AnInvertedSideSwapsLeftAndRight)
{
    invertBand(1);
    render();
    expectOutput(right, left);
}

TEST_F(MidSide, TheRightChannelOfABandIsNotHeard)
{
    for (std::int32_t band : {0, 1})
        ASSERT_NE(module->getBandProcessor(band)->addEffect("@MuteRight", ""), nullptr);
    render();
    expectOutput(left, right);
}

TEST_F(MidSide, WetZeroGivesTheInputWhateverTheBandsDo)
{
    invertBand(1);
    Rig::addGain(module, 0, 0.0f);
    EffectTest::setAndApply(module, Reru::ReruEffect::dryWetParameter, 0.0f);
    render();
    EXPECT_EQ(outLeft, left);
    EXPECT_EQ(outRight, right);
}

TEST_F(MidSide, HasTheEffectBaseParametersOnly)
{
    ASSERT_EQ(module->getNumParameters(), 5);
    const char* names[] = {"Bypass", "Tempo sync", "Contextual", "Dry/Wet", "unused"};
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(module->getParameterName(i), names[i]);
    EXPECT_EQ(module->settings, nullptr);
    EXPECT_EQ(module->getPluginName(), "Mid-Side Processor");
}
} // namespace
