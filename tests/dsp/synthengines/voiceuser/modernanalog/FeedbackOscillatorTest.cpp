// The band-limited triangle and the feedback model: the triangle's shape and delay, the delays'
// limits and crossfade, and a render against a double-precision model.
#include "dsp/synthengines/voiceuser/modernanalog/FeedbackOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Drives the triangle generator and the feedback oscillator sample by sample and compares them
// with closed-form values and with a model written out here. In that model three one-sample-late
// waveforms are mixed into a loop of two delay lines: the period line is read, freed of DC,
// returned as output and pushed into the comb line, and the clipped sum of source and both
// feedbacks goes back into the period line. Parameters are handed over first, and the next render
// call turns them into delays, so the delay checks render once before reading.
constexpr double rate = 48000.0;

double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

TEST(BandLimitedTriangle, RunsUpAndDownOneSampleLate)
{
    // 1/64 a sample: away from its corners the output is the naive triangle of the phase one
    // sample before, as −1 … 1; at the corners it is rounded, never past them.
    BandLimitedTriangle tri;
    tri.reset(0.0f, true);
    double phase = 0.0, before = 0.0;
    for (int n = 0; n < 640; ++n)
    {
        const float y = tri.process(1.0f / 64.0f);
        const double naive = before < 0.5 ? 2.0 * before : 1.0 - 2.0 * (before - 0.5);
        // Distance in cycles to the nearer of the two corners, at phase 0 (or 1) and 0.5. Rounding
        // reaches one sample to either side, so points within 1.5 steps are left out of the exact
        // comparison.
        const double nearCorner = std::min(std::fabs(before - 0.5), std::min(before, 1.0 - before));
        if (n > 0 && nearCorner > 1.5 / 64.0)
        {
            EXPECT_NEAR(y, 2.0 * naive - 1.0, 1e-5) << n;
        }
        EXPECT_LE(std::fabs(y), 1.0f) << n;
        before = phase = std::fmod(phase + 1.0 / 64.0, 1.0);
    }
}

TEST(FeedbackOscillator, DelaysAreLimitedAndCrossfade)
{
    struct Case
    {
        float frequency, blend;
        double comb, period;
    } cases[] = {
        {1.0f, 1.0f, 3998.0, 3998.0},                     // a period line longer than the line
        {20000.0f, 1.0f, 2.0, 2.4},                       // shorter than two samples
        {440.0f, 0.0f, 48000.0 / 100.0, 48000.0 / 440.0}, // P3 0: the fixed comb at 100 Hz
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        FeedbackOscillator fb;
        fb.prepare(48000.0f, 0.0f);
        fb.setParameters(true, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, c.blend);
        fb.render(c.frequency);
        EXPECT_NEAR(fb.combDelay(), c.comb, 1e-3);
        EXPECT_NEAR(fb.periodDelay(), c.period, 1e-3);
    }
    // A new hand-over moves the delays and fades from the old over 32 samples; without one the
    // delays stay, whatever the frequency does.
    FeedbackOscillator fb;
    fb.prepare(48000.0f, 0.0f);
    fb.setParameters(true, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 1.0f);
    for (int n = 0; n < 100; ++n)
        fb.render(440.0f);
    EXPECT_EQ(fb.crossfade(), 1.0f);
    // The frequency doubles with no new hand-over, so the period delay must still be 109.09
    // samples afterwards, not 54.55.
    for (int n = 0; n < 100; ++n)
        fb.render(880.0f);
    EXPECT_NEAR(fb.periodDelay(), 48000.0 / 440.0, 1e-3);
    fb.setParameters(false, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 1.0f);
    fb.render(880.0f);
    EXPECT_NEAR(fb.periodDelay(), 48000.0 / 880.0, 1e-3);
    // The render that took the new delays already advanced the fade to 1/32, so 31 more calls
    // bring it to 1. Steps of 1/32 are exact in binary, which allows the equality check after the
    // loop.
    for (int n = 1; n < 32; ++n)
    {
        EXPECT_NEAR(fb.crossfade(), n / 32.0, 1e-6) << n;
        fb.render(880.0f);
    }
    EXPECT_EQ(fb.crossfade(), 1.0f);
}

