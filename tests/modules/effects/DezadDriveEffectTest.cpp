// The drive: its curve and output gain, the untouched buffers below a factor of 1.05, the mix,
// the oversampling modes with their decimator delays and start-up, the modes that build no
// voices, its settings, and the transfer curve it offers the editor.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/DezadDriveEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::DezadDriveEffect;

/** The shaped sample of the description: curve of k x times the output gain. */
float shaped(float k, float x)
{
    return Reru::driveCurve(k * x) * Reru::driveOutputGain(k);
}

TEST(DriveCurve, FollowsTanhAndItsOutputGainSetsTheFullScaleLevel)
{
    // The bound is checked on 0 to 5 in steps of 0.001. It would not hold much further out: at 10
    // the curve has dropped to about 0.982 while tanh is practically 1.
    double worst = 0.0;
    for (int i = 0; i <= 5000; ++i)
    {
        const float u = static_cast<float>(i) * 0.001f;
        worst = std::max(worst, std::fabs(static_cast<double>(Reru::driveCurve(u)) - std::tanh(u)));
        // Exact equality is meant: the curve has to be odd to the last bit, because the fixture's
        // run() compares the two channels without a tolerance.
        EXPECT_EQ(Reru::driveCurve(-u), -Reru::driveCurve(u));
    }
    EXPECT_LT(worst, 4e-4);
    // The peak near 4.64 and the fall beyond it are kept.
    EXPECT_NEAR(Reru::driveCurve(4.64f), 1.0f, 1e-4f);
    // A true tanh would stay at 1 here, so swapping the curve for std::tanh fails these two
    // checks.
    EXPECT_NEAR(Reru::driveCurve(10.0f), 0.982f, 1e-3f);
    EXPECT_NEAR(Reru::driveCurve(20.0f), 0.832f, 1e-3f);

    struct Case
    {
        float k, level;
    };
    // The level is curve times gain at an input of 1. At k = 10 the curve gives about 0.982, so a
    // level of 0.404 means an output gain near 0.411; the gain falls as k rises.
    const Case cases[] = {{1.05f, 0.746f}, {2.0f, 0.600f}, {5.0f, 0.432f}, {10.0f, 0.404f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.k);
        EXPECT_NEAR(shaped(c.k, 1.0f), c.level, 5e-4f);
    }
}

TEST(DriveCurve, InputsFarOutsideTheAudioRangeStayFinite)
{
    // Squaring 3e38 already overflows a float, and infinity divided by infinity is NaN, so a curve
    // worked out directly from powers of u could fail here.
    for (float u : {1e5f, 1e7f, 1e9f, 3e38f, INFINITY})
    {
        SCOPED_TRACE(u);
        const float y = Reru::driveCurve(u);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_GT(y, 0.0f);
        EXPECT_LT(y, 0.01f);
        // Lane 1 holds -u, so this ties the two-lane result to the scalar one and checks the sign
        // at the extremes as well.
        EXPECT_EQ(Reru::driveCurve(VSimd<float, 2>(u, -u))[1], -y);
    }
}

// GoogleTest builds a new fixture for each test, while several makeDrive() calls within one test
// add their drives to the same rig. run() processes only the drive it is given, so the others do
// not colour its result.
class DezadDriveEffectTest : public ::testing::Test
{
protected:
    DezadDriveEffect* makeDrive(const std::string& settingsText = "")
    {
        DezadDriveEffect* drive = rig.add<DezadDriveEffect>("@AMBDRV");
        if (!settingsText.empty())
        {
            applySettings(drive, settingsText);
            // The oversampling mode decides which voice type exists, so the voices are rebuilt
            // once the new settings are in.
            drive->rebuildVoices(false, true);
        }
        return drive;
    }
    /** The left output of one block of samples (the right runs their negatives). */
    static std::vector<float> run(DezadDriveEffect* drive, const std::vector<float>& input)
    {
        EffectTest::Stereo audio(static_cast<std::int32_t>(input.size()));
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            audio.left[i] = input[i];
            audio.right[i] = -input[i];
        }
        EffectTest::process(drive, audio);
        // The right channel got the negated input, so an exact mirror image is expected. Each test
        // that calls run() thereby covers the right channel too, and may look at the left alone.
        for (std::size_t i = 0; i < input.size(); ++i)
            EXPECT_EQ(audio.right[i], -audio.left[i]) << i;
        return audio.left;
    }

    EffectTest::EffectRig rig;
};

TEST_F(DezadDriveEffectTest, ParametersAndTypeRecord)
{
    DezadDriveEffect* drive = makeDrive();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->getNumParameters(), 6);
    EXPECT_EQ(drive->getParameterName(5), "Drive");
    // The factor is k = 1 + 9 x drive, so this default gives k = 5.5, which later tests use
    // without setting the parameter.
    EXPECT_EQ(drive->getParameterDefault(5), 0.5f);
    EXPECT_EQ(drive->getPluginName(), "Dezad Drive");
    EXPECT_EQ(drive->getPluginInfo().category, std::string("Distortion"));
    EXPECT_EQ(drive->getParameterDisplay(5, 0.25f), "25 %");
}

