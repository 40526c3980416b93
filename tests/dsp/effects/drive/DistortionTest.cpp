/*
 * Tests Distortion against closed forms and against a second implementation in double precision.
 * ModelClipper and modelChain rebuild the mono chain sample by sample: pre-filter, drive and bias,
 * level limiter, clipper, polynomial, DC blocker, output gain and high cut. The model has no
 * parameter ramps, so a test that compares samples sets its parameters and calls prepare again
 * before running. The other tests check mixing, headroom, the ramp on switching to stereo and the
 * silence countdown through the effect's getters and flags.
 */
#include "dsp/effects/drive/Distortion.h"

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

struct DistortionRig
{
    // Prepares with the default settings; a test that changes one and needs it settled from the
    // first sample has to prepare again.
    DistortionRig() : stream(rate, block), effect(&parent, stream.get()) { effect.prepare(stream.get()); }

    /** Runs left and right signals through in blocks; returns both outputs. */
    std::vector<std::vector<float>> run(const std::vector<float>& left, const std::vector<float>& right,
                                        int64_t flagWord = 0)
    {
        std::vector<std::vector<float>> result(2);
        for (size_t start = 0; start < left.size(); start += block)
        {
            const size_t n = std::min<size_t>(block, left.size() - start);
            ChannelBuffers in(2, n), out(2, n);
            for (size_t i = 0; i < n; ++i)
            {
                in.channel(0)[i] = left[start + i];
                in.channel(1)[i] = right[start + i];
            }
            // The word is both input and output, so it is refilled for each block and keeps the
            // effect's last answer.
            lastFlags = flagWord;
            effect.process(in.inputs(), out.outputs(), int64_t(n), &lastFlags, 0);
            for (int c = 0; c < 2; ++c)
                result[size_t(c)].insert(result[size_t(c)].end(), out.channel(c).begin(),
                                         out.channel(c).end());
        }
        return result;
    }

    StubParent parent;
    StreamDescription stream;
    Distortion effect;
    int64_t lastFlags = 0;
};

/** The clipper in double precision, written from its closed forms. */
struct ModelClipper
{
    // The previous value is stored in the frame of the current sign, so that one set of formulas
    // serves both polarities.
    double sign = 1.0, previous = 0.0, t = 0.25;
    double step(double y)
    {
        // On a change of polarity the stored value is limited to the clip level and mirrored.
        // After 0.6, an input of -0.1 gives p = -0.25 and n = 0.1, so c = -0.075 and the output is
        // +0.075.
        if (sign * y < 0.0)
        {
            sign = -sign;
            previous = previous > t ? -t : -previous;
        }
        const double n = y * sign, p = previous;
        double c;
        // The four cases give the mean of min(y, t) along the straight line from p to n. From 0.6
        // to 0.1 that is 0.25 - 0.15² / 1.0 = 0.2275. In the mixed cases one end is below t and
        // the other is not, so the divisor is above zero.
        if (n < t && p < t)
            c = (p + n) / 2.0;
        else if (n < t)
            c = t - (t - n) * (t - n) / (2.0 * (p - n));
        else if (p < t)
            c = t - (t - p) * (t - p) / (2.0 * (n - p));
        else
            c = t;
        // Stored before limiting, since the next step needs the true start of its line.
        previous = n;
        return sign * c;
    }
};

