// plume-sanitize: address
// The multi-band equaliser: its parameter table and texts, typed values, settings, both voices
// against a double-precision cascade, the response display, and the mends: band counts held to
// 1..13, a preset-flag state that changes the count, typed values beyond a band's ranges.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/MultiBandsEqEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::MultiBandsEqEffect;

constexpr double pi = 3.14159265358979323846;

class MultiBandsEqEffectTest : public ::testing::Test
{
protected:
    // Adds another equaliser to the test's one rig, so a test may hold several side by side.
    // Without settings text the module stays as the rig made it, with its default gain curve.
    MultiBandsEqEffect* makeEq(const std::string& settingsText = "")
    {
        auto* eq = rig.add<MultiBandsEqEffect>("@MBEQ");
        if (!settingsText.empty())
        {
            applySettings(eq, settingsText);
            // The voices do the filtering, so they are rebuilt after the settings change; a test
            // then plays voices made from the new values.
            eq->rebuildVoices(false, true);
        }
        return eq;
    }
    // Five base parameters come first, then five fields per band in the order frequency, gain, Q,
    // type, enabled. Band and field count from 0 while the names count from 1, so index(4, 0) is 5
    // + 5 * 4 = 25, the fifth band's frequency.
    static int index(int band, int field) { return MultiBandsEqEffect::parameterOf(band, field); }

    EffectTest::EffectRig rig;
};

