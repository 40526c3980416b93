// plume-sanitize: address
#include "dsp/synthengines/voicemanaged/fm6/VoiceFilter.h"

#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
using namespace FM6Testing;
using Duzar::Ruzave::FM6::Lanes;
using Duzar::Ruzave::FM6::VoiceFilter;

// Output weights of the input and stages 1 … 4, types 1 … 23, written out from the mode table.
constexpr double weights[23][5] = {
    {0, 0, 0, 0, 1},   {0, 0, 0, 1, 0},   {0, 0, 1, 0, 0},    {0, 1, 0, 0, 0},      {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},  {0, 1, -2, 1, 0},  {0, 1, -3, 3, -1},  {1, -4, 6, -4, 1},    {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},  {1, -1, 0, 0, 0},  {1, -2, 2, 0, 0},   {1, -3, 5, -4, 2},    {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},  {1, -3, 4, -2, 0}, {0, 2, -6, 8, -4},  {0, 0, 1.5, -1.5, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0}, {0, 1, -3, 6, -4}, {1, -4, 9, -10, 4},
};

/** Runs the filter over a signal in 64-frame pieces, as the voice does; the signal goes into
    every lane. */
std::vector<Lanes> run(VoiceFilter& filter, const std::vector<float>& input)
{
    std::vector<Lanes> out(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        for (float& v : out[i].v)
            v = input[i];
    // The filter works in place and keeps its state from piece to piece. The last piece may be
    // shorter: 20000 frames make 312 pieces of 64 and one of 32.
    for (size_t at = 0; at < out.size(); at += 64)
        filter.process(out.data() + at, int64_t(std::min<size_t>(64, out.size() - at)));
    return out;
}

// Types count from 1 here and 0 means off, while setMode counts from 0: type 12 becomes mode 11.
// Both filters get the same cutoff, resonance and drive, with the cutoff given as a fraction of
// the sample rate.
VoiceFilter makeFilter(float rate, int type1, int type2, float raw, float resonance, float drive)
{
    VoiceFilter f;
    f.reset(rate);
    if (type1 > 0) f.setMode(0, type1 - 1);
    if (type2 > 0) f.setMode(1, type2 - 1);
    const float cut[2] = {raw, raw}, res[2] = {resonance, resonance}, dr[2] = {drive, drive};
    f.update(cut, res, dr, type1 > 0, type2 > 0);
    return f;
}

// The first filter has only been reset and has no filter on, so all four lanes must pass bit for
// bit. The second has filter 1 on, which may change lane 0 and nothing else.
TEST(FM6Filter, LanesOfFiltersThatAreOffPassUntouched)
{
    const std::vector<float> noise = TestSupport::Dsp::noise(512, 7);
    VoiceFilter off;
    off.reset(48000.0f);
    const auto passed = run(off, noise);
    VoiceFilter one = makeFilter(48000.0f, 1, 0, 0.02f, 0.5f, 0.5f);
    const auto filtered = run(one, noise);
    int changed = 0;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(passed[i].v[k], noise[i]);
        for (int k = 1; k < 4; ++k)
            ASSERT_EQ(filtered[i].v[k], noise[i]);
        changed += filtered[i].v[0] != noise[i];
    }
    // A filtered sample may happen to equal its input, so a few of the 512 are allowed to match.
    EXPECT_GT(changed, 500);
}

TEST(FM6Filter, DriveGainsAndHighPassOfAConstant)
{
    VoiceFilter driven = makeFilter(44100.0f, 12, 0, 0.01f, 0.0f, 1.0f);
    // Full drive gives a clean gain of 4 - 3.5 · 1 = 0.5 and a saturator drive of 100 · 1² = 100.
    // Lane 1 is off and keeps the clean gain of no drive, 4, although it was passed a drive of 1.
    EXPECT_FLOAT_EQ(driven.cleanGain.v[0], 0.5f);
    EXPECT_FLOAT_EQ(driven.saturatorDrive.v[0], 100.0f);
    EXPECT_FLOAT_EQ(driven.cleanGain.v[1], 4.0f);

    // Type 12 is the input minus stage 1. Stage 1 settles on a constant input, so the difference
    // starts large and dies away within the 20000 frames.
    VoiceFilter hp1 = makeFilter(44100.0f, 12, 0, 0.01f, 0.0f, 0.0f);
    const auto out = run(hp1, std::vector<float>(20000, 0.5f));
    EXPECT_GT(std::fabs(out[0].v[0]), 0.1f);
    EXPECT_LT(std::fabs(out.back().v[0]), 1e-5f);
}

