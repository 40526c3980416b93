// The reverbs against models computed here from the numbers that define them, not from their
// own output: the room reverb's early reflections from the room patterns' tap table, the plates'
// decay from the decay gain and the tank's line lengths, the network reverbs' from their feedback
// gains and line lengths, and the allpass-network reverbs' (the simplified room and the animated
// reverb) from their chains' group delays, matrix and band gains.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/AnimatedReverb.h"
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** One channel of a room pattern: eight tap times in seconds (at full length) and gains. */
struct PatternRow
{
    std::array<double, 8> times;
    std::array<double, 8> gains;
};

struct Pattern
{
    int type;
    PatternRow left;
    PatternRow right;
};

// Two rows of the room patterns' table ("Booth" and "Room").
const Pattern booth{1,
                    {{0.011667, 0.012104, 0.014188, 0.016604, 0.019771, 0.022958, 0.024542, 0.034},
                     {0.832536, 0.6940752, -0.242984, 0.30136, 0.255024, 0.284176, -0.350016, 0.195472}},
                    {{0.010333, 0.010604, 0.012792, 0.013542, 0.013875, 0.020604, 0.023146, 0.032125},
                     {0.469448, 0.5036, 0.404192, 0.297224, 0.317016, 0.37332, 0.180544, 0.1948}}};
const Pattern room{3,
                   {{0.011771, 0.012958, 0.013979, 0.020958, 0.021521, 0.025271, 0.030563, 0.041729},
                    {0.729624, -0.353668, 0.419853, 0.338919, 0.333886, -0.274218, 0.339311, -0.269829}},
                   {{0.01225, 0.013646, 0.014729, 0.01975, 0.020729, 0.027667, 0.034833, 0.040208},
                    {0.712194, 0.232862, 0.174216, 0.523712, -0.505939, 0.327033, 0.200718, 0.256207}}};

/** The tap of a row at a length control: trunc(time x rate x (0.99 x length + 0.01)) samples. */
long tapDelay(double time, double rate, double length)
{
    return long(std::floor(time * rate * (0.99 * length + 0.01)));
}

/** The reflections of one channel for an impulse, through a first-order bilinear low-pass at
    cutoff hertz (the wet signal's high cut): a double-precision model of what must come out. */
std::vector<double> reflectionsModel(const PatternRow& row, double rate, double length, long preDelay,
                                     double cutoff, size_t frames)
{
    std::vector<double> taps(frames, 0.0);
    for (size_t k = 0; k < 8; ++k)
    {
        const long d = preDelay + tapDelay(row.times[k], rate, length);
        if (d >= 0 && size_t(d) < frames) taps[size_t(d)] += row.gains[k];
    }
    const double t = std::tan(M_PI * cutoff / rate);
    const double a = (1.0 - t) / (1.0 + t), g = t / (1.0 + t);
    std::vector<double> y(frames, 0.0);
    double previousIn = 0.0, previousOut = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        previousOut = a * previousOut + g * (taps[i] + previousIn);
        previousIn = taps[i];
        y[i] = previousOut;
    }
    return y;
}

/** Least squares of y against two models: the share of y's energy neither explains, and the
    two weights. */
struct Fit
{
    double residual;
    double own;
    double other;
};

Fit fitTwo(const std::vector<float>& y, const std::vector<double>& own, const std::vector<double>& other)
{
    double aa = 0.0, ab = 0.0, bb = 0.0, ay = 0.0, by = 0.0, yy = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        aa += own[i] * own[i];
        ab += own[i] * other[i];
        bb += other[i] * other[i];
        ay += own[i] * y[i];
        by += other[i] * y[i];
        yy += double(y[i]) * y[i];
    }
    const double det = aa * bb - ab * ab;
    const double p = (ay * bb - by * ab) / det, q = (by * aa - ay * ab) / det;
    double rest = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double e = y[i] - p * own[i] - q * other[i];
        rest += e * e;
    }
    return {yy > 0.0 ? rest / yy : 1.0, p, q};
}
} // namespace