TEST_F(MultiBandsEqEffectTest, ParameterTableAndTexts)
{
    MultiBandsEqEffect* eq = makeEq();
    ASSERT_NE(eq, nullptr);
    // The fourteenth band has four fields, without an enabled switch: its type is 5 + 5 * 13 + 3 =
    // 73, the last index.
    EXPECT_EQ(eq->getNumParameters(), 74);
    EXPECT_EQ(eq->getParameterName(5), "Band1 Freq");
    EXPECT_EQ(eq->getParameterName(9), "Band1 Enabled");
    EXPECT_EQ(eq->getParameterName(73), "Band14 Type");
    EXPECT_EQ(eq->getParameterDisplay(9, eq->getParameterDefault(9)), "ON");
    // Index 34 is the sixth band's switch, 5 + 5 * 5 + 4; that band lies beyond the default five
    // and starts off.
    EXPECT_EQ(eq->getParameterDisplay(34, eq->getParameterDefault(34)), "OFF");
    struct Case
    {
        int index;
        const char* text;
    };
    const Case cases[] = {{5, "25 Hz"},     {6, "0.0 dB"}, {7, "0.18"},      {8, "LowShelf"},
                          {25, "3.49 kHz"}, {13, "Peak"},  {28, "HighShelf"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(eq->getParameterDisplay(c.index, eq->getParameterDefault(c.index)), c.text);
    }
    // A value above 1 is held to the last type instead of reading past the list of names.
    EXPECT_EQ(eq->getParameterDisplay(8, 7.0f), "HighShelf");
    const auto range = eq->getParameterRange(6);
    EXPECT_FLOAT_EQ(range.first, -48.0f);
    // The top of the range is the highest point of the gain curve, which lies before the knob's
    // end. The values in these tests fit -48 + 132 x - 72 x^2, which peaks at x = 132 / 144 =
    // 0.91667 with 12.5 dB.
    EXPECT_NEAR(range.second, 12.5f, 1e-4f);
    EXPECT_EQ(eq->getPluginInfo().panelVersion, 3);
}

TEST_F(MultiBandsEqEffectTest, TypedValuesStayWithinTheBandsRanges)
{
    MultiBandsEqEffect* eq = makeEq();
    struct Case
    {
        int index;
        const char* typed;
        float stored;
    };
    // On that curve 12 dB occurs twice, at 0.8333 and at 1, and the typed text takes the lower
    // one. Values out of range go to the nearest reachable end; for the gain that is the curve's
    // peak, not 1.
    const Case cases[] = {
        {6, "12", 0.8333f},
        {6, "0", 0.5f},
        {6, "-48", 0.0f},
        {6, "20", 0.91667f}, // above the curve:
                             // its 12.5 dB top
        {6, "-90", 0.0f},
        {5, "25", 0.0f},
        {5, "12000", 1.0f},
        {5, "0", 0.0f}, // no NaN from 0 Hz
        {5, "50000", 1.0f},
        {7, "10", 1.0f},
        {7, "0.1", 0.0f},
        {7, "-4", 0.0f},
        {9, "1", 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(eq->parseParameterText(c.index, c.typed), c.stored, 1e-4f);
    }
    // The stored value must also lead back to the peak when the gain is read from it.
    EXPECT_NEAR(eq->rangeOf(0).gainOf(eq->parseParameterText(6, "20")), 12.5f, 1e-3f);
}

TEST_F(MultiBandsEqEffectTest, SettingsReadBandsAndColumns)
{
    MultiBandsEqEffect::MultiBandsEqSettings settings;
    picojson::value value;
    picojson::parse(value, R"({"numBands": 3, "maxGain": 6.0})");
    settings.readFromJson(value);
    ASSERT_EQ(settings.bands.size(), 3u);
    for (const auto& band : settings.bands)
    {
        EXPECT_EQ(band.maxGain, 6.0f);
        // With no centre given it falls halfway between the ends: (-48 + 6) / 2 = -21. The curve
        // then runs straight from the minimum at 0 through the centre at 0.5 to the maximum at 1.
        EXPECT_EQ(band.centerGain, -21.0f);
        EXPECT_FLOAT_EQ(band.gainOf(0.0f), -48.0f);
        EXPECT_FLOAT_EQ(band.gainOf(0.5f), -21.0f);
        EXPECT_FLOAT_EQ(band.gainOf(1.0f), 6.0f);
    }
    // The same object is read again: the three bands of the previous text do not linger, and the
    // count returns to five. The lone integer leaves minFreq at its default of 25.
    picojson::parse(value, R"({"minFreq": 30})");
    settings.readFromJson(value);
    ASSERT_EQ(settings.bands.size(), 5u);
    EXPECT_EQ(settings.bands[0].minFreq, 25.0f);
    // An array fills the bands in order, and bands past its end keep their defaults, as the third
    // does here.
    picojson::parse(value, R"({"minFreq": [30.0, 40.0], "accuracy": 1, "monoInput": true})");
    settings.readFromJson(value);
    EXPECT_EQ(settings.bands[0].minFreq, 30.0f);
    EXPECT_EQ(settings.bands[1].minFreq, 40.0f);
    EXPECT_EQ(settings.bands[2].minFreq, 25.0f);
    EXPECT_EQ(settings.accuracy, 1);
    EXPECT_TRUE(settings.monoInput);

    picojson::value written;
    settings.writeToJson(written);
    MultiBandsEqEffect::MultiBandsEqSettings copy;
    copy.readFromJson(written);
    EXPECT_EQ(copy.bands[1].minFreq, 40.0f);
    EXPECT_EQ(copy.numBands, 5);
    // The count is written as an integer, not as a real number, so its JSON type is part of the
    // format.
    EXPECT_TRUE(written.get("numBands").is<std::int64_t>());

    struct Count
    {
        const char* text;
        std::int64_t bands;
    };
    // Counts outside 1..13 go to the nearest end, and the list of bands is sized from the held
    // count, not from the text. A real number such as 8.0 is accepted too.
    for (const Count& c : {Count{R"({"numBands": 1000})", 13}, Count{R"({"numBands": 0})", 1},
                           Count{R"({"numBands": -7})", 1}, Count{R"({"numBands": 8.0})", 8}})
    {
        SCOPED_TRACE(c.text);
        picojson::parse(value, c.text);
        settings.readFromJson(value);
        EXPECT_EQ(settings.numBands, c.bands);
        EXPECT_EQ(settings.bands.size(), static_cast<std::size_t>(c.bands));
    }
}

/** The Part's design in double precision and a cascade of transposed direct form II sections. */
struct Cascade
{
    // Coefficients are divided by a0, so a0 is 1 and not stored. Both channels share them, but
    // each has its own two delay values in s.
    struct Section
    {
        double b0, b1, b2, a1, a2;
        double s[2][2] = {};
    };
    // Appends one section designed by the bilinear transform, with K the prewarped frequency. V
    // comes from the size of the gain and is never below 1; the sign only chooses between boost
    // and cut. The shelves have a boost form alone, so callers must give them gains of 0 dB or
    // more.
    void add(int type, double f, double q, double gain, double rate)
    {
        const double V = std::pow(10.0, std::fabs(gain) / 20.0), sV = std::sqrt(V);
        const double K = std::tan(pi * f / rate);
        const double n = 1.0 / (1.0 + K / q + K * K);
        const double A1 = 2.0 * (K * K - 1.0) * n, A2 = (1.0 - K / q + K * K) * n;
        Section s{};
        s.a1 = A1, s.a2 = A2;
        const bool cut = gain < 0.0;
        switch (type)
        {
        // The notch ignores the gain. Its numerator has zeros on the unit circle at f, and it
        // passes 0 Hz at unity.
        case 4:
            s.b0 = (1 + K * K) * n, s.b1 = 2 * (K * K - 1) * n, s.b2 = (1 + K * K) * n;
            break;
        case 5:
            if (!cut)
                s.b0 = (1 + V * K / q + K * K) * n, s.b1 = A1, s.b2 = (1 - V * K / q + K * K) * n;
            else
            {
                // A cut is the boost of the same size with numerator and denominator exchanged, so
                // the two undo each other. V is now in the denominator, hence the new normaliser m
                // and the replaced a1 and a2.
                const double m = 1.0 / (1 + V * K / q + K * K);
                s.b0 = (1 + K / q + K * K) * m, s.b1 = 2 * (K * K - 1) * m, s.b2 = (1 - K / q + K * K) * m;
                s.a1 = 2 * (K * K - 1) * m, s.a2 = (1 - V * K / q + K * K) * m;
            }
            break;
        case 0:
            // At 0 Hz the coefficients reduce to 4 V K^2 over 4 K^2, a gain of V; at half the
            // sample rate they give 1.
            s.b0 = (1 + sV * K / q + V * K * K) * n, s.b1 = 2 * (V * K * K - 1) * n,
            s.b2 = (1 - sV * K / q + V * K * K) * n;
            break;
        default: // high shelf, boost
            // The mirror of the low shelf: unity at 0 Hz and V at half the sample rate.
            s.b0 = (V + sV * K / q + K * K) * n, s.b1 = 2 * (K * K - V) * n,
            s.b2 = (V - sV * K / q + K * K) * n;
            break;
        }
        sections.push_back(s);
    }
    // Takes one sample through the sections in series. The state advances with each call, so a
    // channel's samples must come once each and in order.
    double run(double x, int channel)
    {
        for (Section& s : sections)
        {
            const double y = s.b0 * x + s.s[channel][0];
            // The first delay takes the old value of the second, so it has to be updated before
            // the second is overwritten.
            s.s[channel][0] = s.b1 * x + s.s[channel][1] - s.a1 * y;
            s.s[channel][1] = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x;
    }
    std::vector<Section> sections;
};

TEST_F(MultiBandsEqEffectTest, FiveBandsInBothPathsMatchADoubleCascade)
{
    // (freq, gain, Q, type) per band: low shelf up, peak down, peak up, notch, high shelf up.
    const float values[5][4] = {{0.1f, 0.7f, 0.2f, 0.0f},
                                {0.3f, 0.3f, 0.5f, 5.0f / 6.0f},
                                {0.55f, 0.65f, 0.4f, 5.0f / 6.0f},
                                {0.7f, 0.5f, 0.6f, 4.0f / 6.0f},
                                {0.85f, 0.6f, 0.3f, 1.0f}};
    for (bool vector : {false, true})
    {
        SCOPED_TRACE(vector);
        // A rig per pass, so neither parameters nor filter memory carry over from the other
        // voice's run.
        EffectTest::EffectRig own;
        auto* eq = own.add<MultiBandsEqEffect>("@MBEQ");
        if (vector)
        {
            // A centre given, so the gain curve stays the default one.
            applySettings(eq, R"({"vectorProcessing": true, "centerGain": 0.0})");
            eq->rebuildVoices(false, true);
            // Without this check a setting that failed to switch voices would let the same path be
            // tested twice.
            ASSERT_NE(EffectTest::activeVoice<MultiBandsEqEffect::VectorVoice>(eq), nullptr);
        }
        Cascade model;
        for (int b = 0; b < 5; ++b)
        {
            // All values are set before any audio is played. The model has its final design from
            // the first sample, so a glide in the module would show up as an error.
            for (int field = 0; field < 4; ++field)
                setAndApply(eq, index(b, field), values[b][field]);
            const auto& range = eq->rangeOf(b);
            model.add(MultiBandsEqEffect::typeOf(values[b][3]), range.frequencyOf(values[b][0]),
                      range.qOf(values[b][2]), range.gainOf(values[b][1]), 44100.0);
        }
        constexpr int frames = 4096;
        EffectTest::Stereo audio(frames);
        for (int i = 0; i < frames; ++i)
        {
            // The left channel mixes about 91 Hz and 4983 Hz; the right starts with a 30-sample
            // plateau whose edges excite all the bands, then holds about 351 Hz.
            audio.left[static_cast<std::size_t>(i)] =
                0.5f * std::sin(0.013f * i) + 0.2f * std::sin(0.71f * i);
            audio.right[static_cast<std::size_t>(i)] = i < 30 ? 1.0f : 0.3f * std::cos(0.05f * i);
        }
        const EffectTest::Stereo input = audio;
        // Eight blocks at rising offsets into the same buffers, while the model runs without a
        // break: filter memory lost between blocks would appear as a difference.
        for (int start = 0; start < frames; start += 512)
            eq->processReplacing(audio.channels(), audio.channels(), start, 512);
        double worst = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const auto n = static_cast<std::size_t>(i);
            worst = std::max(worst, std::fabs(model.run(input.left[n], 0) - audio.left[n]));
            worst = std::max(worst, std::fabs(model.run(input.right[n], 1) - audio.right[n]));
        }
        EXPECT_LT(worst, 2e-4);
    }
}

TEST_F(MultiBandsEqEffectTest, InputPassesWithoutBandsOrWetShareAndMonoInputTakesTheLeft)
{
    MultiBandsEqEffect* eq = makeEq();
    // The second band's gain goes to the top so that the equaliser would change the signal if it
    // were heard.
    setAndApply(eq, index(1, 1), 1.0f);
    EffectTest::Stereo audio(300);
    for (int i = 0; i < 300; ++i)
    {
        audio.left[static_cast<std::size_t>(i)] = std::sin(0.2f * i);
        audio.right[static_cast<std::size_t>(i)] = std::cos(0.1f * i);
    }
    const EffectTest::Stereo input = audio;
    setAndApply(eq, MultiBandsEqEffect::dryWetParameter, 0.0f);
    EffectTest::process(eq, audio);
    EXPECT_EQ(audio.left, input.left);
    EXPECT_EQ(audio.right, input.right);
    setAndApply(eq, MultiBandsEqEffect::dryWetParameter, 1.0f);
    // The wet share is back at 1, so now the switched-off bands alone must leave the input exact.
    for (int b = 0; b < 5; ++b)
        setAndApply(eq, index(b, 4), 0.0f);
    EffectTest::process(eq, audio);
    EXPECT_EQ(audio.left, input.left);
    EXPECT_EQ(audio.right, input.right);

    MultiBandsEqEffect* mono = makeEq(R"({"monoInput": true})");
    EffectTest::Stereo both = input;
    EffectTest::process(mono, both);
    EXPECT_EQ(both.left, both.right);
    EXPECT_NE(both.left, input.left);
    // With all bands at 0 dB but the first's shelf, the right input plays no part.
    EffectTest::Stereo otherRight = input;
    std::fill(otherRight.right.begin(), otherRight.right.end(), 0.7f);
    // A new module starts with empty filter memory, as the first one did, so the two outputs can
    // be compared exactly and differ in nothing but the right input.
    MultiBandsEqEffect* again = makeEq(R"({"monoInput": true})");
    EffectTest::process(again, otherRight);
    EXPECT_EQ(otherRight.left, both.left);
}

TEST_F(MultiBandsEqEffectTest, APresetFlagStateThatChangesTheBandCountRebuildsTheVoices)
{
    MultiBandsEqEffect* eq = makeEq();
    ASSERT_EQ(EffectTest::activeVoice<MultiBandsEqEffect::ChannelVoice>(eq)->eq.getNumBands(), 5);
    picojson::value program;
    picojson::parse(program, R"({"path": "@MBEQ", "pluginSettings": {"numBands": 8}})");
    ASSERT_TRUE(eq->setProgramState(program, true));
    // The voice is fetched again after the state change, because a rebuild may leave an earlier
    // pointer stale.
    auto* voice = EffectTest::activeVoice<MultiBandsEqEffect::ChannelVoice>(eq);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->eq.getNumBands(), 8);
    // The eighth band exists only with the new count. Switching it on and raising it makes the
    // voice use that band while it plays.
    setAndApply(eq, index(7, 4), 1.0f);
    setAndApply(eq, index(7, 1), 0.9f);
    EffectTest::Stereo audio(512, 0.25f);
    EffectTest::process(eq, audio);
    EXPECT_TRUE(std::isfinite(audio.left[511]));
    picojson::parse(program, R"({"path": "@MBEQ", "pluginSettings": {"numBands": 2}})");
    // The count also drops, this time without the preset flag, while the eighth band's parameters
    // still hold their values; the voice must not reach for a band it no longer has.
    ASSERT_TRUE(eq->setProgramState(program, false));
    EXPECT_EQ(EffectTest::activeVoice<MultiBandsEqEffect::ChannelVoice>(eq)->eq.getNumBands(), 2);
    EffectTest::process(eq, audio);
    EXPECT_TRUE(std::isfinite(audio.left[511]));
}

TEST_F(MultiBandsEqEffectTest, TheFourteenthBandNeverSounds)
{
    MultiBandsEqEffect* eq = makeEq(R"({"numBands": 13})");
    // With all thirteen bands off, any change to the constant could come only from the
    // fourteenth's values, and the output must equal the input exactly.
    for (int b = 0; b < 13; ++b)
        setAndApply(eq, index(b, 4), 0.0f);
    setAndApply(eq, index(13, 1), 1.0f);
    setAndApply(eq, index(13, 0), 0.5f);
    EffectTest::Stereo audio(128, 0.5f);
    EffectTest::process(eq, audio);
    EXPECT_EQ(audio.left[127], 0.5f);
}

class ResponseDisplayTest : public MultiBandsEqEffectTest
{
protected:
    using Provider = std::unique_ptr<Vuvazi::SampleProvider>;
    /** The response of one band alone at the frequency, from the module's values. */
    static double bandDecibels(MultiBandsEqEffect* eq, int band, double hz)
    {
        Vuvazi::Dsp::BiquadFilter<double, double> section;
        const auto& range = eq->rangeOf(band);
        section.type = MultiBandsEqEffect::typeOf(eq->getParameter(index(band, 3)));
        section.frequency = range.frequencyOf(eq->getParameter(index(band, 0)));
        section.gainDb = range.gainOf(eq->getParameter(index(band, 1)));
        section.q = range.qOf(eq->getParameter(index(band, 2)));
        // This is the last call before the coefficients are read, so the type, frequency, gain and
        // Q have to be in place by now.
        section.setSampleRate(44100.0);
        // z1 is one sample of delay at this frequency; putting it into the section's transfer
        // function, with a0 = 1, gives the response directly instead of measuring audio.
        const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * hz / 44100.0);
        const auto h = (section.b0 + section.b1 * z1 + section.b2 * z1 * z1) /
                       (1.0 + section.a1 * z1 + section.a2 * z1 * z1);
        return 20.0 * std::log10(std::abs(h));
    }
    static double frequencyAt(int j, int n)
    {
        // Points are spaced evenly in pitch from 25 Hz towards 25 * 800 = 20000 Hz. Dividing by n
        // rather than n - 1 keeps the last point short of the top: 255 / 256 gives about 19484.5
        // Hz.
        return 25.0f * std::pow(800.0f, static_cast<float>(j * (1.0 / n)));
    }
};

