// The five-channel parametric equaliser: the transparent defaults, the cut filters against the
// Butterworth magnitudes, the shelf and bell ranges of one stored gain, the response curve and
// its point count, and glides that finish through a flagged-silent input.
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/eq/SurroundParametricEQ.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
using EQ = SurroundParametricEQ;
using Settings = std::vector<std::pair<int64_t, float>>;

/** The normalised value of f on an exponential law from lo to hi. */
float expNormalised(double f, double lo, double hi)
{
    return float(std::log(f / lo) / std::log(hi / lo));
}

/** Renders a sine on the five channels in blocks of 512; answers each channel's gain in dB over
    the second half of one second. */
std::array<double, 5> gainsDb(Rig<EQ>& rig, double frequency)
{
    const double rate = rig.stream.info.sampleRate;
    const auto tone = TestSupport::Dsp::sine(size_t(rate), frequency, rate, 0.25f);
    Six input(tone.size());
    for (int c = 0; c < 5; ++c)
        input.ch[size_t(c)] = tone;
    Six out(tone.size());
    for (size_t at = 0; at < tone.size(); at += 512)
    {
        const int64_t frames = int64_t(std::min<size_t>(512, tone.size() - at));
        const float* in[6];
        float* outs[6];
        for (int c = 0; c < 6; ++c)
        {
            in[c] = input.ch[size_t(c)].data() + at;
            outs[c] = out.ch[size_t(c)].data() + at;
        }
        int64_t flags = 0;
        rig.effect->process(in, outs, frames, &flags, 0);
    }
    const size_t half = tone.size() / 2;
    const double reference = TestSupport::Dsp::goertzelMagnitude(tone.data() + half, half, frequency, rate);
    std::array<double, 5> db{};
    for (int c = 0; c < 5; ++c)
        db[size_t(c)] = 20.0 * std::log10(TestSupport::Dsp::goertzelMagnitude(out.ch[size_t(c)].data() + half,
                                                                              half, frequency, rate) /
                                          reference);
    return db;
}

/** The curve as property 27 answers it, with its size in floats. */
std::vector<float> curveOf(EQ& eq)
{
    size_t size = 0;
    const auto* data = static_cast<const float*>(eq.getProperty(EQ::codeCurve, &size));
    return std::vector<float>(data, data + size / sizeof(float));
}
} // namespace

TEST(SurroundParametricEQ, DefaultsPassTheInputExactly)
{
    Rig<EQ> rig;
    const Six input = noiseSix(2000, 12);
    const Six out = rig.process(input);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(out.ch[size_t(c)], input.ch[size_t(c)]) << c;
    // The LFE channel is not the equaliser's: it stays unwritten.
    EXPECT_EQ(out.ch[LFE], std::vector<float>(2000, 0.0f));
}