TEST_F(DezadDriveEffectTest, BelowAFactorOf105TheBuffersAreLeftAsTheyAre)
{
    DezadDriveEffect* drive = makeDrive();
    // With half the wet signal mixed in, any processing would show in the output, so an exact
    // match below means the drive stage was skipped.
    setAndApply(drive, Reru::ReruEffect::dryWetParameter, 0.5f);
    setAndApply(drive, DezadDriveEffect::driveParameter, 0.0f);
    const std::vector<float> input = {0.3f, -1.7f, 0.9f, 2.5f};
    EXPECT_EQ(run(drive, input), input);
    // k = 1 + 9 x 0.005 = 1.045 is still below 1.05; the 0.006 set next gives 1.054 and is the
    // first to shape the signal.
    setAndApply(drive, DezadDriveEffect::driveParameter, 0.005f);
    EXPECT_EQ(run(drive, input), input);
    setAndApply(drive, DezadDriveEffect::driveParameter, 0.006f);
    const std::vector<float> out = run(drive, input);
    const float k = 1.0f + 9.0f * 0.006f;
    EXPECT_NEAR(out[0], 0.3f + (shaped(k, 0.3f) - 0.3f) * 0.5f, 1e-6f);
}

TEST_F(DezadDriveEffectTest, FullDriveAndTheMix)
{
    DezadDriveEffect* drive = makeDrive();
    setAndApply(drive, DezadDriveEffect::driveParameter, 1.0f);
    // Drive 1 gives k = 10, and the very first sample already has that factor's full-scale level,
    // with the mix at its default.
    const std::vector<float> full = run(drive, {1.0f, -1.0f, 0.0f});
    EXPECT_NEAR(full[0], 0.404f, 5e-4f);
    EXPECT_EQ(full[1], -full[0]);
    EXPECT_EQ(full[2], 0.0f);
    // With no wet share the input comes back exactly, in every mode.
    for (const char* mode : {R"({"oversample": 0})", R"({"oversample": 3})"})
    {
        SCOPED_TRACE(mode);
        DezadDriveEffect* dry = makeDrive(mode);
        setAndApply(dry, Reru::ReruEffect::dryWetParameter, 0.0f);
        // k = 7.3 is well above the 1.05 limit, so the exact match comes from the mix alone. It
        // also shows that the dry signal is not delayed to line up with the lagging wet one.
        setAndApply(dry, DezadDriveEffect::driveParameter, 0.7f);
        std::vector<float> input;
        for (int i = 0; i < 64; ++i)
            input.push_back(std::sin(0.37f * static_cast<float>(i)) * 1.3f);
        EXPECT_EQ(run(dry, input), input);
    }
}

TEST_F(DezadDriveEffectTest, TwoTimesOversampledConstantStartsAtTheFirstTapAndSettlesOnTheCurve)
{
    DezadDriveEffect* drive = makeDrive(R"({"oversample": 1})");
    const float c = 0.4f;
    const float k = 5.5f;
    // The first midpoint is (0 + 0.4) / 2 = 0.2, and only this point, through the outermost tap,
    // reaches the first output. By sample 31 the filter holds nothing but the constant, and its
    // taps add up to 1.
    const std::vector<float> out = run(drive, std::vector<float>(32, c));
    // The first midpoint is taken against a previous input of 0.
    EXPECT_NEAR(out[0], (9.0f / 692.0f) * shaped(k, c * 0.5f), 1e-7f);
    EXPECT_NEAR(out[31], shaped(k, c), 1e-6f);
}

TEST_F(DezadDriveEffectTest, TheWetSignalLagsByTheDecimatorsDelays)
{
    struct Case
    {
        const char* settings;
        double delay;
    };
    // The 2:1 stage delays by 3 output samples. Each stage before it runs at twice the rate, so
    // its delay counts half: 3 + 1.5 = 4.5, and 4.5 + 0.75 = 5.25.
    const Case cases[] = {{R"({"oversample": 0})", 0.0},
                          {R"({"oversample": 1})", 3.0},
                          {R"({"oversample": 2})", 4.5},
                          {R"({"oversample": 3})", 5.25}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        DezadDriveEffect* drive = makeDrive(c.settings);
        // A tiny impulse keeps the curve on its straight part: the chain is a linear filter then,
        // and the centre of its impulse response is its delay.
        std::vector<float> input(64, 0.0f);
        input[10] = 1e-4f;
        const std::vector<float> out = run(drive, input);
        double sum = 0.0, moment = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            sum += out[i];
            moment += out[i] * static_cast<double>(i);
        }
        // Dividing by the sum cancels the drive's gain, and subtracting 10 removes the position of
        // the impulse.
        EXPECT_NEAR(moment / sum - 10.0, c.delay, 1e-3);
    }
}