TEST_F(ResponseDisplayTest, PointsFlatBandsAndEnds)
{
    MultiBandsEqEffect* eq = makeEq();
    Provider flat = eq->getWaveformProvider(0, 64, 0);
    ASSERT_EQ(flat->size(), 64u);
    for (std::uint64_t i = 0; i < 64; ++i)
        EXPECT_NEAR(flat->getValue(i), 0.0f, 1e-5f);

    // The other bands are switched off so the whole curve equals the first band's response. Plain
    // setParameter is enough, as the display is computed from the module's values and needs no
    // audio.
    for (int b = 1; b < 5; ++b)
        eq->setParameter(index(b, 4), 0.0f);
    eq->setParameter(index(0, 3), 5.0f / 6.0f); // a peak
    eq->setParameter(index(0, 1), 0.9f);
    eq->setParameter(index(0, 2), 0.9f);
    eq->setParameter(index(0, 0), 0.37f);
    Provider one = eq->getWaveformProvider(0, 1, 0);
    EXPECT_NEAR(one->getValue(0), bandDecibels(eq, 0, 25.0), 1e-3);
    constexpr int n = 256;
    Provider curve = eq->getWaveformProvider(0, n, 0);
    EXPECT_NEAR(frequencyAt(n - 1, n), 19484.5, 0.1);
    EXPECT_NEAR(curve->getValue(n - 1), bandDecibels(eq, 0, frequencyAt(n - 1, n)), 1e-3);
    // Point i stands for the stretch up to point i + 1 and must be at least as strong as the
    // response at both ends, so a narrow peak is not understated. The last point has no right
    // neighbour and is compared exactly above.
    for (int i = 0; i + 1 < n; ++i)
    {
        const double ends = std::max(std::fabs(bandDecibels(eq, 0, frequencyAt(i, n))),
                                     std::fabs(bandDecibels(eq, 0, frequencyAt(i + 1, n))));
        ASSERT_GE(std::fabs(curve->getValue(static_cast<std::uint64_t>(i))), ends - 1e-3) << i;
    }
    Provider none = eq->getWaveformProvider(0, 0, 0);
    EXPECT_EQ(none->size(), 0u);
    // Reading from an empty provider gives 0 instead of reaching outside its points.
    EXPECT_EQ(none->getValue(0), 0.0f);
}

