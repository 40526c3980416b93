// The smoothed biquad: every design against the cookbook, the glide of the smoothed paths, the
// crossfaded redesign, and the helpers around them.
#include "BlocksTestSignals.h"

#include "dsp/foundation/SmoothedBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
using Duzar::Ruzave::SmoothedBiquad;
using namespace BlocksTest;

// cookbook() divides by this rate, so a design compared with it must be made at the same one.
constexpr float rate = 48000.0f;

// Coefficients in rising powers of z^-1, not divided by a[0]. A factor common to both arrays
// cancels in the response.
struct Cookbook
{
    double b[3];
    double a[3];
};

// The audio-EQ cookbook in double, with the caller's gain on the numerator.
Cookbook cookbook(const std::string& kind, double f, double q, double a, double gain)
{
    // The parameter a is the cookbook's amplitude, whose square is the gain at a peak's centre:
    // 1.9953 gives about 3.98, or 12 dB. First-order rows pass a q of 0, which makes alpha
    // infinite, but their formulas never read it.
    const double w = 2.0 * pi * f / rate, s = std::sin(w), c = std::cos(w), alpha = s / (2.0 * q);
    const double t = 2.0 * std::sqrt(a) * alpha;
    Cookbook k{};
    // A kind that matches none of these names leaves k all zero, so the strings in the test table
    // must be spelled exactly as here.
    if (kind == "low-pass") k = {{(1 - c) / 2, 1 - c, (1 - c) / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    if (kind == "high-pass") k = {{(1 + c) / 2, -(1 + c), (1 + c) / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    if (kind == "band-pass") k = {{alpha, 0, -alpha}, {1 + alpha, -2 * c, 1 - alpha}};
    if (kind == "peak") k = {{1 + alpha * a, -2 * c, 1 - alpha * a}, {1 + alpha / a, -2 * c, 1 - alpha / a}};
    if (kind == "low shelf")
        k = {{a * ((a + 1) - (a - 1) * c + t), 2 * a * ((a - 1) - (a + 1) * c),
              a * ((a + 1) - (a - 1) * c - t)},
             {(a + 1) + (a - 1) * c + t, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - t}};
    if (kind == "high shelf")
        k = {{a * ((a + 1) + (a - 1) * c + t), -2 * a * ((a - 1) + (a + 1) * c),
              a * ((a + 1) + (a - 1) * c - t)},
             {(a + 1) - (a - 1) * c + t, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - t}};
    // First order, by the bilinear transform: H(s) = 1 / (1 + s) or s / (1 + s) at K = tan(pi f / rate).
    const double kk = std::tan(pi * f / rate);
    // At DC the numerator sums to 2 kk and so does the denominator, which gives a gain of 1. The
    // high-pass numerator sums to 0 there.
    if (kind == "first-order low-pass") k = {{kk, kk, 0}, {1 + kk, kk - 1, 0}};
    if (kind == "first-order high-pass") k = {{1, -1, 0}, {1 + kk, kk - 1, 0}};
    // Scaling b alone changes the level and leaves the poles where the design put them.
    for (double& b : k.b)
        b *= gain;
    return k;
}

TEST(SmoothedBiquad, EveryDesignFollowsTheCookbook)
{
    struct Case
    {
        const char* kind;
        double frequency, q, a, gain;
        std::function<void(SmoothedBiquad&)> design;
    };
    // The peak and shelf setters take the amplitude before Q, while the columns hold Q first. The
    // 150 Hz row therefore lists 3, 0.5 but calls the setter with 0.5f, 3. Swapping them would
    // still compile.
    const Case cases[] = {
        {"low-pass", 1000, 0.707, 1, 0.8,
         [](SmoothedBiquad& f) { f.setLowPass(true, 1000, 0.707f, 0.8f, rate); }},
        {"low-pass", 9000, 4, 1, 1, [](SmoothedBiquad& f) { f.setLowPass(true, 9000, 4, 1, rate); }},
        {"high-pass", 300, 1.5, 1, 1.2,
         [](SmoothedBiquad& f) { f.setHighPass(true, 300, 1.5f, 1.2f, rate); }},
        {"band-pass", 2000, 2, 1, 0.5, [](SmoothedBiquad& f) { f.setBandPass(true, 2000, 2, 0.5f, rate); }},
        {"peak", 4000, 1, 1.9953, 1, [](SmoothedBiquad& f) { f.setPeak(true, 4000, 1.9953f, 1, 1, rate); }},
        {"peak", 150, 3, 0.5, 2, [](SmoothedBiquad& f) { f.setPeak(true, 150, 0.5f, 3, 2, rate); }},
        {"low shelf", 200, 0.707, 1.4125, 1,
         [](SmoothedBiquad& f) { f.setLowShelf(true, 200, 1.4125f, 0.707f, 1, rate); }},
        {"high shelf", 6000, 0.9, 0.7079, 0.9,
         [](SmoothedBiquad& f) { f.setHighShelf(true, 6000, 0.7079f, 0.9f, 0.9f, rate); }},
        {"first-order low-pass", 500, 0, 1, 1,
         [](SmoothedBiquad& f) { f.setFirstOrderLowPass(true, 500, rate); }},
        {"first-order high-pass", 3000, 0, 1, 1,
         [](SmoothedBiquad& f) { f.setFirstOrderHighPass(true, 3000, rate); }},
    };
    // Probes are in cycles per sample: at 48 kHz, 0.02 is 960 Hz and 0.4 is 19200 Hz.
    const double probes[] = {0.0, 50.0 / rate, 0.02, 0.1, 0.4};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " at " << c.frequency);
        const Cookbook k = cookbook(c.kind, c.frequency, c.q, c.a, c.gain);
        SmoothedBiquad filter;
        c.design(filter);
        // rfind with position 0 can match only at the start, so this is a prefix test. It picks
        // the processing call, because first-order designs have their own.
        const bool firstOrder = std::string(c.kind).rfind("first-order", 0) == 0;
        std::vector<float> response;
        // The short path of a second-order design, on the right channel of its stereo path.
        SmoothedBiquad shortPath;
        // A second filter is needed because each path keeps running state, and one object fed by
        // both would mix two responses.
        c.design(shortPath);
        std::vector<float> shortPathResponse;
        for (float x : impulse(1 << 15))
        {
            response.push_back(firstOrder ? filter.processFirstOrderSample(x) : filter.processSample(x));
            // The left input stays silent while the impulse goes to the right, so a response found
            // in r cannot have come from the left input.
            float l = 0.0f, r = 0.0f;
            shortPath.processStereoShortPath(0.0f, x, &l, &r);
            shortPathResponse.push_back(r);
        }
        for (const double f : probes)
        {
            SCOPED_TRACE(f);
            const double expected = biquadMagnitude(k.b, k.a, f);
            // Single-precision coefficients: steep slopes far below a cutoff lose a few digits.
            const double tolerance = 2e-3 * expected + 2e-5;
            EXPECT_NEAR(filter.magnitudeAt(float(f)), expected, tolerance);
            EXPECT_NEAR(responseMagnitude(response, f), expected, tolerance);
            if (!firstOrder)
            {
                EXPECT_NEAR(responseMagnitude(shortPathResponse, f), expected, tolerance);
            }
        }
    }
}

TEST(SmoothedBiquad, MagnitudeAtDCOfALowPassIsItsGain)
{
    for (const float gain : {0.25f, 1.0f, 3.0f})
    {
        SmoothedBiquad filter;
        // At DC the low-pass sums are 2 (1 - cos w) above and below, so alpha, and Q with it,
        // drops out and only the gain is left.
        filter.setLowPass(true, 800.0f, 2.0f, gain, 44100.0f);
        EXPECT_NEAR(filter.magnitudeAt(0.0f), gain, 1e-5f * gain);
    }
}

TEST(SmoothedBiquad, ImmediateDesignsLeaveNothingToGlide)
{
    SmoothedBiquad plain, smoothed;
    plain.setPeak(true, 1200.0f, 1.5f, 0.8f, 1.0f, rate);
    // Copied after the design, so both filters start from the same coefficients and the same
    // state.
    smoothed = plain;
    const auto left = sine(440.0, rate, 1024), right = sine(1700.0, rate, 1024);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        float pl, pr, sl, sr;
        plain.processStereo(left[i], right[i], &pl, &pr);
        smoothed.processStereoSmoothed(left[i], right[i], &sl, &sr);
        // Compared bit for bit: with nothing to glide, the smoothed path must do the same
        // arithmetic as the plain one, not merely come close.
        ASSERT_EQ(pl, sl) << i;
        ASSERT_EQ(pr, sr) << i;
    }
}

TEST(SmoothedBiquad, DeferredDesignsGlideAboutSixteenMillisecondsToOneMinusOneOverE)
{
    for (const float sampleRate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(sampleRate);
        SmoothedBiquad filter;
        filter.setSampleRate(sampleRate);
        filter.setLowPass(true, 500.0f, 0.7f, 1.0f, sampleRate);
        // Five coefficients in the order b0, b1, b2, a1, a2. They are copied because the next
        // design replaces the targets, and they serve as the glide's starting point since an
        // immediate design also sets the current values.
        const std::vector<float> before(filter.targetCoefficients(), filter.targetCoefficients() + 5);
        // Passing false moves the targets only. The current coefficients stay behind until the
        // smoothed path carries them along.
        filter.setLowPass(false, 5000.0f, 0.7f, 1.0f, sampleRate);

        // The plain path hears the new design at once: it sounds like a filter designed so from the start.
        SmoothedBiquad fresh, plain = filter;
        fresh.setLowPass(true, 5000.0f, 0.7f, 1.0f, sampleRate);
        for (float x : impulse(64))
        {
            float a, b, c, d;
            plain.processStereo(x, x, &a, &b);
            fresh.processStereo(x, x, &c, &d);
            ASSERT_EQ(a, c);
        }

        // 16 ms is 706 frames at 44100 Hz (705.6 rounded) and 1536 at 96000 Hz.
        const int frames = int(std::lround(0.016 * sampleRate));
        float l, r;
        // Silence is enough, since the glide advances by frames processed and not by the signal.
        for (int i = 0; i < frames; ++i)
            filter.processStereoSmoothed(0.0f, 0.0f, &l, &r);
        for (int k = 0; k < 5; ++k)
        {
            const double* target = filter.targetCoefficients();
            // The share of the way covered, expected near 0.632. The division needs every
            // coefficient to differ between the two designs, which holds for low-passes at 500 and
            // 5000 Hz.
            const double covered = (filter.currentCoefficients()[k] - before[k]) / (target[k] - before[k]);
            EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 0.01) << k;
        }
    }
}