TEST_F(DezadDriveEffectTest, EachModeBuildsItsOwnAlignedVoiceAndOtherModesPassTheAudio)
{
    using D = DezadDriveEffect;
    std::vector<Reru::ReruPlugin::ReruVoice*> voices = {
        EffectTest::activeVoice<D::Voice<D::Oversample1X>>(makeDrive(R"({"oversample": 0})")),
        EffectTest::activeVoice<D::Voice<D::Oversample2X>>(makeDrive(R"({"oversample": 1})")),
        EffectTest::activeVoice<D::Voice<D::Oversample4X>>(makeDrive(R"({"oversample": 2})")),
        EffectTest::activeVoice<D::Voice<D::Oversample8X>>(makeDrive(R"({"oversample": 3.0})"))};
    for (Reru::ReruPlugin::ReruVoice* voice : voices)
    {
        ASSERT_NE(voice, nullptr);
        // Plain operator new commonly promises only 16 bytes on 64-bit platforms, so the voices
        // need an allocation that honours the wider alignment.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(voice) % 32u, 0u);
    }
    // These are the values just outside the valid modes 0 to 3. Processing has to cope with a null
    // voice manager, and full drive makes sure that untouched audio is no accident of a low
    // factor.
    for (const char* settings : {R"({"oversample": 4})", R"({"oversample": -1})"})
    {
        SCOPED_TRACE(settings);
        DezadDriveEffect* drive = makeDrive(settings);
        EXPECT_EQ(drive->voiceManager.load(), nullptr);
        setAndApply(drive, DezadDriveEffect::driveParameter, 1.0f);
        const std::vector<float> input = {0.5f, -0.9f, 1.0f};
        EXPECT_EQ(run(drive, input), input);
    }
}

TEST_F(DezadDriveEffectTest, SettingsKeepTheModeAsAWholeNumber)
{
    struct Case
    {
        const char* text;
        std::int64_t mode;
    };
    const Case cases[] = {
        {"{}", 0},
        {R"({"oversample": 2})", 2},
        {R"({"oversample": 3.0})", 3},
        {R"({"oversample": 2.5})", 0},
        {R"({"oversample": "3"})", 0},
        {R"({"oversample": -7})", -7},
    };
    // One object serves all cases in order, so 2.5 giving 0 right after 3 shows that an unusable
    // value resets the mode instead of keeping the last one. A whole number out of range, such as
    // -7, is kept and written back.
    DezadDriveEffect::DezadDriveSettings settings;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        picojson::value value;
        picojson::parse(value, c.text);
        settings.readFromJson(value);
        EXPECT_EQ(settings.oversample, c.mode);
        picojson::value written;
        settings.writeToJson(written);
        EXPECT_EQ(written.serialize(), "{\"oversample\":" + std::to_string(c.mode) + "}");
    }
}

TEST_F(DezadDriveEffectTest, TransferCurveForTheEditor)
{
    DezadDriveEffect* drive = makeDrive();
    drive->setName("Crunch");
    EXPECT_EQ(drive->getNumWaveforms(), 1);
    EXPECT_EQ(drive->getWaveformName(0), "Crunch");
    auto provider = drive->getWaveformProvider(0, 4, 1);
    ASSERT_EQ(provider->size(), 4u);
    const float k = 5.5f;
    // Four points split -1 to 1 into steps of 2 / 4 = 0.5, starting at -1; the right end, 1, is
    // left out. Reading past the last point gives 0.
    const float xs[] = {-1.0f, -0.5f, 0.0f, 0.5f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(provider->getValue(static_cast<std::uint64_t>(i)), shaped(k, xs[i])) << i;
    EXPECT_EQ(provider->getValue(4), 0.0f);

    // A display that plays its part: a new version recomputes, an unchanged one does not.
    int redrawn = 0;
    provider->onChanged = [&redrawn](Vuvazi::SampleProvider&) { ++redrawn; };
    EXPECT_FALSE(provider->setVersion(drive->getDataVersion()));
    const int before = drive->getDataVersion();
    // The mix does not alter the curve, so it must not raise the version and cause a redraw; the
    // drive raises it by exactly one.
    drive->setParameter(Reru::ReruEffect::dryWetParameter, 0.2f);
    EXPECT_EQ(drive->getDataVersion(), before);
    drive->setParameter(DezadDriveEffect::driveParameter, 0.0f);
    EXPECT_EQ(drive->getDataVersion(), before + 1);
    EXPECT_TRUE(provider->setVersion(drive->getDataVersion()));
    EXPECT_EQ(redrawn, 1);
    // At drive 0 the factor is 1, below 1.05, so the display shows the straight line the audio
    // really follows, not the curve at k = 1.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(provider->getValue(static_cast<std::uint64_t>(i)), xs[i]) << i;

    // A point count of zero or less still returns a provider, an empty one that can be read
    // without a null check.
    EXPECT_EQ(drive->getWaveformProvider(0, 0, 1)->size(), 0u);
    auto empty = drive->getWaveformProvider(0, -5, 1);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->getValue(0), 0.0f);
}
} // namespace
