/*
 * Checks the oscillator blocks of the analogue poly engine in three ways: by the waves they make,
 * against a double-precision model, and against each other. In the model a phase accumulator finds
 * the edges inside each sample and adds a band-limited impulse per edge to a 16-slot ring, and a
 * leaky integrator turns what the ring gives back into the wave. The model is compared within a
 * tolerance, because the blocks work in single precision. The lane blocks, which step several
 * oscillators together, must equal the single blocks exactly.
 */
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyBlocks.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Osc = AnaloguePoly::BandLimitedOscillator;

// ---- a double-precision model of the blocks, written from their description ------------------

struct ModelRing
{
    // The slot the next read returns. An impulse added now starts here and runs on through the 15
    // slots after it.
    int index = 0;
    double slots[16] = {};
    // Spreads one edge over 16 samples. The position is the part of a sample that has passed since
    // the edge, 0 to 1, and picks a place between two of the 64 table steps per sample. At 0.26, y
    // is 16.64, so each tap lies 0.64 of the way from entry 16 to entry 17 of its row.
    void add(double position, double weight)
    {
        // Drops edges too small to matter, such as the pulse edge of a pure saw, whose weight is
        // 0.
        if (std::fabs(weight) <= 0.001) return;
        const double y = std::clamp(position, 0.0, 1.0) * 64.0;
        int k = int(y);
        double phi = y - k;
        // Position 1.0 gives k = 64, and k + 1 would then run into the next row and, on the last
        // tap, beyond entry 1024. Step 63 with a full blend gives the same entry 64 without
        // reading further.
        if (k >= 64)
        {
            k = 63;
            phi = 1.0;
        }
        for (int t = 0; t < 16; ++t)
        {
            const double a = bandLimitedImpulseTable[t * 64 + k];
            const double b = bandLimitedImpulseTable[t * 64 + k + 1];
            slots[(index + t) & 15] += weight * (a + (b - a) * phi);
        }
    }
    double read()
    {
        const double v = slots[index];
        // The slot comes round again 16 samples later and must be empty by then, because add only
        // accumulates.
        slots[index] = 0.0;
        index = (index + 1) & 15;
        return v;
    }
};

void modelShape(double x, double& extra, double& saw, double& width)
{
    if (x < 0.0)
        extra = -x, saw = 1.0, width = 0.5;
    else if (x < 1.0)
        extra = 0.0, saw = 1.0 - x, width = 0.5;
    else
        extra = 0.0, saw = 0.0, width = x / 2.0;
}

struct ModelSingle
{
    // Ring a feeds q, the square the triangle is integrated from; ring b feeds o with the saw and
    // pulse edges.
    ModelRing a, b;
    bool high = false, half = false;
    // The comparison starts at the first sample, so o and q have to begin where the block's reset
    // puts its own.
    double tri = 0, saw = 1, width = 0.5, o = 0.681337, q = -2.2457;
    // The phase accumulates in single precision as the block's does, so both see each edge in
    // the same sample; everything the edges feed is double here.
    float phase = 0.0f;
    double process(double x, double& sync)
    {
        // -1 tells the synced oscillator that there was no wrap. Otherwise sync is the part of the
        // sample that ran before the wrap.
        sync = -1.0;
        phase += float(x);
        if (phase >= 1.0)
        {
            // The phase has already been advanced here. From 0.98 with x = 0.1 it stands at 1.08,
            // so the wrap came 0.2 into the sample, and the ring position below is the other 0.8.
            sync = (1.0 - phase + x) / x;
            // The pulse was still high, so its falling edge lies in this same sample. It is added
            // before the phase drops by 1, as its position is measured from the unwrapped phase.
            if (high && saw < 1.0) b.add((phase - width) / x, saw - 1.0);
            phase -= 1.0f;
            // The wrap lifts saw and pulse together, saw + (1 - saw), hence a weight of 1 for any
            // mix.
            b.add(phase / x, 1.0);
            a.add(phase / x, 6.0);
            high = half = true;
        }
        // True when the pulse state no longer fits the phase: high past the width is a falling
        // edge, low before it a rising one. The first sample is such a rise, as high starts false.
        // Its position comes out negative and add clamps it to 0.
        if (high == (phase >= width))
        {
            b.add((phase - width) / x, high ? saw - 1.0 : 1.0 - saw);
            high = !high;
        }
        // half is set at a wrap and cleared here, so the -6 that answers the wrap's +6 enters once
        // per cycle, and not at all before the first wrap.
        if (phase >= 0.5 && half)
        {
            a.add((phase - 0.5) / x, -6.0);
            half = false;
        }
        // q is brought up to date first because the triangle term of o uses this sample's value.
        q += a.read() - q * x;
        // Over a cycle the impulse weights sum to 1 + (saw - 1) = saw, and the ramp takes away saw
        // * x per sample, the same amount, so the wave does not drift. The 0.1 * x * o term lets
        // any remaining offset die away.
        o += (b.read() - saw * x) * (1.0 - tri) - tri * q * x - 0.1 * x * o;
        return o;
    }
};

