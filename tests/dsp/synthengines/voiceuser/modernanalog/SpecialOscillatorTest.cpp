// The special-model dispatch and the formant, tuned-noise and additive models, each against a
// double-precision model and its edge rules.
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillator.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::goertzelMagnitude;

// Same value as the 48000.0f handed to the oscillators under test; the two must stay equal,
// because the models derive increments and filter coefficients from this one.
constexpr double rate = 48000.0;

double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

// Largest absolute sample error, with the float side widened before subtracting. The length comes
// from a, so b must hold at least as many samples.
double maxDifference(const std::vector<float>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t n = 0; n < a.size(); ++n)
        worst = std::max(worst, std::fabs(double(a[n]) - b[n]));
    return worst;
}

// ---- Dispatch ------------------------------------------------------------------------------------

TEST(SpecialOscillator, DispatchRoutesEachShapeToItsModel)
{
    const float p[6] = {0.3f, 0.2f, 0.5f, 0.7f, 0.4f, 0.6f};
    for (uint32_t index = 0; index < SpecialOscillator::models; ++index)
    {
        SCOPED_TRACE(index);
        SpecialOscillator special;
        special.select(index, 48000.0f, 0.0f);
        EXPECT_EQ(special.selected(), index);
        special.setParameters(true, p, 220.0f);
        // Restarts the thread's random sequence for each model, so a model that draws noise gets
        // the same samples on each run and the energy threshold gives a repeatable result.
        seedRandomForThisThread(5);
        double energy = 0.0;
        bool sidesDiffer = false;
        for (int n = 0; n < 4800; ++n)
        {
            // Both sides start at the same value, so a model said to have two outputs that wrote
            // neither would leave them equal and fail the check after the loop.
            float left = 7.0f, right = 7.0f;
            const float y = special.render(220.0f, &left, &right);
            energy += double(y) * y;
            if (SpecialOscillator::producesTwoOutputs(index)) sidesDiffer |= left != right;
        }
        const bool built = true; // every model sounds
        if (built)
            EXPECT_GT(energy, 1.0);
        else
            EXPECT_EQ(energy, 0.0);
        EXPECT_EQ(sidesDiffer, built && SpecialOscillator::producesTwoOutputs(index));
    }
    // An index past the last model is stored and changes nothing else: the model keeps playing.
    SpecialOscillator special;
    special.select(SpecialOscillator::formant, 48000.0f, 0.0f);
    special.setParameters(true, p, 220.0f);
    // From here the stored index and the playing model differ: selected() reports 11, while
    // setParameters and render must still reach the formant.
    special.select(11, 48000.0f, 0.0f);
    EXPECT_EQ(special.selected(), 11u);
    special.setParameters(true, p, 220.0f);
    float left, right;
    double energy = 0.0;
    for (int n = 0; n < 480; ++n)
        energy += std::fabs(special.render(220.0f, &left, &right));
    EXPECT_GT(energy, 0.1);
}

TEST(SpecialOscillator, DispatchHoldsParametersToTheUnitRange)
{
    // Beyond 0 … 1 (or not a number) the formant would read its semitone tables out of range.
    struct Case
    {
        float given, held;
    } cases[] = {{5.0f, 1.0f}, {-3.0f, 0.0f}, {std::nanf(""), 0.0f}, {1e30f, 1.0f}};
    // Two oscillators start alike, one given the raw value and one the value it should be held to.
    // If the clamp works they run the same arithmetic, so the outputs are compared for exact
    // equality. The NaN case must land on 0.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        SpecialOscillator given, held;
        given.select(SpecialOscillator::formant, 48000.0f, 0.25f);
        held.select(SpecialOscillator::formant, 48000.0f, 0.25f);
        const float pg[6] = {c.given, c.given, c.given, c.given, c.given, c.given};
        const float ph[6] = {c.held, c.held, c.held, c.held, c.held, c.held};
        given.setParameters(true, pg, 220.0f);
        held.setParameters(true, ph, 220.0f);
        float l, r;
        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ(given.render(330.0f, &l, &r), held.render(330.0f, &l, &r)) << n;
    }
}

