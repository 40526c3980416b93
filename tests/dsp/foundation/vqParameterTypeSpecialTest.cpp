/*
 * Checks the special parameter types through what they show and what they read. Display and
 * Parsing run tables of cases over constant objects, the first turning positions into text, the
 * second turning text back into positions with a fallback for unreadable input. The other tests
 * compare an interpolated table with its exact curve, and check the ready-made shared objects for
 * their text and for being the same in several threads. The tests do not depend on each other's
 * order.
 */
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/SharedParameterTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
const vqParameterTypeLfoRate lfoRate("Hz", 0.01f, 10.0f);
const vqParameterTypeDelayRatio delayRatio;
const vqParameterTypeQ q;
// The flag picks how a position is read: false gives fixed ratios such as "1 / 32", true a
// continuous percentage.
const vqParameterTypeLFORateMod stepped(false);
const vqParameterTypeLFORateMod freeRunning(true);
const vqParameterTypePlenumLFOFade fade;
const vqParameterTypeStyleMix styleMix("A", "B");

std::string valueText(const vqParameterType& type, float x)
{
    char text[72];
    type.valueToText(text, sizeof text, x);
    return text;
}
} // namespace

TEST(SpecialParameterTypes, Display)
{
    struct Case
    {
        const char* label;
        const vqParameterType& type;
        float x;
        const char* text;
    };
    // The style mix at 0.2 keeps A full and gives B 2·0.2 = 40%; at 0.75 A falls to 2·(1 − 0.75) =
    // 50%. The position 11/20.9 + 0.001 gives 11.02 when multiplied by 20.9, a little past a whole
    // number, so rounding cannot tip it into the neighbouring step.
    const Case cases[] = {
        {"LfoRate middle", lfoRate, 0.5f, "1.00"},
        {"LfoRate 0", lfoRate, 0.0f, "0.01"},
        {"LfoRate 1", lfoRate, 1.0f, "10.0"},
        {"DelayRatio 0", delayRatio, 0.0f, "50:100"},
        {"DelayRatio 0.5", delayRatio, 0.5f, "100:100"},
        {"DelayRatio 1", delayRatio, 1.0f, "100:50"},
        {"Q 0", q, 0.0f, "0.50"},
        {"Q 0.5", q, 0.5f, "0.95"},
        {"Q 1", q, 1.0f, "10.00"},
        {"rate modifier 0", stepped, 0.0f, "1 / 32"},
        {"rate modifier 0.5", stepped, 0.5f, "1 / 1"},
        {"rate modifier 1", stepped, 1.0f, "32 / 1"},
        {"rate modifier 1.5", stepped, 11.0f / 20.9f + 0.001f, "2 / 1"},
        {"rate modifier free 0.5", freeRunning, 0.5f, "100.00 %"},
        {"rate modifier free 1", freeRunning, 1.0f, "3200.00 %"},
        {"fade 0.5", fade, 0.5f, "No Fade"},
        {"fade 1", fade, 1.0f, "20.00s fadein"},
        {"fade 0", fade, 0.0f, "0.00s fadeout"},
        {"fade 0.25", fade, 0.25f, "5.00s fadeout"},
        {"style 0.2", styleMix, 0.2f, "A:100% B:40%"},
        {"style 0.75", styleMix, 0.75f, "A:50% B:100%"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(valueText(c.type, c.x), c.text);
    }
    EXPECT_NEAR(lfoRate.normalisedToValue(0.0f), 0.01f, 1e-7f);
    EXPECT_FLOAT_EQ(lfoRate.normalisedToValue(1.0f), 10.0f);
    EXPECT_FLOAT_EQ(stepped.normalisedToValue(0.0f), 1.0f / 32.0f);
    // Free-running values follow 32^(2x − 1): 0.25 gives 32^−0.5, about 0.177.
    EXPECT_FLOAT_EQ(freeRunning.normalisedToValue(0.25f), 1.0f / std::sqrt(32.0f));
}

TEST(SpecialParameterTypes, Parsing)
{
    // No readable case expects 0.3, so this result can come only from the fallback.
    const float keep = 0.3f;
    struct Case
    {
        const char* label;
        const vqParameterType& type;
        const char* text;
        float expected;
        float tolerance;
    };
    // The LFO rate is linear up to 1 Hz at the middle: "0.5" gives (0.5 − 0.01) / (1 − 0.01) · 0.5
    // = 0.2475. The ratio "100:75" gives 0.5 + (100 − 75) / 100 = 0.75. An unreadable ratio keeps
    // the old position, but an empty one means the centre.
    const Case cases[] = {
        {"LfoRate 0.5", lfoRate, "0.5", 0.2475f, 1e-4f},
        {"LfoRate 20", lfoRate, "20", 1.0f, 0.0f},
        {"LfoRate 0", lfoRate, "0", 0.0f, 0.0f},
        {"LfoRate 10", lfoRate, "10", 1.0f, 2e-3f},
        {"LfoRate 1", lfoRate, "1", 0.5f, 1e-3f},
        {"DelayRatio 100:50", delayRatio, "100:50", 1.0f, 0.0f},
        {"DelayRatio 50:100", delayRatio, "50:100", 0.0f, 0.0f},
        {"DelayRatio 100:100", delayRatio, "100:100", 0.5f, 0.0f},
        {"DelayRatio 100:75", delayRatio, "100:75", 0.75f, 1e-6f},
        {"DelayRatio abc keeps", delayRatio, "abc", keep, 0.0f},
        {"DelayRatio empty", delayRatio, "", 0.5f, 0.0f},
        {"DelayRatio 0:0", delayRatio, "0:0", 0.0f, 0.0f},
        {"Q 0.2", q, "0.2", 0.0f, 0.0f},
        {"Q 12", q, "12", 1.0f, 0.0f},
        {"Q 0.95", q, "0.95", 0.5f, 2e-3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(c.type.textToNormalised(c.text, keep), c.expected, c.tolerance);
    }
    // The LFO rate's parse inverts its curve across the cubic half.
    for (const float x : {0.55f, 0.7f, 0.9f})
    {
        char text[72];
        // Six decimals, since the type's own short display would round the value before the
        // inverse is tested.
        snprintf(text, sizeof text, "%.6f", double(lfoRate.normalisedToValue(x)));
        EXPECT_NEAR(lfoRate.textToNormalised(text, 0.0f), x, 1e-3f) << x;
    }
}

TEST(SpecialParameterTypes, TabledCurveInterpolatesBetweenTablePoints)
{
    const vqParameterTypeExp exact("Hz", nullptr, 20.0f, 1000.0f);
    const vqParameterInterpolated<vqParameterTypeExp> tabled("Hz", nullptr, 20.0f, 1000.0f);
    const float a = exact.normalisedToValue(0.50f);
    const float b = exact.normalisedToValue(0.51f);
    // Midway between the two sampled points the chord gives about 144.24 and the exact curve about
    // 144.21; the gap proves that the table is used.
    const float x = 0.505f;
    EXPECT_NEAR(tabled.normalisedToValue(x), 0.5f * (a + b), 1e-3f);
    EXPECT_GT(tabled.normalisedToValue(x), exact.normalisedToValue(x) + 0.01f); // a chord above the curve

    EXPECT_FLOAT_EQ(tabled.normalisedToValue(0.0f), 20.0f);
    EXPECT_NEAR(tabled.normalisedToValue(1.0f), 1000.0f, 1e-2f);
    // Outside 0 … 1 the ends of the table, never memory past it.
    EXPECT_EQ(tabled.normalisedToValue(1.5f), tabled.normalisedToValue(1.0f));
    EXPECT_EQ(tabled.normalisedToValue(-0.5f), 20.0f);
    // NaN compares false with both limits, so a plain range test would let it through to the table
    // index.
    EXPECT_EQ(tabled.normalisedToValue(std::nanf("")), 20.0f);

    // Display goes through the tabled curve, parsing through the exact one.
    EXPECT_EQ(tabled.getTypeCode(), vqParameterType::codeExp);
    EXPECT_NEAR(tabled.textToNormalised("100", 0.0f), exact.valueToNormalised(100.0f), 1e-6f);
}

TEST(SpecialParameterTypes, SharedObjects)
{
    const SharedParameterTypes& shared = sharedParameterTypes();
    char text[72];
    shared.lowFrequency.valueWithUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "1.00 kHz");
    shared.highFrequencyTabled.valueWithUnitText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "1.00 kHz");
    shared.levelTabled.valueWithUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "0.0 dB");
    shared.levelTabled.valueWithUnitText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-Inf dB");
    shared.levelBoostTabled.valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "+12.0");
    EXPECT_EQ(shared.levelBoostTabled.getTypeCode(), vqParameterType::codeDecibels);
    EXPECT_FALSE(shared.levelTabled.getFlag());
    shared.inputOutputSwitch.valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "In");
    EXPECT_EQ(shared.inputOutputSwitch.getStepCount(), 1);
    EXPECT_NEAR(std::exp(logSemitone * 12.0f), 2.0f, 1e-5f);

    // Built once: every thread gets the same objects.
    std::vector<const SharedParameterTypes*> seen(4);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the captured references stay
    // valid, and each thread writes an element of its own.
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &sharedParameterTypes(); });
    // Joining first makes the threads' writes visible to the comparisons below.
    for (auto& t : threads)
        t.join();
    for (const auto* s : seen)
        EXPECT_EQ(s, &shared);
}
