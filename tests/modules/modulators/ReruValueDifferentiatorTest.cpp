/*
 * Drives one voice of each of two modulators by hand and compares its outputs with fixed numbers.
 * The first test pushes one value per control tick into a differentiator and compares the outputs
 * left after the last tick. The second checks that a pushed value stays on the output until a
 * render clears it. Each test reuses its voice throughout, so a step starts from the state the
 * previous one left.
 */
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruValueDifferentiator.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Reru::ReruValueDifferentiator;
using Reru::ReruValuePulse;

TEST(ValueDifferentiator, TrendAndDeltaOfValueSequences)
{
    struct Case
    {
        const char* name;
        float boost;
        std::vector<float> values; // the first is the note-on value
        std::vector<int> frozen;   // ticks skipped while frozen
        float delta;
        float trend;
    };
    // At Boost 0 the expected delta is 0.5 plus half the change: a rise of 0.01 gives 0.505. The
    // freeze case skips ticks 2 and 3, so tick 4 compares 0.3 with the 0.2 of tick 1, and the
    // whole 0.1 gives 0.55.
    const Case cases[] = {
        {"constant", 0.0f, {0.5f, 0.5f, 0.5f}, {}, 0.5f, 0.0f},
        {"rise 0.01 at Boost 0", 0.0f, {0.5f, 0.51f, 0.52f}, {}, 0.505f, 1.0f},
        {"rise 0.01 at Boost 1", 1.0f, {0.5f, 0.51f, 0.52f}, {}, 1.0f, 1.0f},
        {"fall 0.002 at Boost 0.5", 0.5f, {0.5f, 0.498f, 0.496f}, {}, 0.0f, 0.0f},
        {"rise then equal keeps the trend", 0.0f, {0.5f, 0.6f, 0.6f, 0.6f}, {}, 0.5f, 1.0f},
        {"freeze over 0.2 to 0.3 then release", 0.0f, {0.2f, 0.2f, 0.25f, 0.3f, 0.3f}, {2, 3}, 0.55f, 1.0f},
    };
    ModulatorTest::ModulatorRig rig;
    auto* module = rig.add<ReruValueDifferentiator>("nDifferentiator");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getOutputLabel(0), "Trend");
    EXPECT_EQ(module->getOutputLabel(1), "Delta");
    auto* voice = ModulatorTest::activeVoice<ReruValueDifferentiator::Voice>(module);
    ASSERT_NE(voice, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        voice->applyParameter(8, c.boost);
        // The value goes in before the note-on because the first tick is measured against it. The
        // note-on must also clear the outputs that the previous case left in this voice.
        voice->applyParameter(7, c.values[0]);
        voice->noteOn(0, 60, 100);
        EXPECT_EQ(voice->getOutput(0), 0.0f);
        EXPECT_EQ(voice->getOutput(1), 0.0f); // 0, not 0.5, until the first tick
        for (std::size_t i = 1; i < c.values.size(); ++i)
        {
            voice->applyParameter(7, c.values[i]);
            const bool frozen =
                std::find(c.frozen.begin(), c.frozen.end(), static_cast<int>(i)) != c.frozen.end();
            voice->applyParameter(4, frozen ? 1.0f : 0.0f);
            voice->controlUpdate();
        }
        EXPECT_NEAR(voice->getOutput(1), c.delta, 1e-4f);
        EXPECT_EQ(voice->getOutput(0), c.trend);
    }
}

TEST(ValuePulse, PulsesUntilTheNextRender)
{
    ModulatorTest::ModulatorRig rig;
    auto* module = rig.add<ReruValuePulse>("nVPulse");
    ASSERT_NE(module, nullptr);
    auto* voice = ModulatorTest::activeVoice<ReruValuePulse::Voice>(module);
    ASSERT_NE(voice, nullptr);

    // A voice started again (after a render, as a new voice is built at 0) reads the default
    // Value from its note-on push until its first render.
    voice->render(nullptr, nullptr, 0, 16);
    voice->markAllocated();
    EXPECT_EQ(voice->getOutput(0), 1.0f);
    voice->render(nullptr, nullptr, 0, 16);
    EXPECT_EQ(voice->getOutput(0), 0.0f);

    voice->applyParameter(7, 0.2f);
    voice->render(nullptr, nullptr, 0, 16);
    voice->applyParameter(7, 0.7f);
    EXPECT_EQ(voice->getOutput(0), 0.7f);
    voice->render(nullptr, nullptr, 0, 16);
    EXPECT_EQ(voice->getOutput(0), 0.0f);

    // The same value twice between renders cancels the pulse.
    voice->setParameter(7, 0.4f);
    EXPECT_EQ(voice->getOutput(0), 0.4f);
    voice->setParameter(7, 0.4f);
    EXPECT_EQ(voice->getOutput(0), 0.0f);

    voice->render(nullptr, nullptr, 0, 16);
    // A pulse of 0 reads the same as no pulse, so this shows only that no earlier value comes
    // through.
    voice->setParameter(7, 0.0f);
    EXPECT_EQ(voice->getOutput(0), 0.0f);
}
} // namespace