struct ModelSync
{
    ModelRing r;
    bool high = true;
    double noise = 0, saw = 1, width = 0.5, y = 0.5;
    float phase = 0.0f;
    // f is this oscillator's increment, m the master's, and e the master's wrap position in this
    // sample, or -1 for none.
    double process(double f, double e, double m)
    {
        // Keeps the oscillator clear of the master's own frequency: ratios between 0.988 and 1
        // fall back to 0.988, and those from 1 up to 1.096824 are raised to it.
        const double ratio = f / m;
        if (ratio > 0.988 && ratio < 1.0)
            f = 0.988 * m;
        else if (ratio >= 1.0 && ratio < 1.096824)
            f = 1.096824 * m;
        bool wrap = true;
        if (e > -1.0)
        {
            // The phase at the moment of the master's wrap, e of the way through the sample. Edges
            // of the oscillator's own that came before it are handled first.
            const float o = phase + float(f) * float(e);
            float t = o;
            if (o >= 1.0)
            {
                if (high && saw < 1.0) r.add((o - width) / f, saw - 1.0);
                r.add((o - 1.0) / f, 1.0);
                high = true;
                t = o - 1.0f;
            }
            if (high == (t >= width))
            {
                r.add((t - width) / f, high ? saw - 1.0 : 1.0 - saw);
                high = !high;
            }
            // The plain wave's value just before the reset. A cycle starts at 0.5, so the reset is
            // a step of 0.5 - v: a pure saw at t = 0.3 stands at 0.2 and jumps by 0.3.
            const double v = saw * (0.5 - t) + (1.0 - saw) * (high ? 0.5 : -0.5);
            r.add(1.0 - e, 0.5 - v);
            // Only the time after the reset counts towards the new cycle.
            phase = (1.0f - float(e)) * float(f);
            high = true;
            wrap = phase >= 1.0;
        }
        else
            phase += float(f);
        if (wrap && phase >= 1.0)
        {
            if (high && saw < 1.0) r.add((phase - width) / f, saw - 1.0);
            phase -= 1.0f;
            r.add(phase / f, 1.0);
            high = true;
        }
        if (high == (phase >= width))
        {
            r.add((phase - width) / f, high ? saw - 1.0 : 1.0 - saw);
            high = !high;
        }
        y += (r.read() - saw * f) - 0.1 * f * y;
        return y;
    }
};

std::vector<float> run(float shape, float increment, int samples)
{
    Osc osc;
    osc.reset();
    osc.setShape(shape);
    std::vector<float> out = std::vector<float>(size_t(samples));
    float sync = 0.0f;
    for (float& s : out)
        s = osc.process(increment, sync);
    return out;
}

struct Period
{
    // The biggest step is given as a share of the peak-to-peak span, the last two as shares of the
    // period's samples.
    double low, high, biggestStep, aboveMiddle, nearExtremes;
};

