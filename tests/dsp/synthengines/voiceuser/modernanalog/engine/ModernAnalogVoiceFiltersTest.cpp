// The modern analogue voice filters on their own: cutoff law and clamps, inputs, feedback and
// drive, the filter families' responses against analogue prototypes, bells, limiter, click.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceFilters.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogSettings.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Filters = ModernAnalogVoiceFilters;

constexpr double twoPi = 6.283185307179586;

// Holds the settings, the control block and the signal array that the filters read, so a test
// changes the plain members and then calls start() and control(), or step() which runs control()
// itself.
struct Fixture
{
    explicit Fixture(int32_t mode1, float rate = 48000.0f, int32_t mode2 = 0) : rate(rate)
    {
        s.filter[0].mode = mode1;
        s.filter[0].input = 1;
        s.filter[1].mode = mode2;
        s.filter[1].input = 1;
        s.filter[1].sallen = mode2 > 9;
        // Modes 13 to 17 pick their bell values by mode1 - 13: mode 14 gets Q 2 and gain 3, mode
        // 17 gets Q 2, gain 8 and the inversion. A mode above 17 would index past both tables.
        if (mode1 >= 13)
        {
            constexpr float q[5] = {1.0f, 2.0f, 4.0f, 8.0f, 2.0f};
            constexpr float gain[5] = {2.0f, 3.0f, 4.0f, 6.0f, 8.0f};
            s.filter[0].bellQ = q[mode1 - 13];
            s.filter[0].bellGain = gain[mode1 - 13];
            s.filter[0].bellInverted = mode1 == 17;
        }
        f = std::make_unique<Filters>();
        // The control block keeps a pointer to this fixture's own array, so tests may write
        // envelopes after construction. A moved fixture would still point into the old one.
        c.envelopes = envelopes;
    }
    void start()
    {
        f->start(s, rate);
        first = true;
    }
    // The flag is cleared after the call, so just the first control period after start() is told
    // that it is the first.
    void control()
    {
        f->beginRender(s);
        f->control(s, c, first);
        first = false;
    }
    /** One sample on both channels from the mixer entries; filter 1's left output. */
    float step(float x)
    {
        // From a countdown of 0 the first call runs control(), and then samples 32, 64 and so on
        // do, which gives a control period of 32 samples.
        if (--countdown <= 0)
        {
            countdown = 32;
            control();
        }
        signals[1] = signals[2] = x;
        f->filters(signals, 1.0f, 1.0f);
        return signals[3];
    }
    /** Filter 1's steady gain at frequency (Hz) for a small sine. */
    double gainAt(double frequency, double amplitude = 1e-3)
    {
        // Restarting with the countdown at 0 lets one fixture be measured at several frequencies,
        // each time with a control period on the first sample.
        start();
        countdown = 0;
        // One second is thrown away while the filter settles and the next second is measured.
        const int settle = int(rate), length = int(rate);
        std::vector<float> out;
        for (int n = 0; n < settle + length; ++n)
        {
            const float y = step(float(amplitude * std::sin(twoPi * frequency * n / rate)));
            if (n >= settle) out.push_back(y);
        }
        return TestSupport::Dsp::goertzelMagnitude(out, frequency, rate) / amplitude;
    }

    float rate;
    ModernAnalogSettings s;
    Filters::Control c;
    float envelopes[3] = {};
    std::unique_ptr<Filters> f;
    float signals[18] = {};
    bool first = true;
    int countdown = 0;
};

