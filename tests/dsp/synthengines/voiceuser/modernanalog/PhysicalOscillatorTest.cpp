// The physical model and its waveguide: loop-filter bypass, dispersion, the delay's limits and
// resampling, the burst's end, and finite output throughout.
#include "dsp/synthengines/voiceuser/modernanalog/PhysicalOscillator.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voiceuser/modernanalog/Waveguide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Every call restarts the one static instance and returns its address, so a pointer from an
// earlier call then refers to the restarted oscillator: read what is needed before calling again.
PhysicalOscillator* started(float p1, float p2, float p3, float p4, float p5, float p6, float f0)
{
    static PhysicalOscillator physical; // its waveguide is large: one instance, restarted
    physical.prepare(48000.0f);
    physical.setParameters(true, p1, p2, p3, p4, p5, p6, f0);
    return &physical;
}

TEST(PhysicalOscillator, LoopFilterAndDispersion)
{
    // P3 1: damping 0, the loop filter bypassed; P3 0: full loop filter.
    EXPECT_EQ(started(0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(), 0.0f);
    EXPECT_EQ(started(0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(), 1.0f);
    // Damping is 0.65 × (1 − P3). Below 0.05 the filter is faded in at 20 times the damping: 0.013
    // gives a mix of 0.26.
    EXPECT_NEAR(started(0.5f, 0.5f, 0.98f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(),
                20.0 * 0.65 * 0.02, 1e-5);
    // P1 0: no dispersion, the line read by interpolation; P1 1: the ring.
    for (float p1 : {0.0f, 1.0f})
    {
        PhysicalOscillator* p = started(p1, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 220.0f);
        for (int n = 0; n < 200; ++n)
            p->render(220.0f);
        EXPECT_EQ(p->waveguide().dispersionAmount(), p1 == 0.0f ? 0.0f : 0.225f);
        EXPECT_NEAR(p->waveguide().dispersionCoefficient(), p1 == 0.0f ? 0.0 : -0.618 / 1.15, 1e-6);
        EXPECT_EQ(p->waveguide().readThroughRing(), p1 > 0.0f);
    }
}

TEST(Waveguide, DelayLimitsAndResampling)
{
    // D = B/f held to 4 … 1020, B the delay factor at the loop cutoff; the step f·D, taken as 1
    // (a waveguide sample every sample) from 0.9999 on.
    const double a = 0.3, c = std::min(100.0, 88.0 * (1.0 - a) + 24.0);
    const double B = 1.0 - std::atan(std::exp2(-c / 12.0)) / 3.141592653589793;
    // B is about 0.9977 here. 0.0005 meets the upper limit (delay 1020, step 0.51), 0.01 and 0.2
    // are unclamped with step 0.9977, and 0.3 meets the lower limit, where 4 × 0.3 = 1.2 is taken
    // as 1.
    for (float f : {0.0005f, 0.01f, 0.2f, 0.3f})
    {
        SCOPED_TRACE(f);
        Waveguide w;
        w.prepare(48000.0f, 8);
        w.setDamping(float(a), f);
        w.setPitch(0.0f, f);
        const double D = std::clamp(B / f, 4.0, 1020.0);
        EXPECT_NEAR(w.delay(), D, 1e-3 * D);
        const double step = f * D;
        EXPECT_NEAR(w.step(), step >= 0.9999 ? 1.0 : step, 1e-4);
    }
}

TEST(PhysicalOscillator, SustainStopsAtTheMiddle)
{
    // P2 0.5: no sustained excitation, so once the strike has decayed the string rings out;
    // P2 1 keeps exciting it.
    auto lateLevel = [](float p2)
    {
        // The same seed for both settings leaves P2 as the one difference between the runs.
        // Dividing the late energy by the early energy then cancels how loud each strike was.
        seedRandomForThisThread(8);
        PhysicalOscillator* p = started(0.3f, p2, 0.3f, 0.5f, 0.5f, 0.3f, 220.0f);
        double early = 0.0, late = 0.0;
        for (int n = 0; n < 96000; ++n)
        {
            const float y = p->render(220.0f);
            if (n < 4800) early += double(y) * y;
            if (n >= 91200) late += double(y) * y;
        }
        // The burst holds for one period, 218 samples, then falls by 2 % a sample; it passes 1e-6
        // some 684 samples later, long before the late window.
        EXPECT_LT(p->burstGain(), 1e-6f);
        return late / early;
    };
    const double stopped = lateLevel(0.5f), sustained = lateLevel(1.0f);
    EXPECT_LT(stopped, 0.05 * sustained);
    EXPECT_GT(sustained, 1e-2);
}

// A double-precision model of exciter and waveguide; the triangle's phase in float, as the model
// keeps it, the semitone ratios as 2^(s/12) truncated to 1/256 of a semitone.
struct PhysicalModel
{
    static double R(double s) { return std::exp2(std::floor(256.0 * s) / 256.0 / 12.0); }
    static double g(double w) { return ((w * w - w) * 17.7 + 6.283185307179586) * w; }
    // A two-state low-pass whose feedback is solved within the sample: h is the closed-form answer
    // to the loop formed by G and k, so no extra delay enters it. Until set is called G is 0 and
    // the output stays 0.
    struct LowPass
    {
        double G = 0, k = 1, h = 1, s1 = 0, s2 = 0;
        void set(double g_, double k_)
        {
            G = g_;
            k = k_;
            h = 1.0 / (1.0 + k * G + G * G);
        }
        double process(double x)
        {
            const double hp = (x - (k + G) * s1 - s2) * h, m1 = G * hp, bp = s1 + m1;
            s1 = bp + m1;
            const double m2 = G * bp, lp = s2 + m2;
            s2 = lp + m2;
            return lp;
        }
    };
    const double rate = 48000.0;
    double p1, ratio, cutoff, n1, t1, n2, t2, gain = 1.0, inc = 0.01;
    int hold, countdown = 1;
    bool dirty = true;
    LowPass f1, f2, loop;
    float triPhase = 0.0f;
    double triStored = 0.0;
    bool rising = true;
    // waveguide
    std::vector<double> line = std::vector<double>(1024, 0.0), ring = std::vector<double>(256, 0.0);
    // Both indices step downwards, so a positive offset reads older samples, and the masks wrap at
    // the power-of-two sizes. The largest delay, 1020, leaves room for the interpolation's w + 2 =
    // 1022.
    int write = 0, ringIndex = 0;
    double mix, B, S = 100.0, e = 0, A = 0, D = 100, d = 1, Q = 0, P = 100, phase = 0, step = 1, current = 0,
                   previous = 0, limiter = 1, tracker = 0;
    bool first = true;

    PhysicalModel(const float* p, double f0)
    {
        p1 = p[0];
        n1 = p[3];
        t1 = 1.0 - p[3];
        ratio = R(60.0 * p[5]);
        cutoff = R(72.0 * p[4] + 12.0);
        const double a = 0.65 * (1.0 - p[2]);
        const double c = std::min(100.0, 88.0 * (1.0 - a) + 24.0);
        const double wc = std::min(0.5, R(c) * f0 / rate);
        loop.set((wc * wc * (55.787395 * wc * wc + 10.1080475) + 3.141592653589793) * wc, 2.5);
        mix = a < 0.05 ? 20.0 * a : 1.0;
        // The delay factor table is read between its whole-semitone entries.
        auto V = [](int i) { return 1.0 - std::atan(std::exp2(-i / 12.0)) / 3.141592653589793; };
        const int ci = int(c);
        B = V(ci) + (c - ci) * (V(ci + 1) - V(ci));
        // Sustain comes from noise above P2 0.5 and from the triangle below it; at 0.5 both are 0.
        // P2 0.8 gives 3 × 0.3² = 0.27 of noise, 0.2 gives 0.09 of triangle.
        n2 = p[1] > 0.5f ? 3.0 * (p[1] - 0.5) * (p[1] - 0.5) : 0.0;
        t2 = p[1] > 0.5f ? 0.0 : (0.5 - p[1]) * (0.5 - p[1]);
        hold = int(rate / f0);
    }
    void setPitch(double a, double f)
    {
        D = std::clamp(B / f, 4.0, 1020.0);
        d = std::clamp(160.0 * D / rate, 1.0, 2.1);
        e = 0.225 * a * (2.0 - a);
        A = -0.618 * a / (std::fabs(a) + 0.15);
        step = f * D;
        if (step >= 0.9999)
        {
            step = 1.0;
            // Phase 1 plus step 1 is 2, which is 1 again after the subtraction in waveguide: each
            // sample then advances the line and returns current unblended.
            phase = 1.0;
        }
        // Q and P use S before its update below, so the ring's reads trail the smoothed delay by
        // one control step, starting from 100. P is shortened to make room for the ring's own
        // delay: P1 1 and S 100 with d 1 give Q 22.5 and P about 92.4.
        Q = e * S;
        P = S - e * S * (0.408 - 0.308 * e) * d;
        S = first ? D : S + (D - S) * g(160.0 / rate);
        first = false;
    }
    double waveguide(double in1, double in2)
    {
        phase += step;
        // At a step below 1 some samples do not advance the line; they blend its last two outputs
        // and leave the inputs unused. A step of 0.995 makes that about one sample in 200.
        if (phase <= 1.0) return (1.0 - phase) * previous + phase * current;
        phase -= 1.0;
        double y;
        if (Q >= 4.0 && P >= 4.0)
        {
            // The ring is an all-pass: A × t fed in and A × v taken out again delay frequencies by
            // different amounts without changing their level.
            const double t = ring[size_t((ringIndex + int(Q)) & 255)];
            const double v = A * t + line[size_t((write + int(P)) & 1023)];
            ring[size_t(ringIndex)] = v;
            ringIndex = (ringIndex - 1) & 255;
            y = t - A * v;
        }
        else
        {
            const int w = int(S);
            const double u = S - w;
            const double xm = line[size_t((write + w - 1) & 1023)], x0 = line[size_t((write + w) & 1023)],
                         x1 = line[size_t((write + w + 1) & 1023)], x2 = line[size_t((write + w + 2) & 1023)];
            const double c1 = 0.5 * (x1 - xm), c2 = xm - 2.5 * x0 + 2.0 * x1 - 0.5 * x2,
                         c3 = 0.5 * (x2 - xm) + 1.5 * (x0 - x1);
            y = ((c3 * u + c2) * u + c1) * u + x0;
        }
        double z = mix * loop.process(y) + (1.0 - mix) * y + in1 + in2;
        // The slow average is taken off before the sample enters the line; an offset left in would
        // go round the loop with the string's signal.
        tracker += (z - tracker) * g(20.0 / rate);
        z -= tracker;
        line[size_t(write)] = z;
        write = (write - 1) & 1023;
        // The limiter scales what is returned, not the loop, as the line has already stored the
        // unscaled z. At |z| 2 the gain heads for 0.5, falling at 50 Hz and recovering at 5 Hz.
        const double target = std::fabs(z) > 1.0 ? 1.0 / std::fabs(z) : 1.0;
        limiter += (target - limiter) * (limiter > target ? g(50.0 / rate) : g(5.0 / rate));
        previous = current;
        current = z * limiter;
        return (1.0 - phase) * previous + phase * current;
    }
    double render(double F)
    {
        if (--countdown <= 0)
        {
            countdown = 8;
            const double f = F / rate;
            inc = std::clamp(ratio * f, 1e-6, 0.25);
            setPitch(p1, f);
            if (dirty)
            {
                dirty = false;
                const double c0 = std::min(0.499, 4.0 * f * cutoff);
                const double G = (11.583946 * c0 * c0 + 3.141592653589793) * c0;
                f1.set(G, 1.0);
                f2.set(G, 3.3333333);
            }
        }
        // triangle, phase in float
        auto K = [](double h) { return 0.1875 - h + 1.5 * h * h - h * h * h * h; };
        const float b = float(inc);
        // The triangle leaves one sample late: now starts as the sample held from the last call,
        // so a corner found in this call can still be rounded on both sides.
        double now = triStored, next = 0.0, naive;
        triPhase += b;
        if (rising != (triPhase < 0.5f))
        {
            // x is how far past the corner this sample lies, in samples. Phase 0.6 with b 0.25
            // gives 0.4: this sample is corrected by K(0.2) = 0.0459 and the held one by K(0.3) =
            // 0.0144, the nearer taking the larger share. The slope changes by 4 per cycle, hence
            // 4b.
            const double x = (triPhase - 0.5) / b;
            if (x >= -1.0 && x <= 1.0)
            {
                next -= 4 * b * K(x / 2);
                now -= 4 * b * K((1 - x) / 2);
            }
            rising = triPhase < 0.5f;
        }
        if (triPhase >= 1.0f)
        {
            triPhase -= 1.0f;
            const double x = triPhase / double(b);
            next += 4 * b * K(x / 2);
            now += 4 * b * K((1 - x) / 2);
            rising = true;
            naive = 2.0 * triPhase;
        }
        else
            naive = rising ? 2.0 * triPhase : 1.0 - 2.0 * (triPhase - 0.5);
        triStored = next + naive;
        const double tri = 2 * now - 1;
        // One draw every sample, whatever n1 and n2 are, keeps the model in step with the
        // oscillator's noise from the same seed.
        const double n = 2.0 * double(randomUnipolar());
        const double l1 = f1.process(n1 * n + t1 * tri), l2 = f2.process(n2 * n + t2 * tri);
        if (hold > 0)
            --hold;
        else
            gain *= 0.98;
        // The strike and the sustained part cross over: while hold lasts, gain is 1 and the second
        // filter's output is muted, then it comes up as gain decays.
        return 0.7 * waveguide(l1 * gain, l2 * (1.0 - gain));
    }
};

TEST(PhysicalOscillator, MatchesTheDoublePrecisionModel)
{
    // Without dispersion (read by interpolation) and with it (through the ring); sustained by
    // noise and by the triangle.
    const float sets[][6] = {{0.0f, 0.8f, 0.3f, 0.5f, 0.4f, 0.3f}, {0.7f, 0.2f, 0.6f, 0.3f, 0.6f, 0.5f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(p[0]);
        seedRandomForThisThread(31);
        PhysicalOscillator* m = started(p[0], p[1], p[2], p[3], p[4], p[5], 220.0f);
        std::vector<float> y;
        for (int n = 0; n < 2048; ++n)
            y.push_back(m->render(220.0f));
        seedRandomForThisThread(31);
        PhysicalModel model(p, 220.0);
        std::vector<double> expected;
        double peak = 1.0;
        for (int n = 0; n < 2048; ++n)
        {
            expected.push_back(model.render(220.0));
            peak = std::max(peak, std::fabs(expected.back()));
        }
        // The string recirculates its own rounding (and the dispersion ring its own again): 5e-5
        // of its peak.
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], expected[n], 5e-5 * peak) << n << " of peak " << peak;
    }
}

TEST(PhysicalOscillator, StaysFiniteAcrossItsRange)
{
    seedRandomForThisThread(9);
    for (float p : {0.0f, 0.5f, 1.0f})
        for (float f : {20.0f, 440.0f, 8000.0f, 20000.0f})
        {
            // Across these frequencies both delay limits are met: 20 Hz asks for far more than
            // 1020 samples and 20000 Hz for fewer than 4.
            PhysicalOscillator* m = started(p, 1.0f - p, p, p, 1.0f - p, p, f);
            for (int n = 0; n < 4800; ++n)
                ASSERT_TRUE(std::isfinite(m->render(f))) << p << " " << f << " " << n;
        }
}
} // namespace