TEST(FM6Filter, EveryModeFollowsItsPrototypeAtEveryRate)
{
    // With no resonance and no drive each stage is a bilinear one-pole, so a mode is its weights'
    // polynomial in L = 1/(1 + jw) at the pre-warped frequency, times the path's gain
    // 0.0625 · 4 · 4.15.
    for (float rate : {44100.0f, 96000.0f, 192000.0f})
    {
        const double sr = rate, cutoff = 1000.0;
        const float raw = float(cutoff / sr);
        const double a = std::min(0.99, 1.95 * double(raw));
        // Turns the cutoff into the gain of a bilinear one-pole. For 1000 Hz at 44.1 kHz, a is
        // about 0.0442, Q about 0.1388 and g about 0.0746.
        const double Q = (-1.16 * a * a + 3.1416) * a, g = Q / (2.0 - Q);
        for (int type = 1; type <= 23; type += 2)
        {
            SCOPED_TRACE(testing::Message() << rate << " type " << type);
            for (double hz : {300.0, 1000.0, 3000.0})
            {
                // Two types are measured in one run, the odd one in lane 0 and the next in lane 1.
                // Type 23 has no partner, so its lane 1 stays off and is skipped below.
                VoiceFilter f = makeFilter(rate, type, type + 1 <= 23 ? type + 1 : 0, raw, 0.0f, 0.0f);
                // The first 0.1 s is thrown away as settling time. The remaining 0.4 s holds whole
                // cycles of the three test tones, for example 120 at 300 Hz.
                const size_t n = size_t(sr * 0.5), settle = size_t(sr * 0.1);
                std::vector<float> input(n);
                // The level is kept low so that the curve and the limits at the filter's input
                // hardly bend the tone; the prototype is linear.
                for (size_t i = 0; i < n; ++i)
                    input[i] = float(0.02 * std::sin(2.0 * std::numbers::pi * hz * double(i) / sr));
                const auto out = run(f, input);
                // At 1000 Hz and 44.1 kHz this is about 0.0714 / 0.0746 = 0.957, so one stage
                // stands close to its corner frequency.
                const double w = std::tan(std::numbers::pi * hz / sr) / g;
                const std::complex<double> L = 1.0 / std::complex<double>(1.0, w);
                const double in =
                    TestSupport::Dsp::goertzelMagnitude(input.data() + settle, n - settle, hz, sr);
                for (int lane = 0; lane < 2; ++lane)
                {
                    const int t = type + lane;
                    if (t > 23) continue;
                    std::complex<double> h = 0.0, power = 1.0;
                    // The power starts at 1 for the input and gains a factor L for each stage
                    // passed: type 12 gives 1 - L, a high-pass.
                    for (int k = 0; k < 5; ++k)
                    {
                        h += weights[t - 1][k] * power;
                        power *= L;
                    }
                    const double expected = std::abs(h) * 0.0625 * 4.0 * 4.15;
                    std::vector<float> lane0(n - settle);
                    for (size_t i = settle; i < n; ++i)
                        lane0[i - settle] = out[i].v[lane];
                    const double got = TestSupport::Dsp::goertzelMagnitude(lane0, hz, sr) / in;
                    // The fixed part of the tolerance serves modes that nearly cancel the tone,
                    // where one percent of the expected value would be next to nothing.
                    EXPECT_NEAR(got, expected, 0.01 * expected + 2e-3) << "type " << t << " at " << hz;
                }
            }
        }
    }
}

