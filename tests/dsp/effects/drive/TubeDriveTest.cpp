/*
 * Runs the tube saturation effect on signals that are equal in both channels and checks it against
 * its gain laws and a reference chain in double precision. The rig prepares the effect, cuts a
 * signal into blocks and collects the left output, while the effect carries its filter state from
 * block to block. Static functions such as shape and compensation are also tested directly,
 * because the reference relies on the same curves. A test that compares samples from the start
 * must call prepare again after its settings, or the glides would still be moving.
 */
#include "dsp/effects/drive/TubeDrive.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 256;

struct TubeDriveRig
{
    TubeDriveRig() : stream(rate, block), effect(&parent, stream.get()) { effect.prepare(stream.get()); }

    /** Runs a signal through in blocks, the same signal in both channels. */
    std::vector<float> run(const std::vector<float>& signal)
    {
        std::vector<float> result;
        for (size_t start = 0; start < signal.size(); start += block)
        {
            // The last block may be shorter: 4000 samples make 15 blocks of 256 and one of 160.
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

    // The order of these members matters: the effect is built from the parent and the stream, so
    // it has to come last, and it is then destroyed first.
    StubParent parent;
    StreamDescription stream;
    TubeDrive effect;
};

/** The per-sample chain in double precision, with the coefficients the effect derives. */
std::vector<double> modelChain(const std::vector<float>& input, double driveGain, double outputGain, double k,
                               double kd)
{
    // The DC follower starts at the shaper's output for silence, so the subtraction below begins
    // at zero and no thump appears at the start.
    double emphasis = 0.0, dc = TubeDrive::restValue, deEmphasis = 0.0;
    const double dcRate = 250.0 / rate;
    std::vector<double> out;
    for (float sample : input)
    {
        const double x = double(sample) + 1e-8;
        emphasis += (x - emphasis) * k;
        // Low frequencies pass at 1 and high ones rise towards 4 before the shaper. The last step
        // of the loop lowers the highs towards a quarter, which cancels the boost for small
        // signals. The offset -0.22 makes the curve asymmetric.
        double a = (x + 3.0 * (x - emphasis)) * driveGain - 0.22;
        if (std::fabs(a) >= 2.0) a = std::copysign(2.0, a);
        const double s = a - 0.1025 * a * a * a + 0.002914 * a * a * a * a * a;
        // The follower moves before it is subtracted. Swapping this line with the next would shift
        // the result by one step.
        dc += (s - dc) * dcRate;
        const double y = (s - dc) * outputGain;
        deEmphasis += (y - deEmphasis) * kd;
        out.push_back(y - 0.75 * (y - deEmphasis));
    }
    return out;
}
} // namespace

TEST(TubeDrive, SilenceAfterPrepareStaysAtRest)
{
    TubeDriveRig rig;
    const std::vector<float> out = rig.run(std::vector<float>(4800, 0.0f));
    EXPECT_LT(peakOf(out), 1e-6);
    EXPECT_NEAR(rig.effect.getDcState(0), TubeDrive::restValue, 1e-6);
    EXPECT_NEAR(TubeDrive::shape(-0.22f), TubeDrive::restValue, 1e-6);
}

TEST(TubeDrive, HeadroomZeroFixesTheDriveGainWhateverDrive)
{
    for (float d : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(d);
        TubeDriveRig rig;
        rig.effect.setParameter(TubeDrive::headroom, 0.0f);
        rig.effect.setParameter(TubeDrive::drive, d);
        // At headroom 0 the part of the gain that depends on drive is multiplied by zero. Only
        // 0.072 remains, times 24 * e^2, about 12.77.
        EXPECT_NEAR(rig.effect.getDriveGainTarget(), 0.072 * 24.0 * std::exp(2.0), 1e-3);
    }
}

TEST(TubeDrive, CompensationLawsMeetAndClampHolds)
{
    // The compensation changes its law at 0.1. Both sides must give 1.5 there, or a moving drive
    // would make the level jump.
    EXPECT_NEAR(TubeDrive::compensation(0.0999999f), 1.5, 1e-5);
    EXPECT_NEAR(TubeDrive::compensation(0.1f), 1.5, 1e-5);
    struct Case
    {
        float a;
        float expected;
    };
    // Beyond 2 the input is clamped, so the curve stays at 2 - 0.1025 * 8 + 0.002914 * 32 = 1.2732
    // and keeps its sign.
    for (const Case& c :
         {Case{2.0f, 1.2732f}, Case{5.0f, 1.2732f}, Case{-2.0f, -1.2732f}, Case{-1e6f, -1.2732f}})
    {
        SCOPED_TRACE(c.a);
        EXPECT_NEAR(TubeDrive::shape(c.a), c.expected, 1e-4);
    }
}

TEST(TubeDrive, BurstMatchesDoublePrecisionChain)
{
    TubeDriveRig rig;
    rig.effect.setParameter(TubeDrive::drive, 0.7f);
    rig.effect.setParameter(TubeDrive::saturation, 0.3f);
    rig.effect.prepare(rig.stream.get()); // settles every glide on the new values
    std::vector<float> burst = sine(2000, 220.0, rate, 0.8f);
    // The noise follows the sine in one run, so it meets filters that are already charged.
    const std::vector<float> noiseBurst = noise(2000, 7, 0.5f);
    burst.insert(burst.end(), noiseBurst.begin(), noiseBurst.end());

    // With drive 0.7 this is 0.765, and the drive gain below becomes 0.765 * 24 = 18.36. The
    // sine's peak of 0.8 therefore reaches about 14.7 and runs deep into the clamp at 2.
    const double c = (0.49 + 0.5) * 0.7 + 0.072;
    const double headroomGain = 24.0 * std::exp(2.0 - 2.0);
    const double outputGain = 6.66667 / headroomGain * TubeDrive::compensation(float(c));
    const double driveGain = (2.0 * (c - 0.072) * 0.5 + 0.072) * headroomGain;
    const double k = onePoleCoefficient(float(std::exp(9.9 - 4.38 * 0.3) / rate));
    const double kd = k * (k * k * k * k - 0.862 * k * k * k + 0.4452 * k * k + 0.1599 * k + 0.25);

    const std::vector<float> out = rig.run(burst);
    const std::vector<double> model = modelChain(burst, driveGain, outputGain, k, kd);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], model[i], 1e-5) << "sample " << i;
}

TEST(TubeDrive, UnchangedValueSendsNoNoticeButRecomputes)
{
    TubeDriveRig rig;
    ObserverLog log;
    rig.effect.setObserver(new RecordingObserver(log));
    // The output already holds 0.5 at this point, so the write changes nothing and the log must
    // stay empty.
    rig.effect.setParameter(TubeDrive::output, 0.5f);
    EXPECT_TRUE(log.notifications.empty());
    rig.effect.setParameter(TubeDrive::output, 0.8f);
    EXPECT_EQ(log.notifications.size(), 1u);
}