TEST(SpecialOscillator, BlockHandsTheModelsTheirParametersAndOutputs)
{
    // Through the block the two-output models' sides are the model's own samples, and the raw
    // parameter values reach it on the first sample with the restart flag.
    MultiModeOscillator osc;
    EXPECT_EQ(osc.setup(4, MultiModeOscillator::additive, 0, 0, false, 48000.0f, 0.0f, 330.0f, 0, false), 1);
    // These six values, in this order, are the six arguments the bare model gets below. They must
    // be changed together.
    osc.setShape(0.0f);
    osc.setWarp(0.5f);
    osc.setSweepRatio(0.0f);
    osc.setSweepLevel(0.3f);
    osc.setDrive(0.5f);
    osc.setSteps(0.0f);
    AdditiveOscillator model;
    model.prepare(48000.0f);
    model.setParameters(true, 0.0f, 0.5f, 0.0f, 0.3f, 0.5f, 0.0f);
    MultiModeOscillator::Output out;
    for (int n = 0; n < 1000; ++n)
    {
        // Index and phase are reset before each call, so nothing render may write to them carries
        // over to the next sample.
        int32_t index = -1;
        float phase = 0.0f;
        osc.render(330.0f, nullptr, index, phase, nullptr, out);
        float left, right;
        model.render(330.0f, &left, &right);
        ASSERT_EQ(out.left, left) << n;
        ASSERT_EQ(out.right, right) << n;
    }
}

// ---- Formant -------------------------------------------------------------------------------------

double sineAt(double x)
{
    // x counts cycles, so 0.25 lands on entry 256. A tiny negative x can round to a fraction of
    // exactly 1; the limit of 1023 then reads entry 1024 with full weight instead of running past
    // it. The table therefore needs 1025 entries.
    const double p = (x - std::floor(x)) * 1024.0;
    const int i = std::min(1023, int(p));
    const double a = specialOscillatorTables.sine[i], b = specialOscillatorTables.sine[i + 1];
    return a + (b - a) * (p - i);
}

// The phases and increments stay in float, as the model keeps them: grain starts and carrier
// wraps then fall on the same samples, and the rest runs in double.
struct FormantModel
{
    // phi runs once per played period and psi twice, one cycle per grain. rho is the carrier
    // phase, restarted with each grain, and q is its current increment.
    float phi, psi, rho, q = 0.0f;
    // pending holds the newest sample for one call so a grain start can still correct it, which
    // makes the output one sample late. pa, pb and pc are the previous sample's P4 to P6, used to
    // interpolate at a grain start.
    double pending = 0.0, pa = 0.0, pb = 0.0, pc = 0.0;
    double ratio, fixed, track, p4, p5, p6, chirp, tracker = 0.0;
    double g20 = onePole(20.0 / rate), g10 = onePole(10.0 / rate);

    FormantModel(float phase, const float* p) : phi(phase), psi(phase), rho(phase)
    {
        // P1 spans 96 semitones, eight octaves, floored to steps of 1/256 semitone. P1 0.125 gives
        // 12 semitones, ratio 2 and a fixed carrier of 200 Hz; P1 0.4 gives 38.4, floored to
        // 9830/256.
        const float semitones = 96.0f * p[0];
        ratio = std::exp2(std::floor(256.0 * double(semitones)) / 256.0 / 12.0);
        fixed = 100.0 * ratio / rate;
        track = p[2];
        p4 = p[3];
        p5 = p[4];
        p6 = p[5];
        // Factor applied to the carrier increment on each sample, so the pitch falls within a
        // grain. At P2 0 it is exactly 1 and the carrier holds still; P2 0.5 gives a decay rate of
        // 51 Hz, a factor of about 0.9933.
        chirp = p[1] > 0.0f ? 1.0 - onePole((200.0 * p[1] * p[1] + 1.0) / rate) : 1.0;
    }

    // One grain sample from fundamental phase a, grain phase b and carrier phase c, with d, e, f
    // as P4 to P6. The window w is half a raised cosine, 1 at b = 0 and 0 at b = 1, so a grain
    // starts abruptly and fades to the floor -m. That abrupt start is the step render has to
    // smooth.
    static double grain(double a, double b, double c, double d, double e, double f)
    {
        double w = 0.5 * (1.0 + sineAt(0.5 * b + 0.25));
        double l, m;
        // P5 moves the carrier's start phase l and the floor m. Up to 0.333 l climbs from 0.25 to
        // about 0.75 with m at 1; then l falls back. In the middle range m cancels the sine at l,
        // so the bracket is 0 when the carrier phase is 0. Near 0.333 both branches give about
        // 0.75 and 1, so the shape hardly jumps.
        if (e < 0.333)
        {
            l = 1.5 * e + 0.25;
            m = 1.0;
        }
        else
        {
            l = 0.7495 - 0.75 * (e - 0.33);
            m = e < 0.666 ? -sineAt(l) : 0.001;
        }
        double v;
        // Below P4 0.5 the modulator v goes from constant 1 to a cosine of the fundamental, and
        // the second grain's window is scaled by 2d, which is 0 at P4 0. From 0.5 up both grains
        // are full and P4 shifts the modulator's phase; at 0.5 the two branches agree.
        if (d < 0.5)
        {
            v = 1.0 + 2.0 * d * (sineAt(a + 0.25) - 1.0);
            if (a >= 0.5) w *= 2.0 * d;
        }
        else
            v = sineAt(0.5 * d + a);
        // Adding m before the window and taking it away after makes a closed window give -m rather
        // than 0. P6 then fades the gain from 1 to v, so at P6 0 the modulator has no effect.
        return ((sineAt(l + c) + m) * w - m) * (1.0 - f + f * v);
    }