// The model: the same loop in double with the phases in float, as the oscillator keeps them.
struct FeedbackModel
{
    struct Line
    {
        // A ring of 4000 samples plus one guard cell that mirrors cell 0, so interpolating from
        // index 3999 can read the next cell without wrapping.
        std::vector<double> x = std::vector<double>(4001, 0.0);
        int write = 0, oldI = 100, newI = 100;
        double oldF = 0.0, newF = 0.0;
        double read(int i, double f) const { return x[size_t(i)] + f * (x[size_t(i) + 1] - x[size_t(i)]); }
        // Keeps the present tap as the old one, then places the new tap d samples back. Writing
        // runs downward, so older samples lie at higher indices: write 3900 and d 183.5 give 4083,
        // wrapped to 83, with fraction 0.5.
        void set(double d)
        {
            oldI = newI;
            oldF = newF;
            newF = d - std::floor(d);
            newI = write + int(std::floor(d));
            if (newI > 3999) newI -= 4000;
        }
        void push(double v)
        {
            x[size_t(write)] = v;
            if (write == 0) x[4000] = v;
            write = write == 0 ? 3999 : write - 1;
        }
    };
    Line comb, period;
    double tw, sw, pw, width, blend, p3, fixed, fb, fbT, loop, lp = 0, dc = 0, fade = 1, step = 0;
    float triPhase, sawPhase, pulsePhase;
    double triStored = 0, sawStored = 0, pulseStored = 0;
    bool rising, high, update = true;

