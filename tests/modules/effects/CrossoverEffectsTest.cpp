// The crossovers' splits: default split frequencies, the 6 dB dip of the quad-pole split, the
// flat sum of the 3-band network, the sum responses against their closed forms, the clamps,
// the display texts, the settings and the coefficients against a double-precision design.
#include "tests/modules/effects/BandSplitRig.h"

#include "modules/effects/CrossoverEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using BandSplitTest::Rig;
using Complex = std::complex<double>;
using Reru::Crossover2BandsEffect;
using Reru::Crossover3BandsEffect;
using Reru::Crossover4BandsEffect;

constexpr double pi = 3.141592653589793;
// Long enough for the impulse response to die away at the lowest splits measured, around 100 Hz:
// 16384 samples are about 0.37 s at 44.1 kHz. A shorter one would cut the tail and disturb the
// low-frequency readings.
constexpr std::int32_t responseLength = 16384;

/** The module's voice once a block has designed its splits. */
template <class V> V* renderedVoice(Reru::ReruEffect* module)
{
    // Silence is enough here, because callers look at the voice's split fields and not at the
    // audio.
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    BandSplitTest::run(module, left, right);
    // Fetched only after the run, since the fields hold the designed values only then. Tests that
    // keep the pointer assert that it is not null first.
    return EffectTest::activeVoice<V>(module);
}

/** x / tan(x) by the split's approximation, in double. */
double ratioOf(double fc, double fs, std::int64_t precision)
{
    // The quotient is rounded to float and widened again so that the reference starts from the
    // same single-precision frequency as the effect. Only the arithmetic after it is done in
    // double.
    const double f = static_cast<double>(static_cast<float>(fc / fs));
    const double x = static_cast<double>(static_cast<float>(pi * f));
    // Precisions 0 and 1 are polynomials in f = fc / fs that replace the tangent, and both give 1
    // at f = 0. For 3550 Hz at 44.1 kHz, f is about 0.0805: precision 0 gives 0.9776 and precision
    // 1 gives 0.9790, against the exact 0.9786.
    if (precision == 0) return 1.0 - ((2.7219 * f + 2.5249) * f + 0.057052) * f;
    if (precision == 1) return (((-5.42423 * f + 2.01731) * f - 3.70625) * f + 0.0268275) * f + 1.0;
    // At f = 0 the quotient would be 0 / 0, so its limit 1 is returned instead.
    return f == 0.0 ? 1.0 : x / std::tan(x);
}

/** The fourth powers of the first-order bilinear lowpass and highpass at fc, at hz. */
void splitOutputs(double fc, double fs, std::int64_t precision, double hz, Complex& low, Complex& high)
{
    const double x = static_cast<double>(static_cast<float>(pi * static_cast<float>(fc / fs)));
    // Dividing x by x / tan(x) leaves K = tan(x), the prewarped cutoff of the bilinear transform.
    // With precision 0 or 1 K carries the polynomial's error, so the reference moves with the
    // setting under test.
    const double K = x / ratioOf(fc, fs, precision);
    // This is the one-sample delay evaluated on the unit circle at hz.
    const Complex zi = std::polar(1.0, -2.0 * pi * hz / fs);
    const Complex denominator = (1.0 + K) + (K - 1.0) * zi;
    // At 0 Hz zi is 1, which makes low exactly 1 and high 0. At fc the first-order outputs are 1 /
    // (1 + j) and j / (1 + j), and both fourth powers equal -1/4.
    low = std::pow(K * (1.0 + zi) / denominator, 4);
    high = std::pow((1.0 - zi) / denominator, 4);
}

// The bands add without inverting either one, because the fourth powers are in phase at the split:
// -1/4 plus -1/4 gives -1/2 at fc.
Complex twoBandSum(double fc, double fs, std::int64_t precision, double hz)
{
    Complex low, high;
    splitOutputs(fc, fs, precision, hz, low, high);
    return low + high;
}

