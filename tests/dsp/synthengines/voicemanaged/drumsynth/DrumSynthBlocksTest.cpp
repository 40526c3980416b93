/*
 * Checks the DSP blocks of DrumSynth (filter, oscillator, table reader, shapers, clipper, phase
 * reader) and its two static tables in isolation, without building an engine or a voice. Most
 * expected values are worked out again in double inside the test, so a tolerance covers only the
 * block's float arithmetic and approximations. Stateful blocks are set up first and then stepped
 * sample by sample beside a reference that carries its own state. Where two paths must agree
 * exactly, as with block and single reads, the comparison is on bits instead. The table tests work
 * on the spectrum and extremes of one cycle.
 */
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/common/SyncOscillator.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;
using DrumModelsKit::harmonic;

TEST(DrumSynthBlocks, FilterCutoffLimitAndTaps)
{
    for (float rate : {44100.0f, 96000.0f})
        for (float c : {0.0f, 0.25f, 0.5f, 0.75f})
        {
            SCOPED_TRACE(c);
            DrumSynth::DrumFilter f;
            f.setup(0, false, rate, c, 0.0f, 0.5f, 0.0f, 1.0f);
            f.updateCoefficients();
            // The cutoff is exponential in c. For c = 0.5 this gives about 1276 Hz, a fraction of
            // 0.0289 at 44.1 kHz, and g comes to about 0.0514.
            const double hz = 23.3688 * std::exp(8.0 * c);
            const double fraction = std::min(0.5, hz / rate);
            // The tolerance scales with the fraction, so low cutoffs are held to the same relative
            // accuracy as high ones.
            EXPECT_NEAR(f.g, fraction + 0.8 * fraction * (1.0 - fraction), 2e-4 * fraction);
        }

    // Wet 0 passes the input though the stages keep running.
    DrumSynth::DrumFilter dry;
    dry.setup(0, false, 48000.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f);
    dry.updateCoefficients();
    for (float x : {0.3f, -0.7f, 0.1f})
    {
        // Opposite signs on the two channels make a swap or a mix between them visible.
        float l = x, r = -x;
        dry.process(l, r, true);
        EXPECT_EQ(l, x);
        EXPECT_EQ(r, -x);
    }
    // The dry output alone would also pass if process returned early, so the state of both
    // channels is checked too.
    EXPECT_NE(dry.left[DrumSynth::DrumFilter::stage1], 0.0f);
    EXPECT_NE(dry.right[DrumSynth::DrumFilter::stage1], 0.0f);

    // An input of 10 is limited to 2 before the cubic: 2 − 8/12.
    DrumSynth::DrumFilter loud;
    loud.setup(0, false, 48000.0f, 0.5f, 0.0f, 0.5f, 0.0f, 1.0f);
    float l = 10.0f, r = -10.0f;
    // On this first sample the fourth stage is still zero, so there is no feedback. The input gain
    // of about 0.317 turns 10 into 3.17, which is still above the limit.
    loud.process(l, r, true);
    EXPECT_NEAR(loud.left[DrumSynth::DrumFilter::previousInput], 4.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(loud.right[DrumSynth::DrumFilter::previousInput], -4.0f / 3.0f, 1e-6f);

    // Mono filters the left input only and copies the result; every tap against its formula, in
    // both forms of the step.
    for (const bool shortFeedback : {false, true})
        for (int mode = 0; mode < 6; ++mode)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " short " << shortFeedback);
            DrumSynth::DrumFilter m;
            m.setup(mode, true, 48000.0f, 0.4f, 0.3f, 0.5f, 0.0f, 1.0f);
            m.updateCoefficients();
            // Set by hand after the coefficients are computed, so both forms run with the same g
            // and k and must match the one reference below.
            m.shortFeedback = shortFeedback;
            double s[5] = {}; // previous input, s1 … s4
            for (int i = 0; i < 50; ++i)
            {
                const float x = std::sin(0.1f * float(i));
                // The 5 on the right is a value the mono filter must ignore and overwrite. If it
                // leaked in, the tap or the final equality would fail.
                float a = x, b = 5.0f;
                // Together with the constant 1e-8 this adds 2e-8 on even samples and nothing on
                // odd ones.
                const double dither = (i % 2 == 0) ? 1e-8 : -1e-8;
                double u = 0.31663677 * x + dither + 1e-8 - double(m.k) * s[4];
                // The clamp has to come before the cubic, whose slope reaches zero at ±2. Beyond
                // that the curve folds back: an unclamped 4 would give 4 − 64/12, about −1.33.
                u = std::clamp(u, -2.0, 2.0);
                u -= u * u * u / 12.0;
                const double g = m.g;
                // Each stage moves by g times the sum of its old and new input less twice its own
                // old value. The new output of one stage feeds the next within the same sample.
                const double s1 = (s[0] + u - 2 * s[1]) * g + s[1];
                const double s2 = (s[1] + s1 - 2 * s[2]) * g + s[2];
                const double s3 = (s[2] + s2 - 2 * s[3]) * g + s[3];
                const double s4 = (s3 + s[3] - 2 * s[4]) * g + s[4];
                const double taps[6] = {s4, s3, s2, s1, s4 - s2, s1 - u};
                // The old values are replaced only after all four stages and the taps are
                // computed, because every stage still needs the previous sample. The stored input
                // is the one after the limiter and cubic.
                s[0] = u;
                s[1] = s1;
                s[2] = s2;
                s[3] = s3;
                s[4] = s4;
                m.process(a, b, false);
                ASSERT_NEAR(a, taps[mode], 1e-5);
                ASSERT_EQ(b, a);
            }
        }
}