TEST(SurroundParametricEQ, CutFiltersMatchTheButterworthMagnitudes)
{
    struct Case
    {
        const char* name;
        bool low;
        int order;
        float slope;
        double below, above;
    };
    const Case cases[] = {
        {"low cut 12 dB", true, 2, 1.0f / 3.0f, -12.3, 0.0},
        {"low cut 24 dB", true, 4, 1.0f, -24.1, 0.0},
        {"high cut 12 dB", false, 2, 1.0f / 3.0f, 0.0, -12.3},
        {"high cut 24 dB", false, 4, 1.0f, 0.0, -24.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Settings settings = c.low ? Settings{{EQ::lowCutFreq, expNormalised(1000.0, 20.0, 8000.0)},
                                                   {EQ::lowCutType, c.slope},
                                                   {EQ::lowCutIn, 1.0f}}
                                        : Settings{{EQ::highCutFreq, expNormalised(1000.0, 120.0, 20000.0)},
                                                   {EQ::highCutType, c.slope},
                                                   {EQ::highCutIn, 1.0f}};
        Rig<EQ> rig(48000.0f, 512, settings);
        const double probe = c.low ? 500.0 : 2000.0;
        // |H|² of a Butterworth filter of order n: 1 / (1 + (f/fc)^(±2n)).
        const double ratio = c.low ? 1000.0 / probe : probe / 1000.0;
        const double closedForm = -10.0 * std::log10(1.0 + std::pow(ratio, 2 * c.order));
        EXPECT_NEAR(closedForm, c.low ? c.below : c.above, 0.1);
        for (const auto& [frequency, expected] : {std::pair{1000.0, -3.0103}, std::pair{probe, closedForm}})
        {
            const auto db = gainsDb(rig, frequency);
            for (int ch = 0; ch < 5; ++ch)
                EXPECT_NEAR(db[size_t(ch)], expected, 0.3) << "channel " << ch << " at " << frequency;
        }
    }
}

TEST(SurroundParametricEQ, AStoredGainKeepsItsValueWhenTheBandChangesShape)
{
    Rig<EQ> rig(48000.0f, 512, {{EQ::lowGain, 0.75f}});
    EQ& eq = *rig.effect;
    EXPECT_FLOAT_EQ(eq.getParameterDescriptor(EQ::lowGain)->type->normalisedToValue(0.75f), 6.0f);
    // A low shelf of +6 dB: twice the amplitude at DC.
    Six dc(48000, 0.25f);
    Six out = rig.process(dc);
    EXPECT_NEAR(20.0 * std::log10(out.ch[L].back() / 0.25), 6.0, 0.05);

    eq.setParameter(EQ::lowType, 1.0f);
    EXPECT_FLOAT_EQ(eq.getParameter(EQ::lowGain), 0.75f);
    EXPECT_FLOAT_EQ(eq.getParameterDescriptor(EQ::lowGain)->type->normalisedToValue(0.75f), 9.0f);
    EXPECT_FLOAT_EQ(eq.getParameterDescriptor(EQ::lowQ)->type->normalisedToValue(1.0f), 10.0f);
    // The same value as a bell at 100 Hz: +9 dB there, nothing at DC.
    const auto db = gainsDb(rig, 100.0);
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_NEAR(db[size_t(ch)], 9.0, 0.15) << ch;
    out = rig.process(dc);
    EXPECT_NEAR(out.ch[C].back(), 0.25f, 1e-3f);
    // The high band's rows are the instance's own and still shelf rows.
    EXPECT_FLOAT_EQ(eq.getParameterDescriptor(EQ::highGain)->type->normalisedToValue(0.75f), 6.0f);
    Rig<EQ> other;
    EXPECT_FLOAT_EQ(other.effect->getParameterDescriptor(EQ::lowGain)->type->normalisedToValue(0.75f), 6.0f);
}

TEST(SurroundParametricEQ, TheRowsThatFollowTheBandShapeAreDeclaredDynamic)
{
    // A host asks which descriptors can change under it; the four shaped rows must answer yes.
    Rig<EQ> rig;
    for (int64_t index = 0; index < EQ::parameterCount; ++index)
    {
        const bool shaped =
            index == EQ::lowGain || index == EQ::lowQ || index == EQ::highGain || index == EQ::highQ;
        EXPECT_EQ(rig.effect->isParameterDescriptorDynamic(index), shaped) << index;
    }
}

TEST(SurroundParametricEQ, CurvePointCountAndTheShortCurve)
{
    Rig<EQ> rig(48000.0f, 512, {{EQ::lowCutFreq, expNormalised(1000.0, 20.0, 8000.0)}, {EQ::lowCutIn, 1.0f}});
    EQ& eq = *rig.effect;
    for (int32_t bad : {0, 513, -1})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(eq.handleCommand(EQ::codeCurvePointCount, 0, &bad));
    }
    EXPECT_FALSE(eq.handleCommand(EQ::codeCurvePointCount, 0, nullptr));
    size_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(eq.getProperty(EQ::codeCurvePointCount, &size)), 512);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(curveOf(eq).size(), 511u);

    int32_t four = 4;
    ASSERT_TRUE(eq.handleCommand(EQ::codeCurvePointCount, 0, &four));
    const std::vector<float> curve = curveOf(eq);
    ASSERT_EQ(curve.size(), 3u);
    // Eleven points from 20 Hz to 20 kHz: the first three at 20 Hz · 1000^(k/10).
    for (int k = 0; k < 3; ++k)
    {
        const double f = 20.0 * std::pow(1000.0, k / 10.0);
        const double closedForm = -10.0 * std::log10(1.0 + std::pow(1000.0 / f, 4));
        EXPECT_NEAR(curve[size_t(k)], closedForm, 0.3) << f;
    }
    int32_t one = 1, most = 512;
    EXPECT_TRUE(eq.handleCommand(EQ::codeCurvePointCount, 0, &one));
    EXPECT_EQ(curveOf(eq).size(), 0u);
    EXPECT_TRUE(eq.handleCommand(EQ::codeCurvePointCount, 0, &most));
    EXPECT_EQ(eq.getProperty(99, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(SurroundParametricEQ, CurveIsTheProductOfTheBandsWithoutTheOutputGain)
{
    const Settings cut = {{EQ::lowCutFreq, expNormalised(300.0, 20.0, 8000.0)}, {EQ::lowCutIn, 1.0f}};
    const Settings bell = {{EQ::highMidGain, 0.9f}, {EQ::highMidQ, 0.5f}};
    Settings both = cut;
    both.insert(both.end(), bell.begin(), bell.end());
    Settings boosted = both;
    boosted.push_back({EQ::gain, 1.0f});
    Rig<EQ> a(48000.0f, 512, cut), b(48000.0f, 512, bell), ab(48000.0f, 512, both),
        loud(48000.0f, 512, boosted);
    const auto ca = curveOf(*a.effect), cb = curveOf(*b.effect), cab = curveOf(*ab.effect),
               cl = curveOf(*loud.effect);
    ASSERT_EQ(cab.size(), 511u);
    for (size_t k = 0; k < cab.size(); ++k)
    {
        ASSERT_NEAR(cab[k], ca[k] + cb[k], 1e-3) << k;
        ASSERT_EQ(cl[k], cab[k]) << k;
    }
    // The bell's peak sits at 2 kHz with 0.9 of ±18 dB.
    EXPECT_NEAR(*std::max_element(cb.begin(), cb.end()), 14.4, 0.1);
    Rig<EQ> flat;
    for (float v : curveOf(*flat.effect))
        ASSERT_EQ(v, 0.0f);
}

TEST(SurroundParametricEQ, GlideKeepsProcessingThroughFlaggedSilence)
{
    Rig<EQ> rig;
    rig.runOutTail();
    const Six input = noiseSix(512, 31);
    int64_t flags = vqDSP::flagInputSilent;
    rig.process(input, flags);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);

    rig.effect->setParameter(EQ::lowMidGain, 1.0f);
    int blocks = 0;
    bool changed = false;
    for (; blocks < 100; ++blocks)
    {
        flags = vqDSP::flagInputSilent;
        const Six out = rig.process(input, flags);
        if ((flags & vqDSP::flagOutputSilent) != 0) break;
        // Processed: the filters may ring on every channel.
        EXPECT_EQ(flags & 0x300000, 0x300000);
        changed = changed || out.ch[Rs] != input.ch[Rs];
    }
    // The glide starts at the block after the change and runs its course.
    EXPECT_TRUE(changed);
    EXPECT_GT(blocks, 0);
    EXPECT_LT(blocks, 100);
    EXPECT_TRUE(rig.effect->isSettled());
}