TEST(SmoothedBiquad, WithoutASampleRateGlidesJump)
{
    SmoothedBiquad filter;
    filter.setPeak(true, 1000.0f, 2.0f, 1.0f, 1.0f, rate);
    // A rate of zero gives a glide rate of 1, meaning the whole distance is covered in one frame.
    filter.setSampleRate(0.0f);
    EXPECT_EQ(filter.glideRate(), 1.0f);
    // Moves the targets away from the current values. Without this the immediate design would
    // already have them equal, and the single frame below would prove nothing.
    filter.blendTowardUnity(0.5f);
    float l, r;
    filter.processStereoSmoothed(0.1f, 0.1f, &l, &r);
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(filter.currentCoefficients()[k], filter.targetCoefficients()[k]);
    // This design carries a real rate, so the glide becomes gradual again: 16 ms at 48 kHz is 768
    // frames, or about 0.0013 per frame.
    filter.setPeak(false, 1000.0f, 2.0f, 1.0f, 1.0f, rate);
    EXPECT_LT(filter.glideRate(), 0.01f) << "the next design sets the glide from its own rate";

    // A design without a rate changes nothing.
    const std::vector<float> set(filter.targetCoefficients(), filter.targetCoefficients() + 5);
    // Even an immediate design must leave the targets alone when its rate is zero, as the
    // frequency cannot be normalised.
    filter.setLowPass(true, 1000.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(std::vector<float>(filter.targetCoefficients(), filter.targetCoefficients() + 5), set);
}

TEST(SmoothedBiquad, BlendTowardUnityMovesOnlyB0B1AndA1)
{
    SmoothedBiquad filter;
    filter.setPeak(true, 1000.0f, 2.0f, 1.0f, 1.0f, rate);
    const std::vector<double> before(filter.targetCoefficients(), filter.targetCoefficients() + 5);
    // An amount of 0 must be an exact no-op. It runs first, while the targets still equal the
    // saved copy.
    filter.blendTowardUnity(0.0f);
    EXPECT_EQ(std::vector<double>(filter.targetCoefficients(), filter.targetCoefficients() + 5), before);
    filter.blendTowardUnity(1.0f);
    // Indices 0, 1 and 3 are b0, b1 and a1, which reach exactly 1 at a full blend. Indices 2 and 4
    // are b2 and a2, which keep their designed values.
    const double* t = filter.targetCoefficients();
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 1.0f);
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_EQ(t[2], before[2]);
    EXPECT_EQ(t[4], before[4]);
}