TEST(DrumSynthBlocks, FilterEnvelopeAimsHalfwayOnItsFirstStepThenAtZero)
{
    DrumSynth::DrumFilter f;
    const float rate = 48000.0f;
    f.setup(0, true, rate, 0.2f, 0.0f, 0.5f, 1.0f, 1.0f);
    // The rate per sample is about 1.54e-4 here. The first step therefore takes the envelope from
    // 1 to about 0.99992, and a hundred more bring it to about 0.985.
    const double k = 1.0 - std::exp(-std::exp(6.0 - 4.0) / rate);
    float x = 0.0f;
    f.processMono(x, true);
    double e = 1.0 + (0.5 - 1.0) * k;
    EXPECT_NEAR(f.envelope, e, 1e-6);
    for (int i = 0; i < 100; ++i)
    {
        f.processMono(x, true);
        e -= e * k;
    }
    EXPECT_NEAR(f.envelope, e, 1e-5);
    float g, kk;
    f.updateCoefficients(g, kk);
    // The envelope is added to the logarithm of the cutoff fraction, so it multiplies the cutoff:
    // a value of 1 would raise it by a factor of e.
    const double fraction = std::exp(double(f.logCutoff) + e);
    EXPECT_NEAR(g, fraction + 0.8 * fraction * (1 - fraction), 1e-5);
}

