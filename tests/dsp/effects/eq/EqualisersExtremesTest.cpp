// plume-sanitize: address
// Every equaliser at its parameter extremes, out-of-range and NaN values, at several rates, under a
// loud drum signal: the output stays finite and bounded.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/GraphicEQ.h"
#include "dsp/effects/eq/HarmonicEQ.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
using namespace EqualiserTest;
using namespace Duzar::Ruzave;

// Patterns of values over the parameter list: the ends, alternations, values a host should never
// send, and seeded random mixes of the ends and the middle.
float patternValue(int pattern, int64_t index)
{
    switch (pattern)
    {
    case 0:
        return 0.0f;
    case 1:
        return 1.0f;
    case 2:
        return index % 2 ? 1.0f : 0.0f;
    case 3:
        return index % 2 ? 0.0f : 1.0f;
    case 4:
        return std::nanf("");
    case 5:
        return index % 2 ? -7.0f : 9.0f;
    default:
    {
        uint32_t seed = uint32_t(pattern * 7919 + index * 104729);
        seed = seed * 1664525u + 1013904223u;
        const float choices[5] = {0.0f, 1.0f, 0.5f, 0.999f, 0.001f};
        return choices[(seed >> 16) % 5];
    }
    }
}

template <typename T> void expectFiniteAtEveryExtreme()
{
    for (float rate : {32000.0f, 44100.0f, 96000.0f})
    {
        for (int pattern = 0; pattern < 16; ++pattern)
        {
            SCOPED_TRACE(testing::Message() << "rate " << rate << ", pattern " << pattern);
            Rig<T> rig(rate, 256);
            const int64_t count = rig.effect->getParameterCount(1);
            // Set while running (gliding and ramping), then once more through a prepare.
            Stereo loud = drumLoop(size_t(rate / 4), rate);
            for (auto* channel : {&loud.left, &loud.right})
                for (float& v : *channel)
                    v *= 2.0f;
            rig.render(loud);
            for (int64_t i = 0; i < count; ++i)
                rig.effect->setParameter(i, patternValue(pattern, i));
            const Stereo gliding = rig.render(loud);
            ASSERT_LT(largestMagnitude(gliding), 1e4);
            rig.effect->prepare(rig.stream.get());
            const Stereo settled = rig.render(loud);
            ASSERT_LT(largestMagnitude(settled), 1e4);
            for (int64_t i = 0; i < count; ++i)
            {
                const float stored = rig.effect->getParameter(i);
                ASSERT_TRUE(stored >= 0.0f && stored <= 1.0f) << i;
            }
        }
    }
}

TEST(EqualisersExtremes, ParametricEQ)
{
    expectFiniteAtEveryExtreme<ParametricEQ>();
}
TEST(EqualisersExtremes, Brio)
{
    expectFiniteAtEveryExtreme<Brio>();
}
TEST(EqualisersExtremes, ThreeBandEQ)
{
    expectFiniteAtEveryExtreme<ThreeBandEQ>();
}
TEST(EqualisersExtremes, GraphicEQ)
{
    expectFiniteAtEveryExtreme<GraphicEQ>();
}
TEST(EqualisersExtremes, KillEQ)
{
    expectFiniteAtEveryExtreme<KillEQ>();
}
TEST(EqualisersExtremes, HarmonicEQ)
{
    expectFiniteAtEveryExtreme<HarmonicEQ>();
}
TEST(EqualisersExtremes, Enhancer)
{
    expectFiniteAtEveryExtreme<Enhancer>();
}

// A NaN in the input passes through (the input itself is not sound), but it must not stay in
// the filters: a block later the output is clean again.
template <typename T> void expectRecoveryFromABadSample()
{
    Rig<T> rig(48000.0f, 256);
    for (int64_t i = 0; i < rig.effect->getParameterCount(1); ++i)
        rig.effect->setParameter(i, patternValue(7, i));
    rig.effect->prepare(rig.stream.get());
    Stereo poisoned = drumLoop(256, 48000.0f);
    poisoned.left[10] = std::nanf("");
    poisoned.right[20] = std::numeric_limits<float>::infinity();
    rig.render(poisoned);
    rig.render(std::vector<float>(48000, 0.0f)); // longer than any delay the comb reads
    EXPECT_LT(largestMagnitude(rig.render(drumLoop(4096, 48000.0f))), 1e4);
}

TEST(EqualisersExtremes, BadInputSamplesDoNotStick)
{
    {
        SCOPED_TRACE("ParametricEQ");
        expectRecoveryFromABadSample<ParametricEQ>();
    }
    {
        SCOPED_TRACE("ThreeBandEQ");
        expectRecoveryFromABadSample<ThreeBandEQ>();
    }
    {
        SCOPED_TRACE("GraphicEQ");
        expectRecoveryFromABadSample<GraphicEQ>();
    }
    {
        SCOPED_TRACE("KillEQ");
        expectRecoveryFromABadSample<KillEQ>();
    }
    {
        SCOPED_TRACE("HarmonicEQ");
        expectRecoveryFromABadSample<HarmonicEQ>();
    }
    {
        SCOPED_TRACE("Enhancer");
        expectRecoveryFromABadSample<Enhancer>();
    }
}
} // namespace