TEST(Crossovers, DefaultSplitsAtEitherRate)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        Rig rig;
        // The rate is set before the modules are added and rendered, so the splits are designed
        // for it.
        rig.rig.setup.hub.sampleRate = rate;
        auto* two = renderedVoice<Crossover2BandsEffect::Voice>(rig.add("@Crossover2"));
        auto* three = renderedVoice<Crossover3BandsEffect::Voice>(rig.add("@Crossover"));
        auto* four = renderedVoice<Crossover4BandsEffect::Voice>(rig.add("@Crossover4"));
        ASSERT_TRUE(two != nullptr && three != nullptr && four != nullptr);
        // Half of the default range: 100 + 6900 * 0.5 = 3550 Hz. The quad-pole splits store hertz,
        // so the value can be compared exactly.
        EXPECT_EQ(two->splitter.frequency, 3550.0f);
        // These units store the cutoff as a fraction of the sample rate. Multiplying it back to
        // hertz rounds, hence the tolerance. Units 0 and 1 belong to the lower split and units 2
        // to 5 to the upper one.
        EXPECT_NEAR(three->units[0].cutoff * rate, 100.0f, 1e-3f);
        EXPECT_NEAR(three->units[1].cutoff * rate, 100.0f, 1e-3f);
        for (int u = 2; u < 6; ++u)
            EXPECT_NEAR(three->units[u].cutoff * rate, 2500.0f, 1e-2f);
        EXPECT_EQ(four->splitA.frequency, 260.0f);
        EXPECT_EQ(four->splitM.frequency, 2100.0f);
        // The high split's default is also the middle of its range, 4000 + 4000 * 0.5.
        EXPECT_EQ(four->splitB.frequency, 6000.0f);
    }
}

TEST(Crossovers, TwoBandsLeaveTheSplitFrequency6DbLowerForEveryPrecision)
{
    for (int precision : {0, 1, 2})
    {
        SCOPED_TRACE(precision);
        Rig rig;
        auto* module = rig.add<Crossover2BandsEffect>("@Crossover2");
        EffectTest::applySettings(module, R"({"precision": )" + std::to_string(precision) + "}");
        // The voices are prepared anew after the settings change, so the response is measured on
        // the new design and not on a voice that is still moving towards it.
        module->reprepareAllVoices();
        const std::vector<float> response = BandSplitTest::impulseResponse(module, responseLength);
        // Both bands reach -1/4 at the split, so the sum has magnitude 1/2, and 20 * log10(1/2) is
        // -6.02 dB. The tolerance leaves room for the slightly shifted cutoff of the polynomial
        // precisions.
        EXPECT_NEAR(BandSplitTest::decibels(BandSplitTest::transformAt(response, 3550.0, 44100.0)), -6.02,
                    0.1);
        // Far from the split the sum comes back to unity.
        EXPECT_NEAR(BandSplitTest::decibels(BandSplitTest::transformAt(response, 40.0, 44100.0)), 0.0, 0.05);
    }
}

TEST(Crossovers, ThreeBandsSumFlatForAnySplits)
{
    struct Case
    {
        // Normalised parameter values, not hertz: low = 0 stands for 100 Hz and high = 1 for 5000
        // Hz with the default settings.
        float low, high;
        bool approximate;
    };
    // The pairs cover both ends of the ranges and points between them, with the exact and the
    // approximate cutoff each used twice.
    const Case cases[] = {{0.0f, 0.0f, false}, {0.5f, 0.3f, false}, {1.0f, 1.0f, true}, {0.2f, 0.9f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.low << " " << c.high << " " << c.approximate);
        Rig rig;
        auto* module = rig.add<Crossover3BandsEffect>("@Crossover");
        EffectTest::applySettings(module, c.approximate ? R"({"approximateCutoff": true})" : "{}");
        EffectTest::setAndApply(module, Crossover3BandsEffect::lowParameter, c.low);
        EffectTest::setAndApply(module, Crossover3BandsEffect::highParameter, c.high);
        module->reprepareAllVoices();
        const std::vector<float> response = BandSplitTest::impulseResponse(module, responseLength);
        // Steps of 15 % spread the probes evenly over the logarithmic frequency axis: 50 points,
        // from 20 Hz to about 18.8 kHz. Only the magnitude is tested, so the sum may still turn
        // the phase.
        for (double hz = 20.0; hz < 21000.0; hz *= 1.15)
            ASSERT_NEAR(BandSplitTest::decibels(BandSplitTest::transformAt(response, hz, 44100.0)), 0.0, 0.01)
                << hz;
    }
}