// Starts each test from a filter that is already running: 500 samples have filled its state, and
// at 0.01 per sample a full fade takes about 100, so none is left over. The saved first design
// lets a test see when the coefficients are swapped.
class CrossfadedBiquad : public testing::Test
{
protected:
    void SetUp() override
    {
        filter.setFadeStepSize(0.01f);
        filter.setPeakCrossfaded(true, 1000.0f, 2.0f, 1.0f, 1.0f, rate);
        for (float x : sine(700.0, rate, 500))
            filter.processSampleCrossfaded(x);
        first.assign(filter.targetCoefficients(), filter.targetCoefficients() + 5);
    }
    // Narrows the stored values to float, as first and second are, so whole vectors can be
    // compared for equality.
    std::vector<float> current() const
    {
        return {filter.currentCoefficients(), filter.currentCoefficients() + 5};
    }

    SmoothedBiquad filter;
    std::vector<float> first;
};

TEST_F(CrossfadedBiquad, RedesignFadesOutSwapsAndFadesIn)
{
    // A deferred crossfaded design sets the targets and starts the fade, while the old
    // coefficients go on filtering until the level reaches zero.
    filter.setPeakCrossfaded(false, 3000.0f, 0.5f, 2.0f, 1.0f, rate);
    const std::vector<float> second(filter.targetCoefficients(), filter.targetCoefficients() + 5);
    const auto signal = sine(700.0, rate, 400);
    int sample = 0;
    for (; sample < 200; ++sample)
    {
        // A restart here would put the swap near sample 150 instead of 99, and the check after the
        // loop would fail.
        if (sample == 50) // a design during the fade does not restart it
            filter.setPeakCrossfaded(false, 3000.0f, 0.5f, 2.0f, 1.0f, rate);
        const float y = filter.processSampleCrossfaded(signal[sample]);
        // Tested after each sample, so y is the output of the very sample that swapped. With the
        // filtered share at zero there, the output equals the input and the jump in coefficients
        // is not heard.
        if (current() != first)
        {
            EXPECT_EQ(y, signal[sample]) << "the swap comes with a dry sample";
            break;
        }
    }
    // The swap falls on the hundredth sample, index 99. One sample of slack allows for the
    // rounding of repeated steps of 0.01.
    EXPECT_NEAR(sample, 99, 1) << "0.01 per sample from 1 to 0";
    EXPECT_EQ(current(), second);
    // The break skipped the loop's own increment, and the swap sample has already been processed.
    ++sample;

    // The state survived the swap: the same filter with its state cleared sounds different.
    SmoothedBiquad cleared = filter;
    cleared.reset();
    // The comparison runs on copies, so the fade-in below continues from an untouched filter.
    SmoothedBiquad kept = filter;
    EXPECT_NE(kept.processSample(signal[sample]), cleared.processSample(signal[sample]));

    // About 300 samples remain for a fade-in of about 100. The level is compared exactly, so the
    // rise must end on 1 and not just close to it.
    for (; sample < 400; ++sample)
        filter.processSampleCrossfaded(signal[sample]);
    EXPECT_EQ(filter.crossfadeLevel(), 1.0f);
}

