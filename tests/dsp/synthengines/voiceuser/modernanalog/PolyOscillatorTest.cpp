// The poly saw and square stacks: voice counts, detune and octave spread, the increment limit,
// bell bursts, and renders against a double-precision model.
#include "dsp/synthengines/voiceuser/modernanalog/PolyOscillator.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr double rate = 48000.0;

double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

/** cos(π·h) read from the models' 1024-point sine table, as the bell reads it. */
double tableCosine(double h)
{
    // A cosine is a sine shifted by a quarter turn: h 0 reads entry 256, the peak, and h ±1 reads
    // entry 768. The table needs an entry 1024, because i can be 1023 and its neighbour is read.
    const double x = 0.5 * h + 0.25;
    const double p = (x - std::floor(x)) * 1024.0;
    const int i = std::min(1023, int(p));
    const double a = specialOscillatorTables.sine[i], b = specialOscillatorTables.sine[i + 1];
    return a + (b - a) * (p - i);
}

PolyOscillator started(bool square, float p1, float p2, float p3, float p4, float p5, float p6)
{
    PolyOscillator poly;
    poly.prepare(48000.0f);
    poly.setParameters(square ? 4 : 6, true, square, p1, p2, p3, p4, p5, p6);
    return poly;
}

TEST(PolyOscillator, VoiceCountsAndPositions)
{
    struct Case
    {
        bool square;
        float p1;
        int voices;
    } cases[] = {{false, 0.0f, 2}, {false, 1.0f, 6}, {false, 0.5f, 4}, {true, 0.0f, 2}, {true, 1.0f, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.square << " " << c.p1);
        PolyOscillator poly = started(c.square, c.p1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(poly.voiceCount(), c.voices);
        for (int i = 0; i < c.voices; ++i)
            EXPECT_FLOAT_EQ(poly.position(i), float(i - 3) / 3.0f);
        // Only a note start changes the count.
        poly.setParameters(c.square ? 4 : 6, false, c.square, 1.0f - c.p1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(poly.voiceCount(), c.voices);
    }
}

TEST(PolyOscillator, DetuneOctavesAndLimit)
{
    const float x = 220.0f / 48000.0f;
    float l, r;
    // P2 = P3 = P5 = 0: every voice at the played frequency.
    {
        PolyOscillator poly = started(false, 1.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f);
        poly.renderSaw(220.0f, &l, &r);
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(poly.increment(i), x) << i;
    }
    // P3 1: voices 3 and 5 two octaves up, 2 and 4 one, 0 and 1 stay; P2 1 detunes by the table
    // twice over.
    {
        // Each factor's distance from 1 is doubled at P2 1: voice 0 goes from 0.9715 to 0.9431.
        const double detune[6] = {0.9715319, 1.0293022, 0.9788547, 1.0216020, 0.9862327, 1.0139595};
        const double octave[6] = {1, 1, 2, 4, 2, 4};
        for (float p2 : {0.0f, 1.0f})
        {
            PolyOscillator poly = started(false, 1.0f, p2, 1.0f, 0.3f, 0.0f, 0.0f);
            poly.renderSaw(220.0f, &l, &r);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(poly.increment(i), (1.0 + 2.0 * (detune[i] - 1.0) * p2) * octave[i] * x, 1e-8)
                    << i;
        }
    }
    // Increments stop at 0.25 a sample.
    {
        PolyOscillator poly = started(false, 1.0f, 0.0f, 1.0f, 0.3f, 1.0f, 0.0f);
        // 19000 / 48000 is already about 0.396. With P5 at 1 the drift may move the pitch, so the
        // voices get an upper bound; voice 3, two octaves up at about 1.58, is far enough over to
        // sit exactly on the limit.
        poly.renderSaw(19000.0f, &l, &r);
        for (int i = 0; i < 6; ++i)
            EXPECT_LE(poly.increment(i), 0.25f) << i;
        EXPECT_EQ(poly.increment(3), 0.25f);
    }
}

TEST(PolyOscillator, SharpBellsMakeBurstsPerDriftSegment)
{
    // Below sharpness 1 the voices hold their level; from P6 0.48 on each drift segment is a
    // raised-cosine burst, silent at its ends.
    seedRandomForThisThread(3);
    // The sharpness is 2^(50 × P6 / 12) / 4: 0.25 at P6 0, exactly 1 at 0.48 and about 4.5 at 1,
    // one value for each branch below.
    for (float p6 : {0.0f, 0.48f, 1.0f})
    {
        SCOPED_TRACE(p6);
        PolyOscillator poly = started(false, 0.0f, 0.0f, 0.0f, 0.6f, 0.5f, p6);
        float lo = 1e9f, hi = -1e9f, l, r;
        for (int n = 0; n < 96000; ++n)
        {
            poly.renderSaw(220.0f, &l, &r);
            // The first tenth of a second is skipped: the amplitude starts below its final level
            // and glides up, which would spoil the minimum at P6 0.
            if (n > 4800)
            {
                lo = std::min(lo, poly.amplitude(0));
                hi = std::max(hi, poly.amplitude(0));
            }
        }
        if (p6 < 0.48f)
        {
            EXPECT_GT(lo, 0.95f);
        }
        else if (p6 < 0.5f)
        {
            // Sharpness 1: the bell spans the whole segment and falls to half at its ends.
            EXPECT_LT(lo, 0.65f);
            EXPECT_GT(hi, 0.9f);
        }
        else
        {
            // At sharpness 4.5 the burst fills about 45 % of the segment and the rest is silent,
            // so even the smoothed amplitude comes near 0.
            EXPECT_LT(lo, 0.1f);
            EXPECT_GT(hi, 0.8f);
        }
    }
}

// A double-precision model of the stack with the drift's pitch off (P5 0), so that the semitone
// tables play no part; the voices' phases and the random draws are the same.
struct PolyModel
{
    struct Voice
    {
        double d, D = 0, delta = 0, driftPhase = 0, speed = 0, bell = 0.5, previous = 0, settling = 0;
        float phase;
        double stored = 0, amp = 0;
        float inc = 0.01f; // the increment is float state, as the phase it feeds
        bool high = false;
    };
    std::vector<Voice> v;
    double level, target, c, E;
    float factor[8];
    bool first = true, square;
    int countdown = 1;

    PolyModel(bool sq, const float* p) : square(sq)
    {
        // Truncation picks the count: a saw at P1 0.5 gets int(2.45) + 2 = 4 voices, a square at
        // P1 0.6 gets int(1.74) + 2 = 3.
        const int n = int((float(sq ? 4 : 6) - 1.1f) * p[0]) + 2;
        for (int i = 0; i < n; ++i)
        {
            Voice x;
            x.d = (i - 3) / 3.0;
            // One draw per voice, in voice order, keeps the generator in step with the oscillator.
            // A square starts low with its phase under 0.49, so its first edge is the wrap at 1.
            x.phase = randomUnipolar() * (sq ? 0.49f : 1.0f);
            v.push_back(x);
        }
        // The level drops by a fifth for each pair of voices, counted by integer division: 3
        // voices give 0.4, 4 give 0.32 and 6 give 0.256.
        const double N = 0.5 * std::pow(0.8, n / 2);
        c = std::exp2(std::floor(256.0 * double(90.0f * p[3])) / 256.0 / 12.0) * 0.375 / rate;
        // The product has to round in float before the floor: 50 × 0.9f becomes exactly 45, while
        // in double it stays just under and the floor would drop a whole 1/256 step.
        E = std::exp2(std::floor(256.0 * double(50.0f * p[5])) / 256.0 / 12.0) / 4.0;
        target = level = N * (p[5] < 0.5f ? 1.0 : 2.0 * (p[5] - 0.5) + 1.0);
        const float detune[8] = {0.9715319f, 1.0293022f, 0.9788547f, 1.0216020f,
                                 0.9862327f, 1.0139595f, 0.9609278f, 1.0139595f};
        const int rank[8] = {0, 1, 5, 6, 4, 7, 2, 3};
        // A voice goes up when its rank reaches a threshold. P3 0.5 gives four = 7 and two = 6, so
        // in a stack of six, voice 5 rises two octaves and voice 3 one.
        const int four = 8 - int(2.1f * p[2]), two = 8 - int(5.1f * p[2]);
        for (int i = 0; i < n; ++i)
            factor[i] = (1.0 + 2.0 * (detune[i] - 1.0) * p[1]) * (rank[i] >= four  ? 4
                                                                  : rank[i] >= two ? 2
                                                                                   : 1);
    }

    void update(Voice& x, float f, double e, float fac)
    {
        bool segment = first;
        // The first update starts in the middle of a segment, at the peak of the bell, so a note
        // begins sounding rather than silent.
        if (first)
            x.driftPhase = 0.5;
        else
        {
            x.driftPhase += c * 4.0 * x.speed;
            if (x.driftPhase >= 1.0)
            {
                x.driftPhase -= 1.0;
                segment = true;
            }
        }
        if (segment)
        {
            x.D += x.delta;
            // The target is drawn before the speed; swapping the draws would hand out the random
            // numbers differently from the oscillator. Adding delta first lands D on the target
            // drawn last time.
            x.delta = randomUnipolar() - x.D;
            x.speed = 1.5 * randomUnipolar() + 0.5;
        }
        double w = 1.0;
        if (e >= 1.0)
        {
            // Bells sharper than 2 reach ±1 before the segment ends and stay silent beyond. At
            // driftPhase 0.6 and e 2, h is 0.2 and w about 0.905.
            const double h = std::clamp((x.driftPhase - 0.5) * e, -1.0, 1.0);
            w = 0.5 * (1.0 + tableCosine(h));
        }
        // Crossing sharpness 1 switches between a steady level and bursts, so the follow rate is
        // cut from 0.5 to about 0.093 and recovers over later updates, which softens the change.
        if ((e >= 1.0) != (x.previous >= 1.0)) x.settling = 0.5;
        x.settling *= 0.8145063;
        x.bell += (w - x.bell) * (0.5 - x.settling);
        x.previous = e;
        const float m = std::min(0.25f, f * fac);
        if (first)
        {
            x.inc = m;
            x.amp = x.bell;
        }
        else
        {
            x.inc += (m - x.inc) * float(onePole(400.0 / rate));
            x.amp += (x.bell - x.amp) * onePole(40.0 / rate);
        }
    }

    void render(double F, double* left, double* right)
    {
        // Each voice sounds on one side: 0, 3, 4 and 7 on the left, 1, 2, 5 and 6 on the right.
        const double gains[2][8] = {{1.7, 0, 0, 1.7, 1.7, 0, 0, 1.7}, {0, 1.7, 1.7, 0, 0, 1.7, 1.7, 0}};
        level += (target - level) * onePole(10.0 / rate);
        if (--countdown <= 0)
        {
            countdown = 4;
            double e = E;
            for (size_t i = 0; i < v.size(); ++i)
            {
                update(v[i], float(F) / float(rate), e, factor[i]);
                // Each further saw voice gets 3 % less sharpness, so its bursts are wider than its
                // predecessor's; squares share one sharpness.
                if (!square) e *= 0.97;
            }
        }
        *left = *right = 0.0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            Voice& x = v[i];
            x.phase += x.inc;
            // What leaves is the sample stored last time, so an edge found now can still correct
            // the sample before it.
            double s = x.stored, out;
            if (!square)
            {
                double corr = 0.0;
                if (x.phase >= 1.0f)
                {
                    x.phase -= 1.0f;
                    // tau is the part of a sample passed since the wrap. Phase 0.001 with inc
                    // 0.004 gives 0.25: the earlier sample loses 0.03125 and the new one gains
                    // 0.28125, which spreads the jump over both.
                    const double tau = x.phase / x.inc;
                    s -= 0.5 * tau * tau;
                    corr = 0.5 * (1.0 - tau) * (1.0 - tau);
                }
                x.stored = x.phase + corr;
                out = 2.0 * s - 1.0;
            }
            else
            {
                out = s;
                if (x.high)
                {
                    if (x.phase >= 0.5f)
                    {
                        x.high = false;
                        // The same correction for a jump of 2: tau 0.25 gives 0.9375 just before
                        // the fall and −0.4375 just after.
                        const double tau = (x.phase - 0.5) / x.inc;
                        out = s - tau * tau;
                        x.stored = (1.0 - tau) * (1.0 - tau) - 1.0;
                    }
                    else
                        x.stored = 1.0;
                }
                else if (x.phase >= 1.0f)
                {
                    x.high = true;
                    x.phase -= 1.0f;
                    const double tau = x.phase / x.inc;
                    out = s + tau * tau;
                    x.stored = 1.0 - (1.0 - tau) * (1.0 - tau);
                }
                else
                    x.stored = -1.0;
            }
            out *= x.amp * level;
            *left += out * gains[0][i];
            *right += out * gains[1][i];
        }
        first = false;
    }
};

TEST(PolyOscillator, MatchesTheDoublePrecisionModel)
{
    const float sets[][6] = {{1.0f, 0.4f, 0.5f, 0.3f, 0.0f, 0.2f}, {0.6f, 0.8f, 1.0f, 0.7f, 0.0f, 0.9f}};
    for (bool square : {false, true})
        for (const auto& p : sets)
        {
            SCOPED_TRACE(testing::Message() << (square ? "square " : "saw ") << p[5]);
            // Seeded before the stack is started, and again before the model is built, so that
            // both draw the same start phases and drift segments.
            seedRandomForThisThread(21);
            PolyOscillator poly = started(square, p[0], p[1], p[2], p[3], p[4], p[5]);
            std::vector<float> left, right;
            for (int n = 0; n < 2048; ++n)
            {
                float l, r;
                // Sample 1000 is a multiple of 4, so the frequency change falls on one of the
                // model's control steps and takes effect at once.
                const float F = n < 1000 ? 220.0f : 311.1f;
                const float main = square ? poly.renderSquare(F, &l, &r) : poly.renderSaw(F, &l, &r);
                ASSERT_EQ(main, 0.58f * (l + r));
                left.push_back(l);
                right.push_back(r);
            }
            seedRandomForThisThread(21);
            PolyModel model(square, p);
            std::vector<double> el, er;
            double peak = 1.0;
            for (int n = 0; n < 2048; ++n)
            {
                double l, r;
                // double(311.1f) passes on the float's exact value; a plain 311.1 would be a
                // slightly different frequency from the one the oscillator gets.
                model.render(n < 1000 ? 220.0 : double(311.1f), &l, &r);
                el.push_back(l);
                er.push_back(r);

                peak = std::max({peak, std::fabs(l), std::fabs(r)});
            }
            // The edges' corrections divide the phase by the increment, whose glide after the
            // frequency change the model rounds differently in the last bit: 4e-5 of the stack's
            // peak there, 1e-5 before.
            for (size_t n = 0; n < el.size(); ++n)
            {
                const double tolerance = (n < 1000 ? 1e-5 : 4e-5) * peak;
                ASSERT_NEAR(left[n], el[n], tolerance) << n;
                ASSERT_NEAR(right[n], er[n], tolerance) << n;
            }
        }
}
} // namespace