/** Measures the last whole period of a settled run. */
Period measure(const std::vector<float>& s, int period)
{
    // The run must be longer than one period, as the step into the first measured sample reads the
    // sample before it.
    const auto begin = s.end() - period;
    Period p{*std::min_element(begin, s.end()), *std::max_element(begin, s.end()), 0.0, 0.0, 0.0};
    const double middle = 0.5 * (p.low + p.high), span = p.high - p.low;
    for (auto it = begin; it != s.end(); ++it)
    {
        p.biggestStep = std::max(p.biggestStep, double(std::fabs(*it - *(it - 1))) / span);
        p.aboveMiddle += *it > middle ? 1.0 : 0.0;
        p.nearExtremes += (*it - p.low < 0.1 * span || p.high - *it < 0.1 * span) ? 1.0 : 0.0;
    }
    p.aboveMiddle /= period;
    p.nearExtremes /= period;
    return p;
}

TEST(AnaloguePolyOscillators, ShapesMakeTheirWaves)
{
    // 40 periods of 400 samples are run and only the last is measured, so the start-up has died
    // away.
    constexpr int period = 400;
    const float x = 1.0f / period;
    const Period saw = measure(run(0.0f, x, 40 * period), period);
    EXPECT_GT(saw.biggestStep, 0.8);         // one reset per cycle
    EXPECT_NEAR(saw.aboveMiddle, 0.5, 0.03); // a straight ramp between
    EXPECT_LT(saw.nearExtremes, 0.3);
    const Period square = measure(run(0.995f, x, 40 * period), period);
    EXPECT_GT(square.nearExtremes, 0.9); // flat tops and bottoms
    EXPECT_NEAR(square.aboveMiddle, 0.5, 0.03);
    const Period pulse = measure(run(1.99f, x, 40 * period), period);
    EXPECT_NEAR(pulse.aboveMiddle, 0.995, 0.006); // high for 99.5 % of the cycle
    const Period triangle = measure(run(-1.0f, x, 40 * period), period);
    EXPECT_LT(triangle.biggestStep, 0.05); // no jump anywhere
    EXPECT_NEAR(triangle.aboveMiddle, 0.5, 0.05);
    EXPECT_GT(triangle.high - triangle.low, 0.1);
}

// From 0.95 a step of 0.1 reaches 1.05, passing both the width 0.995 and the wrap. The fall lies
// (1.05 - 0.995) / 0.1 = 0.55 before the sample's end and the rise 0.5, with weights -1 and +1.
TEST(AnaloguePolyOscillators, EdgeAndWrapInOneSampleEnterBothFallingFirst)
{
    Osc osc;
    osc.reset();
    osc.setShape(1.99f); // width 0.995, saw 0
    osc.phase = 0.95f;
    osc.pulseHigh = true;
    float sync = 0.0f;
    // Empties the ring so that it holds just the two edges of the sample under test.
    osc.ringB.clear();
    osc.process(0.1f, sync);
    AnaloguePoly::ImpulseRing expected;
    expected.clear();
    expected.add((1.05f - 0.995f) / 0.1f, -1.0f);
    expected.add((1.05f - 1.0f) / 0.1f, 1.0f);
    expected.read(); // the oscillator has taken this sample's entry
    // Slots are compared from each ring's own index, since the two need not stand at the same one.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(osc.ringB.slots[(osc.ringB.index + i) & 15], expected.slots[(expected.index + i) & 15],
                    1e-6)
            << i;
    EXPECT_NEAR(sync, 0.5f, 1e-5f);
    EXPECT_TRUE(osc.pulseHigh);
}

TEST(AnaloguePolyOscillators, SyncKeepsOscillatorTwoOffTheMastersFrequency)
{
    struct Case
    {
        float ratio, ran;
    };
    for (const Case& c : {Case{0.99f, 0.988f}, Case{1.0f, 1.096824f}, Case{0.9f, 0.9f}, Case{1.2f, 1.2f}})
    {
        AnaloguePoly::NoiseSyncOscillator osc;
        osc.reset();
        osc.setShape(0.0f);
        const float m = 0.01f;
        // With no master wrap and a phase starting from 0, one step leaves the phase equal to the
        // increment actually used.
        osc.process(true, c.ratio * m, 0.0f, -1.0f, m);
        EXPECT_NEAR(osc.phase, c.ran * m, 1e-7f) << c.ratio;
    }
}