TEST_F(CrossfadedBiquad, WithoutAStepSizeTheRedesignSwapsAtTheNextSample)
{
    filter.setFadeStepSize(0.0f);
    filter.setPeakCrossfaded(false, 3000.0f, 0.5f, 2.0f, 1.0f, rate);
    // Copied after the redesign and before the next sample, so it holds the same state and new
    // targets. Equal outputs then show that the sample is fully filtered, with no dry share.
    SmoothedBiquad plain = filter;
    const float y = filter.processSampleCrossfaded(0.3f);
    EXPECT_EQ(current(), std::vector<float>(filter.targetCoefficients(), filter.targetCoefficients() + 5));
    EXPECT_EQ(filter.crossfadeLevel(), 1.0f);
    EXPECT_EQ(y, plain.processSample(0.3f));
}

TEST(SmoothedBiquad, AllpassSampleIsTheFirstOrderAllpassLessAFifthOfATenth)
{
    constexpr float c = 0.3f;
    constexpr double k = 1.0 - c;
    SmoothedBiquad filter;
    filter.setSampleRate(rate);
    std::vector<float> response;
    // With c = 0.3, k is 0.7 and the response begins -0.75, 0.51, 0.357. The 0.05 scales the
    // input, so for an impulse it shows in the first sample alone.
    for (float x : impulse(40))
        response.push_back(filter.allpassSample(x, c));
    // (z^-1 - k) / (1 - k z^-1) - 0.05: -k - 0.05, then (1 - k^2) k^(n - 1).
    EXPECT_NEAR(response[0], -k - 0.05, 1e-6);
    for (int n = 1; n < 40; ++n)
        EXPECT_NEAR(response[n], (1 - k * k) * std::pow(k, n - 1), 1e-6) << n;
}
} // namespace

