// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
/** The plate's settings that the simplified plate shares, by the simplified plate's index. */
struct Shared
{
    // The same setting can have a different index in each effect, hence the pair.
    int64_t simplified, plate;
    float value;
};
// Stereo width is missing on purpose: the two effects map it differently, so the test sets it for
// the plate alone and leaves the simplified one at its default.
const Shared sharedSettings[] = {
    {DattorroReverbSimplified::preDelay, DattorroReverb::preDelay, 0.1f},
    {DattorroReverbSimplified::preLowCut, DattorroReverb::preLowCut, 0.3f},
    {DattorroReverbSimplified::preHighCut, DattorroReverb::preHighCut, 0.8f},
    {DattorroReverbSimplified::diffusion, DattorroReverb::diffusion, 0.7f},
    {DattorroReverbSimplified::decay, DattorroReverb::decay, 0.9f},
    {DattorroReverbSimplified::dampingLowCut, DattorroReverb::dampingLowCut, 0.2f},
    {DattorroReverbSimplified::dampingHighCut, DattorroReverb::dampingHighCut, 0.6f},
    {DattorroReverbSimplified::modulationSpeed, DattorroReverb::modulationSpeed, 0.5f},
    {DattorroReverbSimplified::modulationAmount, DattorroReverb::modulationAmount, 0.6f},
    {DattorroReverbSimplified::mix, DattorroReverb::mix, 0.7f},
};
} // namespace

TEST(DattorroReverbSimplified, EqualsThePlateWithoutOctavesAtAQuarterWidthAfterTheGainCommand)
{
    const std::vector<float> in = TestSupport::Dsp::noise(6000, 12, 0.5f);
    // With the octave mix at 0 the octave mode must make no difference, so both of its values have
    // to give the same match.
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode < 0.5f ? "Once" : "Infinite");
        Rig<DattorroReverbSimplified> simple(44100.0f, 512);
        Rig<DattorroReverb> plate(44100.0f, 512);
        for (const Shared& s : sharedSettings)
        {
            simple.set(s.simplified, s.value);
            plate.set(s.plate, s.value);
        }
        plate.set(DattorroReverb::octaveMix, 0.0f);
        plate.set(DattorroReverb::octaveMode, mode);
        plate.set(DattorroReverb::stereoWidth, 0.25f);
        // The command comes before prepare, so that the lowered wet gain is in force from the
        // first sample.
        plate.effect.handleCommand(fourCharCode("gain"), 0, nullptr);
        simple.prepare();
        plate.prepare();
        // A mid-run change ramps the same way in both.
        auto a = simple.render(in, in);
        auto b = plate.render(in, in);
        // Changed between two renders without a prepare, so the second pair starts from running
        // state and contains the ramp from 0.7 to 1.
        simple.set(DattorroReverbSimplified::mix, 1.0f);
        plate.set(DattorroReverb::mix, 1.0f);
        const auto a2 = simple.render(in, in);
        const auto b2 = plate.render(in, in);
        // Bit-exact equality: even a reordered float sum in one of the two effects would break it.
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a2.left, b2.left);
        EXPECT_EQ(a2.right, b2.right);
        // Two silent outputs would be equal too; this rules that out.
        EXPECT_GT(peak(a2.left), 0.01);
    }
}

TEST(DattorroReverbSimplified, WidthFactorIsOneMinusStereoWidth)
{
    const std::vector<float> in = TestSupport::Dsp::noise(3000, 4, 0.5f);
    // A fresh rig per width, so the three renders start from the same state and differ in width
    // alone. Full mix removes the dry signal, which would otherwise be counted twice in the sums
    // below.
    auto render = [&](float width)
    {
        Rig<DattorroReverbSimplified> rig(44100.0f, 512);
        rig.set(DattorroReverbSimplified::mix, 1.0f);
        rig.set(DattorroReverbSimplified::stereoWidth, width);
        rig.prepare();
        return rig.render(in, in);
    };
    // At 100 % the outputs are 0.25 · yL and 0.25 · yR; at 0 both carry 0.25 · (yL + yR).
    const auto apart = render(1.0f);
    const auto summed = render(0.0f);
    const auto half = render(0.5f);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(summed.left[i], apart.left[i] + apart.right[i], 1e-5) << i;
        ASSERT_NEAR(summed.right[i], apart.left[i] + apart.right[i], 1e-5) << i;
        // The other channel is added with the factor 1 − width: 0 at width 1, 0.5 here and 1 at
        // width 0.
        ASSERT_NEAR(half.left[i], apart.left[i] + 0.5f * apart.right[i], 1e-5) << i;
    }
}

TEST(DattorroReverbSimplified, MixZeroReturnsTheInputUnchanged)
{
    Rig<DattorroReverbSimplified> rig(44100.0f, 512);
    rig.set(DattorroReverbSimplified::mix, 0.0f);
    rig.prepare();
    const std::vector<float> in = TestSupport::Dsp::noise(2000, 6, 0.5f);
    const auto out = rig.render(in, in);
    // Compared exactly, so the dry path may neither scale the input nor let a trace of the wet
    // signal in.
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right, in);
}