// Complex values are compared here, so an error in phase fails the test as well as one in level.
TEST(Crossovers, QuadPoleSumsMatchTheirClosedForms)
{
    const double fs = 44100.0;
    for (int precision : {0, 1, 2})
    {
        SCOPED_TRACE(precision);
        Rig rig;
        const std::string settings = R"({"precision": )" + std::to_string(precision) + "}";
        auto* two = rig.add<Crossover2BandsEffect>("@Crossover2");
        EffectTest::applySettings(two, settings);
        EffectTest::setAndApply(two, Crossover2BandsEffect::frequencyParameter, 0.2f);
        auto* four = rig.add<Crossover4BandsEffect>("@Crossover4");
        EffectTest::applySettings(four, settings);
        // Only the high split is moved. The low and mid splits keep their defaults, which is why
        // 260 and 2100 Hz appear as constants below.
        EffectTest::setAndApply(four, Crossover4BandsEffect::highParameter, 0.9f);
        two->reprepareAllVoices();
        four->reprepareAllVoices();
        const std::vector<float> twoResponse = BandSplitTest::impulseResponse(two, responseLength);
        const std::vector<float> fourResponse = BandSplitTest::impulseResponse(four, responseLength);

        // The parameter is widened from 0.2f rather than written as 0.2, so the expected frequency
        // carries the same float rounding. It comes to about 1480 Hz, and the high split below to
        // about 7600 Hz.
        const double fc2 = 100.0 + 6900.0 * static_cast<double>(0.2f);
        const double fcLow = 260.0, fcMid = 2100.0, fcHigh = 4000.0 + 4000.0 * static_cast<double>(0.9f);
        // The list contains all four split frequencies, where the bands overlap most, and points
        // well away from them.
        for (double hz : {50.0, 260.0, 1000.0, 1480.0, 2100.0, 5000.0, 7600.0, 15000.0})
        {
            SCOPED_TRACE(hz);
            const Complex expectedTwo = twoBandSum(fc2, fs, precision, hz);
            // Within the rounding of float sections whose poles lie close to 1 at the low splits.
            EXPECT_LT(std::abs(BandSplitTest::transformAt(twoResponse, hz, fs) - expectedTwo), 5e-4);
            Complex midLow, midHigh;
            splitOutputs(fcMid, fs, precision, hz, midLow, midHigh);
            // The four bands form a tree: the mid split comes first, then its low output is split
            // at fcLow and its high output at fcHigh. Adding the bands of a branch multiplies that
            // branch by the two-band sum of its own split.
            const Complex expectedFour = midLow * twoBandSum(fcLow, fs, precision, hz) +
                                         midHigh * twoBandSum(fcHigh, fs, precision, hz);
            EXPECT_LT(std::abs(BandSplitTest::transformAt(fourResponse, hz, fs) - expectedFour), 5e-4);
        }
    }
}

