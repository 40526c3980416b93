// plume-sanitize: address
// Frozen renders of both multi-effects at their defaults: two seconds of seeded noise, so a
// change anywhere in the chain that moves the sound is caught. The second version's defaults
// leave only the chain, the mix and the output gain, which the test also checks against the
// closed form.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Duzar::Ruzave;

namespace
{
constexpr float rate = 16000.0f;
constexpr size_t frames = size_t(2 * rate);

const std::vector<float> inputs[2] = {TestSupport::Dsp::noise(frames, 31, 0.1f),
                                      TestSupport::Dsp::noise(frames, 32, 0.1f)};

template <class Effect> TestSupport::StereoRender renderDefaults()
{
    DelayTest::Rig<Effect> rig(rate, 256);
    rig.prepare();
    DelayTest::Stereo out = rig.render(inputs[0], inputs[1]);
    return {std::move(out.left), std::move(out.right)};
}
} // namespace

TEST(SynthMultiGolden, DefaultsRenderAsBefore)
{
    EXPECT_TRUE(
        TestSupport::matchesGolden(TestSupport::goldenPath("dsp/effects/multi", "synth-multi-defaults"),
                                   renderDefaults<SynthMulti>(), 1e-5));
}

TEST(SynthMultiV2Golden, DefaultsRenderAsBeforeAndAsTheClosedForm)
{
    const TestSupport::StereoRender render = renderDefaults<SynthMultiV2>();
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/effects/multi", "synth-multi-v2-defaults"), render, 1e-5));
    // Delay, reverb and compressor are off by default: the output is the input through the
    // output stage, 2 × 0.707² at full width, from the first sample.
    const double gain = 2.0 * 0.707 * 0.707;
    for (size_t i = 0; i < frames; i += 101)
    {
        ASSERT_NEAR(render.left[i], gain * inputs[0][i], 1e-5) << i;
        ASSERT_NEAR(render.right[i], gain * inputs[1][i], 1e-5) << i;
    }
}