/** The filter in doubles, resonance, drive and saturator included. */
struct Model
{
    Model(double sr, int type, double raw, double resonance, double drive)
    {
        // Gives the feedback coefficient of the fixed one-pole filters. For 240 Hz at 48 kHz, x is
        // 0.00785 and the result about 0.9857, which makes P about 0.9928.
        auto poly = [](double x) { return (0.83067 * x - 1.8323) * x + 1.0; };
        auto warp = [](double x)
        {
            x = std::max(x, 2e-4);
            return x > 0.999 ? 1.5692255 : x * 1.5707964;
        };
        double x = 20.0 / sr;
        x = x < 2e-4 ? 0.00031415926 : x * 1.5707964;
        const double d = poly(x);
        K = (d + 1) / 2;
        J = d;
        const double f = poly(warp(240.0 / sr));
        P = (f + 1) / 2;
        Pp = f;
        const double hl = poly(warp(16000.0 / sr));
        M = (1 - hl) / 2;
        L = hl;
        for (int k = 0; k < 5; ++k)
            w[k] = weights[type - 1][k];
        // With the LP4 case, raw 0.0417 gives a target of 0.08125, resonance 0.7 gives rho 0.8064,
        // and drive 0.3 gives a clean gain of 2.95, N = 9 and D of about 0.147.
        target = std::min(0.99, std::max(4e-6, 1.95 * raw));
        double rho = 0.8 * resonance;
        rho = rho * (2 - rho);
        C = 1.1 * rho;
        clean = -3.5 * drive + 4;
        N = drive * drive * 100;
        D = (drive + 1) * (rho * 0.0625 + 0.0625);
    }
    double step(double A)
    {
        // The cutoff moves by a twentieth of the remaining way per sample: from 0.01 towards
        // 0.08125 the first step reaches 0.01356.
        a += (target - a) * 0.05;
        const double Q = (-1.16 * a * a + 3.1416) * a, R = Q / 2;
        const double k = (1 - std::pow(1 - a, 4)) * (1.8 - 1.2 * a) + 4.5 * std::pow(1 - a, 5);
        // The feedback g comes from the sample before. The sum of input and feedback is limited to
        // -0.5 … 0.7 before the curve in the next line bends it.
        double s = std::clamp(k * (-0.85 * C) * g + D * A + 1e-10 + 0.5, 0.0, 1.2) - 0.5;
        s = s + s * s * (0.3 - s);
        const double b1 = b + R * s, c1 = c + R * b1, U = d + R * c1, f1 = e + R * U;
        const double h1 = w[0] * s + w[1] * b1 + w[2] * c1 + w[3] * U + w[4] * f1;
        // Averages this output with the previous one, so h may be overwritten only afterwards.
        l = M * (h + h1) + L * l;
        h = h1;
        const double O = std::clamp(N * l - 0.05 + 1, 0.0, 2.0) - 1;
        // The added 0.018 almost cancels the offset of -0.05 above: with l at 0, m1 comes to about
        // 0.000015.
        const double m1 = (-0.12 * O * O + 0.36) * O + 0.018;
        o = P * (m1 - m) + Pp * o;
        m = m1;
        b = (1 - Q) * b1 + R * s;
        c = (1 - Q) * c1 + R * b1;
        d = (1 - Q) * U + R * c1;
        e = (1 - Q) * f1 + R * U;
        // The feedback is taken from the change of the last stage, so a constant level does not
        // feed back; f must still hold the previous sample here.
        g = K * (f1 - f) + J * g;
        f = f1;
        return (clean * h1 + o) * 4.15;
    }
    double K, J, P, Pp, M, L, w[5], target, C, clean, N, D;
    // The model must start from the same state as a filter after reset, the cutoff of 0.01
    // included, or the first samples would differ.
    double a = 0.01, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, l = 0, m = 0, o = 0;
};

TEST(FM6Filter, StepResponsesMatchADoublePrecisionModel)
{
    struct Case
    {
        const char* name;
        int type;
        float resonance, drive;
    };
    const Case cases[] = {
        {"LP4", 1, 0.7f, 0.3f}, {"BP2", 5, 0.5f, 0.0f}, {"HP2", 11, 0.9f, 0.6f}, {"AP3", 21, 0.3f, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float rate = 48000.0f, raw = 2000.0f / 48000.0f;
        VoiceFilter f = makeFilter(rate, c.type, 0, raw, c.resonance, c.drive);
        Model model(rate, c.type, raw, c.resonance, c.drive);
        // Sixteen frames of silence come before the step, in which the cutoff already starts to
        // move in both filter and model.
        std::vector<float> input(4096, 0.0f);
        for (size_t i = 16; i < input.size(); ++i)
            input[i] = 0.4f;
        const auto out = run(f, input);
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double expected = model.step(input[i]);
            worst = std::max(worst, std::fabs(double(out[i].v[0]) - expected));
            peak = std::max(peak, std::fabs(expected));
        }
        // Floats against doubles: within 1e-5 of the response's peak (at least 1).
        EXPECT_LT(worst, 1e-5 * std::max(1.0, peak)) << peak;
        // Makes sure the response is not close to silence, where any two outputs would agree.
        EXPECT_GT(peak, 0.05);
    }
}

TEST(FM6Filter, TheVoiceReadsItsCutoffThroughTheCutoffTable)
{
    FM6Rig rig(44100.0f, 256);
    rig.set(Row::filter1Type, option(1, 23));
    rig.set(16, 1.0f); // "Cutoff1": 20 kHz
    rig.harness.noteOn(60, 100, 0);
    // The voice has to render before its filter holds the values of the rows.
    rig.harness.renderBlock(64);
    const VoiceFilter& f = rig.first().filter;
    EXPECT_NEAR(20000.0 / 44100.0, 0.4535, 1e-4);
    // The target is 1.95 times the cutoff as a fraction of the rate: 1.95 · 0.4535 = 0.8844, still
    // below the limit of 0.99.
    EXPECT_NEAR(f.cutoffTarget.v[0], 0.8844, 1e-4);
    EXPECT_EQ(f.enable.v[0], 1.0f);
    EXPECT_EQ(f.enable.v[1], 0.0f);
    EXPECT_TRUE(rig.first().filter1On);
    EXPECT_FALSE(rig.first().filter2On);
}
} // namespace
