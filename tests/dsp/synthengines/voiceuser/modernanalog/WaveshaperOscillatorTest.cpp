// plume-sanitize: address
// The waveshaper model: its curves' stated points, the curve selection and drives against the
// start frequency, the sine blend, the peak's limits, reads of an overshooting triangle, and the
// skewed triangle.
#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"
#include "dsp/synthengines/voiceuser/modernanalog/SkewedTriangle.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"
#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Table entries are 16-bit values scaled by 32768, so the tolerance of 1e-4 is about three steps
// of the stored values. Entry 128 stands for input 0 and entry i for (i − 128) / 128, so entry 192
// is the curve's answer to 0.5.
TEST(WaveshaperCurves, PassThroughTheirStatedPoints)
{
    struct Point
    {
        const int16_t* curve;
        int i;
        double y;
    } points[] = {
        {waveshaperCurve0, 32, -0.5352},  {waveshaperCurve0, 64, -0.5},     {waveshaperCurve0, 96, -0.4648},
        {waveshaperCurve0, 112, -0.4240}, {waveshaperCurve0, 144, 0.4240},  {waveshaperCurve0, 128, 0.0},
        {waveshaperCurve0, 1, -0.8201},   {waveshaperCurve0, 255, 0.8201},  {waveshaperCurve1, 1, -0.9436},
        {waveshaperCurve1, 16, -0.7699},  {waveshaperCurve1, 32, -0.6667},  {waveshaperCurve1, 64, -0.5},
        {waveshaperCurve1, 96, -0.3333},  {waveshaperCurve1, 112, -0.2300}, {waveshaperCurve1, 128, 0.0},
        {waveshaperCurve3, 0, 0.0},       {waveshaperCurve3, 128, 0.0},     {waveshaperCurve3, 43, -0.8888},
        {waveshaperCurve3, 213, 0.8888},  {waveshaperCurve3, 144, 0.0749},  {waveshaperCurve3, 160, 0.2744},
        {waveshaperCurve3, 192, 0.7587},  {waveshaperCurve3, 224, 0.8550},  {waveshaperCurve3, 240, 0.3457},
    };
    for (const Point& p : points)
        EXPECT_NEAR(p.curve[p.i] / 32768.0, p.y, 1e-4) << p.i;
    // C3's extremes are where they are stated.
    int top = 0;
    // The strict comparison keeps the first of equal entries, so a flat top would report its
    // lowest index.
    for (int i = 0; i < waveshaperCurvePoints; ++i)
        if (waveshaperCurve3[i] > waveshaperCurve3[top]) top = i;
    EXPECT_EQ(top, 213);

    // Points of the two fold tables, 16 entries apart and counted from the centre entry 256: k =
    // 16 is entry 512.
    const double fa[17] = {0,     0.779, 0.034, -0.503, 0.202, 0.692, 0.456, 0.403, 0.679,
                           0.826, 0.826, 0.856, 0.911,  0.944, 0.963, 0.981, 0.998};
    const double fb[17] = {0,     0.620,  -0.258, -0.610, 0.250,  0.432,  -0.589, -0.507, 0.360,
                           0.192, -0.656, -0.830, -0.904, -0.944, -0.969, -0.987, -1.0};
    for (int k = 0; k <= 16; ++k)
    {
        // Fold A is checked on both sides as an odd curve, down to entry 0; fold B is checked on
        // the upper side alone.
        EXPECT_NEAR(waveshaperFoldA[256 + 16 * k], fa[k], 1e-6) << k;
        EXPECT_NEAR(waveshaperFoldA[256 - 16 * k], -fa[k], 1e-6) << k;
        EXPECT_NEAR(waveshaperFoldB[256 + 16 * k], fb[k], 1e-6) << k;
    }
    // The tables go on past entry 512: a fold lookup at position i reads entries i + 1 and i + 2,
    // as the model below does.
    EXPECT_FLOAT_EQ(waveshaperFoldA[513], 0.999033f);
    EXPECT_FLOAT_EQ(waveshaperFoldB[515], -1.001372f);
}