// With the tail's share at 0 the room reverb's wet output is its reflections alone: eight taps per
// channel at the pattern's times, scaled by "ER Length" and shifted by "Pre-Delay", through the
// wet high cut. The model explains all but 1 to 2 % of the output's energy (the high cut's
// corner lands a little below its nominal 20 kHz); a tap one sample off leaves 65 % or more
// unexplained.
TEST(ReverbModels, TheRoomReverbsReflectionsAreThePatternsTapsAfterThePreDelay)
{
    struct Case
    {
        double rate;
        const Pattern* pattern;
        double length;
        double preDelay; // normalised: 0.249 x^2 seconds
    };
    const Case cases[] = {
        {48000.0, &booth, 1.0, 0.4}, {44100.0, &booth, 0.5, 0.0},  {48000.0, &room, 0.7, 0.3},
        {96000.0, &room, 1.0, 0.2},  {44100.0, &room, 0.25, 0.55},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, type " << c.pattern->type << ", length "
                                        << c.length << ", pre-delay " << c.preDelay);
        DelayTest::Rig<StereoReverb> rig(float(c.rate), 512);
        rig.set(StereoReverb::erGain, 0.0f); // reflections only
        rig.set(StereoReverb::mix, 1.0f);
        rig.set(StereoReverb::lowCutParameter, 0.0f);
        rig.set(StereoReverb::highCutParameter, 1.0f);
        rig.set(StereoReverb::inWidth, 0.5f);
        rig.set(StereoReverb::outWidth, 0.5f);
        rig.set(StereoReverb::erType, float(c.pattern->type) / 15.0f);
        rig.set(StereoReverb::erSpread, float(c.length));
        rig.set(StereoReverb::preDelay, float(c.preDelay));
        rig.set(StereoReverb::reverbDelay, 0.0f);
        rig.prepare();
        rig.settle(size_t(c.rate)); // the pattern comes in through a fade

        const auto frames = size_t(0.35 * c.rate);
        const DelayTest::Stereo out = rig.impulse(frames);
        const long preDelay = long(std::floor(c.rate * 0.249 * c.preDelay * c.preDelay));
        const std::vector<double> left =
            reflectionsModel(c.pattern->left, c.rate, c.length, preDelay, 20000.0, frames);
        const std::vector<double> right =
            reflectionsModel(c.pattern->right, c.rate, c.length, preDelay, 20000.0, frames);

        // The first sound is the earlier of the two first taps, to the sample.
        const long first = preDelay + std::min(tapDelay(c.pattern->left.times[0], c.rate, c.length),
                                               tapDelay(c.pattern->right.times[0], c.rate, c.length));
        EXPECT_EQ(std::min(DelayTest::firstAbove(out.left, 1e-7f), DelayTest::firstAbove(out.right, 1e-7f)),
                  first);

        // The taps where the table puts them explain the output; one sample earlier or later they
        // leave several times as much unexplained.
        const Fit l = fitTwo(out.left, left, right);
        const Fit r = fitTwo(out.right, right, left);
        EXPECT_LT(l.residual, 0.02);
        EXPECT_LT(r.residual, 0.02);
        for (long shift : {-1L, 1L})
        {
            SCOPED_TRACE(shift);
            const std::vector<double> shiftedLeft =
                reflectionsModel(c.pattern->left, c.rate, c.length, preDelay + shift, 20000.0, frames);
            const std::vector<double> shiftedRight =
                reflectionsModel(c.pattern->right, c.rate, c.length, preDelay + shift, 20000.0, frames);
            EXPECT_GT(fitTwo(out.left, shiftedLeft, shiftedRight).residual, 5.0 * l.residual);
            EXPECT_GT(fitTwo(out.right, shiftedRight, shiftedLeft).residual, 5.0 * r.residual);
        }
        // Each output is its own channel's pattern, at most a trace of the other's, at one level.
        EXPECT_GT(l.own, 0.0);
        EXPECT_NEAR(r.own, l.own, 0.01 * l.own);
        EXPECT_LT(std::fabs(l.other), 0.02 * l.own);
        EXPECT_LT(std::fabs(r.other), 0.02 * r.own);
    }
}

namespace
{
/** A half of the plates' tank: allpass 1 (coefficient g3), delay 1, allpass 2 (g4), delay 2; line
    lengths at 29761 Hz, scaled as trunc(n x rate / 29761) in single precision. */
struct TankHalf
{
    float allpass1, delay1, allpass2, delay2;
};
constexpr TankHalf leftHalf{672.0f, 4453.0f, 1800.0f, 3720.0f};
constexpr TankHalf rightHalf{908.0f, 4217.0f, 2656.0f, 3163.0f};

double scaled(float n, float rate)
{
    return double(long(n * rate / 29761.0f));
}

/** The samples of one loop of the tank when the allpasses of coefficients g3 and g4 delay by
    factor3 and factor4 times their length. */
double tankLoop(float rate, double factor3, double factor4)
{
    double total = 0.0;
    for (const TankHalf& h : {leftHalf, rightHalf})
        total += scaled(h.delay1, rate) + scaled(h.delay2, rate) + factor3 * scaled(h.allpass1, rate) +
                 factor4 * scaled(h.allpass2, rate);
    return total;
}

/** The decay gain h of a "Decay" value a; it is applied twice in each half of the tank. */
double decayGain(double a)
{
    return 0.1 + 0.899 * a * (2.0 - a);
}

/** The energy of both channels in consecutive windows from start, in dB; it stops range dB below
    the first window, before the float floor. */
std::vector<double> windowLevels(const DelayTest::Stereo& out, size_t start, size_t window,
                                 double range = 90.0)
{
    std::vector<double> levels;
    for (size_t from = start; from + window <= out.left.size(); from += window)
    {
        double e = 0.0;
        for (size_t i = from; i < from + window; ++i)
            e += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
        levels.push_back(10.0 * std::log10(e + 1e-300));
        if (levels.back() < levels.front() - range) break;
    }
    return levels;
}

/** The slope of a least-squares line through the levels from the third on: dB per window. */
double lateSlope(const std::vector<double>& levels)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int n = 0;
    for (size_t w = 2; w < levels.size(); ++w, ++n)
    {
        sx += double(w);
        sy += levels[w];
        sxx += double(w) * double(w);
        sxy += double(w) * levels[w];
    }
    return n >= 2 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
}

template <class Plate> DelayTest::Stereo plateImpulse(float rate, float decay, size_t frames)
{
    DelayTest::Rig<Plate> rig(rate, 512);
    rig.set(Plate::preDelay, 0.0f);
    rig.set(Plate::preLowCut, 0.0f);
    rig.set(Plate::preHighCut, 0.0f);
    rig.set(Plate::diffusion, 0.5f);
    rig.set(Plate::dampingLowCut, 0.0f);
    rig.set(Plate::dampingHighCut, 1.0f);
    rig.set(Plate::modulationAmount, 0.0f);
    rig.set(Plate::decay, decay);
    rig.set(Plate::mix, 1.0f);
    if constexpr (!std::is_same_v<Plate, DattorroReverbSimplified>) rig.set(Plate::octaveMix, 0.0f);
    rig.prepare();
    rig.settle(size_t(rate));
    return rig.impulse(frames);
}

template <class Plate> std::vector<double> plateLevels(float rate, float decay, size_t loop, int loops)
{
    return windowLevels(plateImpulse<Plate>(rate, decay, loop * size_t(loops)), 0, loop);
}
} // namespace