TEST(DrumSynthBlocks, SyncOscillatorClampsAndCorrectsItsSteps)
{
    const float rate = 48000.0f;
    // The step is limited to the range from 0 to half a cycle: 24 kHz is exactly half the rate, 30
    // kHz is cut to the same step, and a negative pitch stands still.
    struct Case
    {
        float hertz;
        float increment;
    } cases[] = {
        {30000.0f, float(M_PI)}, {24000.0f, float(M_PI)}, {-100.0f, 0.0f}, {480.0f, float(2 * M_PI / 100)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hertz);
        SyncOscillator o;
        o.init(rate, 0.25f);
        const float before = o.phase;
        // The marker is written only when the phase wraps. From this start even the largest step
        // stays within the cycle, so −1 must survive.
        float wrap = -1.0f;
        o.saw(c.hertz, &wrap);
        EXPECT_NEAR(o.increment, c.increment, 1e-6f);
        EXPECT_NEAR(o.phase, std::fmod(before + c.increment, float(2 * M_PI)), 1e-5f);
        EXPECT_EQ(wrap, -1.0f);
    }

    // The polynomial corrections against the formulas, over a cycle at a high pitch, and one wrap
    // position per wrap.
    SyncOscillator saw, square, wrapping;
    saw.init(rate, 0.0f);
    wrapping.init(rate, 0.1f);
    square.init(rate, 0.3f);
    const double dt = 3000.0 / rate;
    // The correction acts within one sample step on either side of the jump, running from 0 up to
    // 1 before it and from −1 back to 0 after it. At t = 0 the saw's −1 becomes 0, the middle of
    // the jump.
    auto blep = [dt](double t)
    {
        if (t < dt) return 2 * (t / dt) - (t / dt) * (t / dt) - 1;
        if (t > 1 - dt) return ((t - 1) / dt) * ((t - 1) / dt) + 2 * ((t - 1) / dt) + 1;
        return 0.0;
    };
    int wraps = 0;
    for (int i = 0; i < 64; ++i)
    {
        // The returned value belongs to the phase before the call, so the phase is read first.
        const double t = saw.phaseFraction();
        EXPECT_NEAR(saw.sawBlep(3000.0f), 2 * t - 1 - blep(t), 1e-4);
        const double q = square.phaseFraction();
        bool firstHalf = false;
        const float value = square.squareBlep(3000.0f, &firstHalf);
        EXPECT_EQ(firstHalf, q < 0.5);
        // A square jumps twice per cycle, up at 0 and down at one half, so the second correction
        // is shifted by half a cycle and has the opposite sign.
        EXPECT_NEAR(value, (q < 0.5 ? 1 : -1) + blep(q) - blep(std::fmod(q + 0.5, 1.0)), 1e-4);
        float marker = -1.0f;
        const float before = wrapping.phase;
        wrapping.triangle(1000.0f, &marker);
        if (marker >= 0.0f)
        {
            ++wraps;
            // The marker is the overshoot past the cycle's end as a part of one step: a quarter
            // step too far gives 0.25.
            EXPECT_NEAR(marker, (before + wrapping.increment - float(2 * M_PI)) / wrapping.increment, 1e-4);
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(saw.squareValue(), saw.phase < float(M_PI) ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ(saw.sawValue(), saw.phase / float(M_PI) - 1.0f);
}

TEST(DrumSynthBlocks, WaveTableReaderInterpolatesAndWrapsFully)
{
    // Samples are scaled by 1/32768, so the table reads 0, 0.5, −1 and 0.25.
    const int16_t table[4] = {0, 16384, -32768, 8192};
    DrumSynth::WaveTableReader reader;
    reader.start(table, 4, 0.0f, 0.0f);
    // 25 Hz is a quarter table sample per read.
    const double expected[] = {0.0, 0.125, 0.25, 0.375, 0.5, 0.125, -0.25, -0.625, -1.0};
    for (double e : expected)
        EXPECT_NEAR(reader.read(25.0f), e, 1e-6);

    // A step of many lengths still lands inside the table.
    reader.start(table, 4, 0.0f, 0.0f);
    // Steps of 200 and more table samples span at least 50 lengths, so subtracting the length once
    // would not bring the position back inside.
    for (int i = 0; i < 100; ++i)
    {
        reader.read(20000.0f + float(i) * 37.0f);
        ASSERT_GE(reader.position, 0.0f);
        ASSERT_LT(reader.position, 4.0f);
    }

    DrumSynth::WaveTableReader empty;
    // A null table forces the length to 0 whatever length is passed, and reading then gives
    // silence.
    empty.start(nullptr, 100, 0.0f, 0.0f);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.read(440.0f), 0.0f);
}

TEST(DrumSynthBlocks, WaveTableReaderReadsABlockAsReadByRead)
{
    const auto table = DrumModelsKit::noiseTable(4410, 1, 3);
    const int16_t shortTable[3] = {-32768, 32767, 1000};
    struct Case
    {
        const int16_t* table;
        int32_t length;
        // At 44100 the step is 441, so ten steps land exactly on the table's end and must wrap to
        // its start.
        float pitch; // the step in table samples is pitch / 100
    } cases[] = {{table.data(), 4410, 52.7f},    {table.data(), 4410, 0.0f},
                 {shortTable, 3, 31.0f},         {shortTable, 3, 12345.6f}, // many lengths a step
                 {table.data(), 4410, 44100.0f}, {nullptr, 0, 100.0f}};
    for (const auto& c : cases)
        for (int32_t m : {1, 3, 4, 64, 67, 200})
        {
            SCOPED_TRACE(testing::Message() << c.length << " " << c.pitch << " " << m);
            DrumSynth::WaveTableReader one, block;
            one.start(c.table, c.length, 0.0f, 0.0f);
            block.start(c.table, c.length, 0.0f, 0.0f);
            std::vector<float> out(size_t(m) + 1, 7.0f);
            // Later passes start from the position the previous block left, so an error in
            // carrying it over shows up here.
            for (int32_t pass = 0; pass < 3; ++pass)
            {
                block.readBlock(c.pitch, out.data(), m);
                // Comparing bits also tells −0 from 0, which a float comparison would not.
                for (int32_t i = 0; i < m; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(i)]),
                              std::bit_cast<uint32_t>(one.read(c.pitch)))
                        << pass << " " << i;
                EXPECT_EQ(out[size_t(m)], 7.0f); // nothing written past the block
                ASSERT_EQ(std::bit_cast<uint32_t>(block.position), std::bit_cast<uint32_t>(one.position));
            }
        }
}

