// The four-lane ZazeZ oscillator: texts, lane setters, drawing and its voice against a
// double-precision model of its shapes.
#include "WavetableRig.h"

#include "framework/midi/TuningScale.h"
#include "modules/oscillators/DuviZIda.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WavetableTest;
using Duzar::Ruzave::MiniClone::QuadOscillator;
using Reru::Osc::DuviZIda;
using Voice = Reru::Osc::DuviZIda::Voice;

namespace
{
DuviZIda* addZaze(Rig& rig)
{
    return dynamic_cast<DuviZIda*>(rig.layer->addOscillator("@DuviZIda", "zaze"));
}

/** The shapes of one lane in double precision, as the equations state them. */
double modelShape(int type, double w, double o, double pw)
{
    const auto frac = [](double x) { return x >= 1.0 ? x - 1.0 : (x < 0.0 ? x + 1.0 : x); };
    // E marks the samples next to the wrap: -1 within one increment o after it, 1 within one
    // increment before it, 0 elsewhere. T is the distance to the edge there, from -1 to 0 after
    // the wrap and 0 to 1 before it. Elsewhere T is large and meaningless, so it must be
    // multiplied by E. With o = 0.01, x = 0.005 gives E = -1 and T = -0.5.
    const auto E = [o](double x) { return x < o ? -1.0 : (x > 1.0 - o ? 1.0 : 0.0); };
    const auto T = [&](double x) { return (x - (1.0 + E(x)) / 2.0) / o + E(x); };
    const double G = E(w), H = T(w);
    const double I = frac(w - pw), J = E(I), I1 = T(I);
    const double L = frac(w + 0.5), M = E(L), L1 = T(L);
    // The two corrections smooth the rising edge at 0 and the falling edge at pw. Exactly on
    // either edge the sum is 0, midway between the levels: at w = 0 it is 1 - 1.
    const double pulse = (w < pw ? 1.0 : -1.0) + G * H * H - J * I1 * I1;
    // The peak lies at w = 0 and the trough at w = 0.5, which is why L is shifted by half a
    // period. The cubic terms round both corners: the trough becomes -1 + 4o/3 and the peak 1 -
    // 4o/3.
    const double triangle =
        4.0 * std::fabs(w - 0.5) - 1.0 + 4.0 * o * (M * L1 * L1 * L1 - G * H * H * H) / 3.0;
    // The bend vanishes where the triangle is 1 or -1 and is strongest at its zero crossings,
    // giving -0.3 at w = 0.25 and about 0.2 at w = 0.75.
    const double k = w < 0.5 ? 0.3 : -0.20000002;
    const double fat = triangle + k * (triangle * triangle - 1.0);
    const double ramp = 2.0 * w - 1.0 - G * H * H;
    // In the order of the shape types; type must lie in 0 to 5. For type 2, pw is no pulse width
    // but the blend, from the ramp at 0 to the fat triangle at 1.
    const double shapes[6] = {triangle, fat, (fat - ramp) * pw + ramp, ramp, -ramp, pulse};
    return shapes[type];
}
} // namespace