// Once round the tank a tone passes the decay gain h four times (twice in each half): it falls by
// 80 log10(h) dB per loop, whatever its frequency. How long a loop takes does depend on the
// frequency: the tank's allpasses (g3 = 0.707 and g4 = 0.571 at Diffusion 50 %) delay between
// (1 - g) / (1 + g) and (1 + g) / (1 - g) times their length, so the tail's late slope, set by its
// slowest tones, lies between the loss per loop over the longest and over the shortest loop.
// Within that, the law: the late slope is proportional to log(h) (the same slowest tones at every
// h, whose delay h does not change), within 20 % for the damping the model leaves out; and a loop
// at any rate is the same time, so the slope per loop holds at 96 kHz within 10 %.
TEST(ReverbModels, ThePlatesTailFallsByTheDecayGainFourTimesPerLoopOfTheTank)
{
    const double g3 = 0.707, g4 = 0.571;
    const float decays[] = {0.2549f, 0.4233f}; // h = 0.5 and 0.7
    struct Plate
    {
        const char* name;
        std::vector<double> (*levels)(float, float, size_t, int);
    };
    const Plate plates[] = {
        {"plate", &plateLevels<DattorroReverb>},
        {"simplified plate", &plateLevels<DattorroReverbSimplified>},
        {"modulated plate", &plateLevels<ModReverb>},
    };
    for (const Plate& p : plates)
    {
        SCOPED_TRACE(p.name);
        double slopes[2] = {};
        for (int k = 0; k < 2; ++k)
        {
            const float rate = 44100.0f;
            SCOPED_TRACE(decays[k]);
            const auto loop = size_t(tankLoop(rate, 1.0, 1.0)); // the allpasses' mean delay: their length
            const double perLoop = 80.0 * std::log10(decayGain(decays[k]));
            const std::vector<double> levels = p.levels(rate, decays[k], loop, 14);
            ASSERT_GE(levels.size(), 5u);
            slopes[k] = lateSlope(levels);
            const double longest = tankLoop(rate, (1 + g3) / (1 - g3), (1 + g4) / (1 - g4));
            const double shortest = tankLoop(rate, (1 - g3) / (1 + g3), (1 - g4) / (1 + g4));
            EXPECT_LT(slopes[k], perLoop * double(loop) / longest) << "dB per loop";
            EXPECT_GT(slopes[k], perLoop * double(loop) / shortest) << "dB per loop";
        }
        const double law = std::log10(decayGain(decays[0])) / std::log10(decayGain(decays[1]));
        EXPECT_NEAR(slopes[0] / slopes[1], law, 0.2 * law);

        const auto loop96 = size_t(tankLoop(96000.0f, 1.0, 1.0));
        const double slope96 = lateSlope(p.levels(96000.0f, decays[1], loop96, 14));
        EXPECT_NEAR(slope96, slopes[1], 0.1 * std::fabs(slopes[1])) << "dB per loop at 96 kHz";
    }
}

namespace
{
/** The energy decay, in dB per sample, of a network whose lines (lengths in samples) each pass a
    signal on with gain g and whose feedback matrix spreads each line's energy evenly over all of
    them: energy leaving a line returns after a delay drawn from the lengths with equal weight, so
    the late rate r solves mean(g^2 exp(r L)) = 1 (a renewal equation), found here by bisection.
    It lies between the loss per pass over the longest and over the shortest line, nearer the
    longer ones. */
double renewalSlope(const std::vector<double>& lengths, double g)
{
    double low = 0.0, high = 1.0;
    auto excess = [&](double r)
    {
        double sum = 0.0;
        for (double length : lengths)
            sum += g * g * std::exp(r * length);
        return sum / double(lengths.size()) - 1.0;
    };
    while (excess(high) < 0.0)
        high *= 2.0;
    for (int i = 0; i < 200; ++i)
        (excess(0.5 * (low + high)) < 0.0 ? low : high) = 0.5 * (low + high);
    return -10.0 * std::log10(std::exp(1.0)) * low;
}
} // namespace

namespace
{
/** One feedback-network reverb at one setting: its impulse response with every loss but the
    feedback gain turned off where it can be, and the network as its own numbers give it. */
struct NetworkCase
{
    const char* name;
    float rate;
    float time;
    float size;
    double tolerance; // of the slope, as a share
};

struct Network
{
    std::vector<double> lengths; // samples
    double g;                    // gain per pass
};

DelayTest::Stereo economyImpulse(const NetworkCase& c, size_t frames)
{
    DelayTest::Rig<EconomyReverb> rig(c.rate, 512);
    rig.set(EconomyReverb::preDelay, 0.0f);
    rig.set(EconomyReverb::revTime, c.time);
    rig.set(EconomyReverb::lowCut, 0.0f);
    rig.set(EconomyReverb::highCut, 1.0f);
    rig.set(EconomyReverb::damping, 1.0f); // no loss in the loop but g
    rig.set(EconomyReverb::size, c.size);
    rig.set(EconomyReverb::width, 0.5f);
    rig.set(EconomyReverb::mix, 1.0f);
    rig.prepare();
    rig.settle(size_t(c.rate));
    return rig.impulse(frames);
}

/** Four lines of L, 0.79 L, 0.79^2 L and 0.79^3 L with L = (0.45 + 0.54 (2 S - S^2)) x 0.2 s;
    g = 1 - exp(-2.5 Time). */
Network economyNetwork(const NetworkCase& c)
{
    const double s = c.size;
    Network n{{}, 1.0 - std::exp(-2.5 * double(c.time))};
    for (double length = ((2.0 * s - s * s) * 0.54 + 0.45) * std::floor(0.2 * c.rate); n.lengths.size() < 4;
         length *= 0.79)
        n.lengths.push_back(std::floor(length));
    return n;
}

DelayTest::Stereo springImpulse(const NetworkCase& c, size_t frames)
{
    DelayTest::Rig<SpringReverb> rig(c.rate, 512);
    rig.set(SpringReverb::preDelay, 0.0f);
    rig.set(SpringReverb::revTime, c.time);
    rig.set(SpringReverb::lowCut, 0.5f); // a flat shelf
    rig.set(SpringReverb::diffusion, 0.5f);
    rig.set(SpringReverb::width, 0.5f);
    rig.set(SpringReverb::mix, 1.0f);
    rig.prepare();
    rig.settle(size_t(c.rate));
    return rig.impulse(frames);
}

/** Four lines of t, 0.72 t, 0.72^2 t and 0.72^3 t with t = 0.2 s; g = 0.5 + 0.4 Time. Two of the
    lines low-pass at 2.5 kHz, which the tail's slowest, lowest tones hardly feel but the rest of
    it does: its broadband slope runs up to 20 % steeper than the gain alone gives. */
Network springNetwork(const NetworkCase& c)
{
    Network n{{}, 0.5 + 0.4 * double(c.time)};
    for (double length = std::floor(0.2 * c.rate); n.lengths.size() < 4; length *= 0.72)
        n.lengths.push_back(std::floor(length));
    return n;
}
} // namespace