TEST_F(ResponseDisplayTest, ProvidersRecomputeOnNewVersionsAndNewBandCounts)
{
    MultiBandsEqEffect* eq = makeEq();
    Provider first = eq->getWaveformProvider(0, 32, 0);
    Provider second = eq->getWaveformProvider(0, 32, 0);
    eq->setParameter(index(2, 1), 1.0f);
    // setVersion returns true when it takes a new version and recomputes; the same version again
    // returns false.
    EXPECT_TRUE(first->setVersion(eq->getDataVersion()));
    EXPECT_FALSE(first->setVersion(eq->getDataVersion()));
    EXPECT_GT(first->getValue(16), 1.0f);
    // Each provider keeps its own points: the second still shows the flat curve until it is given
    // the new version itself.
    EXPECT_NEAR(second->getValue(16), 0.0f, 1e-5f);
    EXPECT_TRUE(second->setVersion(eq->getDataVersion()));
    EXPECT_EQ(second->getValue(16), first->getValue(16));

    // Seven bands, the sixth boosted: shown at the next recompute.
    applySettings(eq, R"({"numBands": 7, "centerGain": 0.0})");
    // The sixth band starts switched off, so it must be enabled before its boost can show. The
    // voices are not rebuilt here; the display finds the new band from the settings.
    eq->setParameter(index(5, 4), 1.0f);
    eq->setParameter(index(5, 3), 5.0f / 6.0f);
    eq->setParameter(index(5, 1), 1.0f);
    eq->setParameter(index(5, 0), 0.3f);
    // Read before setVersion, this is still the curve from the previous recompute.
    const float before = first->getValue(10);
    EXPECT_TRUE(first->setVersion(eq->getDataVersion()));
    EXPECT_GT(first->getValue(10), before);
}
} // namespace

