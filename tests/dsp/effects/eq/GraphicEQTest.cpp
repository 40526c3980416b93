// The graphic equaliser: its nearly flat bank, band boosts and cuts, the neighbour rule, the
// rate-dependent top bands, the silence rule and a golden render against a model of the bank.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/GraphicEQ.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::GraphicEQ;
using Duzar::Ruzave::vqDSP;

// The bank is probed in four ranges because its ripple differs between them. One rig serves all of
// them, since no parameter changes in between.
TEST(GraphicEQ, FlatSettingFollowsTheInputWithinItsRipple)
{
    // Without a direct path the flat bank ripples: 0 dB at the band centres, about -1 dB between
    // them, a lift of under 1 dB near 25 Hz from the slow path, and a dip of about 2 dB between
    // the two top bands (near 5.7 kHz at 44.1 kHz).
    struct Case
    {
        double fromHz, toHz;
        double lowest, highest;
    };
    const Case cases[] = {{20.0, 100.0, -1.0, 1.1},
                          {100.0, 4000.0, -1.2, 0.1},
                          {4000.0, 8000.0, -2.2, 0.1},
                          {8000.0, 20000.0, -2.5, 0.1}};
    Rig<GraphicEQ> rig(44100.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fromHz << " to " << c.toHz << " Hz");
        // The minimum starts at 0 dB, so a range lying wholly above 0 dB would report 0. This does
        // not affect the check, as each lower limit is negative.
        double lowest = 0.0, highest = -100.0;
        // Semitone steps: 20 to 100 Hz takes 28 probes. The upper end itself need not be hit; from
        // 8 kHz the last probe is near 19.0 kHz.
        for (double hz = c.fromHz; hz <= c.toHz; hz *= std::pow(2.0, 1.0 / 12))
        {
            const double db = rig.gainDb(hz);
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
        EXPECT_GT(lowest, c.lowest);
        EXPECT_LT(highest, c.highest);
    }
}