TEST(WaveshaperOscillator, SelectionAndDrivesFallBackWithFrequency)
{
    struct Case
    {
        float p1, f0;
        // Selection is (l·(p1 − 0.5) + 0.5) · 3.9999, where l falls from 1 to 0 as a·f0/rate goes
        // from 1/32 to 0.5. At 100 Hz l is 1 and p1 reaches both ends; from 8 kHz up l is 0 and
        // the selection rests at the middle, 1.99995.
        double selection;
        // False asks for both drives to be checked at their floor of 0.03; rows with true check
        // the selection alone.
        bool driven;
    } cases[] = {
        {0.5f, 100.0f, 1.99995, true}, {0.5f, 5000.0f, 1.99995, true},  {0.0f, 100.0f, 0.0, true},
        {1.0f, 100.0f, 3.9999, true},  {0.0f, 8000.0f, 1.99995, false}, {1.0f, 12000.0f, 1.99995, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.p1 << " " << c.f0);
        WaveshaperOscillator w;
        w.prepare(48000.0f, 0.0f);
        w.setParameters(true, c.p1, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, c.f0); // a = 3: a·f0/rate 0.5 at 8 kHz
        EXPECT_NEAR(w.selectionTarget(), c.selection, 1e-5);
        if (!c.driven)
        {
            EXPECT_FLOAT_EQ(w.drive1Target(), 0.03f);
            EXPECT_FLOAT_EQ(w.drive2Target(), 0.03f);
        }
    }
}

TEST(WaveshaperOscillator, SineBlendAndPeakLimits)
{
    // P6 0: 0.7 × the sine of the plain triangle alone, whatever the shaping does.
    WaveshaperOscillator w;
    w.prepare(48000.0f, 0.1f);
    w.setParameters(true, 0.9f, 0.8f, 1.0f, 0.5f, 1.0f, 0.0f, 220.0f);
    BandLimitedTriangle plain;
    // The reference has to start from the phase given to prepare above, or the two sines would be
    // shifted against each other.
    plain.reset(0.1f, true);
    for (int n = 0; n < 2048; ++n)
    {
        const float b = 220.0f / 48000.0f;
        // The triangle's range −1 to 1 maps to 0.25 to 0.75 of a cycle, so −1 gives +1, 0 gives 0
        // and 1 gives −1.
        const double c = std::sin(2.0 * 3.141592653589793 * (0.25 * plain.process(b) + 0.5));
        ASSERT_NEAR(w.render(220.0f), 0.7 * c, 2e-5) << n;
    }
    // P6 1: the shaped signal alone: the plain triangle's phase makes no difference.
    WaveshaperOscillator a, b;
    a.prepare(48000.0f, 0.0f);
    b.prepare(48000.0f, 0.0f);
    // The two oscillators differ in the first parameter alone. At 220 Hz the selection still
    // follows it fully, so a blends curves 3 and 4 (3.6) and b curves 0 and 1 (0.4).
    a.setParameters(true, 0.9f, 0.8f, 1.0f, 0.5f, 1.0f, 1.0f, 220.0f);
    b.setParameters(true, 0.1f, 0.8f, 1.0f, 0.5f, 1.0f, 1.0f, 220.0f);
    double differ = 0.0;
    for (int n = 0; n < 2048; ++n)
        differ = std::max(differ, double(std::fabs(a.render(220.0f) - b.render(220.0f))));
    EXPECT_GT(differ, 0.05); // the curves sound
    // The peak stays two increments from the ends.
    WaveshaperOscillator p;
    p.prepare(48000.0f, 0.0f);
    p.setParameters(true, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 480.0f);
    p.render(480.0f);
    EXPECT_FLOAT_EQ(p.peakPosition(), 0.98f); // 0.99 asked, increment 0.01
    // Here 0.5 is asked and the increment is 0.05, so the limits are 0.1 and 0.9 and the peak
    // passes unchanged.
    p.setParameters(true, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 480.0f);
    p.render(2400.0f);
    EXPECT_FLOAT_EQ(p.peakPosition(), 0.5f);
}

TEST(WaveshaperOscillator, OvershootingTriangleReadsInsideTheTables)
{
    // Below −1.008 the index trunc(127t + 128) is negative: it wraps to the top of the table
    // (the fraction stays as it is, a little extrapolation at the ends).
    for (float t : {-1.0f, -1.01f, -1.05f, -1.5f, 1.0f, 1.004f})
        for (float selection : {0.0f, 1.5f, 2.5f, 3.9999f})
        {
            // The four selections cover each neighbouring pair of the five curves. At t = 1 the
            // index is 255, so interpolation also needs entry 256; at t = −1.5 it is −62, which
            // wraps to 194. The bound 1.2 leaves room for extrapolating with a negative fraction.
            const float y = WaveshaperOscillator::shape(t, selection);
            EXPECT_TRUE(std::isfinite(y) && std::fabs(y) <= 1.2f) << t << " " << selection;
        }
    // t = −1.05 on the identity: 127t + 128 = −5.35, read at entry 251 with fraction −0.35.
    EXPECT_NEAR(WaveshaperOscillator::shape(-1.05f, 2.0f), (251.0 - 128.0 - 0.35) / 128.0, 1e-4);
}