// A band's frequency and gain moved while the equaliser plays glide there over 20 ms (a jump of
// a section's coefficients clicks): a block after the move the section is neither the old nor
// the new design; once there it is exactly the design of the new values.
TEST_F(MultiBandsEqEffectTest, AMovedBandGlidesAndSettlesOnTheDirectDesign)
{
    MultiBandsEqEffect* eq = makeEq();
    setAndApply(eq, index(0, MultiBandsEqEffect::enabledField), 1.0f);
    setAndApply(eq, index(0, MultiBandsEqEffect::typeField), 5.0f / 6.0f);
    setAndApply(eq, index(0, MultiBandsEqEffect::frequencyField), 0.5f);
    setAndApply(eq, index(0, MultiBandsEqEffect::gainField), 0.7f);
    setAndApply(eq, index(0, MultiBandsEqEffect::qField), 0.3f);
    EffectTest::Stereo audio(512, 0.25f);
    // The first block puts the equaliser into its playing state, from which later moves glide.
    EffectTest::process(eq, audio);
    auto* voice = EffectTest::activeVoice<MultiBandsEqEffect::ChannelVoice>(eq);
    ASSERT_NE(voice, nullptr);
    // Builds the expected section in float, the precision that lets the coefficients be compared
    // for equality. The sample rate is set before the fields here, so the design has to be
    // computed explicitly at the end.
    const auto design = [eq](float frequency, float gain)
    {
        Vuvazi::Dsp::BiquadFilter<float, float> section;
        section.setSampleRate(44100.0f);
        const auto& range = eq->rangeOf(0);
        section.type = MultiBandsEqEffect::typeOf(5.0f / 6.0f);
        section.frequency = range.frequencyOf(frequency);
        section.gainDb = range.gainOf(gain);
        section.q = range.qOf(0.3f);
        section.computeCoefficients();
        return section;
    };
    const auto before = design(0.5f, 0.7f);
    const auto after = design(0.3f, 0.2f);
    // The block of 512 frames lasts 11.6 ms, less than a glide of 20 ms, so equality shows that
    // values set before the first audio are taken at once.
    EXPECT_EQ(voice->eq.band(0).b0, before.b0);

    setAndApply(eq, index(0, MultiBandsEqEffect::frequencyField), 0.3f);
    setAndApply(eq, index(0, MultiBandsEqEffect::gainField), 0.2f);
    // 64 frames are about 1.5 ms of the 20 ms, so the band is caught on its way.
    EffectTest::Stereo block(64, 0.25f);
    EffectTest::process(eq, block);
    // A reference to the live band, not a copy: its checks have to come before the next block is
    // processed.
    const auto& moving = voice->eq.band(0);
    EXPECT_NE(moving.a1, before.a1);
    EXPECT_NE(moving.a1, after.a1);
    EXPECT_GT(moving.frequency, after.frequency);
    EXPECT_LT(moving.frequency, before.frequency);

    // Together with the 64 frames before, this makes 1064, past the 882 frames that 20 ms take at
    // 44.1 kHz.
    EffectTest::Stereo rest(1000, 0.25f);
    EffectTest::process(eq, rest);
    const auto& settled = voice->eq.band(0);
    // Exact equality: the glide must end on the design of the target values, with no rounding left
    // over from its steps.
    for (auto [got, want] :
         {std::pair{settled.b0, after.b0}, std::pair{settled.b1, after.b1}, std::pair{settled.b2, after.b2},
          std::pair{settled.a1, after.a1}, std::pair{settled.a2, after.a2}})
        EXPECT_EQ(got, want);
}

