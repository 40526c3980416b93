// The bit crusher's depth and drive, its truncating quantiser, both paths' blend, the
// oversampled path's settling, and the shared 2:1 decimator.
#include "tests/modules/effects/EffectRig.h"

#include "framework/dsp/TwoToOneDecimator.h"
#include "modules/effects/BitCrushEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::BitCrushEffect;

// GoogleTest builds a new fixture for each test, so no effect carries over from one test to the
// next. Within a test, every make() adds a further effect to the same instrument.
class BitCrushTest : public ::testing::Test
{
protected:
    BitCrushEffect* make(const std::string& settingsText = "")
    {
        auto* crush = rig.add<BitCrushEffect>("@Bitcrush");
        if (!settingsText.empty()) applySettings(crush, settingsText);
        return crush;
    }
    BitCrushEffect::Voice* voice(BitCrushEffect* crush)
    {
        return EffectTest::activeVoice<BitCrushEffect::Voice>(crush);
    }
    EffectTest::EffectRig rig;
};

TEST_F(BitCrushTest, DepthAndDriveMapping)
{
    BitCrushEffect* crush = make();
    ASSERT_NE(crush, nullptr);
    EXPECT_EQ(crush->getNumParameters(), 7);
    struct Case
    {
        float v;
        float levels;
        const char* text;
    };
    // The level count is two to the power of the depth shown: 2^1 = 2, 2^4.9 is about 29.9, 2^24 =
    // 16777216. The middle of the control gives 4.9 bits and not 12.5, so the mapping is not a
    // straight line.
    const Case cases[] = {{0.0f, 2.0f, "1.00"}, {0.5f, 29.835943f, "4.90"}, {1.0f, 16777216.0f, "24.00"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.v);
        setAndApply(crush, BitCrushEffect::bitsParameter, c.v);
        // The tolerance grows with the value: 2e-5 at 2 levels, about 168 at 2^24.
        EXPECT_NEAR(voice(crush)->levels, c.levels, c.levels * 1e-5f);
        EXPECT_EQ(crush->getParameterDisplay(BitCrushEffect::bitsParameter, c.v), c.text);
    }
    applySettings(crush, R"({"lowresScaling": true})");
    EXPECT_EQ(crush->getParameterDisplay(BitCrushEffect::bitsParameter, 0.5f), "2.21");

    setAndApply(crush, BitCrushEffect::gainParameter, 1.0f);
    // 18 dB as a factor: 10^(18/20) = 7.943.
    EXPECT_NEAR(voice(crush)->gain, 7.9432823f, 1e-5f);
    EXPECT_EQ(crush->getParameterDisplay(BitCrushEffect::gainParameter, 1.0f), "18.0 dB");
    EXPECT_EQ(crush->getParameterDisplay(BitCrushEffect::gainParameter, 0.0f), "0.0 dB");
}

TEST_F(BitCrushTest, QuantiserTruncatesTowardZero)
{
    BitCrushEffect* crush = make();
    // Two levels per unit make steps of 0.5, which floats hold exactly, so the results can be
    // compared with EXPECT_EQ. For -0.6: -0.6 x 2 = -1.2, cut to -1, gives -0.5. For -0.4 the
    // result is zero, where rounding down would give -0.5.
    setAndApply(crush, BitCrushEffect::bitsParameter, 0.0f);
    EffectTest::Stereo audio(4);
    audio.left = {0.4f, -0.4f, 0.6f, -0.6f};
    audio.right = {1.2f, -1.7f, 0.0f, 0.49f};
    EffectTest::process(crush, audio);
    const float left[] = {0.0f, 0.0f, 0.5f, -0.5f};
    const float right[] = {1.0f, -1.5f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(audio.left[static_cast<std::size_t>(i)], left[i]) << i;
        EXPECT_EQ(audio.right[static_cast<std::size_t>(i)], right[i]) << i;
    }
}

TEST_F(BitCrushTest, HugeAndNonFiniteSamplesAreTruncatedWithoutOverflow)
{
    BitCrushEffect* crush = make();
    setAndApply(crush, BitCrushEffect::bitsParameter, 1.0f);
    BitCrushEffect::Voice* v = voice(crush);
    const float inf = std::numeric_limits<float>::infinity();
    // 1e30 x 2^24 is about 1.7e37, which a float still holds but no integer type of ordinary width
    // does. Scaling by a power of two loses no bits, so the same value must come back.
    EXPECT_EQ(v->quantise(1e30f), 1e30f);
    EXPECT_EQ(v->quantise(-inf), -inf);
    EXPECT_TRUE(std::isnan(v->quantise(std::nanf(""))));
}