// A double-precision model of the whole chain; the triangles' phases in float, as the model keeps
// them, and the curves read from their tables.
struct WaveshaperModel
{
    struct Triangle
    {
        float phase;
        // The sample to be returned by the next call, still open to a correction from a corner
        // found in that call.
        double stored = 0.0;
        bool rising;
        // Returns the sample computed one call earlier. This delay lets a corner between two
        // samples correct both the one before it and the one after it.
        double process(float b, float e)
        {
            auto K = [](double h) { return 0.1875 - h + 1.5 * h * h - h * h * h * h; };
            // Slope change at a corner per sample: the rising slope 1/e plus the falling slope
            // 1/(1 − e), times the increment. For e = 0.5 and b = 0.01 it is 0.04.
            const double m = (1.0 / e + 1.0 / (1.0 - e)) * b;
            double now = stored, next = 0.0, naive;
            phase += b;
            if (rising != (phase < e))
            {
                // How many samples ago the peak was passed. A moved peak can flip the side without
                // a corner nearby, so distances beyond one sample get no correction.
                const double o = (double(phase) - e) / b;
                if (o >= -1.0 && o <= 1.0)
                {
                    // The peak is lowered on both neighbours, each by its own distance. With o =
                    // 0.5 both get K(0.25); with o = 0 the later sample gets the full K(0) =
                    // 0.1875 and the earlier one K(0.5) = 0.
                    next -= m * K(o / 2);
                    now -= m * K((1 - o) / 2);
                }
                rising = phase < e;
            }
            if (phase >= 1.0f)
            {
                // The phase must wrap before o is taken, so that o counts samples since the trough
                // at phase 0. The trough is raised, hence the opposite sign to the peak.
                phase -= 1.0f;
                const double o = double(phase) / b;
                next += m * K(o / 2);
                now += m * K((1 - o) / 2);
                rising = true;
                naive = phase / double(e);
            }
            else
                naive = phase < e ? phase / double(e) : 1.0 - (double(phase) - e) / (1.0 - e);
            stored = next + naive;
            return 2 * now - 1;
        }
    };
    static double curveAt(int n, int i)
    {
        const double x = (i - 128) / 128.0;
        switch (n)
        {
        case 0:
            return waveshaperCurve0[i] / 32768.0;
        case 1:
            return waveshaperCurve1[i] / 32768.0;
        case 2:
            // The identity is capped because x = 1 at entry 256 would need 32768, one more than a
            // 16-bit entry holds.
            return std::min(x, 32767.0 / 32768.0);
        case 3:
            return waveshaperCurve3[i] / 32768.0;
        default:
            // The fifth curve is computed and rounded to steps of 1/32768, to match the resolution
            // of the stored curves.
            return std::round(std::sin(1.5 * 3.141592653589793 * x) * 32768.0) / 32768.0;
        }
    }
    static double fold(const float* t, double u)
    {
        const int i = int(u);
        return t[i + 1] + (u - i) * (t[i + 2] - t[i + 1]);
    }
    static double sineAt(double x)
    {
        const double p = (x - std::floor(x)) * 1024.0;
        // For a tiny negative x the wrapped phase can round up to exactly 1; the cap keeps entry i
        // + 1 inside the table.
        const int i = std::min(1023, int(p));
        return specialOscillatorTables.sine[i] +
               (p - i) * (specialOscillatorTables.sine[i + 1] - specialOscillatorTables.sine[i]);
    }
};