TEST(DrumSynthBlocks, ShapersAndClipper)
{
    for (int mode : {0, 1})
        for (float x : {-3.0f, -1.0f, -0.4f, 0.0f, 0.25f, 0.9f, 2.0f})
        {
            DrumSynth::DriveShaper shaper;
            shaper.init(mode, 1.5f);
            EXPECT_FLOAT_EQ(shaper.process(x, 0.0f), std::clamp(x, -1.0f, 1.0f)) << mode << " " << x;
        }
    // With drive, each curve against its polynomial.
    DrumSynth::DriveShaper asym;
    asym.init(1, 1.5f);
    for (float x : {-0.5f, -0.1f, 0.2f, 0.6f})
    {
        // The extra term of sym is zero at v = 0 and at |v| = 1, so drive leaves those points
        // alone and bends the curve elsewhere.
        const double a = 0.7, v = 1.5 * x;
        const double sym = (v + 6.6667 * a * a * (std::abs(v) * v - v)) / 1.5;
        EXPECT_NEAR(DrumSynth::symmetricDrive(1.5f, x, 0.7f), std::clamp(sym, -1.0, 1.0), 1e-6);
        // Only negative v gets the square term, and the constant shifts the whole curve down: x =
        // 0.2 gives (0.447 − 0.577) / 1.5, about −0.086.
        const double y = ((v > 0 ? 0 : 4.708 * a * a) * v * v + (1 + a * a) * v - 1.177 * a * a) / 1.5;
        EXPECT_NEAR(asym.process(x, 0.7f), std::clamp(y, -1.0, 1.0), 1e-6);
    }

    DrumSynth::KneeClipper hard;
    // With a knee width of 0 a quadratic derived by dividing by the width would blow up, so the
    // coefficients must stay finite.
    hard.init(1.0f, 1.0f, 0.0f);
    EXPECT_TRUE(std::isfinite(hard.a) && std::isfinite(hard.b) && std::isfinite(hard.c0));
    struct Case
    {
        float x, y;
    } hardCases[] = {{1.0f, 1.0f}, {-1.0f, -1.0f}, {0.5f, 0.5f}, {1.0001f, 1.0f}, {-7.0f, -1.0f}};
    for (const auto& c : hardCases)
        EXPECT_EQ(hard.process(c.x), c.y) << c.x;

    DrumSynth::KneeClipper knee;
    knee.init(2.0f, 0.5f, 0.2f);
    // For a width c of 0.2 these equal −1/(4c), (1 + c)/(2c) and −(1 − c)²/(4c). The quadratic
    // then leaves the straight line at 0.8 with slope 1 and reaches 1 at 1.2 with slope 0.
    EXPECT_FLOAT_EQ(knee.a, -1.25f);
    EXPECT_FLOAT_EQ(knee.b, 3.0f);
    EXPECT_FLOAT_EQ(knee.c0, -0.8f);
    EXPECT_FLOAT_EQ(knee.process(0.5f), (-1.25f * 1.0f + 3.0f) * 1.0f - 0.8f); // the knee, at |v| = 1
    EXPECT_FLOAT_EQ(knee.process(-1.0f), -0.5f);                               // the negative gain
    EXPECT_FLOAT_EQ(knee.process(0.7f), 1.0f);                                 // above 1 + c
}