    double render(float F)
    {
        const float x = F / float(rate);
        // P3 blends the carrier between ratio times the played frequency and the fixed formant
        // frequency. The sum stays in float because rounding here decides where rho wraps.
        const float u = float(track) * x * float(ratio) + (1.0f - float(track)) * float(fixed);
        // With a at most 0.125, psi moves by at most 0.25 a sample, so it can wrap no more than
        // once per call and a single subtraction is enough.
        const float a = std::min(0.125f, x), up = std::min(0.25f, u);
        psi += 2.0f * a;
        phi += a;
        q *= float(chirp);
        double y, corr = 0.0;
        if (psi < 1.0f)
        {
            rho += q;
            if (rho >= 1.0f) rho -= 1.0f;
            y = pending;
        }
        else
        {
            q = up;
            psi -= 1.0f;
            // tau is the part of the sample elapsed since the grain boundary and t the part before
            // it. If psi passes 1 by 0.01 with a step of 0.04, tau is 0.25 and t is 0.75.
            const double tau = double(psi) / (2.0 * a), t = 1.0 - tau;
            // e0 is the old grain at its very end and e1 the new one at its start, so e1 - e0 is
            // the height of the jump. The old grain's carrier and parameters are taken at the
            // boundary itself, not at the sample.
            const double e0 = grain(phi >= 1.0f ? 1.0 : 0.5, 1.0, rho + up * t, pa * tau + p4 * t,
                                    pb * tau + p5 * t, pc * tau + p6 * t);
            const double e1 = grain(phi >= 1.0f ? 0.0 : 0.5, 0.0, 0.0, p4, p5, p6);
            // Two-sample polynomial step smoothing: the held sample before the jump gets half tau
            // squared of its height and the sample after it loses half t squared. This is why the
            // output has to lag by one sample.
            y = pending + 0.5 * tau * tau * (e1 - e0);
            corr = -0.5 * t * t * (e1 - e0);
            rho = float(tau) * up;
            // Ties phi back to the grain phase once per period so the two cannot drift apart. It
            // also absorbs a start phase: from 0.1 the first grain ends at phi 0.55 and the second
            // at 1.05, where phi is set to half of psi.
            if (phi > 1.0f) phi = 0.5f * psi;
        }
        if (phi >= 1.0f) phi -= 1.0f;
        pending = grain(phi, psi, rho, p4, p5, p6) + corr;
        pa = p4;
        pb = p5;
        pc = p6;
        // A 10 Hz low-pass follows the mean, and subtracting it removes the constant part the
        // grain floor leaves. It reads the delayed y, so it follows the same samples that are
        // returned.
        tracker += (y - tracker) * g10;
        return 0.5 * (y - tracker);
    }
};

// Builds a fresh oscillator for each call and sets the restart flag, so two renders depend on
// nothing but their arguments and can be compared sample by sample.
std::vector<float> renderFormant(const float* p, float phase, const std::vector<float>& frequencies)
{
    FormantOscillator formant;
    formant.prepare(48000.0f, phase);
    formant.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
    std::vector<float> out;
    for (float f : frequencies)
        out.push_back(formant.render(f));
    return out;
}

TEST(FormantOscillator, MatchesTheDoublePrecisionModel)
{
    // The sets take P5 through its three ranges (0.2, 0.5, 0.8), P4 through both modulator
    // branches, P2 with and without the falling carrier, and P3 at fixed, tracking and halfway.
    const float sets[][6] = {{0.4f, 0.0f, 0.0f, 0.7f, 0.2f, 0.0f},
                             {0.25f, 0.5f, 1.0f, 0.3f, 0.5f, 0.6f},
                             {0.6f, 0.2f, 0.5f, 0.0f, 0.8f, 1.0f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2] << " " << p[3]);
        std::vector<float> frequencies;
        for (int n = 0; n < 2048; ++n)
            frequencies.push_back(n < 1024 ? 181.3f : 247.9f);
        const std::vector<float> y = renderFormant(p, 0.1f, frequencies);
        FormantModel model(0.1f, p);
        std::vector<double> expected;
        for (float f : frequencies)
            expected.push_back(model.render(f));
        EXPECT_LT(maxDifference(y, expected), 1e-5);
    }
}