TEST(AnaloguePolyOscillators, QuadOfEqualIncrementsIsFiveSingles)
{
    AnaloguePoly::QuadOscillator quad;
    quad.reset();
    quad.setShape(0.4f);
    Osc single;
    single.reset();
    single.setShape(0.4f);
    const float x[5] = {0.0123f, 0.0123f, 0.0123f, 0.0123f, 0.0123f};
    for (int i = 0; i < 3000; ++i)
    {
        float s1 = 0.0f, s2 = 0.0f;
        const float q = quad.process(x, s1);
        const float s = single.process(x[0], s2);
        ASSERT_NEAR(q, 5.0f * s, 1e-5f * (1.0f + std::fabs(q))) << i;
        // Equal increments wrap in the same sample at the same place, so the sync positions match
        // exactly, while the sum of five outputs may round differently.
        ASSERT_EQ(s1, s2) << i;
    }
}

TEST(AnaloguePolyOscillators, LanesStepAsTheSingleBlocksBitForBit)
{
    // The voice's lane block against a single (or quad) oscillator 1 and a single sub at half its
    // increment, with increments up to the cap (several edges in one sample) and shapes that move
    // every few samples across the whole range.
    for (const bool quad : {false, true})
    {
        SCOPED_TRACE(quad);
        // Fixed seeds make a failing sample number reproducible.
        std::mt19937 random(quad ? 11u : 5u);
        std::uniform_real_distribution<float> shape(-1.0f, 1.99f), increment(0.0f, 0.15f),
            detune(0.97f, 1.03f);
        AnaloguePoly::OscillatorLanes lanes;
        lanes.reset();
        Osc single, sub;
        single.reset();
        sub.reset();
        AnaloguePoly::QuadOscillator five;
        five.reset();
        float x[5] = {};
        for (int i = 0; i < 20000; ++i)
        {
            // Shapes change every 29 samples and increments every 200, so the changes meet at
            // shifting distances. Both happen at sample 0, before the first step.
            if (i % 29 == 0)
            {
                const float main = shape(random), low = shape(random);
                lanes.setMainShape(main);
                lanes.setSubShape(low);
                single.setShape(main);
                five.setShape(main);
                sub.setShape(low);
            }
            if (i % 200 == 0)
            {
                // Mostly low notes, now and then one near the cap.
                const float base = i % 1000 == 0 ? increment(random) : 0.02f * increment(random);
                for (float& v : x)
                    v = std::min(0.15f, base * detune(random));
            }
            float subOut = 0.0f, sync = 0.0f, expectedSync = 0.0f, subSync = 0.0f;
            const float o = lanes.process(quad, x, subOut, sync);
            const float expected = quad ? five.process(x, expectedSync) : single.process(x[0], expectedSync);
            // The sub follows the first increment in both modes, detuned quad included.
            const float expectedSub = sub.process(0.5f * x[0], subSync);
            ASSERT_EQ(o, expected) << i;
            ASSERT_EQ(subOut, expectedSub) << i;
            ASSERT_EQ(sync, expectedSync) << i;
        }
    }
}