TEST_F(BitCrushTest, AbsurdDriveSettingsKeepTheOutputFinite)
{
    // Taken as decibels, 2000 is a factor of 10^100, past the largest float of about 3.4e38, and
    // -2000 is one that underflows to zero and has no finite inverse.
    for (const char* text :
         {R"({"maxGain": 2000.0})", R"({"maxGain": -2000.0})", R"({"maxGain": 2000.0, "oversample": true})"})
    {
        SCOPED_TRACE(text);
        BitCrushEffect* crush = make(text);
        setAndApply(crush, BitCrushEffect::gainParameter, 1.0f);
        EffectTest::Stereo audio(64, 0.5f);
        EffectTest::process(crush, audio);
        for (float x : audio.left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_F(BitCrushTest, DryWetZeroPassesInBothPaths)
{
    for (const char* text : {R"({"oversample": false})", R"({"oversample": true})"})
    {
        SCOPED_TRACE(text);
        BitCrushEffect* crush = make(text);
        // Full drive makes any leak of the wet signal easy to see.
        setAndApply(crush, BitCrushEffect::gainParameter, 1.0f);
        setAndApply(crush, Reru::ReruEffect::dryWetParameter, 0.0f);
        voice(crush)->prepare();
        EffectTest::Stereo audio(64);
        for (int i = 0; i < 64; ++i)
            audio.left[static_cast<std::size_t>(i)] = audio.right[static_cast<std::size_t>(i)] =
                std::sin(0.1f * static_cast<float>(i));
        // Processing overwrites the buffer, so the input is kept for the comparison.
        const EffectTest::Stereo input = audio;
        EffectTest::process(crush, audio);
        // Exact equality also rules out a delay of the dry signal on the oversampled path.
        EXPECT_EQ(audio.left, input.left);
        EXPECT_EQ(audio.right, input.right);
    }
}

TEST_F(BitCrushTest, OversampledConstantSettlesAtTheDrivenQuantisedValue)
{
    BitCrushEffect* crush = make(R"({"oversample": true})");
    struct Case
    {
        float gainValue;
        float c;
    };
    const Case cases[] = {{0.0f, 0.3f}, {1.0f, 0.07f}, {0.5f, -0.11f}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.gainValue);
        setAndApply(crush, BitCrushEffect::gainParameter, k.gainValue);
        voice(crush)->prepare();
        // 64 frames give the chained decimators time to fill with the constant; only the last
        // frame is judged.
        EffectTest::Stereo audio(64, k.c);
        EffectTest::process(crush, audio);
        BitCrushEffect::Voice* v = voice(crush);
        // No inverse gain on this path: the drive stays in the wet signal.
        const float expected = v->quantise(k.c * v->gain);
        EXPECT_NEAR(audio.left[63], expected, 1e-6f);
        EXPECT_NEAR(audio.right[63], expected, 1e-6f);
    }
}

/** The oversampled path written out plainly for one channel. */
struct OversampledModel
{
    // These two must stay the first members: the test initialises the model by position, with
    // levels and then gain.
    float levels, gain;
    float previousDriven = 0, previousInner = 0;
    Vuvazi::Dsp::TwoToOneDecimator inner1, inner2, outer;

    float q(float x) const { return std::trunc(x * levels) * (1.0f / levels); }
    float inner(float s)
    {
        // Four evenly spaced points on the line from the previous input to s. From 0 to 1 they are
        // q1 = 0.25, q2 = 0.5, q3 = 0.75 and s itself.
        const float p = previousInner, q2 = (p + s) / 2, q1 = (p + q2) / 2, q3 = (q2 + s) / 2;
        previousInner = s;
        // Four quantised points become two and then one. The decimators keep history, so the pairs
        // must go in by time, earlier sample first.
        const float z1 = inner1.process(q(q1), q(q2));
        const float z2 = inner1.process(q(q3), q(s));
        return inner2.process(z1, z2);
    }
    float operator()(float x)
    {
        // The midpoint doubles the rate once more, so each input sample is quantised at eight
        // points. The midpoint has to pass through inner before g, because inner starts its line
        // from the last value it was given.
        const float g = x * gain, m = (previousDriven + g) / 2;
        previousDriven = g;
        const float r1 = inner(m);
        const float r2 = inner(g);
        return outer.process(r1, r2);
    }
};

TEST_F(BitCrushTest, OversampledPathMatchesAPlainModel)
{
    BitCrushEffect* crush = make(R"({"oversample": true})");
    setAndApply(crush, BitCrushEffect::bitsParameter, 0.4f);
    setAndApply(crush, BitCrushEffect::gainParameter, 0.3f);
    voice(crush)->prepare();
    // The model starts with empty history, so the comparison holds only if the voice starts from
    // rest as well.
    OversampledModel model{voice(crush)->levels, voice(crush)->gain};
    EffectTest::Stereo audio(200);
    for (int i = 0; i < 200; ++i)
        audio.left[static_cast<std::size_t>(i)] = audio.right[static_cast<std::size_t>(i)] =
            0.8f * std::sin(0.07f * static_cast<float>(i));
    const EffectTest::Stereo input = audio;
    EffectTest::process(crush, audio);
    // The model carries state: it must see each sample exactly once and in order.
    for (std::size_t i = 0; i < 200; ++i)
        ASSERT_NEAR(audio.left[i], model(input.left[i]), 1e-6f) << i;
}

TEST(TwoToOneDecimator, ImpulseResponseIsItsTapsAndDcGainIsOne)
{
    Vuvazi::Dsp::TwoToOneDecimator earlier;
    // The six taps add up to 0.5. The later sample's single tap of 0.5 makes up the rest of the DC
    // gain of 1 checked below.
    const float onA[] = {0.01300578f, -0.06358381f, 0.30057803f, 0.30057803f, -0.06358381f, 0.01300578f};
    EXPECT_EQ(earlier.process(1.0f, 0.0f), onA[0]);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(earlier.process(0.0f, 0.0f), onA[i]) << i;
    // A seventh step gives exactly zero: the response is finite, with no feedback to leave a
    // residue.
    EXPECT_EQ(earlier.process(0.0f, 0.0f), 0.0f);

    Vuvazi::Dsp::TwoToOneDecimator later;
    // The later sample enters the middle register: it leaves three steps after it came in.
    EXPECT_EQ(later.process(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(later.process(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(later.process(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(later.process(0.0f, 0.0f), 0.5f);
    EXPECT_EQ(later.process(0.0f, 0.0f), 0.0f);

    Vuvazi::Dsp::TwoToOneDecimator dc;
    float y = 0.0f;
    // Six steps fill the registers, so by the eighth the output is steady.
    for (int i = 0; i < 8; ++i)
        y = dc.process(1.0f, 1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-6f);
}
} // namespace
