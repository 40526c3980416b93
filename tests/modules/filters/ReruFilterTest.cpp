/*
 * Checks the frequency response curve that a filter module hands out for display, and when it is
 * computed again. A counting one-pole filter is registered with the effect factory and created
 * through it like a real module. Asking it for a provider computes the curve from its impulse
 * response; writing a response parameter raises the data version, and the provider recomputes once
 * when it is given a version it has not seen. The last two tests call the curve computation
 * directly, for its level floor and its frequency axis.
 */
#include "FilterRig.h"

#include "framework/midi/TuningScale.h"
#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A one-pole lowpass with unit gain at 0 Hz whose coefficient follows parameter 5; it counts
    its impulse-response runs. */
class CountingFilter : public Reru::ReruFilter
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    };

    static inline const Reru::ReruPluginInfo info{"@CountingFilter", "Counting", "Filters", 0x1E, 0, 0.1f};

    using ReruFilter::ReruFilter;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    std::int32_t getNumParameters() override { return 6; }
    bool isResponseParameter(std::int32_t index) override { return index == 5; }
    void computeImpulseResponse(std::vector<float>& out) override
    {
        ++runs;
        // The coefficient stays between 0.05 and 0.95. The impulse response is a, a(1 - a), a(1 -
        // a)² and so on, which sums to 1: that sum is the gain at 0 Hz, hence 0 dB at the low end
        // of the curve.
        const float a = 0.05f + 0.9f * getParameter(5);
        float y = 0.0f;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            y += a * ((i == 0 ? 1.0f : 0.0f) - y);
            out[i] = y;
        }
    }

    int runs = 0;
};

struct ReruFilterTest : ::testing::Test
{
    // The creator must be registered before rig.add looks up the key. gtest builds the fixture
    // anew for each test, so the run count and the version start over.
    ReruFilterTest()
    {
        ::getEffectFactory().getRegistry().registerCreator(
            "@CountingFilter", &Reru::makeModule<CountingFilter, Reru::ReruEffect>, &CountingFilter::info);
        filter = rig.add<CountingFilter>("@CountingFilter", "lp");
    }
    FilterTest::Rig rig;
    CountingFilter* filter = nullptr;
};

TEST_F(ReruFilterTest, AFreshModuleHandsOutAComputedCurveAndItsName)
{
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getDataVersion(), 1);
    auto provider = filter->getWaveformProvider(0, 300, 2);
    EXPECT_EQ(filter->runs, 1);
    // The curve has 256 points although 300 were asked for.
    ASSERT_EQ(provider->size(), 256u);
    // Unity gain at low frequencies: the first points read close to 0 dB.
    EXPECT_NEAR(provider->getValue(0), 0.0f, 0.05f);
    EXPECT_NEAR(provider->getValue(10), 0.0f, 0.1f);
    EXPECT_LT(provider->getValue(255), -3.0f);
    EXPECT_EQ(filter->getNumWaveforms(), 1);
    EXPECT_EQ(filter->getWaveformName(0), filter->getInstanceName());
    EXPECT_EQ(filter->getWaveformName(7), filter->getInstanceName());
}

TEST_F(ReruFilterTest, WritesBetweenRefreshesRecomputeOnceAndDryWetMovesNothing)
{
    auto provider = filter->getWaveformProvider(0, 0, 0);
    const float before = provider->getValue(200);
    filter->setParameter(Reru::ReruEffect::dryWetParameter, 0.3f);
    EXPECT_EQ(filter->getDataVersion(), 1);
    EXPECT_FALSE(provider->setVersion(filter->getDataVersion()));
    filter->setParameter(5, 0.6f);
    filter->setParameter(5, 0.9f);
    // Two writes raise the version from 1 to 3, yet the provider recomputes once, on its next
    // setVersion, which makes two runs in all with the initial one.
    EXPECT_EQ(filter->getDataVersion(), 3);
    EXPECT_TRUE(provider->setVersion(filter->getDataVersion()));
    EXPECT_FALSE(provider->setVersion(filter->getDataVersion()));
    EXPECT_EQ(filter->runs, 2);
    EXPECT_GT(provider->getValue(200), before);
}

// The curve's frequency axis is the default scale's, whatever tuning the instrument plays in.
TEST_F(ReruFilterTest, TheCurveIgnoresTheInstrumentsTuning)
{
    auto before = filter->getWaveformProvider(0, 0, 0);
    rig.layer.setup.instrument->tuning.setReferenceFrequency(415.0f);
    // Makes sure the retuning took effect; otherwise equal curves would prove nothing.
    ASSERT_NE(rig.layer.setup.instrument->getTuning().noteToFrequency(69.0f), 440.0f);
    auto after = filter->getWaveformProvider(0, 0, 0);
    for (std::uint64_t i = 0; i < 256; ++i)
        ASSERT_EQ(before->getValue(i), after->getValue(i)) << i;
}

TEST(ResponseCurve, ASilentBinGivesExactlyMinus150)
{
    std::vector<float> samples(4096, 0.0f);
    // The non-zero fill shows that every point is written. A silent spectrum has no finite level
    // in dB, so the curve stops at -150.
    std::vector<float> curve(256, 1.0f);
    Reru::computeResponseCurve(samples, curve, &Reru::responseCurveFrequency, 44100.0f);
    for (float v : curve)
        EXPECT_EQ(v, -150.0f);
}

// The axis is the default scale's notes 0 to 128; a mapping past the rate reads the last bin
// rather than past the transform.
TEST(ResponseCurve, TheAxisRunsOverNotesZeroTo128OfTheDefaultScale)
{
    EXPECT_NEAR(Reru::responseCurveFrequency(0.0f), 8.1758f, 1e-3f);
    EXPECT_NEAR(Reru::responseCurveFrequency(1.0f), 13289.75f, 0.5f);
    EXPECT_NEAR(Reru::responseCurveFrequency(69.0f / 128.0f), 440.0f, 1e-2f);

    std::vector<float> samples(4096, 0.0f);
    // A single unit sample has magnitude 1 at every frequency, so whichever valid bin is read must
    // give 0 dB.
    samples[0] = 1.0f;
    std::vector<float> curve(256, 5.0f);
    Reru::computeResponseCurve(
        samples, curve, [](float) { return 50000.0f; }, 44100.0f);
    for (float v : curve)
        EXPECT_NEAR(v, 0.0f, 1e-4f);
}
} // namespace
