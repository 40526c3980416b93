// The peak detector's run over a buffer against its own single step, frame by frame and bit for
// bit: from envelopes in the subnormal and negative ranges, with any limit, rise, fall and smoothing.
#include "modules/effects/DezadPeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Checks that a peak detector run over a whole buffer ends where single steps would. Two copies of
// one detector start alike: one takes the buffer through stepAll in place, the other takes the
// same values through step, and levels and end state must agree. The comparison is on bytes, so
// 0.0 and -0.0 count as different, which == would let pass.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(DezadPeakDetector, StepAllGivesEveryStepsLevelAndState)
{
    struct Case
    {
        const char* what;
        float envelope;
        float positiveLimit;
    };
    const Case cases[] = {
        {"from rest", 0.0f, 1.17549435e-38f},
        {"from a subnormal envelope", 1e-39f, 1.17549435e-38f},
        {"from a negative envelope", -0.25f, 1.17549435e-38f},
        {"from a negative subnormal envelope", -1e-40f, 1.17549435e-38f},
        {"from a loud envelope", 3.0f, 1.17549435e-38f},
        {"with a limit of 0", 0.5f, 0.0f},
        {"with a negative limit", 0.5f, -1.0f},
        {"with a large limit", 0.5f, 0.3f},
    };
    // The seed is fixed, so each run draws the same numbers. All cases share the generator, so
    // adding a case or a draw changes what the later ones get.
    std::mt19937 random(86);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int trial = 0; trial < 20; ++trial)
        {
            Dezad::LinPeakDetector<float> model;
            model.init(48000.0f);
            model.attack = unit(random) * 0.05f;
            model.release = unit(random) * 0.05f;
            model.smoother.k = trial % 2 == 0 ? 0.8f : unit(random);
            model.envelope = c.envelope;
            model.positiveLimit = c.positiveLimit;
            // Copied once the fields are set and before any step, so both detectors start from one
            // state.
            Dezad::LinPeakDetector<float> run = model;

            // Lengths go 1, 38, 75 and so on up to 704, leaving every remainder when divided by
            // eight.
            std::vector<float> values(1 + trial * 37);
            for (float& x : values)
            {
                const float r = unit(random);
                x = r < 0.1f    ? 0.0f
                    : r < 0.2f  ? 1e-39f
                    : r < 0.25f ? -unit(random)
                                : 2.0f * unit(random) - 0.5f;
            }
            // stepAll overwrites its buffer with the levels, so values keeps the input for the
            // single steps.
            std::vector<float> levels = values;
            run.stepAll(levels.data(), static_cast<int>(levels.size()));
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_TRUE(sameBits(levels[i], model.step(values[i]))) << "frame " << i;
            EXPECT_TRUE(sameBits(run.envelope, model.envelope));
            EXPECT_TRUE(sameBits(run.smoother.state, model.smoother.state));
        }
    }
}
} // namespace