// Recomputes the cutoff law in double precision. A cutoff of 0.5 gives 20 * exp(3.80045), about
// 894 Hz, so at 44100 Hz the normalised cutoff is 0.0203 and the comb delay about 49.3 samples.
TEST(ModernAnalogVoiceFilters, CutoffLawClampsAndCombDelay)
{
    struct Case
    {
        float rate, cutoff, keyPitch, keyTrack, envelope, amount;
        bool invert;
    };
    // The second case drives the exponent to about 18.2 and so meets the 0.49 ceiling. The last
    // one lands near 0.37 Hz, where the reciprocal of about 120000 samples is held at 3999.
    for (const Case& k :
         {Case{44100, 0.5f, 0, 0, 0, 0, false}, Case{48000, 1.0f, 0, 0, 1, 1, false},
          Case{192000, 0.8f, 0.3f, 2, 0.5f, 0.7f, false}, Case{48000, 0.8f, 0.3f, 2, 0.5f, 0.7f, true},
          Case{44100, 0.0f, -2.0f, 2, 0, 0, false}})
    {
        // Both modes share the cutoff law; mode 11 also exposes the delay derived from it.
        for (int32_t mode : {0, 11})
        {
            Fixture x(mode, k.rate);
            x.s.filter[0].cutoff = k.cutoff;
            x.s.filter[0].keyTrack = k.keyTrack;
            x.s.filter[0].envInvert = k.invert;
            x.c.keyPitch = k.keyPitch;
            x.c.velocity = 1.0f;
            x.c.envelopeAmount[0] = k.amount;
            x.envelopes[0] = k.envelope;
            x.start();
            x.control();
            const double e = k.amount;
            const double sign = k.invert ? -1.0 : 1.0;
            // The exponent is a natural logarithm of hertz. The envelope amount e enters as e^4 +
            // e, so 0.7 counts as 0.9401, and inversion flips the sign of that term alone.
            const double L = k.keyPitch * k.keyTrack + k.cutoff * 7.6009 + std::log(20.0) +
                             sign * (e * e * e * e + e) * 3.80045 * k.envelope;
            const double G = std::min(0.49, std::exp(L) / k.rate);
            EXPECT_NEAR(x.f->normalisedCutoff[0], G, 1e-5 * G + 1e-9);
            EXPECT_LE(x.f->normalisedCutoff[0], 0.49f);
            if (mode == 11)
            {
                EXPECT_NEAR(x.f->lines[0].delay, std::min(3999.0, 1.0 / G), 1e-3 * std::min(3999.0, 1.0 / G));
                // The cutoff ceiling sets the shortest delay, 1 / 0.49 or about 2.04 samples; the
                // small allowance covers float rounding.
                EXPECT_GE(x.f->lines[0].delay, 1.0f / 0.49f - 1e-4f);
                EXPECT_LE(x.f->lines[0].delay, 3999.0f);
            }
        }
    }
    // The inverted envelope lowers the exponent by what it would raise it.
    Fixture up(0), down(0), none(0);
    // An amount of 0.4 counts as 0.4256, so an envelope of 0.6 should move the exponent by about
    // 0.97 in either direction.
    for (Fixture* x : {&up, &down, &none})
    {
        x->c.envelopeAmount[0] = x == &none ? 0.0f : 0.4f;
        x->envelopes[0] = 0.6f;
        x->s.filter[0].cutoff = 0.4f;
        x->s.filter[0].envInvert = x == &down;
        x->start();
        x->control();
    }
    EXPECT_NEAR(up.f->cutoffExponent[0] - none.f->cutoffExponent[0],
                none.f->cutoffExponent[0] - down.f->cutoffExponent[0], 1e-5);
    // The symmetry above would also hold if the envelope did nothing, so this line settles that it
    // acts, and in which direction.
    EXPECT_GT(up.f->cutoffExponent[0], none.f->cutoffExponent[0]);
}

// Checks which signal each filter hears and when, using exact zeros to tell a signal that has not
// arrived from one that is merely small.
TEST(ModernAnalogVoiceFilters, InputsAndTheOneSampleLateFilterTwoTap)
{
    Fixture none(10);
    none.s.filter[0].input = 0;
    none.s.filter[0].cutoff = 0.6f;
    none.start();
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(none.step(n % 7 == 0 ? 1.0f : -0.3f), 0.0f);

    // Filter 1 hears filter 2's output of the previous sample; filter 2 hears filter 1's of
    // the same one. Both Sallen low-passes driven by an impulse through the mixer.
    Fixture chain(8, 48000.0f, 10);
    chain.s.filter[0].input = 4; // "Filt 2 Out"
    chain.s.filter[1].input = 1;
    chain.start();
    // Control runs once by hand and the loop calls filters() directly, so no control period falls
    // inside the eight samples.
    chain.control();
    std::vector<float> f1, f2;
    for (int n = 0; n < 8; ++n)
    {
        chain.signals[1] = chain.signals[2] = n == 0 ? 1.0f : 0.0f;
        chain.f->filters(chain.signals, 1.0f, 1.0f);
        f1.push_back(chain.signals[3]);
        f2.push_back(chain.signals[5]);
    }
    // On sample 0 filter 2 already hears the impulse while filter 1 still reads filter 2's earlier
    // output, which is 0. On sample 1 that first output reaches filter 1.
    EXPECT_NE(f2[0], 0.0f);
    EXPECT_EQ(f1[0], 0.0f);
    EXPECT_NE(f1[1], 0.0f);

    Fixture same(8, 48000.0f, 10);
    // The same input number selects the other filter for both: here filter 2 listens to filter 1,
    // which stays on the mixer, and both must sound within a single sample.
    same.s.filter[1].input = 4; // "Filt 1 Out"
    same.start();
    same.control();
    same.signals[1] = same.signals[2] = 1.0f;
    same.f->filters(same.signals, 1.0f, 1.0f);
    EXPECT_NE(same.signals[3], 0.0f);
    EXPECT_NE(same.signals[5], 0.0f);
}