// The probe hears the sum of the whole bank, so the expected figure is not the band's own gain. At
// x = 1 the band alone is raised by exp(3.7 · 0.5) = 6.36, about 16.1 dB, while the output reads
// 12.8 dB. The output parameter scales everything, so its exp(4.605 · −0.5) = 0.1 shows up as
// exactly −20 dB.
TEST(GraphicEQ, BandBoostsAndCutsAroundTheirCentre)
{
    struct Case
    {
        const char* name;
        int64_t band;
        float x;
        double probeHz;
        double expectedDb;
    };
    const Case cases[] = {
        {"1 kHz +12 dB", 5, 1.0f, 1000.0, 12.8},
        {"1 kHz -12 dB", 5, 0.0f, 1000.0, -11.8},
        {"output -20 dB", GraphicEQ::outputParameter, 0.0f, 1000.0, -20.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<GraphicEQ> rig(44100.0f);
        // Taken before the parameter moves, and used only in the failure message.
        const double flat = rig.gainDb(c.probeHz);
        rig.effect->setParameter(c.band, c.x);
        // The flat measurement has already run audio through this rig, so the gains would glide
        // from there. Preparing again puts them at their new targets before the second
        // measurement.
        rig.effect->prepare(rig.stream.get());
        EXPECT_NEAR(rig.gainDb(c.probeHz), c.expectedDb, 0.3) << "flat: " << flat;
    }
}

// Only the lower of the two neighbours counts, and only by how far it lies under 0.5. That
// shortfall is weighted by 1 − 0.6·v for a boost and by 1.4·v for a cut. With v = 1 and neighbours
// at 0.3 and 0.1, the shortfall is 0.4 and the weight 0.4, so the exponent drops from 0.5 to 0.34.
TEST(GraphicEQ, CutNeighboursEaseBoostsAndDeepenCuts)
{
    struct Case
    {
        const char* name;
        float band500;
        float band1k;
        float band2k;
        float expectedEffective; // of the 1 kHz band, gain = exp(3.7·e)
    };
    const Case cases[] = {
        {"boost alone", 0.5f, 1.0f, 0.5f, 0.5f},
        {"boost beside boosts", 0.9f, 1.0f, 0.8f, 0.5f},
        {"boost beside a full cut", 0.0f, 1.0f, 0.5f, 0.5f - 0.2f},
        {"the deeper neighbour counts", 0.3f, 1.0f, 0.1f, 0.5f - 0.4f * 0.4f},
        {"cut beside a full cut", 0.0f, 0.25f, 0.5f, -0.25f - 1.4f * 0.25f * 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<GraphicEQ> rig(44100.0f);
        rig.effect->setParameter(4, c.band500);
        rig.effect->setParameter(6, c.band2k);
        // The band under test is set last, when both neighbours already hold their values.
        rig.effect->setParameter(5, c.band1k);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Dividing by the band's norm leaves the bare exponential. Targets are read without
            // processing any audio, so the glide plays no part.
            const auto& record = rig.effect->getChannel(ch);
            EXPECT_NEAR(record.targetGain[5] / record.bandNorm[5], std::exp(3.7f * c.expectedEffective),
                        1e-4);
        }
    }
    // The output follows its own law, neighbours or not.
    Rig<GraphicEQ> rig(44100.0f);
    rig.effect->setParameter(9, 0.0f);
    rig.effect->setParameter(GraphicEQ::outputParameter, 0.0f);
    EXPECT_NEAR(rig.effect->getChannel(0).targetGain[10], 0.318f * 0.1f, 1e-5f);
    // Band 0 also feeds the slow path, by at most −4.
    rig.effect->setParameter(0, 0.25f);
    // Here the factor is exp(−0.925) = 0.397, giving about −1.59. A boosted band 0 would exceed 1
    // and is capped, which is why the next check can ask for exactly −4.
    EXPECT_NEAR(rig.effect->getChannel(1).lowPathInputGain, -4.0f * std::exp(3.7f * -0.25f), 1e-5f);
    rig.effect->setParameter(0, 1.0f);
    EXPECT_EQ(rig.effect->getChannel(1).lowPathInputGain, -4.0f);
}

TEST(GraphicEQ, TopBandsTakeTheirFactorsByRate)
{
    struct Case
    {
        float rate;
        double u, w, p, q, n;
    };
    const Case cases[] = {
        {44100.0f, 0.86, 1.27, 0.78, 0.91, 1.8}, {65000.0f, 0.86, 1.27, 0.78, 0.91, 1.8},
        {96000.0f, 0.98, 0.96, 0.9, 0.93, 2.5},  {176400.0f, 1.0, 1.0, 1.0, 0.93, 2.5},
        {192000.0f, 1.0, 1.0, 1.0, 0.91, 2.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Rig<GraphicEQ> rig(c.rate);
        const auto& record = rig.effect->getChannel(0);
        const double theta = 156.25 / c.rate;
        const double f7 = theta * 128, k7 = f7 / 2;
        const double k8 = 2 * k7 * c.u, f8 = 2 * f7 * c.w, k9 = 2 * k8 * c.p, f9 = 2 * f8 * c.q;
        EXPECT_NEAR(record.resonatorFeed2[8], -(1 - k8) * (1 - k8), 1e-6);
        EXPECT_NEAR(record.resonatorFeed2[9], -(1 - k9) * (1 - k9), 1e-6);
        EXPECT_NEAR(record.bandNorm[8], (1 - 0.33 * f8) * f8, 1e-6);
        EXPECT_NEAR(record.bandNorm[9], (1 - 0.33 * f9) * f9 * c.n, 1e-6);
    }
}

TEST(GraphicEQ, SilentTailSnapsTheGainsOnceAndStops)
{
    Rig<GraphicEQ> rig(48000.0f, 512);
    rig.effect->setParameter(5, 1.0f);
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    // The zeros are not flagged as silent here, so this block is processed as ordinary input and
    // does not count towards the tail.
    int64_t flags = 0;
    rig.processBlock(silence, flags); // gains start gliding
    EXPECT_NE(rig.effect->getChannel(0).gain[5], rig.effect->getChannel(0).targetGain[5]);
    int blocks = 0;
    do
    {
        // The flags carry the input state in and the output state out, so they are set afresh for
        // each block.
        flags = vqDSP::flagInputSilent;
        rig.processBlock(silence, flags);
        ++blocks;
    } while ((flags & vqDSP::flagOutputSilent) == 0 && blocks < 100);
    // 20 blocks of 512 samples are 10240 samples, about 213 ms at 48 kHz.
    EXPECT_EQ(blocks, 20);
    // The comparison is exact because a glide with any distance left would fail it. The inclusive
    // bound also takes in the output gain, which follows the bands.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k <= GraphicEQ::bandCount; ++k)
            EXPECT_EQ(rig.effect->getChannel(ch).gain[k], rig.effect->getChannel(ch).targetGain[k]);
    // Silence cannot render to 7, so a buffer that still holds it shows that the call left the
    // output unwritten.
    Stereo marked{std::vector<float>(512, 7.0f), std::vector<float>(512, 7.0f)};
    const float* in[2] = {silence.left.data(), silence.right.data()};
    float* out[2] = {marked.left.data(), marked.right.data()};
    flags = vqDSP::flagInputSilent;
    rig.effect->process(in, out, 512, &flags, 0);
    EXPECT_EQ(marked.left[0], 7.0f);
}

// The bank as defined, in double precision; its coefficients stored as single precision.
struct ModelBank
{
    double feed1[10], feed2[10], norm[11], gain[11];
    double lowCoefficient, lowInputGain, smoothing;
    double s1[2][10] = {}, s2[2][10] = {}, x1[2] = {}, x2[2] = {}, low[2] = {};

    // Takes the ten band values and then the output value, all normalised. Rounding the
    // coefficients to float mirrors the effect's storage, so the comparison is left with
    // arithmetic error only.
    ModelBank(double sr, const float* values)
    {
        const double theta = 156.25 / sr;
        lowCoefficient = float(0.2 * theta);
        smoothing = float(4 * theta);
        double f[10], k[10];
        for (int b = 0; b < 8; ++b)
            f[b] = theta * std::pow(2.0, b), k[b] = f[b] / 2;
        // These are the top-band factors of the 44.1 kHz row, so the model holds only for rates
        // that share that row.
        k[8] = 2 * k[7] * 0.86, f[8] = 2 * f[7] * 1.27, k[9] = 2 * k[8] * 0.78, f[9] = 2 * f[8] * 0.91;
        for (int b = 0; b < 10; ++b)
        {
            // r is the pole radius. With the two-sample difference as input, a band peaks where
            // cos ω = feed1 / (1 + r²); band 5 at 44.1 kHz lands near 983 Hz.
            const double r = 1 - k[b];
            feed2[b] = float(-r * r);
            feed1[b] = float(4 * r * r * std::cos(f[b]) / (1 + r * r));
            norm[b] = float((1 - 0.33 * f[b]) * f[b] * (b == 9 ? 1.8 : 1.0));
        }
        norm[10] = 0.318f;
        for (int b = 0; b <= 10; ++b)
        {
            const double v = values[b];
            double m = 0.5;
            // A missing neighbour at either end counts as a neutral 0.5, and the output slot keeps
            // 0.5 throughout.
            if (b < 10) m = std::min(b >= 1 ? values[b - 1] : 0.5f, b <= 8 ? values[b + 1] : 0.5f);
            const double s = m > 0.5 ? 0 : m - 0.5;
            // Both weights equal 0.7 at v = 0.5, so the law has no jump there. In the golden
            // render band 5 has v = 0.9 and a lowest neighbour of 0.1: 0.4 − 0.46 · 0.4 = 0.216, a
            // gain of about 2.22.
            const double e = v - 0.5 + (v < 0.5 ? 1.4 * v : 1 - 0.6 * v) * s;
            const double g = std::exp(e * (b == 10 ? 4.605 : 3.7));
            gain[b] = norm[b] * g;
            if (b == 0) lowInputGain = g > 1 ? -4 : -4 * g;
        }
    }

    // After each block a slow-path state under 1e-4 in magnitude is dropped.
    void endBlock()
    {
        for (double& state : low)
            if (state * state < 1e-8) state = 0;
    }

    double step(int c, double x)
    {
        low[c] += lowCoefficient * (x * lowInputGain - low[c]);
        // The differences need the old history, so they come before the shift. Both block DC, but
        // the two-sample one also cancels at half the sample rate; band 9 uses the one-sample one
        // and keeps its top end. The tiny offset stops the resonators decaying into denormals.
        const double d2 = x - x2[c] + 1e-11, d1 = x - x1[c] + 1e-11;
        x2[c] = x1[c];
        x1[c] = x;
        double sum = 0;
        for (int b = 0; b < 10; ++b)
        {
            const double y = feed1[b] * s1[c][b] + feed2[b] * s2[c][b] + (b < 9 ? d2 : d1);
            s2[c][b] = s1[c][b];
            s1[c][b] = y;
            sum += gain[b] * y;
        }
        // The slow path joins after the band gains, so only the output gain scales it here.
        return (sum + low[c]) * gain[10];
    }
};

TEST(GraphicEQ, GoldenRenderMatchesTheModelBank)
{
    constexpr float rate = 44100.0f;
    const float values[11] = {0.8f, 0.3f, 0.5f, 0.65f, 0.1f, 0.9f, 0.45f, 0.7f, 0.2f, 1.0f, 0.55f};
    Rig<GraphicEQ> rig(rate);
    for (int b = 0; b < 11; ++b)
        rig.effect->setParameter(b, values[b]);
    rig.effect->prepare(rig.stream.get());
    ModelBank model(rate, values);
    const Stereo input = drumLoop(22050, rate);
    const Stereo out = rig.render(input);
    double largestError = 0.0;
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        largestError = std::max(largestError, std::fabs(out.left[i] - model.step(0, input.left[i])));
        largestError = std::max(largestError, std::fabs(out.right[i] - model.step(1, input.right[i])));
        // The slow-path state must be dropped at the same block boundaries as in the rig, or the
        // two renders drift apart.
        if ((i + 1) % size_t(rig.stream.info.blockSize) == 0) model.endBlock();
    }
    EXPECT_LT(largestError, 1e-5);
    // Guards against agreement between two nearly silent outputs.
    EXPECT_GT(largestMagnitude(out), 0.1);
}
} // namespace