/** Band ranges a state or preset may hold, however far beyond reason: the bands still play finite. */
TEST_F(MultiBandsEqEffectTest, BandRangesOutsideReasonFromAStateStillPlayFinite)
{
    // 1e308 fits a double but not a float. 3e38 fits a float, yet the span from -3e38 to 3e38 does
    // not. Zero and negative Q or frequency would otherwise end in a division by zero or an
    // unusable tangent.
    const char* settings[] = {
        R"({"maxGain": 1e308})",
        R"({"minGain": -3e38, "maxGain": 3e38})",
        R"({"maxGain": [1e308, 1e308, 1e308, 1e308, 1e308]})",
        R"({"minQ": 3e38, "maxQ": 3e38, "minFreq": 3e38, "maxFreq": 3e38})",
        R"({"minGain": -1e308, "maxGain": 1e308, "centerGain": 1e308})",
        R"({"minQ": 0, "maxQ": 0})",
        R"({"minQ": -5, "maxQ": -1})",
        R"({"minQ": 1e308, "maxQ": 1e308})",
        R"({"minFreq": -1, "maxFreq": 1e308})",
        R"({"minFreq": 0, "maxFreq": 0})",
        R"({"minGain": 400, "maxGain": 400, "centerGain": 400})",
    };
    for (const char* text : settings)
        for (const float at : {0.0f, 0.5f, 1.0f})
            for (int type = 0; type < 7; ++type)
            {
                SCOPED_TRACE(std::string(text) + " at " + std::to_string(at) + " type " +
                             std::to_string(type));
                // Every combination gets a new module, so a filter memory gone bad in one case
                // cannot fail the next.
                MultiBandsEqEffect* eq = makeEq(text);
                setAndApply(eq, index(0, 4), 1.0f);
                setAndApply(eq, index(0, 3), float(type) / 6.0f);
                setAndApply(eq, index(0, 0), at);
                setAndApply(eq, index(0, 1), at);
                setAndApply(eq, index(0, 2), at);
                // 2048 frames, about 46 ms, leave an unstable section time to grow until it
                // overflows.
                EffectTest::Stereo audio(2048, 0.25f);
                EffectTest::process(eq, audio);
                const auto wild = std::find_if(audio.left.begin(), audio.left.end(),
                                               [](float x) { return !std::isfinite(x); });
                // The message is evaluated only on failure, so the iterator is not read when it
                // stands at the end.
                EXPECT_TRUE(wild == audio.left.end()) << *wild << " at " << (wild - audio.left.begin());
            }
}