/** The mono chain of one mode with settled parameters, in double precision. */
std::vector<double> modelChain(const std::vector<float>& input, double modeValue, double d, double h,
                               double o, double edgeValue, double preShape, double highCutValue)
{
    const double shapeCoefficient = onePoleCoefficient(float(600.0 / rate));
    // Scaling by the rate turns a difference between samples into a slope, so the limiter behaves
    // alike at other sample rates.
    const double levelRate = 300.0 / rate, levelScale = 0.00013 * rate, dcRate = 100.0 / rate;
    // Headroom enters drive and output gain with opposite signs, so it moves the clip point while
    // roughly keeping the level. With d = h = 0.5 and o = 1 the drive is about 17.7 and the output
    // gain about 0.63.
    const double drive = std::exp(6.9 * d * d - (h - 1.0) * 2.3);
    const double outputGain = std::exp((h - 1.0) * 2.3) * 2.0 * o * o + 1e-5;
    const double m = 220.0 * modeValue;
    const double edge = -0.25 * edgeValue + 1e-8;
    auto poly = [m](double y)
    {
        // The last line of the lambda scales the shaped value, not the original y. With m = 110,
        // an input of 0.25 becomes about 0.132 and then 0.219.
        y += m * (0.5 * y * y - 0.1) * y * y * y;
        return y + 0.006 * m * y;
    };
    ModelClipper clipper;
    // Clipper and DC blocker start at the bias point, as if silence had been running, so the bias
    // causes no thump at the first sample.
    clipper.previous = edge;
    double band = 0, low = 0, level = 0, previousDriven = 0, hc = 0;
    double dc = m != 0.0 ? poly(edge) : edge;
    std::vector<double> out;
    for (float sample : input)
    {
        const double x = sample;
        // Uses band from the previous sample, while low below uses the band just updated; changing
        // this order changes the filter.
        const double u = x - band + 1e-8;
        band += shapeCoefficient * (u - low);
        low += shapeCoefficient * band;
        // At preShape 0 this is u - 0.5 · low; at 1 it becomes band + 0.5 · low, which drops the
        // highs held in u.
        const double p = u + preShape * (band + low - u) - 0.5 * low;
        double y = edge + drive * p;
        // Measured on the driven signal before the division below. At 48 kHz the level settles at
        // 0.5 + 6.24 times the mean step, so limiting starts once steps average about 0.08.
        level += (std::fabs(y - previousDriven) * levelScale + 0.5 - level) * levelRate;
        previousDriven = y;
        if (level > 1.0) y /= level;
        y = clipper.step(y);
        if (m != 0.0) y = poly(y);
        dc += (y - dc) * dcRate;
        y = (y - dc) * outputGain;
        // Runs after the gain. A coefficient above 1 makes the state overshoot its input and lifts
        // the highs; it stays stable below 2.
        hc += (y - hc) * highCutValue;
        out.push_back(hc);
    }
    return out;
}
} // namespace

TEST(Distortion, ClipperFollowsItsFourClosedForms)
{
    constexpr double t = 0.25;
    struct Case
    {
        const char* name;
        float previous, input;
        double expected;
    };
    const Case cases[] = {
        {"both below", 0.1f, 0.2f, 0.15},
        {"falling into the line", 0.6f, 0.1f, t - (t - 0.1) * (t - 0.1) / (2.0 * (0.6 - 0.1))},
        {"rising out of the line", 0.05f, 0.9f, t - (t - 0.05) * (t - 0.05) / (2.0 * (0.9 - 0.05))},
        {"both above", 0.4f, 0.7f, t},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CurveShaper state;
        state.setAmount(Distortion::clipThreshold, c.previous);
        EXPECT_NEAR(Distortion::clip(state, c.input), c.expected, 1e-6);
        // The state keeps the raw input, even above the clip level, for the next call.
        EXPECT_EQ(state.amount, c.input);
    }
    // Any sequence, however wild, stays within the clip level.
    CurveShaper state;
    state.setAmount(Distortion::clipThreshold, 0.0f);
    const std::vector<float> wild = noise(20000, 3, 50.0f);
    // The 1e-7 allows for float rounding.
    for (float y : wild)
        ASSERT_LE(std::fabs(Distortion::clip(state, y)), Distortion::clipThreshold + 1e-7f);
}