    FeedbackModel(const float* p, float phase)
        : triPhase(phase), sawPhase(phase), pulsePhase(phase), rising(phase <= 0.5f), high(phase <= 0.5f)
    {
        // The first parameter fades triangle to saw up to 0.5, then saw to pulse; the weights sum
        // to 1. For example, 0.2 gives 0.6 triangle and 0.4 saw, 0.7 gives 0.6 saw and 0.4 pulse.
        tw = p[0] < 0.5f ? 1.0 - 2.0 * p[0] : 0.0;
        sw = p[0] < 0.5f ? 2.0 * p[0] : 1.0 - 2.0 * (p[0] - 0.5);
        pw = p[0] > 0.5f ? 2.0 * (p[0] - 0.5) : 0.0;
        width = p[1];
        p3 = p[2];
        fb = fbT = p[3];
        loop = onePole((20000.0 * std::pow(p[4], 3.0) + 100.0) / rate);
        blend = p[5];
        fixed = rate / (100.0 * std::pow(20.0, double(p[2])));
    }
    // Rounding of a corner, with h half the distance in samples: 0.1875 at the corner, falling to
    // 0 at h = 0.5, one sample away.
    static double corner(double h) { return 0.1875 - h + 1.5 * h * h - h * h * h * h; }
    double render(float F)
    {
        const double x = F / rate;
        fb += (fbT - fb) * onePole(2.0 / rate);
        if (update)
        {
            update = false;
            // Blends a fixed delay with half to one whole period. The second parameter set at
            // 261.6 Hz gives 0.3 · 79.6 + 0.7 · 146.8, about 126.6 samples.
            comb.set(std::clamp((1.0 - blend) * fixed + blend * (0.5 * p3 + 0.5) / x, 2.0, 3998.0));
            period.set(std::clamp(1.0 / x, 2.0, 3998.0));
            fade = 0.0;
            step = 1.0 / 32.0;
        }
        const float inc = std::clamp(F / float(rate), 1e-6f, 0.25f);
        const double b = inc;
        // triangle
        double now = triStored, next = 0.0, naive;
        triPhase += inc;
        if (rising != (triPhase < 0.5f))
        {
            const double xx = (triPhase - 0.5) / b;
            if (xx >= -1.0 && xx <= 1.0)
            {
                next -= 4 * b * corner(xx / 2);
                now -= 4 * b * corner((1 - xx) / 2);
            }
            rising = triPhase < 0.5f;
        }
        if (triPhase >= 1.0f)
        {
            triPhase -= 1.0f;
            const double xx = triPhase / b;
            next += 4 * b * corner(xx / 2);
            now += 4 * b * corner((1 - xx) / 2);
            rising = true;
            naive = 2.0 * triPhase;
        }
        else
            naive = rising ? 2.0 * triPhase : 1.0 - 2.0 * (triPhase - 0.5);
        triStored = next + naive;
        const double tri = 2 * now - 1;
        // saw
        sawPhase += inc;
        double s = sawStored, corr = 0.0;
        if (sawPhase >= 1.0f)
        {
            sawPhase -= 1.0f;
            // Fraction of a sample elapsed since the wrap. At 0.25 the earlier sample loses
            // 0.03125 and the new one gains 0.28125, spreading the jump over both.
            const double tau = sawPhase / b;
            s -= 0.5 * tau * tau;
            corr = 0.5 * (1 - tau) * (1 - tau);
        }
        sawStored = sawPhase + corr;
        const double saw = 2 * s - 1;
        // pulse
        const float w = std::clamp(float(width), 2.0f * inc, 1.0f - 2.0f * inc);
        double ps = pulseStored, pc = 0.0;
        pulsePhase += inc;
        if ((pulsePhase >= w) != high)
        {
            const double r = (double(pulsePhase) - w) / b;
            // Only an edge within one sample is corrected. Starting at phase 0.1 with width 0.5,
            // the flag flips on the first render with r near −72, where the squared term would be
            // enormous.
            if (r >= -1.0 && r <= 1.0)
            {
                ps += 0.5 * r * r;
                pc = -0.5 * (1 - r) * (1 - r);
            }
            high = pulsePhase >= w;
        }
        if (pulsePhase >= 1.0f)
        {
            pulsePhase -= 1.0f;
            const double r = pulsePhase / b;
            ps -= 0.5 * r * r;
            pc += 0.5 * (1 - r) * (1 - r);
            high = false;
        }
        pulseStored = (pulsePhase >= w ? 1.0 : 0.0) + pc;
        const double pulse = 2 * ps - 1;
        const double y = 0.5 * (sw * saw + pw * pulse + tw * tri);
        if (fade < 1.0) fade = std::min(1.0, fade + step);
        const double A =
            (1 - fade) * period.read(period.oldI, period.oldF) + fade * period.read(period.newI, period.newF);
        const double B =
            (1 - fade) * comb.read(comb.oldI, comb.oldF) + fade * comb.read(comb.newI, comb.newF);
        for (Line* l : {&period, &comb})
        {
            // Both taps step down along with the write index, which keeps each delay constant
            // between hand-overs.
            l->oldI = l->oldI == 0 ? 3999 : l->oldI - 1;
            l->newI = l->newI == 0 ? 3999 : l->newI - 1;
        }
        dc += (A - dc) * onePole(10.0 / rate);
        const double out = A - dc;
        lp += (B - lp) * loop;
        comb.push(out);
        const double z = y + fb * lp + (0.5 * fb + 0.5) * out;
        // Clamps z to ±0.5, which bounds the loop even when the feedback gains add up to more than
        // 1: 0.8 becomes 0.5, while 0.2 passes unchanged.
        period.push(0.5 * (std::fabs(z + 0.5) - std::fabs(z - 0.5)));
        return out;
    }
};

TEST(FeedbackOscillator, MatchesTheDoublePrecisionModel)
{
    // P4 0 in the first set: the period line still feeds back at 0.5.
    const float sets[][6] = {{0.2f, 0.5f, 0.3f, 0.0f, 0.5f, 0.0f}, {0.7f, 0.3f, 0.6f, 0.8f, 0.2f, 0.7f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(p[3]);
        FeedbackOscillator fb;
        fb.prepare(48000.0f, 0.1f);
        fb.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
        FeedbackModel model(p, 0.1f);
        double peak = 0.0;
        // One period is about 183.5 samples, so 2048 samples take the signal round the loop some
        // eleven times.
        for (int n = 0; n < 2048; ++n)
        {
            const float y = fb.render(261.6f);
            const double e = model.render(261.6f);
            peak = std::max(peak, std::fabs(e));
            ASSERT_NEAR(y, e, 1e-5) << n;
        }
        // Guards against two silent outputs agreeing with each other.
        EXPECT_GT(peak, 0.1);
    }
}
} // namespace