TEST(FormantOscillator, GrainsAndCarrier)
{
    // P4 0: every second grain has no window and leaves a constant floor; the other grain sounds.
    {
        const float p[6] = {0.4f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f};
        const std::vector<float> y =
            renderFormant(p, 0.0f, std::vector<float>(48000, 200.0f)); // 240 a period
        double spread[2] = {0.0, 0.0};
        for (int half = 0; half < 2; ++half)
        {
            double lo = 1e9, hi = -1e9;
            // Starting at period 150, 36000 samples in, leaves the 10 Hz mean follower settled, so
            // its drift does not count as spread. Each half of the 240-sample period is one grain.
            for (int period = 150; period < 199; ++period)
                for (int n = 4; n < 116; ++n) // away from the grain starts, one sample late
                {
                    const float v = y[size_t(period * 240 + half * 120 + n)];
                    lo = std::min(lo, double(v));
                    hi = std::max(hi, double(v));
                }
            spread[half] = hi - lo;
        }
        EXPECT_GT(spread[0], 0.2);
        EXPECT_LT(spread[1], 0.01 * spread[0]);
    }
    // P3 1 with P1 0 puts the carrier on the played frequency: the same as a fixed formant set
    // to that frequency (P1 1/8: 200 Hz) with P3 0.
    {
        const float tracking[6] = {0.0f, 0.0f, 1.0f, 0.7f, 0.2f, 0.3f};
        const float fixed[6] = {0.125f, 0.0f, 0.0f, 0.7f, 0.2f, 0.3f};
        const std::vector<float> at200(4800, 200.0f), at300(4800, 300.0f);
        const std::vector<float> a = renderFormant(tracking, 0.0f, at200),
                                 b = renderFormant(fixed, 0.0f, at200);
        for (size_t n = 0; n < a.size(); ++n)
            ASSERT_NEAR(a[n], b[n], 1e-6) << n;
        // At 300 Hz the tracking carrier moves to 300 Hz and the fixed one stays at 200 Hz, which
        // shows that the match above came from the setting and not from P3 being ignored.
        EXPECT_NE(renderFormant(tracking, 0.0f, at300), renderFormant(fixed, 0.0f, at300));
    }
    // P3 0: the formant stays at 100 × 2^(8·P1) Hz (1600 Hz at P1 0.5) whatever is played; the
    // grains (sine bursts with next to no floor at P5 0.8) repeat at twice the played frequency,
    // so the strongest of their harmonics is the one nearest 1600 Hz.
    for (double played : {100.0, 160.0, 200.0})
    {
        SCOPED_TRACE(played);
        const float p[6] = {0.5f, 0.0f, 0.0f, 0.7f, 0.8f, 0.0f};
        const std::vector<float> y = renderFormant(p, 0.0f, std::vector<float>(48000, float(played)));
        // Drops the first half second as settling time. The remaining 24000 samples hold a whole
        // number of cycles of each frequency probed.
        const std::vector<float> steady(y.begin() + 24000, y.end());
        int strongest = 0;
        double best = 0.0;
        for (int k = 1; k * 2.0 * played < 6000.0; ++k)
        {
            const double m = goertzelMagnitude(steady, k * 2.0 * played, rate);
            if (m > best)
            {
                best = m;
                strongest = k;
            }
        }
        // The harmonics lie two played frequencies apart, so a tolerance of one admits the
        // nearest. Here 1600 Hz is itself a harmonic: the 8th of 200, the 5th of 320 and the 4th
        // of 400 Hz.
        EXPECT_NEAR(strongest * 2.0 * played, 1600.0, played);
    }
    // The fundamental's increment stops at 0.125 and the carrier's at 0.25 a sample.
    {
        const float p[6] = {0.3f, 0.0f, 0.0f, 0.7f, 0.2f, 0.3f};
        // 6000 / 48000 is exactly 0.125, so 19000 Hz must be held to the same increment. P3 is 0,
        // so the carrier does not depend on the played frequency and the outputs can match
        // exactly.
        EXPECT_EQ(renderFormant(p, 0.0f, std::vector<float>(2000, 6000.0f)),
                  renderFormant(p, 0.0f, std::vector<float>(2000, 19000.0f)));
        // P1 1 asks for 25600 Hz, 0.53 a sample, and P1 0.9 for about 14700 Hz, 0.31 a sample.
        // Both are over 0.25 and end on the same carrier.
        const float high[6] = {1.0f, 0.0f, 0.0f, 0.7f, 0.2f, 0.3f},
                    lower[6] = {0.9f, 0.0f, 0.0f, 0.7f, 0.2f, 0.3f};
        EXPECT_EQ(renderFormant(high, 0.0f, std::vector<float>(2000, 220.0f)),
                  renderFormant(lower, 0.0f, std::vector<float>(2000, 220.0f)));
    }
}