// The economy and spring reverbs' tails run through four-line networks fed back as m - g d_i with m
// = 0.5 g (d1 + .. + d4) (plus the input): the matrix 0.5 J - I is orthogonal for four lines and
// spreads each line evenly over all four, so every pass loses g. The diffusing allpasses and the
// pre-delay sit outside the loop and leave the slope alone. The tail's slope then follows the
// renewal rate over the four lengths within 10 % for the economy reverb (it lands within 2 %) and
// 20 % for the spring, whose loop low-passes two lines; the loss per pass over the mean line is
// as good an estimate, while over the shortest line alone it would be half as steep again (for
// the economy reverb -30 against -20 dB/s at the defaults, where the measured -20 dB/s makes the
// 3 s its Time display shows).
TEST(ReverbModels, TheNetworkReverbsTailsFallByTheirFeedbackGainPerPassOfTheirMeanLine)
{
    struct Reverb
    {
        DelayTest::Stereo (*impulse)(const NetworkCase&, size_t);
        Network (*network)(const NetworkCase&);
    };
    const Reverb economy{&economyImpulse, &economyNetwork}, spring{&springImpulse, &springNetwork};
    const std::pair<NetworkCase, Reverb> cases[] = {
        {{"economy", 44100.0f, 0.5f, 1.0f, 0.1}, economy}, {{"economy", 44100.0f, 0.3f, 1.0f, 0.1}, economy},
        {{"economy", 48000.0f, 0.8f, 0.6f, 0.1}, economy}, {{"economy", 96000.0f, 0.5f, 0.2f, 0.1}, economy},
        {{"economy", 44100.0f, 1.0f, 0.0f, 0.1}, economy}, {{"spring", 44100.0f, 0.5f, 1.0f, 0.2}, spring},
        {{"spring", 48000.0f, 1.0f, 1.0f, 0.2}, spring},   {{"spring", 96000.0f, 0.2f, 1.0f, 0.2}, spring},
        {{"spring", 44100.0f, 0.2f, 1.0f, 0.2}, spring},
    };
    for (const auto& [c, reverb] : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << c.rate << " Hz, time " << c.time << ", size " << c.size);
        const Network n = reverb.network(c);
        const double mean = (n.lengths[0] + n.lengths[1] + n.lengths[2] + n.lengths[3]) / 4.0;
        const double perPass = 20.0 * std::log10(n.g);
        const double expected = renewalSlope(n.lengths, n.g) * double(c.rate); // dB per second

        const auto window = size_t(0.05 * c.rate);
        const DelayTest::Stereo out = reverb.impulse(c, size_t(6.0 * c.rate));
        // From 0.3 s on, once the input line's allpasses have rung out, for 70 dB: the spring's
        // offsets against denormals leave a floor near -113 dB.
        const std::vector<double> levels = windowLevels(out, size_t(0.3 * c.rate), window, 70.0);
        ASSERT_GE(levels.size(), 8u);
        const double slope = lateSlope(levels) * 20.0; // dB per second
        EXPECT_NEAR(slope, expected, c.tolerance * std::fabs(expected));
        EXPECT_NEAR(slope, perPass / mean * double(c.rate), c.tolerance * std::fabs(expected));
    }
}

namespace
{
/** The gated shape's timing from its layout rules: F = 0.716 T^2 sr' (sr' the rate, halved above
    48 kHz) picks a row of the gate table (F div 1100, or row 2 with multiplier F div 2520 beyond
    7560); the input allpasses are trunc(k e) long with e = 0.1 h x rate / 48 kHz, and the gate
    segment is the row's first increment times h (doubled above 48 kHz). */
struct GateTiming
{
    double chain; // samples through the six allpasses
    double gate;  // samples the burst is held open
};

GateTiming gateTiming(double rate, double time)
{
    const double reduced = rate > 48000.0 ? rate / 2.0 : rate;
    const long f = long(0.716 * time * time * reduced);
    const long multipliers[] = {1, 1, 1, 1, 2, 2, 3};
    const double firstIncrement[] = {1512, 1680, 2520, 3465, 2520, 3465, 2520};
    const long row = f > 7560 ? 2 : f / 1100;
    const long h = f > 7560 ? f / 2520 : multipliers[row];
    const double e = std::max(0.005, double(h) * 0.1 * rate / 48000.0);
    double chain = 0.0;
    for (double k : {659.0, 971.0, 1433.0, 2113.0, 3119.0, 4603.0})
        chain += std::floor(k * e);
    return {chain, firstIncrement[row] * double(h) * (rate > 48000.0 ? 2.0 : 1.0)};
}
} // namespace