TEST(WaveshaperOscillator, MatchesTheDoublePrecisionModel)
{
    const float p[6] = {0.7f, 0.6f, 0.5f, 0.5f, 0.4f, 0.8f};
    const double rate = 48000.0, f0 = 220.0;
    WaveshaperOscillator w;
    w.prepare(48000.0f, 0.2f);
    w.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5], float(f0));
    // With p[1] = 0.6, a is 3.5 and a·v about 0.016, below 1/32, so l1 is 1. The three-fold value
    // 0.048 is just over 1/24, so l2 is about 0.958.
    const double v = f0 / rate, a = 5.0 * std::fabs(p[1] - 0.5) + 3.0;
    const double l1 = std::pow(std::clamp(1.0 - (a * v - 1.0 / 32.0) / (0.5 - 1.0 / 32.0), 0.0, 1.0), 3.0);
    const double l2 =
        std::pow(std::clamp(1.0 - (3.0 * a * v - 1.0 / 24.0) / (0.5 - 1.0 / 24.0), 0.0, 1.0), 3.0);
    // Here 0.7 · 3.9999 = 2.79993: the identity and curve 3 are mixed with weight 0.8 on curve 3.
    const double selection = (l1 * (p[0] - 0.5) + 0.5) * 3.9999;
    const double d1 = 0.46 * p[2] * l2 + 0.03, d2 = 0.46 * p[4] * l2 + 0.03, blend = double(p[5]) * p[5];
    const double cutoff = 100.0 * std::pow(200.0, double(p[3]));
    const double g = ((cutoff / rate) * (cutoff / rate) - cutoff / rate) * 17.7 * (cutoff / rate) +
                     6.283185307179586 * (cutoff / rate);
    // The peak lies at 0.794, more than two increments from either end at both frequencies, so the
    // model needs no peak limit.
    const float e = 0.49f * p[1] + 0.5f;
    WaveshaperModel::Triangle skewed{0.2f, 0.0, true}, plain{0.2f, 0.0, true};
    double lp = 0.0;
    for (int n = 0; n < 2048; ++n)
    {
        // The pitch jumps during the run while selection and drives keep the values derived from
        // the start frequency.
        const float F = n < 1000 ? 220.0f : 330.0f;
        const float y = w.render(F);
        const float b = std::clamp(F / 48000.0f, 1e-6f, 0.25f);
        const double t1 = skewed.process(b, e), t2 = plain.process(b, 0.5f);
        const int sn = int(selection);
        const double phi = selection - sn, x = 127.0 * t1 + 128.0;
        // Truncation goes toward zero and % keeps the sign, so 256 is added to bring a negative
        // index into 0 to 255; dx keeps its own sign.
        const int j = ((int(x) % 256) + 256) % 256;
        const double dx = x - int(x);
        auto c = [&](int k)
        {
            return WaveshaperModel::curveAt(k, j) +
                   dx * (WaveshaperModel::curveAt(k, j + 1) - WaveshaperModel::curveAt(k, j));
        };
        const double shaped = c(sn) + phi * (c(sn + 1) - c(sn));
        // A one-pole low-pass smooths the first fold before the second fold reads it; lp carries
        // over from sample to sample.
        lp += (WaveshaperModel::fold(waveshaperFoldA, (shaped * d1 + 0.5) * 512.0) - lp) * g;
        const double b2 = WaveshaperModel::fold(waveshaperFoldB, (lp * d2 + 0.5) * 512.0);
        const double sine = WaveshaperModel::sineAt(0.25 * t2 + 0.5);
        ASSERT_NEAR(y, 0.7 * ((b2 - sine) * blend + sine), 1e-5) << n;
    }
}

TEST(SkewedTriangle, IsTheBandLimitedTriangleAtTheMiddle)
{
    SkewedTriangle s;
    BandLimitedTriangle t;
    s.reset(0.3f, true);
    t.reset(0.3f, true);
    for (int n = 0; n < 2000; ++n)
        ASSERT_NEAR(s.process(0.013f, 0.5f), t.process(0.013f), 1e-6) << n;
    // Skewed: the peak comes at e, the naive shape one sample late.
    s.reset(0.0f, true);
    // Starts below the triangle's range so that the first sample is taken as the peak.
    float peakAt = 0.0f, peak = -2.0f;
    for (int n = 0; n < 100; ++n)
    {
        const float y = s.process(0.01f, 0.2f);
        if (y > peak)
        {
            peak = y;
            peakAt = float(n);
        }
    }
    // The phase reaches 0.2 on the twentieth call, n = 19, and the delay shows it a sample later;
    // the window admits n = 20 to 22.
    EXPECT_NEAR(peakAt, 21.0f, 1.5f);
}
} // namespace