// ---- Tuned noise ---------------------------------------------------------------------------------

struct TunedNoiseModel
{
    double h, N, N2, K1, K2, D, G1, G2, Z, M1, M2, waitScale, lengthScale, lp;
    // countdown 1 makes the first render compute the filter coefficients, and wait 0 makes it
    // start a burst.
    int wait = 0, length = 0, countdown = 1;
    double level = 0.0, A = 0.0, w = 0.0, lowL = 0.0, lowR = 0.0;
    double s[2][4] = {}, prev[2] = {};

    explicit TunedNoiseModel(const float* p)
    {
        const double p1 = p[0], p2 = p[1], p3 = p[2], p4 = p[3], p5 = p[4], p6 = p[5];
        h = p1 > 0.9 ? 1.5 - 5.0 * (p1 - 0.9) : 1.5;
        N = 0.3 * p2;
        N2 = 0.5 * h * p2;
        const double L = 1.25 - 0.5 * p6;
        K1 = 60.0 * p4 * L;
        K2 = 0.11 * h * 60.0 * p4 * L;
        // D is the threshold the 0 to 1 draw v must fall below for a crackle, so it sets how often
        // they come: 0.003 at P5 0, 0.0238 at P5 1. G1 divides by D, so the highest crackle is 5.6
        // * P3 * (1.5 - P5) however narrow the range is.
        D = (0.52 * p5 * p5 + 0.075) * 0.04;
        G1 = 0.14 * p3 * (1.5 - p5) * 40.0 / D;
        G2 = 0.14 * p3 * (1.5 - p5) > 0.0 ? 1.6 * h : 0.0;
        Z = p1 < 0.8 ? 0.8 : 0.8 + 0.2 * (1.0 - std::pow(1.0 - 5.0 * (p1 - 0.8), 3.0));
        // The cutoff stays at 16 kHz up to P1 0.25, then falls exponentially to 1 kHz at P1 1; P1
        // 0.5 gives about 6.35 kHz.
        const double cutoff = 1000.0 * std::pow(16.0, p1 < 0.25 ? 1.0 : 1.0 - (p1 - 0.25) / 0.75);
        lp = onePole(cutoff / rate);
        // b reaches 1 at P1 1/1.1, where the low-passed mix M1 becomes 0 and the resonant mix M2
        // its full 2.5.
        const double b = std::min(1.0, 1.1 * p1);
        M1 = (1.0 - b) * (1.0 - b);
        M2 = 2.5 * b;
        // Longest gap between bursts in samples, before scaling by the fourth power of v: about
        // 0.83 s at P6 0 and 0.05 s at P6 1. The length scale is 1.98 samples, so a burst lasts
        // one sample, or two when v is above about 0.84.
        waitScale = rate * std::exp(((1.0 - (1.0 - p6) * (1.0 - p6)) * 0.6 + 0.4) * -4.69 + 1.69);
        lengthScale = rate * 0.00004125;
    }

    // Four one-pole stages in a row, each averaging its new and previous input, with the last
    // stage fed back through w from the sample before. The difference of the fourth and second
    // stages gives the band. Each stage's old value is kept before the update because it is the
    // next stage's previous input.
    double band(int c, double in)
    {
        const double x = in - w * s[c][3];
        double i = x, ip = prev[c];
        prev[c] = x;
        for (double& st : s[c])
        {
            const double before = st;
            st += A * (i + ip - 2.0 * st);
            ip = before;
            i = st;
        }
        return s[c][3] - s[c][1];
    }