TEST(DuviZIdaTest, TextsAndLaneSettings)
{
    Rig rig;
    DuviZIda* module = addZaze(rig);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getNumParameters(), 35);
    EXPECT_EQ(module->getParameterName(13), "Shap3");
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // The value is passed to the display call, so nothing is set on the module. 0.09 and 0.1 lie
    // on either side of the border between the first two shapes.
    const Case cases[] = {
        {DuviZIda::shapeParameter, 0.09f, "Triangle"},  {DuviZIda::shapeParameter, 0.1f, "Fat Triangle"},
        {DuviZIda::shapeParameter + 3, 1.0f, "Pulse"},  {DuviZIda::shapeParameter, 0.5f, "Ramp"},
        {DuviZIda::transposeParameter, 0.0f, "-24"},    {DuviZIda::transposeParameter + 1, 1.0f, "24"},
        {DuviZIda::fineParameter, 0.0f, "-100"},        {DuviZIda::fineParameter, 0.5f, "0"},
        {DuviZIda::pulseWidthParameter, 0.25f, "25 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(module->getParameterName(c.index));
        EXPECT_EQ(module->getParameterDisplay(c.index, c.value), c.text);
    }
    EXPECT_TRUE(module->isBipolarParameter(DuviZIda::fineParameter + 3));
    EXPECT_FALSE(module->isBipolarParameter(DuviZIda::pulseWidthParameter));
    // Level and transpose must leave the data version alone, while a phase change must raise it by
    // exactly one.
    const int version = module->getDataVersion();
    module->setParameter(DuviZIda::levelParameter, 0.5f);
    module->setParameter(DuviZIda::transposeParameter, 0.5f);
    EXPECT_EQ(module->getDataVersion(), version);
    module->setParameter(DuviZIda::phaseParameter + 2, 0.2f);
    EXPECT_EQ(module->getDataVersion(), version + 1);

    // Intervals and pulse widths as a voice takes them.
    module->setParameter(DuviZIda::transposeParameter, 0.0f);
    module->setParameter(DuviZIda::transposeParameter + 1, 1.0f);
    module->setParameter(DuviZIda::fineParameter + 2, 1.0f);
    module->setParameter(DuviZIda::fineParameter + 3, 0.0f);
    module->setParameter(DuviZIda::pulseWidthParameter, 0.0f);
    module->setParameter(DuviZIda::pulseWidthParameter + 1, 1.0f);
    // The lanes are set before the voice starts. Each one has a single interval setting at an end
    // of its range, the other staying at no shift: -24, 24, 1 and -1 semitones.
    Voice* voice = startVoice(*module, 69);
    ASSERT_NE(voice, nullptr);
    const auto& scale = Vuvazi::TuningScale::getDefault();
    const float expected[4] = {scale.intervalToRatio(-24.0f), scale.intervalToRatio(24.0f),
                               scale.intervalToRatio(1.0f), scale.intervalToRatio(-1.0f)};
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(voice->getRatios()[k], expected[k]) << k;
    // The lanes are 48 semitones, four octaves, apart, so the ratio is 2^4 = 16. This does not
    // rest on intervalToRatio, from which the expected values above come.
    EXPECT_NEAR(voice->getRatios()[1] / voice->getRatios()[0], 16.0f, 1e-3f);
    // The width runs from 0.05 to 0.95 as 0.9 * value + 0.05, so a pulse keeps both its levels
    // even at the ends of the range.
    EXPECT_FLOAT_EQ(voice->getPulseWidths()[0], 0.05f);
    EXPECT_FLOAT_EQ(voice->getPulseWidths()[1], 0.95f);
}

TEST(DuviZIdaTest, DefaultsSoundLaneOneFromTheTrianglesTroughAndFollowTheModel)
{
    Rig rig;
    DuviZIda* module = addZaze(rig);
    ASSERT_NE(module, nullptr);
    Voice* voice = startVoice(*module, 69);
    ASSERT_NE(voice, nullptr);
    float gainLeft = 0.0f, gainRight = 0.0f;
    voice->computePan(gainLeft, gainRight);
    const auto out = renderLeft(*voice, 64);
    const double o = 440.0 / 44100.0;
    // -1 at the trough, plus the corner's correction.
    EXPECT_NEAR(out[0] / gainLeft, -1.0 + 4.0 * o / 3.0, 1e-5);
    // The phase starts at the trough and moves on after each comparison. It wraps at sample 51 (51
    // * 0.009977 is just over 0.5), so the 64 samples also cover the rounded peak.
    double w = 0.5;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // Dividing by the pan gain leaves the bare lane. No level factor is applied, so this also
        // requires lane one at full level and the other three silent.
        ASSERT_NEAR(out[i] / gainLeft, modelShape(0, w, o, 0.5), 1e-4) << i;
        w += o;
        if (w >= 1.0) w -= 1.0;
    }
}