TEST(ModernAnalogVoiceFilters, FeedbackDriveAndKnee)
{
    // Small signals pass the feedback path at gain 1; loud ones stop at 0.1.
    for (double amplitude : {1e-3, 10.0})
    {
        Fixture x(0);
        x.s.feedbackTap = 2;
        x.s.feedbackInvert = false;
        x.start();
        x.control();
        std::vector<float> out;
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n)
        {
            // The tap is written directly, which tests the feedback path without running any
            // filter.
            x.f->postOut[0] = x.f->postOut[1] = float(amplitude * std::sin(twoPi * 1000.0 * n / 48000.0));
            float l, r;
            x.f->feedback(l, r);
            // The first tenth of a second is kept out of the spectral measurement, but the peak
            // below covers each sample from the start.
            if (n >= 4800) out.push_back(l);
            peak = std::max(peak, double(std::fabs(l)));
        }
        if (amplitude < 1.0)
            EXPECT_NEAR(TestSupport::Dsp::goertzelMagnitude(out, 1000.0, 48000.0), amplitude,
                        0.01 * amplitude);
        else
            EXPECT_LE(peak, 0.1 + 1e-6);
    }

    // Drive 0 leaves the mixer untouched.
    Fixture d(0);
    d.s.driveGain = d.s.driveAsymmetry = d.s.driveMix = 0.0f;
    d.start();
    d.control();
    for (int n = 0; n < 1000; ++n)
    {
        const float in = float(0.7 * std::sin(0.01 * n));
        float l = in, r = -in;
        d.f->drivePre(l, r);
        // The comparison is exact, so at zero drive the stage may not even round the signal.
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, -in);
    }

    // The knee clipper is continuous at both ends of its knee.
    for (float w : {0.8f, 0.4f, 0.1f, 0.01f})
    {
        // These are the coefficients of a parabola a*x*x + b*x + c that joins the straight line to
        // the flat top. For w = 0.4 they are -0.625, 1.75 and -0.225, giving 0.6 at x = 0.6 and
        // 1.0 at x = 1.4, with slopes 1 and 0 there.
        const float a = -0.25f / w, b = (1.0f / w + 1.0f) * 0.5f, c = (2.0f - w - 1.0f / w) * 0.25f;
        EXPECT_NEAR(Filters::knee(1.0f - w, w, a, b, c), 1.0f - w, 1e-5f);
        EXPECT_NEAR(Filters::knee(1.0f + w, w, a, b, c), 1.0f, 1e-5f);
        EXPECT_NEAR(Filters::knee(-(1.0f + w) - 1e-3f, w, a, b, c), -1.0f, 1e-5f);
    }
}

TEST(ModernAnalogVoiceFilters, ResponsesAgainstAnaloguePrototypes)
{
    // SVF low-pass (mode 0) and high-pass (mode 1) at a low cutoff against the two-pole
    // prototype of damping d = 2 − 2r.
    for (float r : {0.0f, 0.5f})
        for (float m : {0.0f, 1.0f})
        {
            Fixture x(10);
            // About 894 Hz, far enough below half the sample rate for the analogue formula to
            // serve as reference; the ratios place the probes near 224, 894 and 3578 Hz.
            const double fc = 20.0 * std::exp(0.5 * 7.6009);
            x.s.filter[0].cutoff = 0.5f;
            x.c.resonance[0] = r;
            x.c.svfMode = m;
            for (double ratio : {0.25, 1.0, 4.0})
            {
                const std::complex<double> s(0.0, ratio);
                // At the cutoff the low-pass gain is 1 / d, so r = 0 expects 0.5 and r = 0.5
                // expects 1.
                const double d = 2.0 - 2.0 * r;
                const std::complex<double> den = s * s + d * s + 1.0;
                const double expected =
                    std::abs((m == 0.0f ? 1.0 : 0.0) / den + (m == 1.0f ? s * s / den : 0.0));
                const double got = x.gainAt(fc * ratio);
                EXPECT_NEAR(got, expected, 0.03 * expected + 1e-3)
                    << "r " << r << " m " << m << " ratio " << ratio;
            }
        }
    EXPECT_EQ((
                  []
                  {
                      Fixture x(10);
                      // Full resonance takes the damping 2 - 2r to exactly 0.
                      x.c.resonance[0] = 1.0f;
                      x.start();
                      x.control();
                      return x.f->svfD;
                  })(),
              0.0f);

    // Bells boost at the centre, "Inv Bell" cuts by the reciprocal.
    Fixture q2(14), inv(17);
    for (Fixture* x : {&q2, &inv})
    {
        x->s.filter[0].cutoff = 0.5f;
        x->c.resonance[0] = 1.0f;
    }
    const double fc = 20.0 * std::exp(0.5 * 7.6009);
    const double boost = q2.gainAt(fc), cut = inv.gainAt(fc);
    EXPECT_NEAR(boost, 16.0, 0.02 * 16.0); // a = 1 + 3, centre gain a²
    // The inverted bell has gain 8, so a = 1 + 8 and the centre is cut by 9 * 9 = 81.
    EXPECT_NEAR(cut, 1.0 / 81.0, 0.05 / 81.0);

    // A Sallen filter 2 at distortion 0: drive 0.05, output gain 20, unit gain for small signals.
    Fixture sallen(0, 48000.0f, 10);
    sallen.s.filter[1].cutoff = 0.8f;
    sallen.start();
    sallen.control();
    EXPECT_FLOAT_EQ(sallen.f->kneeDrive, 0.05f);
    EXPECT_FLOAT_EQ(sallen.f->kneeGain, 20.0f);
    float y = 0.0f;
    // A constant input held for a tenth of a second leaves the filter's gain at zero frequency,
    // where drive and output gain should cancel: 0.05 * 20 = 1.
    for (int n = 0; n < 4800; ++n)
    {
        sallen.signals[1] = sallen.signals[2] = 0.01f;
        sallen.f->filters(sallen.signals, 1.0f, 1.0f);
        y = sallen.signals[5];
    }
    EXPECT_NEAR(y, 0.01f, 1e-4f);
}

