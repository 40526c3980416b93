// The groove table of the tempo-synced effects: interpolation between sixteenth steps, the cycle
// length from a bar length, negative positions, and what a parent's "grve" answer may change.
#include "dsp/effects/delays/GrooveOffset.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Duzar::Ruzave::GrooveOffset;

namespace
{
struct Entry
{
    int step;
    float offset;
};

// Builds a groove whose unlisted steps have offset zero. Steps must lie in 0 to 15, as they index
// the table directly.
GrooveOffset grooveWith(std::vector<Entry> entries, double length = 4.0)
{
    GrooveOffset groove;
    groove.setLength(length);
    float table[16] = {};
    for (const Entry& e : entries)
        table[e.step] = e.offset;
    groove.setPattern(table);
    return groove;
}
} // namespace

TEST(GrooveOffset, OffsetsBetweenAndAcrossSteps)
{
    struct Case
    {
        std::string name;
        std::vector<Entry> entries;
        double length;
        double position;
        double expected;
    };
    // The table holds floats, and 0.1f differs from 0.1 by about 1.5e-9, far more than the 1e-12
    // tolerance, so the expected values are widened from the same floats.
    const double f01 = double(0.1f), f02 = double(0.2f), f03 = double(0.3f);
    // A step is a quarter of a beat. Position 0.375 is step 1.5, half way from entry 1 (0.1) to
    // entry 2 (0), which gives 0.05. Position 4.25 is step 17, which wraps to 1 in a 16-step
    // cycle, and -0.25 is step -1, which wraps to 15.
    const std::vector<Case> cases = {
        {"fresh at 0", {}, 4.0, 0.0, 0.0},
        {"fresh far on", {}, 4.0, 1234.567, 0.0},
        {"fresh before the start", {}, 4.0, -3.3, 0.0},
        {"on step 1", {{1, 0.1f}}, 4.0, 0.25, f01},
        {"half past step 1", {{1, 0.1f}}, 4.0, 0.375, 0.5 * f01},
        {"half way to step 1", {{1, 0.1f}}, 4.0, 0.125, 0.5 * f01},
        {"step 1 of the next bar", {{1, 0.1f}}, 4.0, 4.25, f01},
        {"last step toward the guard", {{15, 0.2f}}, 4.0, 3.875, 0.5 * f02},
        {"a sixteenth before the start reads step 15", {{15, 0.3f}}, 4.0, -0.25, f03},
        // A 12-step cycle reads on into entry 12 after its last step, not back to entry 0.
        {"short cycle after its last step", {{12, 0.2f}, {0, 0.1f}}, 3.0, 2.875, 0.5 * f02},
        {"short cycle wraps to step 0", {{12, 0.2f}, {0, 0.1f}}, 3.0, 3.0, f01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GrooveOffset groove = grooveWith(c.entries, c.length);
        EXPECT_NEAR(groove.offsetAt(c.position), c.expected, 1e-12);
    }
}

TEST(GrooveOffset, CycleLengthFromBeats)
{
    struct Case
    {
        double beats;
        int steps;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The step count is four per beat, so 3.5 beats give 14, and it never drops below one: 0.1,
    // zero, negative and NaN lengths all end at 1.
    for (const Case& c : std::vector<Case>{
             {4.0, 16}, {3.0, 12}, {3.5, 14}, {0.25, 1}, {0.1, 1}, {0.0, 1}, {-2.0, 1}, {nan, 1}})
    {
        SCOPED_TRACE(c.beats);
        GrooveOffset groove;
        groove.setLength(c.beats);
        EXPECT_EQ(groove.getStepCount(), c.steps);
        // A one-step cycle still answers: every position reads entry 0 toward entry 1.
        EXPECT_TRUE(std::isfinite(groove.offsetAt(0.1)));
    }
    // Position 7.125 is step 28.5; with a single step the whole part wraps to 0 and the fraction
    // 0.5 remains, so the result is the mean of entries 0 and 1.
    GrooveOffset single = grooveWith({{0, 0.1f}, {1, 0.2f}}, 0.1);
    EXPECT_NEAR(single.offsetAt(7.125), 0.5 * (double(0.1f) + double(0.2f)), 1e-12);
}

TEST(GrooveOffset, PatternsAndParentAnswers)
{
    GrooveOffset groove = grooveWith({{1, 0.1f}});
    // A null pattern leaves the table as it was instead of clearing it.
    groove.setPattern(nullptr);
    EXPECT_NEAR(groove.offsetAt(0.25), double(0.1f), 1e-12);

    TestSupport::Dsp::GrooveParent parent;
    parent.offsets[2] = 0.05f;
    parent.answerSize = 63; // short of 16 floats: ignored
    groove.readFromParent(&parent);
    EXPECT_NEAR(groove.offsetAt(0.25), double(0.1f), 1e-12);
    // A parent that gives no answer must also leave the old table in place.
    parent.answer = false;
    groove.readFromParent(&parent);
    EXPECT_NEAR(groove.offsetAt(0.25), double(0.1f), 1e-12);
    parent.answer = true;
    // 64 bytes are exactly 16 floats. The answer now replaces the whole table, so the old offset
    // at step 1 disappears and step 2 takes 0.05.
    parent.answerSize = 64;
    groove.readFromParent(&parent);
    EXPECT_NEAR(groove.offsetAt(0.25), 0.0, 1e-12);
    EXPECT_NEAR(groove.offsetAt(0.5), double(0.05f), 1e-12);
    // All three calls reached the parent, including the two whose outcome was ignored.
    EXPECT_EQ(parent.grooveRequests, 3);
    groove.readFromParent(nullptr);
    EXPECT_NEAR(groove.offsetAt(0.5), double(0.05f), 1e-12);
}
