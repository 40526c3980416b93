// The transistor ladder: its tanh ratio, warp and resonance laws, the small-signal DC level,
// the cutoff ranges of its settings, stereo lanes equal to mono ladders, and its response.
#include "FilterRig.h"

#include "modules/filters/ReruTransistorFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Ladder = Vuvazi::Dsp::TransistorFilter<float>;
using Reru::ReruTransistorFilter::Engine;

TEST(TransistorFilter, RatioFollowsTanhOverV)
{
    // The limit of tanh(v) / v at 0, where a direct division would give NaN.
    EXPECT_EQ(Ladder::ratio(0.0f), 1.0f);
    EXPECT_NEAR(Ladder::ratio(1.0f), 0.7616f, 1e-4f);
    for (float v : {0.01f, 0.1f, 0.3f, 0.5f, -0.5f})
        EXPECT_NEAR(Ladder::ratio(v), std::tanh(v) / v, 2e-6f) << v;
    // The ratio approximates tanh(v) / v closely for small v but levels off at 1/15 for large v,
    // where the true quotient would be 0.0001.
    EXPECT_NEAR(Ladder::ratio(1e4f), 1.0f / 15.0f, 1e-4f);
    // The vector form gives the bits of the scalar one in each lane.
    const auto r = Ladder::ratio(VSimd<float, 2>(0.37f, -2.5f));
    EXPECT_EQ(r[0], Ladder::ratio(0.37f));
    EXPECT_EQ(r[1], Ladder::ratio(-2.5f));
}

TEST(TransistorFilter, WarpAndResonanceLaws)
{
    // Input above 1 is held at 1, which puts the angle at pi/2. The tangent itself has a pole
    // there, but the ninth-order series stays finite: 1.5708 + 1.2919 + 1.2751 + 1.2734 + 1.2733 =
    // 6.6845.
    EXPECT_FLOAT_EQ(Ladder::cutoffCoefficient(1.5f), 6.6845059f);
    EXPECT_FLOAT_EQ(Ladder::cutoffCoefficient(1e9f), 6.6845059f);
    // Zero, negative and NaN inputs all land on the lower bound, pi/2 * 0.0001, so the coefficient
    // stays positive.
    for (float w : {0.0f, -3.0f, NAN})
        EXPECT_NEAR(Ladder::cutoffCoefficient(w), 1.5707963e-4f, 1e-10f) << w;
    // Half of pi times w: w 0.5 is a quarter turn, tan(pi/4) = 1 within the ninth-order series.
    EXPECT_NEAR(Ladder::cutoffCoefficient(0.5f), std::tan(1.57079637 * (0.5 * 0.999899983 + 9.99999975e-05)),
                1e-3);

    struct Case
    {
        float rez, k, gain;
    };
    // The laws are k = 4r and gain = 1 + 2r, with r first held to 0..1: -0.5 acts as 0 and 2 acts
    // as 1.
    const Case cases[] = {{0.0f, 0.0f, 1.0f}, {0.25f, 1.0f, 1.5f}, {0.5f, 2.0f, 2.0f},
                          {1.0f, 4.0f, 3.0f}, {-0.5f, 0.0f, 1.0f}, {2.0f, 4.0f, 3.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rez);
        Ladder ladder;
        ladder.setResonance(c.rez);
        EXPECT_FLOAT_EQ(ladder.k, c.k);
        EXPECT_FLOAT_EQ(ladder.gain, c.gain);
    }
}

// At a steady level the feedback divides by 1 + k = 1 + 4r and the gain multiplies by 1 + 2r. For
// r = 0.25 that is 1.5 / 2 = 0.75. The input is 1e-4 to keep the tanh ratio near 1, and the long
// loop lets the low cutoff settle.
TEST(TransistorFilter, SmallConstantsSettleAtOnePlus2rOverOnePlus4r)
{
    for (float r : {0.0f, 0.25f, 0.5f})
    {
        SCOPED_TRACE(r);
        Ladder ladder;
        ladder.g = Ladder::cutoffCoefficient(0.05f);
        ladder.setResonance(r);
        float y = 0.0f;
        for (int i = 0; i < 40000; ++i)
            y = ladder.processSample(1e-4f);
        EXPECT_NEAR(y / 1e-4f, (1.0f + 2.0f * r) / (1.0f + 4.0f * r), 1e-3f);
    }
}