// Pushes the two delay-based modes at full resonance, then checks which states a click writes in
// the first control period.
TEST(ModernAnalogVoiceFilters, CombAndPhaserStayBoundedAndTheClickSetsStates)
{
    for (int32_t mode : {11, 12})
        for (float rate : {44100.0f, 192000.0f})
        {
            Fixture x(mode, rate);
            x.s.filter[0].cutoff = 0.3f;
            x.c.resonance[0] = 1.0f;
            x.start();
            double peak = 0.0;
            for (int n = 0; n < int(rate); ++n)
            {
                // A square wave of 4.0 with a 40-sample period feeds the first 2000 samples; the
                // silence for the rest of the second shows whether the ringing grows by itself.
                const float y = x.step(n < 2000 ? (n % 40 < 20 ? 4.0f : -4.0f) : 0.0f);
                ASSERT_TRUE(std::isfinite(y));
                peak = std::max(peak, double(std::fabs(y)));
            }
            EXPECT_LT(peak, 20.0) << mode;
            EXPECT_LE(x.f->lines[0].gain, 1.0f + 1e-6f);
        }

    // The first period's click: ladder stages 2h × the fixed shape; SVF, comb and phaser
    // states h.
    const float h = 0.3f;
    Fixture ladder(0), svf(10), comb(11);
    for (Fixture* x : {&ladder, &svf, &comb})
    {
        x->c.click = h;
        x->start();
        // No sample is filtered after this, so the states still hold exactly what the first
        // control period wrote.
        x->control();
    }
    const float shape[4] = {0.7424f, 0.3672f, 0.00248f, -0.18924f};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(ladder.f->ladder[c].states[k], 2.0f * h * shape[k]);
    EXPECT_EQ(svf.f->band[1], h);
    EXPECT_EQ(svf.f->low[0], h);
    EXPECT_EQ(comb.f->lines[1].dc, h);
}

// Crosses each filter 1 mode with five filter 2 modes, two of them flagged Sallen, while NaN
// arrives through resonance, key pitch and SVF mode. A NaN that entered a filter state would stay
// there, so each sample is checked.
TEST(ModernAnalogVoiceFilters, ExtremeAndNaNControlsStayFinite)
{
    const float nan = std::nanf("");
    for (int32_t mode = 0; mode <= 17; ++mode)
        for (int32_t mode2 : {0, 4, 9, 10, 11})
        {
            Fixture x(mode, 48000.0f, mode2);
            x.s.filter[0].cutoff = 1.0f;
            x.s.filter[1].cutoff = 1.0f;
            x.c.resonance[0] = nan;
            x.c.resonance[1] = 1.0f;
            x.c.keyPitch = nan;
            x.c.svfMode = nan;
            x.start();
            for (int n = 0; n < 2000; ++n)
            {
                // Two samples in three are negative, so the overload also carries a constant
                // offset of about -33.
                x.step(n % 3 == 0 ? 100.0f : -100.0f);
                ASSERT_TRUE(std::isfinite(x.signals[3]) && std::isfinite(x.signals[5]))
                    << mode << " " << mode2;
            }
        }
}
} // namespace
