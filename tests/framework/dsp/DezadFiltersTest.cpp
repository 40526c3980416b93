// The double-precision virtual-analogue models: resonance mappings, the switch of the damping
// term, what an unchanged parameter record leaves alone, the ANM cascade, the fixed output
// indices, DC and allpass behaviour, the limited cutoff and a rate change.
#include "framework/dsp/DezadFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
using Dezad::FilterOutput;
using Dezad::FilterParameters;

constexpr double pi = 3.141592653589793;

FilterParameters record(double fc, double q)
{
    FilterParameters p;
    p.fc = fc;
    p.Q = q;
    return p;
}

TEST(DezadFilters, ResonanceMappingsAndTheDampingSwitch)
{
    // Q runs from 1 to 10 and each model maps it linearly to its own range. For Q 5.5 the state
    // variable filter gets 4.5 * 2.7555... + 0.707 = 13.107 and the ladder gets 4.5 * 4 / 9 = 2.
    struct Case
    {
        double q, qm, k;
    };
    const Case cases[] = {{1.0, 0.707, 0.0}, {10.0, 25.507, 4.0}, {5.5, 13.107, 2.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.q);
        Dezad::VASVFilter svf;
        svf.reset(48000.0);
        svf.setParameters(record(1000.0, c.q));
        EXPECT_NEAR(svf.Qm, c.qm, 1e-12);
        Dezad::VAMoogFilter moog;
        moog.reset(48000.0);
        moog.setParameters(record(1000.0, c.q));
        EXPECT_NEAR(moog.K, c.k, 1e-12);
    }
    // rho drops the damping term only above Qm 24.9; alpha0 keeps it.
    Dezad::VASVFilter svf;
    svf.reset(48000.0);
    // The fields are written directly, without setParameters, so that Qm can sit exactly on the
    // threshold of 24.9 instead of coming from the mapping of Q.
    svf.fc = 1000.0;
    svf.Qm = 24.9;
    svf.computeCoefficients();
    const double R = 1.0 / (2.0 * 24.9);
    EXPECT_DOUBLE_EQ(svf.rho, 2.0 * R + svf.g);
    svf.Qm = 25.507;
    svf.computeCoefficients();
    EXPECT_EQ(svf.rho, svf.g);
    // With R = 1 / (2 Qm), the damping term 2 R g is g / Qm, which is still part of alpha0
    // although rho has lost it.
    EXPECT_DOUBLE_EQ(svf.alpha0, 1.0 / (1.0 + svf.g / 25.507 + svf.g * svf.g));
}

TEST(DezadFilters, AnUnchangedRecordChangesOnlyTheFlags)
{
    auto p = record(800.0, 4.0);
    Dezad::VASVFilter svf;
    svf.reset(44100.0);
    svf.setParameters(p);
    svf.g = 0.123; // a marker: no recomputation may touch it
    // None of these three fields enters g, so the second setParameters has to store them without
    // running the coefficient computation that would overwrite the marker.
    p.saturate = true;
    p.bassCompensation = 0.7;
    p.anmOutputs = false;
    svf.setParameters(p);
    EXPECT_EQ(svf.g, 0.123);
    EXPECT_TRUE(svf.saturate);

    p = record(800.0, 4.0);
    Dezad::VAMoogFilter moog;
    moog.reset(44100.0);
    moog.setParameters(p);
    moog.g = 0.123;
    p.bassCompensation = 0.7;
    p.anmOutputs = false;
    p.saturate = true;
    moog.setParameters(p);
    EXPECT_EQ(moog.g, 0.123);
    EXPECT_EQ(moog.P, 0.7);
    EXPECT_FALSE(moog.anmOutputs);
}

TEST(DezadFilters, WithoutAnmOutputsTheSecondCascadeStandsStill)
{
    Dezad::VAMoogFilter moog;
    moog.reset(44100.0);
    auto p = record(2000.0, 3.0);
    moog.setParameters(p);
    // These samples put signal into both cascades. Without them the values saved below would all
    // be zero, and a cascade that was cleared would look the same as one that was left alone.
    for (int i = 0; i < 50; ++i)
        moog.processSample(std::sin(0.1 * i));
    // This has to be a copy, since the model goes on writing to its output record in the second
    // loop.
    const auto before = moog.output;
    const double states[4] = {moog.stages[4].state, moog.stages[5].state, moog.stages[6].state,
                              moog.stages[7].state};
    p.anmOutputs = false;
    moog.setParameters(p);
    for (int i = 0; i < 50; ++i)
        moog.processSample(std::cos(0.1 * i));
    for (std::size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(moog.stages[4 + k].state, states[k]);
        EXPECT_EQ(moog.output[FilterOutput::ANM_LPF1 + k], before[FilterOutput::ANM_LPF1 + k]);
        // The main cascade must still move, which shows that the switch stops only the second one.
        EXPECT_NE(moog.output[FilterOutput::LPF1 + k], before[FilterOutput::LPF1 + k]);
    }
}

