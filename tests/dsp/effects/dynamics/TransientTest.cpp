/*
 * Runs a transient shaper on synthetic drum hits and checks its gains, clipping, sustain filter
 * and silent tail. A small rig owns the effect, sets its parameters before preparing it, and feeds
 * one mono signal to both channels in blocks of 256. Filter and envelope state carries over from
 * block to block inside the effect, so a test that compares settings builds a fresh rig for each.
 * Several tests compare two runs or a closed formula sample by sample, which needs the limiter
 * switched off.
 */
#include "dsp/effects/dynamics/Transient.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 256;

// The effect is constructed from the addresses of parent and stream, so it has to remain the last
// member.
struct TransientRig
{
    explicit TransientRig(std::initializer_list<std::pair<int64_t, float>> settings = {})
        : stream(rate, block), effect(&parent, stream.get())
    {
        for (const auto& [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    // Buffers are new for each block while the effect keeps its state, so the result is one
    // continuous signal. Just the left output is returned; the last block may be shorter than 256.
    std::vector<float> run(const std::vector<float>& signal)
    {
        std::vector<float> result;
        for (size_t start = 0; start < signal.size(); start += block)
        {
            const size_t n = std::min<size_t>(block, signal.size() - start);
            ChannelBuffers in(2, n), out(2, n);
            for (size_t i = 0; i < n; ++i)
                in.channel(0)[i] = in.channel(1)[i] = signal[start + i];
            int64_t flags = 0;
            effect.process(in.inputs(), out.outputs(), int64_t(n), &flags, 0);
            result.insert(result.end(), out.channel(0).begin(), out.channel(0).end());
        }
        return result;
    }

    // The array of five holds four characters and the terminating zero. The result is dereferenced
    // directly, so the code must be one that the effect answers with a float.
    float read(const char (&code)[5])
    {
        size_t size = 0;
        return *static_cast<const float*>(effect.getProperty(fourCharCode(code), &size));
    }

    StubParent parent;
    StreamDescription stream;
    Transient effect;
};

/** Drum-like hits: a decaying 180 Hz tone with a click, every 6000 samples. */
std::vector<float> hits(size_t length, float amplitude)
{
    std::vector<float> s(length, 0.0f);
    for (size_t i = 0; i < length; ++i)
    {
        // The time restarts every 6000 samples, where the decay has reached e⁻³, about 5 %, so the
        // next hit is a clear new rise.
        const size_t t = i % 6000;
        s[i] = amplitude * std::exp(-float(t) / 2000.0f) *
               std::sin(2.0f * 3.14159265f * 180.0f * float(t) / rate);
    }
    return s;
}
} // namespace

TEST(Transient, NeutralAmountsGiveExactlyTheOutputGain)
{
    TransientRig rig({{Transient::output, 0.75f}, {Transient::limit, 0.0f}});
    const std::vector<float> in = hits(24000, 0.3f);
    const std::vector<float> out = rig.run(in);
    // exp(0.25 · 4.60517) is 3.162, or +10 dB, for an output value 0.25 above its middle. The
    // comparison below is exact, so neutral attack and sustain must multiply by precisely 1.
    const float gain = std::exp(0.25f * 4.60517f);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] * gain) << i;
}