// Low corners at high rates put both poles within 1e-5 of z = 1. Each row failed in single
// precision: the glide stalled short of its target outside the unit circle, or the design itself
// landed there, and the filter grew to 1e30 and never came back. Both orders of the sums hold.
TEST(SmoothedBiquad, LowCornersStayStableAndExactAtEveryRate)
{
    // Both functions hand their flag to the setter: from runs with true and takes effect at once,
    // to runs with false and glides. The last row uses one design for both, so it tests the design
    // itself without a move.
    struct Case
    {
        const char* name;
        float rate;
        std::function<void(SmoothedBiquad&, bool)> from, to;
    };
    const Case cases[] = {
        {"identity peak 68 to 99 Hz at 96 kHz", 96000.0f,
         [](SmoothedBiquad& f, bool now) { f.setPeak(now, 68.0f, 1.0f, 0.707f, 1.0f, 96000.0f); },
         [](SmoothedBiquad& f, bool now) { f.setPeak(now, 99.0f, 1.0f, 0.707f, 1.0f, 96000.0f); }},
        {"identity peak 68 to 99 Hz at 192 kHz, Q 4", 192000.0f,
         [](SmoothedBiquad& f, bool now) { f.setPeak(now, 68.0f, 1.0f, 4.0f, 1.0f, 192000.0f); },
         [](SmoothedBiquad& f, bool now) { f.setPeak(now, 99.0f, 1.0f, 4.0f, 1.0f, 192000.0f); }},
        {"low-pass 20 to 30 Hz at 48 kHz", 48000.0f,
         [](SmoothedBiquad& f, bool now) { f.setLowPass(now, 20.0f, 0.707f, 1.0f, 48000.0f); },
         [](SmoothedBiquad& f, bool now) { f.setLowPass(now, 30.0f, 0.707f, 1.0f, 48000.0f); }},
        {"high-pass 20 Hz at 768 kHz", 768000.0f,
         [](SmoothedBiquad& f, bool now) { f.setHighPass(now, 20.0f, 0.7f, 1.0f, 768000.0f); },
         [](SmoothedBiquad& f, bool now) { f.setHighPass(now, 20.0f, 0.7f, 1.0f, 768000.0f); }},
    };
    // Each sample through the one-channel path, or through the short stereo path with the input on the
    // left and its negation on the right, which must mirror the left.
    bool mirrored = true;
    struct Path
    {
        const char* name;
        std::function<float(SmoothedBiquad&, float)> run;
    };
    // The pair of inputs x and -x allows an exact comparison, because rounding to nearest treats
    // both signs alike. The mirrored flag never returns to true, so one differing sample anywhere
    // fails the test.
    const Path paths[] = {
        {"direct", [](SmoothedBiquad& f, float x) { return f.processSampleSmoothed(x); }},
        {"short stereo path",
         [&mirrored](SmoothedBiquad& f, float x)
         {
             float l = 0.0f, r = 0.0f;
             f.processStereoSmoothedShortPath(x, -x, &l, &r);
             mirrored = mirrored && r == -l;
             return l;
         }},
    };
    for (const auto& path : paths)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(path.name);
            SCOPED_TRACE(c.name);
            SmoothedBiquad filter, model;
            filter.setSampleRate(c.rate);
            c.from(filter, true);
            // One second of samples at the row's own rate, which makes 2,304,000 samples in all
            // for the 768 kHz row.
            const auto frames = static_cast<std::size_t>(c.rate); // 1 s before and 2 s after the move
            std::vector<float> input(3 * frames);
            // The fixed seed gives each path and row with the same rate the same noise, and makes
            // a failure repeatable.
            std::mt19937 generator(7);
            std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
            for (float& x : input)
                x = uniform(generator);
            float peak = 0.0f;
            for (std::size_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(path.run(filter, input[i])));
            c.to(filter, false);
            for (std::size_t i = frames; i < 3 * frames; ++i)
                peak = std::max(peak, std::fabs(path.run(filter, input[i])));
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 4.0f);
            // Two seconds over 16 ms is 125 time constants, so the remaining distance is far below
            // what a double can resolve and the glide must have ended on its targets.
            EXPECT_TRUE(filter.glideArrived()) << "2 s is over a hundred glide time constants";

            // Arrived, the section is the design: a direct form II in double over the same input.
            c.to(model, true);
            const double* k = model.targetCoefficients();
            double w1 = 0.0, w2 = 0.0, largest = 0.0;
            // Clears the state to match w1 = w2 = 0. The arrived coefficients have to survive
            // this, or the comparison would test another filter.
            filter.reset();
            for (std::size_t i = 0; i < frames; ++i)
            {
                // The feedback terms are subtracted, so a1 and a2 are stored with the signs of the
                // denominator, already divided by a0.
                const double w = input[i] - k[3] * w1 - k[4] * w2;
                const double y = k[0] * w + k[1] * w1 + k[2] * w2;
                w2 = w1;
                w1 = w;
                // The largest error over the whole second is kept, so a slow drift is caught as
                // well as a single bad sample.
                largest = std::max(largest, std::fabs(double(path.run(filter, input[i])) - y));
            }
            EXPECT_LT(largest, 1e-5);
            EXPECT_TRUE(mirrored);
        }
}