TEST(DezadFilters, UnusedIndicesStayZeroInEveryModel)
{
    Dezad::VA1Filter one;
    Dezad::VASVFilter svf;
    Dezad::VAMoogFilter moog;
    Dezad::IFilterBaseEx* models[] = {&one, &svf, &moog};
    auto p = record(3000.0, 6.0);
    p.saturate = true;
    for (auto* m : models)
    {
        // The rate is given before the parameters because the coefficients depend on both.
        m->reset(48000.0);
        m->setParameters(p);
        const FilterOutput* out = nullptr;
        for (int i = 0; i < 100; ++i)
            out = &m->processSample(0.8 * std::sin(0.3 * i) + 0.2);
        for (std::size_t i : {6, 7, 9, 11, 13})
            EXPECT_EQ((*out)[i], 0.0) << i;
    }
}

TEST(DezadFilters, OnePoleSplitsTheInputAndItsAllpassKeepsTheAmplitude)
{
    for (double fc : {100.0, 1000.0, 8000.0})
    {
        SCOPED_TRACE(fc);
        Dezad::VA1Filter one;
        one.reset(44100.0);
        one.setParameters(record(fc, 1.0));
        double peak = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            const double x = 0.5 * std::sin(2.0 * pi * 440.0 * i / 44100.0);
            const auto& out = one.processSample(x);
            EXPECT_NEAR(out[FilterOutput::LPF1] + out[FilterOutput::HPF1], x, 1e-15);
            // The first half of the run is skipped to let the transient fade. A period is about
            // 100 samples, so a sample can miss the crest by at most half a step, 0.031 rad, which
            // still reads 0.49975 and fits the tolerance of 1e-3.
            if (i > 10000) peak = std::max(peak, std::fabs(out[FilterOutput::APF1]));
        }
        EXPECT_NEAR(peak, 0.5, 1e-3);
    }
}

TEST(DezadFilters, LadderPassesDcAtOnePlusPkOverOnePlusK)
{
    // At DC each one-pole stage passes its input unchanged, so LPF1 and LPF4 settle at the same
    // level. Q 5.5 gives K = 2: without compensation the level is 1 / 3, with full compensation it
    // is 3 / 3 = 1. Q 7 with half compensation gives about 0.636.
    struct Case
    {
        double q, p;
    };
    const Case cases[] = {{1.0, 0.0}, {5.5, 0.0}, {5.5, 1.0}, {7.0, 0.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.q);
        Dezad::VAMoogFilter moog;
        moog.reset(44100.0);
        auto p = record(1500.0, c.q);
        p.bassCompensation = c.p;
        moog.setParameters(p);
        const FilterOutput* out = nullptr;
        for (int i = 0; i < 20000; ++i)
            out = &moog.processSample(1.0);
        const double expected = (1.0 + c.p * moog.K) / (1.0 + moog.K);
        EXPECT_NEAR((*out)[FilterOutput::LPF4], expected, 1e-9);
        EXPECT_NEAR((*out)[FilterOutput::LPF1], expected, 1e-9);
    }
}

TEST(DezadFilters, ARateChangeTakesTheNewRatesCutoffAndTheCutoffIsLimited)
{
    const auto p = record(1000.0, 2.0);
    Dezad::VASVFilter svf;
    Dezad::VAMoogFilter moog;
    Dezad::VA1Filter one;
    svf.reset(44100.0);
    moog.reset(44100.0);
    one.reset(44100.0);
    svf.setParameters(p);
    moog.setParameters(p);
    one.setParameters(p);
    // The same record is given again after this reset. If the models only compared it with the
    // last one, they would keep the coefficients of 44100 Hz, so a rate change has to lead to new
    // ones: g becomes about 0.0327 and G about 0.0317.
    svf.reset(96000.0);
    moog.reset(96000.0);
    one.reset(96000.0);
    svf.setParameters(p);
    moog.setParameters(p);
    one.setParameters(p);
    const double g = std::tan(2.0 * pi * 1000.0 / (2.0 * 96000.0));
    EXPECT_DOUBLE_EQ(svf.g, g);
    EXPECT_DOUBLE_EQ(moog.g, g);
    EXPECT_DOUBLE_EQ(moog.stages[7].G, g / (1.0 + g));
    EXPECT_DOUBLE_EQ(one.G, g / (1.0 + g));

    // 0 Hz and half the rate are held to 1 Hz and 0.49 of the rate: every coefficient finite.
    for (double fc : {0.0, -5.0, 48000.0, 1e9})
    {
        SCOPED_TRACE(fc);
        Dezad::VASVFilter s;
        s.reset(96000.0);
        s.setParameters(record(fc, 10.0));
        EXPECT_TRUE(std::isfinite(s.g) && std::isfinite(s.sigma) && std::isfinite(s.alpha0));
        // A single impulse followed by silence shows whether the recursion itself stays finite,
        // not just its coefficients.
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(std::isfinite(s.processSample(i == 0 ? 1.0 : 0.0)[FilterOutput::ANM_LPF2]));
    }
}
} // namespace