TEST(AnaloguePolyOscillators, FourVoicesSideBySideStepAsSingleBlocksBitForBit)
{
    // Lanes 0 … 3 as four voices' oscillators 1, lanes 4 … 7 as their subs at half the increment,
    // each voice with its own increments and shapes.
    std::mt19937 random(17u);
    std::uniform_real_distribution<float> shape(-1.0f, 1.99f), increment(0.0f, 0.15f);
    AnaloguePoly::OscillatorLanes lanes;
    lanes.reset();
    Osc main[4], sub[4];
    float x[8] = {};
    auto setShapes = [&](int j)
    {
        const float m = shape(random), s = shape(random);
        main[j].setShape(m);
        sub[j].setShape(s);
        // The lanes' shapes are per lane: take one voice's from a block of its own.
        AnaloguePoly::OscillatorLanes one;
        // This block is never stepped, only its shape fields are read, so it needs no reset.
        one.setMainShape(m);
        one.setSubShape(s);
        const int k = AnaloguePoly::OscillatorLanes::subLane;
        lanes.triangle[j] = one.triangle[0];
        lanes.saw[j] = one.saw[0];
        lanes.width[j] = one.width[0];
        lanes.triangle[4 + j] = one.triangle[k];
        lanes.saw[4 + j] = one.saw[k];
        lanes.width[4 + j] = one.width[k];
    };
    for (int j = 0; j < 4; ++j)
    {
        main[j].reset();
        sub[j].reset();
        setShapes(j);
    }
    for (int i = 0; i < 20000; ++i)
    {
        if (i % 23 == 0) setShapes((i / 23) % 4);
        // The offset of 150 * j gives the voices their high notes in different turns, so lanes
        // with several edges run beside lanes with few.
        if (i % 150 == 0)
            for (int j = 0; j < 4; ++j)
            {
                // Mostly low notes, now and then one near the cap.
                x[j] = (i + 150 * j) % 750 == 0 ? increment(random) : 0.02f * increment(random);
                x[4 + j] = 0.5f * x[j];
            }
        float sync[4];
        lanes.processAcross(x, sync);
        for (int k = 0; k < 4; ++k)
        {
            float expectedSync = 0.0f, subSync = 0.0f;
            ASSERT_EQ(lanes.output[k], main[k].process(x[k], expectedSync)) << i << ' ' << k;
            ASSERT_EQ(lanes.output[4 + k], sub[k].process(x[4 + k], subSync)) << i << ' ' << k;
            ASSERT_EQ(sync[k], expectedSync) << i << ' ' << k;
        }
    }
}

TEST(AnaloguePolyOscillators, GoldenAgainstDoubleModel)
{
    // Single block, shape 0.5 (saw-square mix) and a triangle blend.
    for (const float shape : {0.5f, -0.6f, 1.4f})
    {
        SCOPED_TRACE(shape);
        Osc osc;
        osc.reset();
        osc.setShape(shape);
        ModelSingle model;
        modelShape(shape, model.tri, model.saw, model.width);
        for (int i = 0; i < 4000; ++i)
        {
            float sync = 0.0f;
            double modelSync = 0.0;
            // Increments cycle from 0.0123 to 0.0243, so edges fall at many different places
            // between samples.
            const float x = 0.0123f + 0.002f * float(i % 7);
            const float y = osc.process(x, sync);
            const double m = model.process(x, modelSync);
            ASSERT_NEAR(y, m, 1e-5 * std::max(1.0, std::fabs(m))) << i;
            ASSERT_NEAR(sync, modelSync, 1e-4) << i;
        }
    }
    // Sync block driven by a master's wraps.
    AnaloguePoly::NoiseSyncOscillator osc;
    osc.reset();
    osc.setShape(1.3f);
    ModelSync model;
    double extra = 0.0;
    modelShape(1.3, extra, model.saw, model.width);
    ModelSingle master;
    for (int i = 0; i < 4000; ++i)
    {
        double e = -1.0;
        master.process(0.0111, e);
        // 0.0173 / 0.0111 is about 1.56, outside the band that sync moves, so both sides run at
        // the increment given. The wrap position is narrowed to float for the model too, so
        // rounding the input adds no difference.
        const float y = osc.process(true, 0.0173f, 0.0f, float(e), 0.0111f);
        const double m = model.process(double(0.0173f), double(float(e)), double(0.0111f));
        ASSERT_NEAR(y, m, 1e-5 * std::max(1.0, std::fabs(m))) << i;
    }
}
} // namespace