// The short path changes only the order of the sums: through redesigns that jump (the plain path)
// and glides (the smoothed path), low corners included, its samples stay within roundings of the
// plain path's, where another form of the section (the transposed one) answers a change of its
// coefficients with a transient of its own.
TEST(SmoothedBiquad, ShortPathFollowsThePlainPathThroughRedesignsAndGlides)
{
    struct Case
    {
        const char* name;
        bool smoothed;
        // Change 0 is immediate and later ones are deferred. The plain path follows deferred
        // targets at once, which turns the same call into a jump for the row that is not smoothed.
        std::function<void(SmoothedBiquad&, int)> design; // the design for the n-th change
    };
    const Case cases[] = {
        {"resonant peak swept, gliding", true,
         [](SmoothedBiquad& f, int n)
         { f.setPeak(n == 0, 200.0f + 700.0f * float(n % 7), 2.0f, 0.8f, 1.0f, rate); }},
        {"high-pass at 30 Hz jumping to 300 Hz and back", false,
         [](SmoothedBiquad& f, int n) { f.setHighPass(n == 0, n % 2 ? 300.0f : 30.0f, 0.7f, 1.0f, rate); }},
        {"low shelf gliding between corners", true,
         [](SmoothedBiquad& f, int n)
         { f.setLowShelf(n == 0, n % 2 ? 80.0f : 600.0f, 3.0f, 0.5f, 1.0f, rate); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmoothedBiquad plain, shortPath;
        plain.setSampleRate(rate);
        c.design(plain, 0);
        // Copied after the first design, so the two filters differ only in the path that runs
        // them.
        shortPath = plain;
        std::mt19937 generator(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        double largest = 0.0, peak = 0.0;
        for (int n = 1; n <= 40; ++n)
        {
            c.design(plain, n);
            c.design(shortPath, n);
            // With a time constant of 16 ms, about a fifth of the way (e^(-25/16) = 0.21) is still
            // left when the next design arrives, so each glide starts from a moving filter.
            for (int i = 0; i < 1200; ++i) // 25 ms: the changes come inside each glide
            {
                const float l = uniform(generator), r = uniform(generator);
                float pl, pr, sl, sr;
                if (c.smoothed)
                {
                    plain.processStereoSmoothed(l, r, &pl, &pr);
                    shortPath.processStereoSmoothedShortPath(l, r, &sl, &sr);
                }
                else
                {
                    plain.processStereo(l, r, &pl, &pr);
                    shortPath.processStereoShortPath(l, r, &sl, &sr);
                }
                largest = std::max({largest, std::fabs(double(pl) - sl), std::fabs(double(pr) - sr)});
                peak = std::max({peak, std::fabs(double(pl)), std::fabs(double(pr))});
            }
        }
        // The bound scales with the loudest output, since a resonant peak raises the signal and
        // its rounding errors together.
        EXPECT_LT(largest, 1e-6 * peak);
    }
}