    void render(double F, double* left, double* right)
    {
        // Coefficients follow the frequency every eighth sample. The test changes frequency at
        // sample 1000, a multiple of 8, so the new value takes effect at once.
        if (--countdown <= 0)
        {
            countdown = 8;
            const double x = std::min(1.0, 2.0 * F / rate);
            A = std::sin(3.141592653589793 * x / 2.0);
            const double y = std::min(0.5, x), c = (y - 0.366) * (y - 0.366);
            w = ((20.0 * c + 7.0) * c + 2.5) * Z * 1.0494 * (1.0 - y);
        }
        // The order and number of draws are part of the match: the oscillator reads the same
        // seeded sequence, so one draw more or in another place would shift the rest.
        const double e1 = randomBipolar(), e2 = randomBipolar(), beta = 2.0 * double(randomBipolar());
        // The third draw does several jobs: as v it triggers and sizes crackles and bursts, and as
        // beta it sets the sign and level of a burst on the right. f splits a crackle between the
        // sides.
        const double v = (beta + 2.0) / 4.0, f = (1.0 + e1) / 2.0;
        const double g = v < D ? G1 * v : 0.0;
        double lambda = 0.0;
        // The old value is tested before the decrement, so a wait of 3 leaves three samples
        // between burst starts. The new wait and length are truncated from float products, since a
        // rounding difference there could move a burst by a whole sample.
        if (wait-- <= 0)
        {
            wait = int(float(waitScale) * float(v * v * v * v));
            length = int(float(lengthScale) * float(v * v * v * v));
            level = lambda = v * v * v;
        }
        else if (length != 0)
        {
            --length;
            lambda = level;
        }
        lowL += lp * (f * g + K1 * lambda + N * e1 - lowL);
        lowR += lp * ((1.0 - f) * g + beta * K1 * lambda + N * e2 - lowR);
        const double g2 = G2 * g;
        const double bl = band(0, N2 * e1 + f * g2 + K2 * lambda);
        const double br = band(1, N2 * e2 + beta * K2 * lambda + (1.0 - f) * g2);
        *left = M1 * lowL + M2 * bl;
        *right = M1 * lowR + M2 * br;
    }
};

TEST(TunedNoiseOscillator, MatchesTheDoublePrecisionModel)
{
    // P1 0: the low-passed path alone at 16 kHz; P1 1/1.1 and above: the resonant band alone.
    const float sets[][6] = {{0.0f, 0.6f, 0.5f, 0.5f, 0.3f, 0.8f},
                             {0.5f, 0.4f, 0.3f, 0.2f, 0.7f, 0.2f},
                             {1.0f / 1.1f, 0.5f, 0.4f, 0.6f, 0.5f, 0.5f},
                             {1.0f, 0.3f, 0.2f, 0.3f, 0.1f, 1.0f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(p[0]);
        TunedNoiseOscillator noise;
        noise.prepare(48000.0f);
        noise.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
        if (p[0] == 0.0f)
        {
            EXPECT_EQ(noise.resonantMix(), 0.0f);
            EXPECT_NEAR(noise.lowPassCoefficient(), onePole(16000.0 / rate), 1e-5);
        }
        if (p[0] >= 1.0f / 1.1f)
        {
            EXPECT_EQ(noise.lowPassMix(), 0.0f);
        }
        TunedNoiseModel model(p);
        seedRandomForThisThread(77);
        std::vector<float> left, right, main;
        for (int n = 0; n < 2048; ++n)
        {
            float l, r;
            main.push_back(noise.render(n < 1000 ? 440.0f : 1500.0f, &l, &r));
            left.push_back(l);
            right.push_back(r);
        }
        // Both renders draw from the one thread generator, so they run one after the other from
        // the same seed; interleaving them would give each a different sequence.
        seedRandomForThisThread(77);
        std::vector<double> el, er;
        for (int n = 0; n < 2048; ++n)
        {
            double l, r;
            model.render(n < 1000 ? 440.0 : 1500.0, &l, &r);
            el.push_back(l);
            er.push_back(r);
        }
        // The tolerance grows with the model's peak on the left but never drops below the one for
        // a peak of 1.
        double scale = 1.0;
        for (double x : el)
            scale = std::max(scale, std::fabs(x));
        EXPECT_LT(maxDifference(left, el), 1e-5 * scale);
        EXPECT_LT(maxDifference(right, er), 1e-5 * scale);
        EXPECT_NE(left, right);
        for (size_t n = 0; n < main.size(); ++n)
            ASSERT_EQ(main[n], 0.58f * left[n]);
    }
}

TEST(TunedNoiseOscillator, EachSourceHasItsOwnLevel)
{
    // P2 steady noise, P3 crackles, P4 bursts: with all three at 0 nothing sounds, and each alone
    // makes sound.
    struct Case
    {
        const char* name;
        float p2, p3, p4;
        bool sounds;
    } cases[] = {{"silent", 0.0f, 0.0f, 0.0f, false},
                 {"noise", 0.5f, 0.0f, 0.0f, true},
                 {"crackles", 0.0f, 0.8f, 0.0f, true},
                 {"bursts", 0.0f, 0.0f, 0.8f, true}};
    for (const Case& c : cases)
        for (float p1 : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << p1);
            TunedNoiseOscillator noise;
            noise.prepare(48000.0f);
            // P6 1 gives the shortest waits, at most about 0.05 s, so one second holds many bursts
            // even when they are the lone source.
            noise.setParameters(true, p1, c.p2, c.p3, c.p4, 0.5f, 1.0f);
            double energy = 0.0;
            for (int n = 0; n < 48000; ++n)
            {
                float l, r;
                noise.render(330.0f, &l, &r);
                energy += double(l) * l + double(r) * r;
            }
            if (c.sounds)
                EXPECT_GT(energy, 1e-3);
            else
                EXPECT_EQ(energy, 0.0);
        }
}