TEST(Transient, AttackScalesTheRiseAndItsNegativeDividesByIt)
{
    // Curve at 100 % leaves the ratio uncompressed both ways, so the two runs see the same r.
    auto gains = [](float attackValue)
    {
        TransientRig neutral({{Transient::limit, 0.0f}, {Transient::curve, 1.0f}});
        TransientRig shaped(
            {{Transient::limit, 0.0f}, {Transient::curve, 1.0f}, {Transient::attack, attackValue}});
        const std::vector<float> in = hits(24000, 0.3f);
        const std::vector<float> a = neutral.run(in), b = shaped.run(in);
        std::vector<float> g;
        // Near zero crossings the quotient would be mostly rounding noise, so samples with a
        // neutral output up to 0.001 count as gain 1, which satisfies the relations checked below.
        for (size_t i = 0; i < in.size(); ++i)
            g.push_back(std::fabs(a[i]) > 1e-3f ? b[i] / a[i] : 1.0f);
        return g;
    };
    const std::vector<float> full = gains(1.0f), half = gains(0.75f), cut = gains(0.0f);
    float largest = 1.0f;
    for (size_t i = 0; i < full.size(); ++i)
    {
        // With r = 1.4 the gains are full 2.0, half 1.5 and cut 0.5: full − 1 is twice half − 1,
        // and full times cut is 1.
        largest = std::max(largest, full[i]);
        ASSERT_GE(full[i], 1.0f - 1e-4f);
        // 1 + 2.5 (r − 1) against 1 + 1.25 (r − 1), and 1 / (1 + 2.5 (r − 1)).
        ASSERT_NEAR(full[i] - 1.0f, 2.0f * (half[i] - 1.0f), 1e-3f * full[i]) << i;
        ASSERT_NEAR(full[i] * cut[i], 1.0f, 1e-3f) << i;
    }
    // Gains of 1 throughout would pass the checks in the loop too; this proves that the attack
    // really acted.
    EXPECT_GT(largest, 1.5f);
}

TEST(Transient, LimitClipsToFullScaleAndReportsIt)
{
    TransientRig rig({{Transient::output, 1.0f}, {Transient::attack, 1.0f}});
    const std::vector<float> out = rig.run(hits(12000, 0.5f));
    // The two checks together demand that the peak is exactly 1.0: nothing passes full scale, and
    // the signal does reach it.
    EXPECT_LE(peakOf(out), 1.0);
    EXPECT_EQ(peakOf(out), 1.0);
    EXPECT_LT(rig.read("lmet"), -0.05f);
    EXPECT_GT(rig.read("omtl"), 0.99f);
}

TEST(Transient, SustainKeyHighPassesAtItsOwnFrequency)
{
    TransientRig rig;
    // The cutoff is kept as a fraction of the sample rate, 100/48000, hence the multiplication.
    // The filter is then compared by its coefficients with one set up by hand.
    EXPECT_FLOAT_EQ(rig.effect.getSustainFilterCutoff() * rate, 100.0f);
    ResonantFilter expected;
    expected.setMode(ResonantFilter::highPass);
    expected.setFrequencyAndResonance(100.0f / rate, 0.0f);
    EXPECT_FLOAT_EQ(rig.effect.getSustainFilter().getCutoffCoefficient(), expected.getCutoffCoefficient());
    EXPECT_FLOAT_EQ(rig.effect.getSustainFilter().getDamping(), expected.getDamping());
}

TEST(Transient, TailLastsOneSecondThenLeavesTheOutputsAlone)
{
    TransientRig rig;
    ChannelBuffers in(2, block), out(2, block);
    int64_t flags = 0;
    rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    int64_t silentFrames = 0;
    // The cap of four seconds ends the loop should the silent flag never come. One second is 187.5
    // blocks, so the tail ends on a block boundary just past 48000 frames, which the two-block
    // margin below allows for.
    while ((flags & vqDSP::flagOutputSilent) == 0 && silentFrames < 4 * int64_t(rate))
    {
        // The effect writes its answer into the same word, so the input flag has to be set again
        // before each call.
        flags = vqDSP::flagInputSilent;
        rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
        if ((flags & vqDSP::flagOutputSilent) == 0) silentFrames += block;
    }
    EXPECT_GE(silentFrames, int64_t(rate));
    EXPECT_LT(silentFrames, int64_t(rate) + 2 * block);
    // The value 7 is a marker: finding it afterwards shows that the spent tail skipped writing the
    // buffer.
    std::fill(out.channel(0).begin(), out.channel(0).end(), 7.0f);
    flags = vqDSP::flagInputSilent;
    rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    EXPECT_EQ(out.channel(0)[0], 7.0f);
}