TEST(Crossovers, SplitFrequenciesAreClamped)
{
    const float rate = 44100.0f;
    Rig rig;
    auto* two = rig.add<Crossover2BandsEffect>("@Crossover2");
    auto* three = rig.add<Crossover3BandsEffect>("@Crossover");
    using Coefficients = Vuvazi::Dsp::ButterCoefficients;
    struct Case
    {
        const char* twoSettings;
        const char* threeSettings;
        // Three limits are involved. The quad-pole split clamps in hertz to 0 to 0.499 of the
        // rate, the 3-band unit stores a cutoff clamped to the same fractions, and its
        // coefficients are designed from a narrower range, 0.0001 to 0.49.
        float expectedQuadPole;
        float expectedCutoff;
        float designedCutoff;
    };
    // The first row asks for splits above half the sample rate and ends at 0.499 * 44100, about
    // 22006 Hz. The second asks for negative frequencies and ends at 0 Hz.
    const Case cases[] = {
        {R"({"minFreq": 50000, "maxFreq": 90000})", R"({"minLow": 40000, "maxLow": 90000})", 0.499f * rate,
         0.499f, 0.49f},
        {R"({"minFreq": -500, "maxFreq": -100})", R"({"minLow": -500, "maxLow": -100})", 0.0f, 0.0f, 0.0001f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.twoSettings);
        EffectTest::applySettings(two, c.twoSettings);
        EffectTest::applySettings(three, c.threeSettings);
        two->setSampleRate(rate);
        three->setSampleRate(rate);
        auto* twoVoice = renderedVoice<Crossover2BandsEffect::Voice>(two);
        auto* threeVoice = renderedVoice<Crossover3BandsEffect::Voice>(three);
        ASSERT_TRUE(twoVoice != nullptr && threeVoice != nullptr);
        EXPECT_EQ(twoVoice->splitter.frequency, c.expectedQuadPole);
        EXPECT_EQ(threeVoice->units[0].cutoff, c.expectedCutoff);
        // Unit 0 is compared with the highpass design and unit 1 with the lowpass. Checking one
        // coefficient in each section also shows that both sections of a unit share one design.
        const Coefficients high =
            Vuvazi::Dsp::computeButterCoefficients(c.designedCutoff, 0.0f, true, false, 2);
        const Coefficients low =
            Vuvazi::Dsp::computeButterCoefficients(c.designedCutoff, 0.0f, false, false, 2);
        EXPECT_EQ(threeVoice->units[0].sections[1].b0, high.b0);
        EXPECT_EQ(threeVoice->units[0].sections[0].a1, high.a1);
        EXPECT_EQ(threeVoice->units[1].sections[0].b0, low.b0);
        EXPECT_EQ(threeVoice->units[1].sections[1].a2, low.a2);
    }
    // At 0 Hz the low output is silent and the high output passes unchanged.
    EffectTest::setAndApply(two, Crossover2BandsEffect::soloParameter, 0.5f);
    // This part relies on the loop's last case, which left the two-band module at 0 Hz.
    two->reprepareAllVoices();
    const std::vector<float> low = BandSplitTest::impulseResponse(two, 64);
    // With K = 0 the lowpass numerator is exactly zero, so no tolerance is needed.
    EXPECT_EQ(*std::max_element(low.begin(), low.end()), 0.0f);
    EffectTest::setAndApply(two, Crossover2BandsEffect::soloParameter, 1.0f);
    two->reprepareAllVoices();
    const std::vector<float> high = BandSplitTest::impulseResponse(two, 64);
    // With K = 0 the highpass numerator and denominator are both powers of 1 - zi and cancel,
    // leaving the single impulse.
    EXPECT_NEAR(high[0], 1.0f, 1e-6f);
    for (std::size_t i = 1; i < high.size(); ++i)
        ASSERT_NEAR(high[i], 0.0f, 1e-6f) << i;
}