// The gated shape is a burst held open for a time set by "Time": an impulse comes through the six
// input allpasses (barely diffusing at Diffusion 0, so nearly a plain delay of their summed
// lengths), then the gate network sums it with copies of itself over its first segment and cancels
// it at the segment's end. So the loud part of the response (its 5 ms windows within 20 dB of the
// loudest; the allpasses' direct terms bring some of it in earlier) runs on from the chain's
// delay for the gate segment, ends there within 10 %, and 30 % later lies 40 dB down.
TEST(ReverbModels, TheGatedReverbsBurstLastsItsGateSegmentAfterTheInputAllpasses)
{
    struct Case
    {
        float rate;
        float time;
    };
    const Case cases[] = {{48000.0f, 0.2f}, {48000.0f, 0.38f}, {48000.0f, 0.5f}, {48000.0f, 1.0f},
                          {44100.0f, 0.7f}, {96000.0f, 0.5f},  {96000.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, time " << c.time);
        DelayTest::Rig<NonLinearReverb> rig(c.rate, 512);
        rig.set(NonLinearReverb::revTime, c.time);
        rig.set(NonLinearReverb::diffusion, 0.0f);
        rig.set(NonLinearReverb::lowCut, 0.0f);
        rig.set(NonLinearReverb::highCut, 1.0f);
        rig.set(NonLinearReverb::shape, 0.0f); // "Gated"
        rig.set(NonLinearReverb::mix, 1.0f);
        rig.prepare();
        rig.settle(size_t(3.0 * c.rate)); // the gate opens once the layout has turned over
        const DelayTest::Stereo out = rig.impulse(size_t(2.0 * c.rate));

        const auto window = size_t(0.005 * c.rate);
        const std::vector<double> levels = windowLevels(out, 0, window, 400.0);
        const double loudest = *std::max_element(levels.begin(), levels.end());
        size_t last = 0;
        for (size_t w = 0; w < levels.size(); ++w)
            if (levels[w] > loudest - 20.0) last = w;
        const GateTiming expected = gateTiming(c.rate, c.time);
        const double end = expected.chain + expected.gate;
        EXPECT_NEAR(double((last + 1) * window), end, 0.1 * end + double(window)) << "end of the burst";
        // Held open from the chain's full delay to the gate's end, then gone.
        for (size_t w = size_t(expected.chain) / window + 1; w < size_t(0.95 * end) / window; ++w)
            EXPECT_GT(levels[w], loudest - 25.0) << "window " << w;
        const auto after = size_t(1.3 * end) / window;
        ASSERT_LT(after, levels.size());
        EXPECT_LT(*std::max_element(levels.begin() + long(after), levels.end()), loudest - 40.0);
    }
}

namespace
{
/** A band-pass of two second-order sections (a high-pass at low and a low-pass at high, both
    Butterworth, in radians per sample), to hold the tail's measurement and its model to the same
    band; |H|^2 of it lets the model weigh its tones as the filter weighs the measured ones. */
struct Band
{
    double low, high; // the band's edges: the model's tones lie within twice as far out
    std::array<double, 5> hp, lp;

    Band(double lowEdge, double highEdge) : low(0.5 * lowEdge), high(std::min(2.0 * highEdge, M_PI))
    {
        const auto design = [](double w, bool highPass)
        {
            const double c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1.0 + alpha;
            const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
            return std::array<double, 5>{b0 / a0, (highPass ? -2.0 : 2.0) * b0 / a0, b0 / a0, -2.0 * c / a0,
                                         (1.0 - alpha) / a0};
        };
        hp = design(lowEdge, true);
        lp = design(highEdge, false);
    }

    static double sectionPower(const std::array<double, 5>& k, double w)
    {
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return std::norm((k[0] + k[1] * z1 + k[2] * z2) / (1.0 + k[3] * z1 + k[4] * z2));
    }
    double power(double w) const { return sectionPower(hp, w) * sectionPower(lp, w); }

    std::vector<float> apply(const std::vector<float>& x) const
    {
        std::vector<float> y(x.size());
        double s[2][2] = {};
        for (size_t i = 0; i < x.size(); ++i)
        {
            double v = x[i];
            int n = 0;
            for (const auto* k : {&hp, &lp})
            {
                const double w = v - (*k)[3] * s[n][0] - (*k)[4] * s[n][1];
                v = (*k)[0] * w + (*k)[1] * s[n][0] + (*k)[2] * s[n][1];
                s[n][1] = s[n][0];
                s[n][0] = w;
                ++n;
            }
            y[i] = float(v);
        }
        return y;
    }
};

/** The correlation of the two channels over [from, to). */
double channelCorrelation(const DelayTest::Stereo& out, size_t from, size_t to)
{
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = from; i < std::min(to, out.left.size()); ++i)
    {
        lr += double(out.left[i]) * out.right[i];
        ll += double(out.left[i]) * out.left[i];
        rr += double(out.right[i]) * out.right[i];
    }
    return ll * rr > 0.0 ? lr / std::sqrt(ll * rr) : 1.0;
}

/** A network of chains of Schroeder allpasses fed back through a sign matrix, as the room and the
    animated reverb cores build theirs: chain j's output reaches chain i's input with weight
    matrix[i][j] times the band gain G(w) = f + fl L(w) + fh H(w), L and H the cores' first-order
    low- and high-pass of warp c. */
struct AllpassNetwork
{
    std::vector<std::array<double, 6>> delays; // samples, per chain and stage
    std::array<double, 6> gains;               // per stage
    std::vector<std::vector<double>> matrix;
    double feedback, lowFeedback, highFeedback;
    double lowWarp, highWarp;

    /** A stage of delay d and coefficient g, (z^-d - g) / (1 - g z^-d), delays a tone at w by
        d (1 - g^2) / (1 - 2 g cos(w d) + g^2) samples: from (1 - g)/(1 + g) to (1 + g)/(1 - g)
        times d, d on average. */
    double chainDelay(size_t chain, double w) const
    {
        double total = 0.0;
        for (size_t s = 0; s < 6; ++s)
        {
            const double d = delays[chain][s], g = gains[s];
            total += d * (1.0 - g * g) / (1.0 - 2.0 * g * std::cos(w * d) + g * g);
        }
        return total;
    }

    double bandGain(double w) const
    {
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> low = 0.5 * (1.0 - lowWarp) * (1.0 + z1) / (1.0 - lowWarp * z1);
        const std::complex<double> high = 0.5 * (1.0 + highWarp) * (1.0 - z1) / (1.0 - highWarp * z1);
        return std::abs(feedback + lowFeedback * low + highFeedback * high);
    }

    /** The energy decay rate (per sample) of tones near w: a tone's energy leaving chain j returns
        to chain i after chain j's delay at w, times (G matrix[i][j])^2. The rate r makes that
        kernel's largest eigenvalue (its Perron root) 1, a renewal equation, solved by the secant
        method on the root's logarithm. */
    double decayRate(double w) const
    {
        const size_t n = delays.size();
        const double g2 = bandGain(w) * bandGain(w);
        std::vector<double> tau(n), v(n, 1.0), next(n);
        for (size_t j = 0; j < n; ++j)
            tau[j] = chainDelay(j, w);
        auto logRoot = [&](double r)
        {
            double lambda = 1.0;
            for (int it = 0; it < 25; ++it)
            {
                lambda = 0.0;
                for (size_t i = 0; i < n; ++i)
                {
                    next[i] = 0.0;
                    for (size_t j = 0; j < n; ++j)
                        next[i] += g2 * matrix[i][j] * matrix[i][j] * std::exp(r * tau[j]) * v[j];
                    lambda = std::max(lambda, next[i]);
                }
                for (size_t i = 0; i < n; ++i)
                    v[i] = next[i] / lambda;
            }
            return std::log(lambda);
        };
        double r0 = 0.0, f0 = logRoot(r0);
        double r1 = -f0 / tau[0], f1 = logRoot(r1);
        for (int i = 0; i < 30 && std::fabs(f1) > 1e-12 && f1 != f0; ++i)
        {
            const double r2 = r1 - f1 * (r1 - r0) / (f1 - f0);
            r0 = r1;
            f0 = f1;
            r1 = r2;
            f1 = logRoot(r1);
        }
        return r1;
    }

    /** The tail's energy in dB over windows of the given samples from start on: the tones decay
        each at their own rate, weighted by how many of the network's modes lie near them (the
        mean chain delay at w); a white impulse excites all alike. */
    std::vector<double> levels(size_t start, size_t window, size_t count, const Band& band) const
    {
        const int points = 6000;
        std::vector<double> rates(points), weights(points);
        for (int k = 0; k < points; ++k)
        {
            const double w = band.low + (band.high - band.low) * (k + 0.5) / points;
            rates[k] = decayRate(w);
            double mean = 0.0;
            for (size_t j = 0; j < delays.size(); ++j)
                mean += chainDelay(j, w);
            weights[k] = mean * band.power(w);
        }
        std::vector<double> out;
        for (size_t m = 0; m < count; ++m)
        {
            const double t = double(start + m * window) + 0.5 * double(window);
            double e = 0.0;
            for (int k = 0; k < points; ++k)
                e += weights[k] * std::exp(-rates[k] * t);
            out.push_back(10.0 * std::log10(e));
        }
        return out;
    }
};

constexpr double roomPrimes[4][6] = {{487, 719, 1069, 1567, 2309, 3407},
                                     {509, 761, 1123, 1657, 2447, 3607},
                                     {659, 971, 1433, 2113, 3119, 4603},
                                     {739, 1093, 1613, 2381, 3511, 5179}};

/** Stage delays trunc(prime x scale) + 1 with scale (0.99 size + 0.01) x rate / 48 kHz. */
template <size_t Chains>
std::vector<std::array<double, 6>> chainDelays(const double (&table)[Chains][6], float rate, float size)
{
    const float scale = (size * 0.99f + 0.01f) * rate * 2.0833333e-5f;
    std::vector<std::array<double, 6>> out(Chains);
    for (size_t k = 0; k < Chains; ++k)
        for (size_t s = 0; s < 6; ++s)
            out[k][s] = double(long(float(table[k][s]) * scale) + 1);
    return out;
}

double warp(double x)
{
    x = std::max(x, 0.0004);
    const double theta = x > 0.999 ? 1.5692255 : x * M_PI / 2.0;
    return (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
}

/** The cores' band feedback law: f = 0.7 t, and each band's extra gain 1.4 (b - 0.5) times
    1 - t when b boosts the band, t when it cuts it. */
void setFeedback(AllpassNetwork& n, double time, double timeLow, double timeHigh)
{
    n.feedback = 0.7 * time;
    n.lowFeedback = 1.4 * (timeLow - 0.5) * (timeLow > 0.5 ? 1.0 - time : time);
    n.highFeedback = 1.4 * (timeHigh - 0.5) * (timeHigh > 0.5 ? 1.0 - time : time);
}

/** The room core: four chains, the matrix rows o0 - o1, o2 - o3, -o2 - o3 and o0 + o1. */
AllpassNetwork roomNetwork(float rate, const float* row, float time)
{
    // The preset row's columns: room size 1, time high 9, freq high 10, time low 11, freq low 12,
    // density 8.
    AllpassNetwork n;
    n.delays = chainDelays(roomPrimes, rate, row[1]);
    const double stageGains[6] = {0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
    for (size_t s = 0; s < 6; ++s)
        n.gains[s] = double(row[8]) * stageGains[s];
    n.matrix = {{1, -1, 0, 0}, {0, 0, 1, -1}, {0, 0, -1, -1}, {1, 1, 0, 0}};
    setFeedback(n, time, row[11], row[9]);
    n.lowWarp = warp(2.0 * 20.0 * std::pow(100.0, double(row[12])) / rate);
    n.highWarp = warp(2.0 * 2000.0 * std::pow(10.0, double(row[10])) / rate);
    return n;
}
} // namespace

// The simplified room reverb's four modes load a preset of room size, density, pre-delay, reverb
// delay, reflections and band times into the room reverb. Its tail runs through four chains of six
// allpasses, fed back through a matrix that passes each chain's energy to two chains at the gain
// G = 0.7 "Time" (plus the "Time Low" and "Time High" bands' share) each. A tone's energy moves on
// from a chain after that chain's group delay at its frequency, each allpass delaying it by a
// sixth to nearly six times its length; so the tail is a sum of tones decaying at rates from a
// renewal equation over the chains' delays at each frequency, and the slowest, near the
// allpasses' group-delay peaks, take over late. Measured in a 250 Hz to 4 kHz band, once the
// pre-delay, reverb delay and reflections have passed, the tail's slope follows that model within
// 10 % (it lands within 5 %) in every mode of both banks, at both times and at 44.1, 48 and 96 kHz.
// Broadband (from 0.6 s) the slope ran 0 to 16 % steeper than the model, except in the preset
// ("Stadium", general bank) whose "Time Low" boosts a band under 50 Hz: the model lets that band
// take over the tail sooner than the output does, and the slope measured was 20 to 56 % steeper
// (the band holds a few dozen modes, which the model counts as a smooth density). At "Time" 0.4 the presets
// fall from 32 to 149 dB a second: room size and density decide as much as the time does.
TEST(ReverbModels, TheSimplifiedRoomReverbsTailFollowsItsAllpassNetworkInEveryMode)
{
    struct Case
    {
        float rate;
        int bank;
        int mode;
        float time;
    };
    const Case cases[] = {{48000.0f, 0, 0, 0.4f}, {44100.0f, 0, 1, 0.7f}, {48000.0f, 0, 2, 0.7f},
                          {44100.0f, 0, 3, 0.4f}, {44100.0f, 1, 0, 0.7f}, {96000.0f, 1, 1, 0.4f},
                          {48000.0f, 1, 2, 0.4f}, {44100.0f, 1, 3, 0.7f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, bank " << c.bank << ", mode " << c.mode << ", time " << c.time);
        DelayTest::Rig<StereoReverbSimplified> rig(c.rate, 512);
        rig.set(StereoReverbSimplified::setup, DelayTest::option(c.bank, 10));
        rig.set(StereoReverbSimplified::mode, DelayTest::option(c.mode, 4));
        rig.set(StereoReverbSimplified::time, c.time);
        rig.set(StereoReverbSimplified::lowCut, 0.0f);
        rig.set(StereoReverbSimplified::highCut, 1.0f);
        rig.set(StereoReverbSimplified::mix, 1.0f);
        rig.prepare();
        rig.settle(size_t(c.rate));
        const float* row = StereoReverbSimplified::presetRow(c.bank, c.mode);
        ASSERT_EQ(rig.effect.getCurrentMode(), c.mode);

        const AllpassNetwork network = roomNetwork(c.rate, row, c.time);
        // The late part: after the pre-delay and reverb delay (up to 0.249 s each) and the
        // reflections (under 0.2 s), from 0.6 s on, in 50 ms windows over 40 dB.
        const double delays = 0.249 * (row[0] * row[0] + row[6] * row[6]);
        const auto start = size_t((delays + 0.25) * c.rate), window = size_t(0.05 * c.rate);
        const Band band(2.0 * M_PI * 250.0 / c.rate, 2.0 * M_PI * 4000.0 / c.rate);
        const DelayTest::Stereo raw = rig.impulse(size_t(8.0 * c.rate));
        const DelayTest::Stereo out{band.apply(raw.left), band.apply(raw.right)};
        const std::vector<double> levels = windowLevels(out, start, window, 40.0);
        ASSERT_GE(levels.size(), 6u);
        const double measured = lateSlope(levels);
        const std::vector<double> modelLevels = network.levels(start, window, levels.size(), band);
        const double model = lateSlope(modelLevels);
        EXPECT_NEAR(measured, model, 0.1 * std::fabs(model)) << "dB per window";
        // An impulse on both channels alike gives two tails that share little: within 0.05 of
        // uncorrelated, but for the general bank's "Room" and "Abstract", whose output is mostly
        // the chains' early taps (ambience 0.87 and 1), at -0.31 and -0.35.
        const double correlation = channelCorrelation(raw, start, start + levels.size() * window);
        EXPECT_LT(std::fabs(correlation), 0.4);
    }
}

namespace
{
// The animated core's stage delays at 48 kHz and room size 1.
constexpr double animatedDelays[8][6] = {
    {487.1, 719.1, 1069.1, 1567.1, 2309.1, 3407.1},  {492.2, 741.2, 1098.2, 1603.2, 2339.2, 3529.2},
    {509.3, 761.3, 1123.3, 1657.3, 2431.3, 3607.3},  {617.4, 856.4, 1227.4, 1799.4, 2879.4, 4123.4},
    {659.5, 971.5, 1433.5, 2113.5, 3119.5, 4329.5},  {701.6, 1023.6, 1601.6, 2222.6, 3337.6, 4603.6},
    {739.7, 1093.7, 1613.7, 2381.7, 3511.7, 4899.7}, {783.8, 1133.8, 1699.8, 2503.8, 3788.8, 5179.8}};

/** A "Space Mode" row: density, room size, time low, and the scale of "Space Time"'s stretch. */
struct SpaceRow
{
    float density, roomSize, timeLow, timeScale;
};
constexpr SpaceRow spaceRows[8] = {{1, 0.9f, 0.5f, 0.2f},      {0.35f, 0.85f, 0.5f, 0.2f},
                                   {0, 0.8f, 0.5f, 0.2f},      {0.4f, 0.42f, 0.5f, 0.4f},
                                   {0.5f, 0.25f, 0.47f, 0.7f}, {0.65f, 0.2f, 0.5f, 0.7f},
                                   {1, 0.08f, 0.54f, 0.85f},   {0.1f, 0.08f, 0.54f, 0.85f}};

/** Eight chains; chains 5 and 7 are heard but feed nothing back, chain 4 feeds itself and chain
    6. The core's time is "Space Time" t stretched toward 1 by t + (1 - t) min(1, 4 t) scale; the
    band corners are fixed at 0.75 (low) and 0.4 (high) of the Nyquist frequency; "Space Damp"
    at its middle leaves the high band alone. */
AllpassNetwork animatedNetwork(float rate, int mode, float spaceTime)
{
    const SpaceRow& row = spaceRows[mode];
    AllpassNetwork n;
    n.delays = chainDelays(animatedDelays, rate, row.roomSize);
    const double stageGains[6] = {0.8, 0.7, 0.6, 0.5, 0.4, 0.3};
    for (size_t s = 0; s < 6; ++s)
        n.gains[s] = double(row.density) * stageGains[s];
    n.matrix = {{1, -1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, -1, 0, 0, 0, 0}, {0, 0, -1, -1, 0, 0, 0, 0},
                {1, 1, 0, 0, 0, 0, 0, 0},  {0, -1, 0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0, -1, 0},
                {1, 0, 0, 0, -1, 0, 0, 0}, {0, 0, 2, 0, 0, 0, 0, 0}};
    const double t = spaceTime;
    setFeedback(n, t + (1.0 - t) * std::min(1.0, 4.0 * t) * double(row.timeScale), row.timeLow, 0.5);
    n.lowWarp = warp(0.75);
    n.highWarp = warp(0.4);
    return n;
}
} // namespace

// The animated reverb's tail is the same kind of network with eight chains: four cross-fed as in
// the room core, a fifth feeding itself and a sixth, and two only heard. With its pitch, delay,
// animation, LFOs, core modulation and compressor off, the tail's slope in every "Space Mode"
// follows the renewal model of its chains' group delays, from the mode's density, room size and
// stretched time, within 10 % (it lands within 4 %), at both "Space Time" settings and at 44.1,
// 48 and 96 kHz; in "Loose" (density 0) the chains are plain delays and the model is the economy
// reverb's renewal over line lengths.
TEST(ReverbModels, TheAnimatedReverbsTailFollowsItsAllpassNetworkInEverySpaceMode)
{
    struct Case
    {
        float rate;
        int mode;
        float spaceTime;
    };
    const Case cases[] = {{48000.0f, 0, 0.6f}, {44100.0f, 1, 0.3f}, {48000.0f, 2, 0.6f}, {96000.0f, 3, 0.3f},
                          {44100.0f, 4, 0.6f}, {48000.0f, 5, 0.3f}, {44100.0f, 6, 0.6f}, {48000.0f, 7, 0.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, space mode " << c.mode << ", time " << c.spaceTime);
        DelayTest::Rig<AnimatedReverb> rig(c.rate, 512);
        for (int64_t off : {AnimatedReverb::pitchOnParameter, AnimatedReverb::delayOnParameter,
                            AnimatedReverb::aniOnParameter, AnimatedReverb::lfoOnParameter,
                            AnimatedReverb::compOnParameter, AnimatedReverb::modOnParameter})
            rig.set(off, 0.0f);
        rig.set(AnimatedReverb::spaceModeParameter, DelayTest::option(c.mode, 8));
        rig.set(AnimatedReverb::spaceTimeParameter, c.spaceTime);
        rig.set(AnimatedReverb::spaceDamp, 0.5f);
        rig.set(AnimatedReverb::spacePreDelay, 0.0f);
        rig.set(AnimatedReverb::mix, 1.0f);
        rig.prepare();
        rig.settle(size_t(c.rate));

        const AllpassNetwork network = animatedNetwork(c.rate, c.mode, c.spaceTime);
        const auto start = size_t(0.25 * c.rate), window = size_t(0.05 * c.rate);
        const Band band(2.0 * M_PI * 250.0 / c.rate, 2.0 * M_PI * 4000.0 / c.rate);
        const DelayTest::Stereo raw = rig.impulse(size_t(8.0 * c.rate), 0.1f, 0.1f);
        const DelayTest::Stereo out{band.apply(raw.left), band.apply(raw.right)};
        const std::vector<double> levels = windowLevels(out, start, window, 40.0);
        ASSERT_GE(levels.size(), 6u);
        const double measured = lateSlope(levels);
        const std::vector<double> modelLevels = network.levels(start, window, levels.size(), band);
        const double model = lateSlope(modelLevels);
        EXPECT_NEAR(measured, model, 0.1 * std::fabs(model)) << "dB per window";
        // An impulse on both channels alike gives two tails that share little (within 0.1).
        const double correlation = channelCorrelation(raw, start, start + levels.size() * window);
        EXPECT_LT(std::fabs(correlation), 0.2);
    }
}