TEST(DezadFilters, TheSaturatingStateVariableFilterFollowsAStdTanhModel)
{
    // The same integrators written out here in double precision with std::tanh: the model's own
    // saturation must stay within 1e-5 of it on a loud, resonant sweep of sines and noise.
    struct Case
    {
        double fc, q, level;
    };
    for (const Case& c : {Case{300.0, 1.0, 0.5}, Case{2500.0, 6.0, 4.0}, Case{12000.0, 10.0, 30.0}})
    {
        SCOPED_TRACE(testing::Message() << c.fc << " Hz, Q " << c.q << ", level " << c.level);
        constexpr double rate = 96000.0;
        Dezad::VASVFilter svf;
        svf.reset(rate);
        FilterParameters p = record(c.fc, c.q);
        p.saturate = true;
        svf.setParameters(p);

        // The reference repeats the mapping of Q. Q 10 gives 25.507, above the threshold of 24.9,
        // so the third case also covers the rho without its damping term; Q 6 gives about 14.48
        // and keeps it.
        const double Qm = (c.q - 1.0) * 2.7555555555555555 + 0.707;
        const double f = std::min(c.fc, 0.49 * rate);
        const double g = std::tan(pi * f / rate);
        const double R = 1.0 / (2.0 * Qm);
        const double alpha0 = 1.0 / (1.0 + 2.0 * R * g + g * g);
        const double rho = Qm > 24.9 ? g : 2.0 * R + g;
        double s1 = 0.0, s2 = 0.0, worst = 0.0;
        // The fixed seed makes the noise the same on each run. The unsigned product wraps modulo
        // 2^32 by definition, and dividing by 2^32 gives a value in [0, 1), so the noise adds at
        // most an eighth of the level.
        std::uint32_t noise = 12345u;
        for (int n = 0; n < 20000; ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const double x = c.level * (std::sin(2.0 * pi * 440.0 * n / rate) +
                                        0.25 * (static_cast<double>(noise) / 4294967296.0 - 0.5));
            // The highpass is solved first from the two old states, which closes the feedback loop
            // without a delay of one sample; the bandpass and lowpass then follow from it.
            const double hp = (x - rho * s1 - s2) * alpha0;
            const double bp = std::tanh(s1 + g * hp);
            const double w = g * bp;
            const double lp = std::tanh(s2 + w);
            // Both states are updated only after the three outputs are known, and from the
            // saturated bp and lp, so the limiting acts on the following samples too.
            s1 = g * hp + bp;
            s2 = w + lp;
            const FilterOutput& out = svf.processSample(x);
            worst =
                std::max({worst, std::fabs(out[FilterOutput::LPF2] - lp),
                          std::fabs(out[FilterOutput::BPF2] - bp), std::fabs(out[FilterOutput::HPF2] - hp)});
        }
        EXPECT_LT(worst, 1e-5);
    }
    // Far past the saturation's knee it is one within 3e-7; a NaN stays a NaN.
    Dezad::VASVFilter svf;
    svf.reset(48000.0);
    FilterParameters p = record(1000.0, 1.0);
    p.saturate = true;
    svf.setParameters(p);
    // The unsaturated bandpass would be about 6e4 here, as g is about 0.0655 and alpha0 about
    // 0.91.
    EXPECT_NEAR(svf.processSample(1e6)[FilterOutput::BPF2], 1.0, 3e-7);
    // The NaN comes last because, by the equations above, it also enters the states and would
    // spoil each later sample.
    EXPECT_TRUE(std::isnan(svf.processSample(std::nan(""))[FilterOutput::BPF2]));
}