TEST(DrumSynthBlocks, PhaseTripleReadsDownToMinusTen)
{
    const float* table = DrumSynth::sineLikeTable();
    DrumSynth::PhaseTriple p;
    p.init(-9.75f);
    p.phase2 = -10.0f;
    p.phase3 = 0.75f;
    float out = 0.0f;
    // The first three numbers advance the three phases, and the last two weigh the second and
    // third readings. The first reading is returned: −9.75 lies a quarter into the cycle, where
    // the table is −1.
    const float value = p.readAdvance(out, 0.5f, 0.25f, 0.1f, 0.5f, 2.0f);
    EXPECT_NEAR(value, -1.0f, 1e-3f);
    EXPECT_NEAR(out, table[7500] * 2.0f + table[0] * 0.5f, 1e-3f);
    // Advancing does not wrap, so phases may stay negative until wrap is called.
    EXPECT_FLOAT_EQ(p.phase1, -9.25f);
    p.wrap();
    EXPECT_FLOAT_EQ(p.phase1, 0.75f);
    EXPECT_FLOAT_EQ(p.phase2, 0.25f);
    EXPECT_NEAR(p.phase3, 0.85f, 1e-6f);
}

TEST(DrumSynthTables, SineLikeCycle)
{
    const float* t = DrumSynth::sineLikeTable();
    const int n = DrumSynth::tableSize;
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[5000], 0.0f);
    EXPECT_EQ(t[2500], -1.0f);
    EXPECT_EQ(t[7500], 1.0f);
    // One entry past the cycle repeats the first, so interpolation at the last sample needs no
    // wrap.
    EXPECT_EQ(t[n], t[0]);
    const auto [lo, hi] = std::minmax_element(t, t + n);
    EXPECT_NEAR(*lo, -1.00046f, 5e-5f);
    EXPECT_NEAR(*hi, 1.00046f, 5e-5f);
    double deviation = 0.0, evenPart = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The table runs as a negative sine, hence the plus sign: a perfect one would give 0.
        deviation = std::max(deviation, std::abs(double(t[i]) + std::sin(2 * M_PI * i / n)));
        // Odd harmonics cancel between points half a cycle apart, so this sum is twice the even
        // ones. The second harmonic of 0.01277 alone gives about 0.0255.
        evenPart = std::max(evenPart, std::abs(double(t[(i + 5000) % n]) + double(t[i])));
    }
    EXPECT_LE(deviation, 0.0152);
    EXPECT_LE(evenPart, 0.0273);
    // The lower bound fails for a pure sine, which would meet the upper limits.
    EXPECT_GE(evenPart, 0.02);
    struct Case
    {
        int k;
        double sine;
    } cases[] = {{1, -0.99849}, {2, -0.01277}, {3, 0.00236}};
    for (const auto& c : cases)
    {
        double s, co;
        harmonic(t, n, c.k, s, co);
        EXPECT_NEAR(std::hypot(s, co), std::abs(c.sine), 1e-4) << c.k;
        // The magnitude has lost the sign, so the product checks that the sine part points the
        // same way.
        EXPECT_GT(s * c.sine, 0.0) << c.k;
    }
    for (int k = 4; k < 12; ++k)
    {
        double s, co;
        harmonic(t, n, k, s, co);
        EXPECT_LT(std::hypot(s, co), 0.002) << k;
    }
}

TEST(DrumSynthTables, CubedSineCycle)
{
    const float* c = DrumSynth::cubedSineTable();
    const int n = DrumSynth::tableSize;
    const auto lo = std::min_element(c, c + n);
    const auto hi = std::max_element(c, c + n);
    EXPECT_EQ(lo - c, 2449);
    EXPECT_EQ(hi - c, 7545);
    EXPECT_NEAR(*lo, -1.00137f, 1e-4f);
    EXPECT_NEAR(*hi, 1.00137f, 1e-4f);
    double s, co;
    harmonic(c, n, 1, s, co);
    // A negated sine cubed is −0.75 of the fundamental plus 0.25 of the third harmonic, and the
    // table stays close to both.
    EXPECT_NEAR(s, -0.7487, 1e-4);
    harmonic(c, n, 3, s, co);
    EXPECT_NEAR(s, 0.2514, 1e-4);
    for (int k : {2, 4, 5, 6, 7, 8, 9})
    {
        harmonic(c, n, k, s, co);
        EXPECT_LT(std::hypot(s, co), 0.021) << k;
    }
}