TEST(DuviZIdaTest, GoldenRenderOfFourLanesAgainstTheDoubleModel)
{
    Rig rig;
    DuviZIda* module = addZaze(rig);
    ASSERT_NE(module, nullptr);
    struct Lane
    {
        float shape, level, transpose, fine, pw, phase;
    };
    // One lane per edge kind: fat triangle, half tri/saw, saw (its start a quarter on), pulse;
    // the last lane two octaves up (and at the 0.5 increment limit on a high note).
    const Lane lanes[4] = {{0.2f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f},
                           {0.4f, 0.3f, 0.75f, 0.6f, 0.3f, 0.25f},
                           {0.8f, 0.4f, 0.25f, 0.5f, 0.5f, 0.5f},
                           {1.0f, 0.2f, 1.0f, 0.5f, 0.8f, 0.1f}};
    for (int k = 0; k < 4; ++k)
    {
        module->setParameter(DuviZIda::shapeParameter + k, lanes[k].shape);
        module->setParameter(DuviZIda::levelParameter + k, lanes[k].level);
        module->setParameter(DuviZIda::transposeParameter + k, lanes[k].transpose);
        module->setParameter(DuviZIda::fineParameter + k, lanes[k].fine);
        module->setParameter(DuviZIda::pulseWidthParameter + k, lanes[k].pw);
        module->setParameter(DuviZIda::phaseParameter + k, lanes[k].phase);
    }
    for (int note : {57, 115})
    {
        SCOPED_TRACE(note);
        Voice* voice = startVoice(*module, note);
        ASSERT_NE(voice, nullptr);
        float gainLeft = 0.0f, gainRight = 0.0f;
        voice->computePan(gainLeft, gainRight);
        const auto out = renderLeft(*voice, 1024);
        const auto& scale = Vuvazi::TuningScale::getDefault();
        double w[4], o[4];
        bool held = false;
        for (int k = 0; k < 4; ++k)
        {
            const int type = DuviZIda::shapeType(lanes[k].shape);
            const double interval = DuviZIda::laneInterval(lanes[k].transpose, lanes[k].fine);
            // Note 115 is about 6272 Hz, an increment of 0.142; two octaves up, the last lane
            // would reach 0.569 and is held at 0.5. At note 57 the same lane is near 0.02, so
            // nothing is held.
            const double increment = scale.noteToFrequency(static_cast<float>(note)) / 44100.0 *
                                     scale.intervalToRatio(static_cast<float>(interval));
            held = held || increment >= 0.5;
            // Above 0.5 the zones before and after an edge in modelShape would overlap.
            o[k] = std::min(increment, 0.5);
            w[k] = std::fmod(QuadOscillator::phaseOffset(type) + lanes[k].phase, 1.0);
        }
        EXPECT_EQ(held, note == 115);
        double worst = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            double sample = 0.0;
            for (int k = 0; k < 4; ++k)
            {
                // The model takes the mapped width, not the parameter: 0.3 becomes 0.32 and 0.8
                // becomes 0.77.
                sample += lanes[k].level * modelShape(DuviZIda::shapeType(lanes[k].shape), w[k], o[k],
                                                      0.9 * lanes[k].pw + 0.05);
                w[k] += o[k];
                // One subtraction is enough because the increment is at most 0.5.
                if (w[k] >= 1.0) w[k] -= 1.0;
            }
            worst = std::max(worst, std::fabs(out[i] / gainLeft - sample));
        }
        // Float phases drift from the double ones by a few ulps per sample.
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(DuviZIdaTest, ProviderDrawsTwoUnscaledPeriodsPerPeriodAsked)
{
    Rig rig;
    DuviZIda* module = addZaze(rig);
    ASSERT_NE(module, nullptr);
    module->setParameter(DuviZIda::levelParameter, 0.3f);
    module->setParameter(DuviZIda::phaseParameter, 0.0f);
    module->setParameter(DuviZIda::shapeParameter + 1, 1.0f);
    constexpr int count = 400;
    auto provider = module->getWaveformProvider(0, count, 1);
    ASSERT_EQ(provider->size(), static_cast<std::uint64_t>(count));
    int troughs = 0;
    float highest = -2.0f;
    for (int i = 1; i + 1 < count; ++i)
    {
        const float v = provider->getValue(static_cast<std::uint64_t>(i));
        highest = std::max(highest, v);
        // Strict on the left and not on the right, so two equal lowest points count as one trough.
        troughs += v < provider->getValue(static_cast<std::uint64_t>(i - 1)) &&
                   v <= provider->getValue(static_cast<std::uint64_t>(i + 1));
    }
    EXPECT_EQ(troughs, 1 + 1) << "two triangle periods from phase 0 hold two troughs";
    // The level is 0.3, so a peak near 1 shows that the drawing ignores it. At 200 points per
    // period the triangle moves 0.02 per point, hence the tolerance.
    EXPECT_NEAR(highest, 1.0f, 0.02f);
    // A pulse lane; a lane past the four draws nothing.
    auto pulse = module->getWaveformProvider(1, count, 2);
    int edges = 0;
    for (int i = 1; i < count; ++i)
        edges += (pulse->getValue(static_cast<std::uint64_t>(i)) > 0.0f) !=
                 (pulse->getValue(static_cast<std::uint64_t>(i - 1)) > 0.0f);
    // Two periods asked for draw four, with eight edges; one falls on the border of the drawing,
    // where no neighbouring points are compared.
    EXPECT_EQ(edges, 7);
    EXPECT_EQ(module->getWaveformProvider(4, count, 1)->getValue(5), 0.0f);
}