TEST(Distortion, MixZeroPassesExactly)
{
    DistortionRig rig;
    rig.effect.setParameter(Distortion::mix, 0.0f);
    rig.effect.prepare(rig.stream.get());
    const std::vector<float> left = noise(2048, 1, 0.9f), right = noise(2048, 2, 0.9f);
    const auto out = rig.run(left, right);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(Distortion, MonoKeepsEachDryInputAndSharesTheWet)
{
    DistortionRig rig;
    // The mix acts by its square, so this gives equal halves of dry and wet.
    rig.effect.setParameter(Distortion::mix, std::sqrt(0.5f));
    rig.effect.prepare(rig.stream.get());
    const std::vector<float> left = sine(2048, 300.0, rate, 0.5f), right = noise(2048, 9, 0.3f);
    const auto out = rig.run(left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Undoes the mix: take away the dry half, then double the rest. The inputs differ, so
        // equal results mean one shared wet signal.
        const float wetL = (out[0][i] - 0.5f * left[i]) * 2.0f;
        const float wetR = (out[1][i] - 0.5f * right[i]) * 2.0f;
        ASSERT_NEAR(wetL, wetR, 1e-5f) << i;
    }
}

TEST(Distortion, HeadroomFramesTheClipperAndHighCutKeepsItsLift)
{
    DistortionRig rig;
    rig.effect.setParameter(Distortion::headroom, 1.0f);
    const float drive1 = rig.effect.getDriveGainTarget(), output1 = rig.effect.getOutputGainTarget();
    rig.effect.setParameter(Distortion::headroom, 0.0f);
    // The headroom term is e^2.3, about 9.97, which is why the tolerance is 0.05.
    EXPECT_NEAR(rig.effect.getDriveGainTarget() / drive1, 10.0, 0.05);
    EXPECT_NEAR(rig.effect.getOutputGainTarget() / output1, 0.1, 0.001);
    rig.effect.setParameter(Distortion::highCut, 1.0f);
    // In a one-pole of the model's form, 1.5 leaves the gain at 1 for a constant signal and gives
    // 1.5 / 0.5 = 3 at the Nyquist frequency.
    EXPECT_NEAR(rig.effect.getHighCutTarget(), 1.5f, 1e-6f);
}

TEST(Distortion, StereoOnRampsTheRightDriveAndEdgeFromZero)
{
    DistortionRig rig;
    rig.effect.setParameter(Distortion::bias, 1.0f);
    rig.effect.prepare(rig.stream.get());
    const std::vector<float> signal = sine(block, 200.0, rate, 0.5f);
    rig.run(signal, signal);
    rig.effect.setParameter(Distortion::stereo, 1.0f);
    // Read before any block runs, so these are the starting points of the ramp.
    EXPECT_EQ(rig.effect.getDriveGain(1), 0.0f);
    EXPECT_EQ(rig.effect.getEdge(1), 0.0f);
    rig.run(signal, signal);
    EXPECT_GT(rig.effect.getDriveGain(1), 0.0f);
    // After one block the right side is still on its way. The edge is negative, so being nearer to
    // zero means being greater than the left one.
    EXPECT_LT(rig.effect.getDriveGain(1), rig.effect.getDriveGain(0));
    EXPECT_LT(rig.effect.getEdge(1), 0.0f);
    EXPECT_GT(rig.effect.getEdge(1), rig.effect.getEdge(0));
}

TEST(Distortion, AnyChangeRestartsTheTail)
{
    DistortionRig rig;
    const std::vector<float> silence(block, 0.0f);
    // Rounded up to whole blocks so that the tail has fully run out before the block that must be
    // reported silent.
    const int64_t tailBlocks = rig.effect.getTailLength() / block + 1;
    for (int64_t b = 0; b < tailBlocks; ++b)
        rig.run(silence, silence, vqDSP::flagInputSilent);
    rig.run(silence, silence, vqDSP::flagInputSilent);
    EXPECT_NE(rig.lastFlags & vqDSP::flagOutputSilent, 0);
    rig.effect.setParameter(Distortion::output, 0.9f);
    rig.run(silence, silence, vqDSP::flagInputSilent);
    EXPECT_EQ(rig.lastFlags & vqDSP::flagOutputSilent, 0);
    // The countdown went back to its full length, and the block just rendered has already been
    // taken off.
    EXPECT_EQ(rig.effect.getTailCountdown(), rig.effect.getTailLength() - block);
}

TEST(Distortion, BurstMatchesDoublePrecisionChainInEveryMode)
{
    std::vector<float> burst = sine(1500, 180.0, rate, 0.6f);
    const std::vector<float> noiseBurst = noise(1500, 11, 0.4f);
    burst.insert(burst.end(), noiseBurst.begin(), noiseBurst.end());
    // Mode 0 skips the polynomial in the model; the other two use m = 110 and 220.
    for (float modeValue : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(modeValue);
        DistortionRig rig;
        rig.effect.setParameter(Distortion::mode, modeValue);
        rig.effect.setParameter(Distortion::bias, 0.3f);
        rig.effect.setParameter(Distortion::preShape, 0.7f);
        rig.effect.setParameter(Distortion::highCut, 0.5f);
        rig.effect.prepare(rig.stream.get());
        const auto out = rig.run(burst, burst);
        // The setting of 0.5 stands for 1000 · √20, about 4472 Hz.
        const double highCut = onePoleCoefficient(float(1000.0 * std::pow(20.0, 0.5) / rate));
        // Drive, headroom and output are not set above, so 0.5, 0.5 and 1.0 must match the
        // effect's defaults and change along with them.
        const std::vector<double> model = modelChain(burst, modeValue, 0.5, 0.5, 1.0, 0.3, 0.7, highCut);
        for (size_t i = 0; i < burst.size(); ++i)
            ASSERT_NEAR(out[0][i], model[i], 1e-5) << "sample " << i;
    }
}
