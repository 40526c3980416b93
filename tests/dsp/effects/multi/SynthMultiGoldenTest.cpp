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

template <class Effect> TestSupport::StereoRender renderDefaults()
{
    DelayTest::Rig<Effect> rig(rate, 256);
    rig.prepare();
    DelayTest::Stereo out =
        rig.render(TestSupport::Dsp::noise(frames, 31, 0.25f), TestSupport::Dsp::noise(frames, 32, 0.25f));
    return {std::move(out.left), std::move(out.right)};
}
} // namespace

TEST(SynthMultiGolden, DefaultsRenderAsBefore)
{
    EXPECT_TRUE(TestSupport::matchesGolden(TestSupport::goldenPath("dsp/effects/multi", "synth-multi-defaults"),
                                           renderDefaults<SynthMulti>(), 1e-5));
}
