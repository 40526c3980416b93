// The mono effect's seven channel arrangements and its dry/wet blend.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/MonoEffect.h"

#include <gtest/gtest.h>

namespace
{
using EffectTest::setAndApply;
using Reru::MonoEffect;

// Each row sets the mode, checks its text, and feeds both channels a constant, so any late sample
// stands for the whole block. One module serves all rows, so each row must leave it as it found
// it.
TEST(MonoEffect, ArrangementsOfTheSevenModes)
{
    EffectTest::EffectRig rig;
    auto* mono = rig.add<MonoEffect>("@Mono");
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->getNumParameters(), 6);
    EXPECT_EQ(mono->getParameterName(5), "Mode");
    struct Case
    {
        float v;
        const char* text;
        float l, r;
        float outL, outR;
    };
    // The mode values are sixths, row k at k / 6. The expected outputs use 1.414 rather than the
    // square root of two, because the float comparison is tight enough to tell them apart: for
    // "L-R (+3dB)", (0.5 - 0.25) * 1.414 = 0.3535.
    const Case cases[] = {
        {0.0f, "L", 0.3f, -0.2f, 0.3f, 0.3f},
        {1.0f / 6.0f, "R", 0.3f, -0.2f, -0.2f, -0.2f},
        {2.0f / 6.0f, "L+R (-3dB)", 1.0f, 1.0f, 1.414f, 1.414f},
        {0.5f, "L+R (-6dB)", 0.3f, 0.1f, 0.2f, 0.2f},
        {4.0f / 6.0f, "L-R (+3dB)", 0.5f, 0.25f, 0.25f * 1.414f, 0.25f * 1.414f},
        {5.0f / 6.0f, "L-R (+6dB)", 0.4f, 0.4f, 0.0f, 0.0f},
        {1.0f, "Swapped", 0.3f, -0.2f, -0.2f, 0.3f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mono->getParameterDisplay(5, c.v), c.text);
        setAndApply(mono, MonoEffect::modeParameter, c.v);
        EffectTest::Stereo audio(8);
        std::fill(audio.left.begin(), audio.left.end(), c.l);
        std::fill(audio.right.begin(), audio.right.end(), c.r);
        EffectTest::process(mono, audio);
        EXPECT_FLOAT_EQ(audio.left[7], c.outL);
        EXPECT_FLOAT_EQ(audio.right[7], c.outR);

        // "Dry/Wet" 0 passes the input in every mode.
        setAndApply(mono, Reru::ReruEffect::dryWetParameter, 0.0f);
        // The first pass wrote its result over the input, so the block is filled again.
        std::fill(audio.left.begin(), audio.left.end(), c.l);
        std::fill(audio.right.begin(), audio.right.end(), c.r);
        EffectTest::process(mono, audio);
        EXPECT_EQ(audio.left[3], c.l);
        EXPECT_EQ(audio.right[3], c.r);
        // Back to fully wet, or the next row would hear its dry input instead of its mode.
        setAndApply(mono, Reru::ReruEffect::dryWetParameter, 1.0f);
    }
}

TEST(MonoEffect, HalfWetSwapAverages)
{
    EffectTest::EffectRig rig;
    auto* mono = rig.add<MonoEffect>("@Mono");
    setAndApply(mono, MonoEffect::modeParameter, 1.0f);
    setAndApply(mono, Reru::ReruEffect::dryWetParameter, 0.5f);
    EffectTest::Stereo audio(4);
    audio.left = {1.0f, 0.5f, -1.0f, 0.0f};
    audio.right = {0.0f, 0.25f, 1.0f, 0.75f};
    EffectTest::process(mono, audio);
    // Half the input plus half the swapped input is the channels' mean, the same on both sides:
    // (0.5 + 0.25) / 2 = 0.375.
    const float expected[] = {0.5f, 0.375f, 0.0f, 0.375f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(audio.left[static_cast<std::size_t>(i)], expected[i]);
        EXPECT_FLOAT_EQ(audio.right[static_cast<std::size_t>(i)], expected[i]);
    }
}
} // namespace