TEST(TransistorFilter, CutoffRangesOfTheSettings)
{
    FilterTest::Rig rig;
    auto* module = rig.add<Engine>("@TRANSFLT");
    ASSERT_NE(module, nullptr);
    struct Range
    {
        float low, high;
    };
    // Checks both ends and the inverse mapping at 0.3. It queries the module when called, so it
    // goes after each change of settings.
    const auto expectRange = [&](Range r)
    {
        EXPECT_NEAR(module->getParameterRange(5).first, r.low, r.low * 1e-5f);
        EXPECT_NEAR(module->getParameterRange(5).second, r.high, r.high * 1e-5f);
        EXPECT_NEAR(module->normalizeParameterValue(5, module->getCutoffFrequency(0.3f)), 0.3f, 1e-5f);
    };
    expectRange({16.3516f, 25087.71f});
    EXPECT_EQ(module->getParameterDisplay(5, 0.5f), "641 Hz");
    module->transistorSettings.midiTuning.store(false);
    // Without MIDI tuning both ends are 1.75 times higher: 16.3516 * 1.75 = 28.6153.
    expectRange({28.6153f, 43903.49f});

    // A state without settings: no MIDI tuning and no offset.
    auto program = FilterTest::Rig::programState(module);
    // Removing the key altogether is a different case from an empty object. Here tuning is off and
    // the offset is 0, which halves the range above: 28.6153 / 2 = 14.3076. An empty object gives
    // tuning on and an offset of 12.
    program.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(module->setProgramState(program, false));
    expectRange({14.3076f, 21951.74f});
    // An empty settings object: the reader's values.
    picojson::value empty{picojson::object()};
    ASSERT_TRUE(module->transistorSettings.readFromJson(empty));
    EXPECT_TRUE(module->transistorSettings.midiTuning.load());
    EXPECT_EQ(module->transistorSettings.cutoffOffset.load(), 12.0f);
}

TEST(TransistorFilter, EachChannelIsAMonoLadderAndTheResponseHasTheGain)
{
    FilterTest::Rig rig;
    auto* module = rig.add<Engine>("@TRANSFLT");
    module->setParameter(5, 0.7f);
    module->setParameter(6, 0.8f);
    module->setParameter(Reru::ReruEffect::dryWetParameter, 1.0f);
    auto* voice = dynamic_cast<Engine::Voice*>(FilterTest::Rig::startVoice(module));
    ASSERT_NE(voice, nullptr);
    const auto left = FilterTest::goldenInput(600);
    auto right = FilterTest::sine(600, 0.05f, 0.9f);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice, left, right, l, r);

    // One scalar ladder per channel, both starting from rest with the voice's coefficients. Exact
    // equality then shows that the vector lanes do not leak into each other.
    Ladder mono[2];
    for (auto& m : mono)
    {
        m.g = voice->filter.g;
        m.k = voice->filter.k;
        m.gain = voice->filter.gain;
    }
    // 1 + 2 * 0.8 = 2.6.
    EXPECT_FLOAT_EQ(voice->filter.gain, 2.6f);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // The multiplication by wet 1 and the re-added dry sample are kept so that the rounding
        // matches the voice's mix.
        ASSERT_EQ(l[i], left[i] + (mono[0].processSample(left[i]) - left[i]) * 1.0f) << i;
        ASSERT_EQ(r[i], right[i] + (mono[1].processSample(right[i]) - right[i]) * 1.0f) << i;
    }
    // Equal inputs, equal outputs.
    FilterTest::Rig::render(voice, left, left, l, r);
    EXPECT_NE(l, r) << "the channels kept their own histories";
    // prepare() clears the history left by the two different inputs; after it, equal inputs give
    // equal channels again.
    voice->prepare();
    FilterTest::Rig::render(voice, left, left, l, r);
    EXPECT_EQ(l, r);

    // The response: the ladder from rest fed 1 then 0, with the output gain.
    std::vector<float> response(64);
    module->computeImpulseResponse(response);
    Ladder plain;
    plain.g = voice->filter.g;
    plain.setResonance(0.8f);
    // Comes after setResonance, which also writes the gain. The ladder runs at gain 1 here and the
    // 2.6 is applied outside.
    plain.gain = 1.0f;
    EXPECT_FLOAT_EQ(response[0], plain.processSample(1.0f) * 2.6f);
    for (std::size_t i = 1; i < response.size(); ++i)
        EXPECT_FLOAT_EQ(response[i], plain.processSample(0.0f) * 2.6f) << i;
}
} // namespace