TEST(TunedNoiseOscillator, StaysFiniteWhereTheResonanceWouldRunAway)
{
    for (float f : {10700.0f, 15000.0f, 20000.0f})
    {
        SCOPED_TRACE(f);
        TunedNoiseOscillator noise;
        noise.prepare(48000.0f);
        // Full levels, with P1 1 putting the output entirely on the resonant band and its feedback
        // factor at the top of its range. The bound of 1e4 catches growth long before a float
        // would overflow.
        noise.setParameters(true, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        for (int n = 0; n < 96000; ++n)
        {
            float l, r;
            const float y = noise.render(f, &l, &r);
            ASSERT_TRUE(std::isfinite(y) && std::isfinite(l) && std::isfinite(r)) << n;
            ASSERT_LT(std::fabs(l), 1e4f) << n;
        }
    }
}

// ---- Additive ------------------------------------------------------------------------------------

TEST(AdditiveOscillator, Partials)
{
    auto prepared = [](float p1, float p2, float p3, float p4, float p5, float p6)
    {
        // Setting the restart flag makes the first render take its increments straight from the
        // targets, so the cases below can read them after one sample even with a glide set.
        AdditiveOscillator a;
        a.prepare(48000.0f);
        a.setParameters(true, p1, p2, p3, p4, p5, p6);
        return a;
    };
    float l, r;
    // P1 0, P2 0.5, P3 0: ratios 1 … 8, with P4 0 all at level 1.
    {
        AdditiveOscillator a = prepared(0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f);
        a.render(300.0f, &l, &r);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_FLOAT_EQ(a.increment(k), float(k + 1) * 300.0f / 48000.0f) << k;
            EXPECT_EQ(a.amplitude(k), 1.0f) << k;
        }
    }
    // P2 0: all eight on the fundamental; with detune spread apart by the fixed pattern.
    {
        // At P2 0 the ratio step is 0, so each partial's ratio is 1 whatever P1 and P3 say; that
        // is why those are not 0 here.
        AdditiveOscillator a = prepared(0.3f, 0.0f, 0.5f, 0.6f, 0.0f, 0.0f);
        a.render(300.0f, &l, &r);
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(a.increment(k), 300.0f / 48000.0f) << k;
        AdditiveOscillator d = prepared(0.3f, 0.0f, 0.5f, 0.6f, 1.0f, 0.0f);
        d.render(300.0f, &l, &r);
        const double pattern[8] = {1.0, 0.9, 1.1, 0.927, 1.0873, 0.959, 1.037, 0.989};
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(d.increment(k), pattern[k] * 300.0 / 48000.0, 1e-8) << k;
    }
    // Partials above 0.49 of the rate are silent: at 10 kHz ratios 1 and 2 sound, 3 on do not.
    {
        // Ratio 2 gives an increment of 0.417, under the limit, and ratio 3 gives 0.625. P4 1
        // gives tilt 51, so the second partial's level is 1 / (51 + 1).
        AdditiveOscillator a = prepared(0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f);
        a.render(10000.0f, &l, &r);
        EXPECT_EQ(a.amplitude(0), 1.0f);
        EXPECT_NEAR(a.amplitude(1), 1.0 / 52.0, 1e-7); // tilt 51
        for (int k = 2; k < 8; ++k)
            EXPECT_EQ(a.amplitude(k), 0.0f) << k;
    }
    // P6 below 0.01: a frequency change arrives whole at the next update; above, it glides.
    for (float glide : {0.0f, 0.5f})
    {
        SCOPED_TRACE(glide);
        AdditiveOscillator a = prepared(0.0f, 0.5f, 0.0f, 0.0f, 0.0f, glide);
        // Increments are updated every eighth sample, so after eight renders the next one is an
        // update and sees the new frequency at once. With glide 0.5 that update covers about 0.23
        // % of the way, from 300 to roughly 300.7 Hz.
        for (int n = 0; n < 8; ++n)
            a.render(300.0f, &l, &r);
        a.render(600.0f, &l, &r);
        if (glide == 0.0f)
            EXPECT_FLOAT_EQ(a.increment(0), 600.0f / 48000.0f);
        else
        {
            EXPECT_GT(a.increment(0), 300.0f / 48000.0f);
            EXPECT_LT(a.increment(0), 590.0f / 48000.0f);
        }
    }
}