TEST(Crossovers, SplitsNearZeroHertzStayBounded)
{
    // At 1 Hz the float sections' double poles round onto the unit circle: the split acts as
    // one at 0 Hz, the high band passing the signal unchanged for as long as it plays.
    Rig rig;
    auto* two = rig.add<Crossover2BandsEffect>("@Crossover2");
    // The range 0 to 2 Hz puts the parameter value 0.5 at 1 Hz.
    EffectTest::applySettings(two, R"({"minFreq": 0.0, "maxFreq": 2.0})");
    EffectTest::setAndApply(two, Crossover2BandsEffect::frequencyParameter, 0.5f);
    EffectTest::setAndApply(two, Crossover2BandsEffect::soloParameter, 1.0f);
    // About two million samples, 47.6 s at 44.1 kHz, give a slow drift or growth in the filter
    // state time to show.
    std::vector<float> left(1 << 21), right(1 << 21);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // A linear congruential generator makes the noise repeatable. The unsigned product wraps
        // modulo 2^32, which is well defined.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and map to -1 up to just below 1. The first seed,
        // 1015568748, gives 3967065 / 8388608 - 1, about -0.527.
        left[i] = right[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    // The run overwrites its buffers, so copies are processed and the input is kept for the
    // comparison.
    std::vector<float> outLeft = left, outRight = right;
    BandSplitTest::run(two, outLeft, outRight);
    EXPECT_EQ(outLeft, left);
    // The stored frequency stays at the requested 1 Hz even though the filter behaves as at 0 Hz.
    EXPECT_EQ(renderedVoice<Crossover2BandsEffect::Voice>(two)->splitter.frequency, 1.0f);
}

TEST(Crossovers, DisplayTexts)
{
    Rig rig;
    auto* two = rig.add<Crossover2BandsEffect>("@Crossover2");
    auto* three = rig.add<Crossover3BandsEffect>("@Crossover");
    auto* four = rig.add<Crossover4BandsEffect>("@Crossover4");
    struct Case
    {
        Reru::ReruPlugin* module;
        std::int32_t index;
        float value;
        const char* text;
    };
    // Solo values are scaled by the number of bands and rounded, with 0 meaning OFF. For four
    // bands 0.4 gives 1.6, so entry 2, Mid1, while 0.1 gives 0.4 and stays OFF.
    const Case cases[] = {
        // 3550 Hz, at or above 1000 Hz, is shown in kilohertz like every other such frequency.
        {two, Crossover2BandsEffect::frequencyParameter, 0.5f, "3.55 kHz"},
        {two, Crossover2BandsEffect::frequencyParameter, 0.1f, "790 Hz"},
        {two, Crossover2BandsEffect::frequencyParameter, 1.0f, "7.00 kHz"},
        {two, Crossover2BandsEffect::soloParameter, 0.5f, "Low"},
        {three, Crossover3BandsEffect::lowParameter, 0.0f, "100 Hz"},
        {three, Crossover3BandsEffect::highParameter, 1.0f, "5.00 kHz"},
        {three, Crossover3BandsEffect::soloParameter, 1.0f, "Hi"},
        {four, Crossover4BandsEffect::lowParameter, 0.5f, "260 Hz"},
        {four, Crossover4BandsEffect::midParameter, 0.5f, "2.10 kHz"},
        {four, Crossover4BandsEffect::soloParameter, 0.4f, "Mid1"},
        {four, Crossover4BandsEffect::soloParameter, 0.1f, "OFF"},
        // Values outside 0..1 show the nearest end of the table instead of reading past it.
        {four, Crossover4BandsEffect::soloParameter, 7.0f, "Hi"},
        {four, Crossover4BandsEffect::soloParameter, -2.0f, "OFF"},
        {four, Crossover4BandsEffect::soloParameter, std::nanf(""), "OFF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.module->getParameterDisplay(c.index, c.value), c.text);
    }
    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in hertz and is then
    // rounded to 1000 Hz, not shown as 1.00 kHz.
    EffectTest::applySettings(two, R"({"minFreq": 999.6})");
    EXPECT_EQ(two->getParameterDisplay(Crossover2BandsEffect::frequencyParameter, 0.0f), "1000 Hz");
    EXPECT_EQ(four->getParameterName(Crossover4BandsEffect::soloParameter), "Soloed Band");
    EXPECT_EQ(three->getNumParameters(), 8);

    // The voice's soloed band follows the same rounding.
    EffectTest::setAndApply(four, Crossover4BandsEffect::soloParameter, 0.4f);
    EXPECT_EQ(renderedVoice<Crossover4BandsEffect::Voice>(four)->soloedBand, 2);
    EffectTest::setAndApply(four, Crossover4BandsEffect::soloParameter, 0.1f);
    EXPECT_EQ(renderedVoice<Crossover4BandsEffect::Voice>(four)->soloedBand, 0);
    // For NaN this function is expected to return 5, one above the highest band index of 4, while
    // the display text falls back to OFF.
    EXPECT_EQ(Reru::soloedBandIndex(std::nanf(""), 4), 5);
}

TEST(Crossovers, SettingsReadDefaultsForMissingKeys)
{
    Crossover2BandsEffect::CrossoverSettings two;
    picojson::value value;
    picojson::parse(value, R"({"minFreq": 200.5, "precision": 2})");
    two.readFromJson(value);
    EXPECT_EQ(two.minFreq, 200.5f);
    EXPECT_EQ(two.precision, 2);
    // The second text lacks both keys read before, so the old 200.5 and 2 must give way to the
    // defaults. Reading replaces the whole set and does not merge into it.
    picojson::parse(value, R"({"maxFreq": 5000})");
    two.readFromJson(value);
    EXPECT_EQ(two.precision, 0);
    EXPECT_EQ(two.minFreq, 100.0f);

    Crossover4BandsEffect::CrossoverSettings four;
    four.precision = 1;
    four.minHiFreq = 1.0f;
    picojson::value written;
    four.writeToJson(written);
    // The JSON library tells integers from doubles, so precision has to be written as an integer.
    EXPECT_TRUE(written.get("precision").is<std::int64_t>());
    // An empty object, because a default-constructed value would be null and has no keys to look
    // up.
    picojson::value empty{picojson::object()};
    four.readFromJson(empty);
    EXPECT_EQ(four.precision, 0);
    EXPECT_EQ(four.minHiFreq, 4000.0f);
    // Reading back what was written before the reset restores 1, which completes the round trip.
    four.readFromJson(written);
    EXPECT_EQ(four.precision, 1);

    Crossover3BandsEffect::CrossoverSettings three;
    picojson::parse(value, R"({"approximateCutoff": true, "maxHigh": 6000})");
    three.readFromJson(value);
    EXPECT_TRUE(three.approximateCutoff);
    EXPECT_EQ(three.maxHigh, 6000.0f);
    EXPECT_EQ(three.minHigh, 2500.0f);
}

TEST(Crossovers, CoefficientsAgreeWithADoublePrecisionDesign)
{
    for (double fc : {20.0, 260.0, 3550.0, 12000.0, 22000.0})
        for (double fs : {44100.0, 48000.0})
        {
            SCOPED_TRACE(testing::Message() << fc << " " << fs);
            Reru::QuadPoleSplit split;
            // Precision 2 uses the tangent itself, so the closed form below applies without a
            // polynomial error.
            split.design(static_cast<float>(fc), static_cast<float>(fs), 2);
            const double K = std::tan(pi * fc / fs);
            // Each section is the square of a first-order filter, so its denominator is normalised
            // by (1 + K) squared. For 3550 Hz at 44.1 kHz, K is about 0.258 and d about 1.584,
            // which makes b0 about 0.042.
            const double d = (1.0 + K) * (1.0 + K);
            EXPECT_NEAR(split.b0, K * K / d, 1e-6);
            EXPECT_NEAR(split.b1, 2.0 * K * K / d, 1e-6);
            EXPECT_NEAR(split.c0, 1.0 / d, 1e-6);
            EXPECT_NEAR(split.c1, -2.0 / d, 1e-6);
            EXPECT_NEAR(split.a1, 2.0 * (K - 1.0) / (1.0 + K), 1e-6);
            EXPECT_NEAR(split.a2, (K - 1.0) * (K - 1.0) / d, 1e-6);

            Crossover3BandsEffect::Voice::Unit lowpass, highpass;
            // The flag must be set before the coefficients are computed, as it selects the
            // highpass form.
            highpass.highpass = true;
            const auto u = static_cast<float>(fc / fs);
            lowpass.setCutoffAndResonance(u, 0.0f, false);
            highpass.setCutoffAndResonance(u, 0.0f, false);
            // The reference repeats the unit's own limit. It matters for 22000 Hz at 44.1 kHz,
            // where u is about 0.4989 and the design uses 0.49.
            const double a = std::clamp(static_cast<double>(u), 0.0001, 0.49);
            for (bool high : {false, true})
            {
                SCOPED_TRACE(high);
                // Using the tangent for the highpass and its reciprocal for the lowpass lets one
                // set of Butterworth formulas serve both. Only the sign of b1 and a1 differs.
                const double e = high ? std::tan(pi * a) : 1.0 / std::tan(pi * a);
                const double g = 1.0 / (1.0 + std::sqrt(2.0) * e + e * e);
                const double sign = high ? -1.0 : 1.0;
                const auto& section = (high ? highpass : lowpass).sections[1];
                const double scale = std::max(1.0, std::abs(e * e * g));
                EXPECT_NEAR(section.b0, g, 1e-6);
                EXPECT_NEAR(section.b1, 2.0 * sign * g, 2e-6);
                EXPECT_NEAR(section.a1, 2.0 * sign * (1.0 - e * e) * g, 2e-6 * scale);
                EXPECT_NEAR(section.a2, (1.0 - std::sqrt(2.0) * e + e * e) * g, 2e-6 * scale);
            }
        }
}
} // namespace

// A split frequency moved while the crossover plays glides there over 20 ms: a block after the
// move it lies strictly between the two, on a geometric path; once there, every coefficient is
// the one a direct design at the new frequency gives, so the settled sound is unchanged.
TEST(Crossovers, AMovedSplitGlidesAndSettlesOnTheDirectDesign)
{
    const float rate = 44100.0f;
    Rig rig;
    auto* two = rig.add<Crossover2BandsEffect>("@Crossover2");
    auto* four = rig.add<Crossover4BandsEffect>("@Crossover4");
    // The voices have to be playing at the default splits before the move, so that there is a
    // frequency to glide from.
    auto* twoVoice = renderedVoice<Crossover2BandsEffect::Voice>(two);
    auto* fourVoice = renderedVoice<Crossover4BandsEffect::Voice>(four);
    ASSERT_TRUE(twoVoice != nullptr && fourVoice != nullptr);
    ASSERT_EQ(twoVoice->splitter.frequency, 3550.0f);
    // The voices are deliberately not prepared anew after this, unlike in the tests above, since
    // the glide of the running voice is what is measured.
    EffectTest::setAndApply(two, Crossover2BandsEffect::frequencyParameter, 0.0f);
    EffectTest::setAndApply(four, Crossover4BandsEffect::midParameter, 1.0f);

    // 64 frames: 4 of the 55 steps from 3550 Hz down to 100 Hz (and 2100 Hz up to 3500 Hz).
    std::vector<float> left(64, 0.25f), right(64, 0.25f);
    BandSplitTest::run(two, left, right);
    BandSplitTest::run(four, left, right);
    // Equal ratios per step put the split at about 2738 Hz after 4 of 55 steps, where a linear
    // path would be near 3299 Hz. The mid split reaches about 2180 Hz.
    const double expectedTwo = 3550.0 * std::pow(100.0 / 3550.0, 4.0 / 55.0);
    const double expectedFour = 2100.0 * std::pow(3500.0 / 2100.0, 4.0 / 55.0);
    EXPECT_NEAR(twoVoice->splitter.frequency, expectedTwo, expectedTwo * 1e-4);
    EXPECT_NEAR(fourVoice->splitM.frequency, expectedFour, expectedFour * 1e-4);

    // 20 ms later both are there, their coefficients exactly the direct design's.
    std::vector<float> more(static_cast<std::size_t>(rate * 0.021f), 0.25f), moreRight = more;
    BandSplitTest::run(two, more, moreRight);
    BandSplitTest::run(four, more, moreRight);
    Reru::QuadPoleSplit direct;
    // The pairs hold pointers, so the voices' own splits are examined and not copies.
    for (auto [split, fc] : {std::pair{&twoVoice->splitter, 100.0f}, std::pair{&fourVoice->splitM, 3500.0f}})
    {
        SCOPED_TRACE(fc);
        // Precision 0 is the default that both modules still use. Exact equality holds only if the
        // glide ends on the target itself and not on a product of rounded steps.
        direct.design(fc, rate, 0);
        EXPECT_EQ(split->frequency, fc);
        EXPECT_EQ(split->b0, direct.b0);
        EXPECT_EQ(split->c0, direct.c0);
        EXPECT_EQ(split->a1, direct.a1);
        EXPECT_EQ(split->a2, direct.a2);
    }
}