TEST(AdditiveOscillator, MatchesTheDoublePrecisionModel)
{
    const float sets[][6] = {{0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
                             {0.2f, 0.8f, 0.3f, 0.7f, 0.6f, 0.5f},
                             {0.5f, 0.3f, 1.0f, 0.2f, 0.3f, 0.9f}};
    const double detune[8] = {0.0, -1.0, 1.0, -0.73, 0.873, -0.41, 0.37, -0.11};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[5]);
        AdditiveOscillator additive;
        additive.prepare(48000.0f);
        additive.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
        // Model.
        const int c = int(16.0f * p[0]);
        const double m = p[1] > 0.5f ? 8.0 * std::pow(2.0 * p[1] - 1.0, 2.0) + 1.0 : 2.0 * p[1];
        const int b = int(float(m) + 0.5f);
        const double o = p[2];
        const double T = p[3] > 0.5f ? 50.0 * std::pow(2.0 * p[3] - 1.0, 3.0) + 1.0 : 2.0 * p[3];
        const double spread = 0.1 * p[4] * p[4];
        // Glide coefficient per update, hence the division by an eighth of the sample rate. P6
        // below 0.01 gives 1, a full jump.
        const double S = p[5] < 0.01f ? 1.0 : onePole(0.25 * std::pow(80.0, 1.0 - p[5]) / (rate / 8.0));
        // Phases and increments in float, as the model keeps them; the partials' sum in double.
        float phase[8] = {}, inc[8] = {};
        double amp[8] = {};
        std::vector<float> left, right;
        std::vector<double> el, er;
        for (int n = 0; n < 2048; ++n)
        {
            const double F = n < 1000 ? 220.0 : 370.0;
            float l, r;
            additive.render(float(F), &l, &r);
            left.push_back(l);
            right.push_back(r);
            if (n % 8 == 0)
                for (int k = 0; k < 8; ++k)
                {
                    const double ratio = ((c + k) * m + 1.0) * (1.0 - o) + (b * (c + k) + 1.0) * o;
                    const float target = float((1.0 + detune[k] * spread) * ratio * F / rate);
                    // The first update takes the target itself; later ones move a share S towards
                    // it. The level below is decided by the gliding increment, so a partial falls
                    // silent when it really passes 0.49, not when its target does.
                    inc[k] = n == 0 ? target : inc[k] + (target - inc[k]) * float(S);
                    amp[k] = inc[k] > 0.49 ? 0.0 : 1.0 / (T * k + 1.0);
                }
            double s[8];
            for (int k = 0; k < 8; ++k)
            {
                phase[k] = phase[k] + inc[k];
                phase[k] -= std::floor(phase[k]);
                const double x = double(phase[k]) * 10000.0;
                const int i = int(x);
                // The table holds one cycle in 10000 entries without a repeated end point, so the
                // neighbour of the last entry wraps to the first.
                const double a = sineLikeTable.values[size_t(i)],
                             z = sineLikeTable.values[size_t((i + 1) % 10000)];
                s[k] = (a + (z - a) * (x - i)) * amp[k];
            }
            // The first partial goes to both sides; the others are split, four to the left and
            // three to the right.
            el.push_back(0.7 * (s[0] + s[2] + s[3] + s[6] + s[7]));
            er.push_back(0.7 * (s[0] + s[1] + s[4] + s[5]));
        }
        // The phases sum their increments, which can differ from the model's in the last bit:
        // the plain harmonic series holds to 1e-5; the detuned, stretched partials (up to 40 times
        // the fundamental) to 5e-5, and after a glide to 2e-4.
        const bool plainSeries = p[0] == 0.0f && p[1] == 0.5f && p[4] == 0.0f;
        for (size_t n = 0; n < left.size(); ++n)
        {
            const double tolerance = plainSeries ? 1e-5 : (n >= 1000 && p[5] >= 0.01f ? 2e-4 : 5e-5);
            ASSERT_NEAR(left[n], el[n], tolerance) << n;
            ASSERT_NEAR(right[n], er[n], tolerance) << n;
        }
    }
}
} // namespace
