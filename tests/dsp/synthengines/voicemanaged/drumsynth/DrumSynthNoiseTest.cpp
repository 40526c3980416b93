/*
 * Checks the two noise sources of the drum voice: grain noise that morphs across twelve tables,
 * and a sample layer with a clip stage and filters. The formula tests redo the arithmetic in
 * double precision, reading the model's position just before each sample because renderSample
 * moves it on. Others read the grain, gain and filter state directly. The last three tests start
 * two models alike, drive one with renderSample and one with renderBlock, and demand identical
 * bits, so a change to either path has to be made in both.
 */
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float period = 1.0f / 48000.0f;
constexpr int32_t frames = 4000;

/** Twelve band tables, each its own noise, or zeros where asked. */
struct Bands
{
    // Growing the outer vector moves the inner ones, and their buffers stay where they are, so
    // pointers taken while filling remain valid. A copied Bands would still point into the tables
    // of its source.
    std::vector<std::vector<int16_t>> data;
    const int16_t* pointers[12];
    explicit Bands(int silentBelow = 0)
    {
        for (int i = 0; i < 12; ++i)
        {
            data.push_back(DrumModelsKit::noiseTable(frames, 2, uint16_t(100 + i)));
            // Passing 11 silences tables 0 to 10 and leaves only the last one sounding.
            if (i < silentBelow) std::fill(data.back().begin(), data.back().end(), int16_t(0));
            pointers[i] = data.back().data();
        }
    }
};

// Most gains are 1 here, so a formula in a test needs only the few factors that the test sets
// itself.
DrumSynth::GrainNoiseParams grainParams()
{
    DrumSynth::GrainNoiseParams p;
    p.level = 0.8f;
    p.width = 0.5f;
    p.filterType = 5;
    p.bandwidth = 0.0f; // "BP Mix" at wet 0 passes the tables through
    p.midFrequency = 0.5f;
    p.halfBand = 0.2f;
    p.resonance = 0.3f;
    p.filterEnvelopeSpeed = 0.5f;
    p.filterEnvelopeDepth = 0.3f;
    p.grainSmooth = 1.0f;
    p.grainDecay = 1.0f;
    p.grainRate = 0.0f;
    p.grainMode = 2;
    p.grainCount = 1;
    p.density = 0.37f;
    p.densityEnvelopeDepth = 0.2f;
    p.densityDecay = 0.999f;
    p.tune = 1.0f;
    p.antiBoostGain = 1.0f;
    p.spike = 1.0f;
    p.spikeCompensation = 1.0f;
    p.tweakLevel = 1.0f;
    return p;
}

// The spike of 1.5 normally decays. Tests that compare with a formula set spikeDecay to 0, so that
// it stays a constant factor.
DrumSynth::SampleLayerParams layerParams()
{
    DrumSynth::SampleLayerParams p;
    p.level = 0.9f;
    p.width = 0.6f;
    p.spike = 1.5f;
    p.spikeDecay = 0.01f;
    p.tune = 1.0f;
    p.filterFrequency = 0.3f;
    p.filterResonance = 0.4f;
    p.clipLowPassFrequency = 0.4f;
    p.clipLowPassResonance = 0.3f;
    p.filterFrequencyRaw = 0.05f;
    p.clipBias = 0.4f;
    return p;
}
} // namespace

TEST(DrumSynthGrainNoise, StereoMorphReadsAgainstItsFormula)
{
    Bands bands;
    auto p = grainParams();
    p.antiBoostGain = 0.4f; // keeps the peaks below 1, where the limiter would step in
    DrumSynth::GrainNoiseModel m;
    m.start(bands.pointers, p, frames, true, period);
    ASSERT_EQ(m.variant, 0);
    // The grain loses a factor of exp(-0.3) per second, so over these 600 samples it only falls to
    // about 0.996.
    const double decayFactor = std::exp(-0.3 * double(period) * std::exp(0.0));
    // previous starts at 0, so the first sample is expected to be silent.
    double grain = 1.0, previous = 0.0;
    for (int n = 0; n < 600; ++n)
    {
        // The position and morph are the model's own running sums (their 8-bit and 7-bit weights
        // would amplify float rounding); the reading and mixing are checked here.
        const float morph = m.morphPosition * 11.0f;
        // The morph splits into a table index and a weight in 128ths, and the position into a
        // frame and a weight in 256ths. A morph position of 0.37 gives 4.07, thus table 4 with
        // weight 8.
        const int k = int(morph), h = int((morph - float(k)) * 128.0f);
        const int i = int(m.position), e = int((m.position - float(i)) * 256.0f);
        // Frames wrap at the end of the table, while the table index stops at 11, since k + 1
        // would pass the last table when the morph is at its end.
        auto at = [&](int table, int frame, int channel)
        { return double(bands.data[size_t(std::min(table, 11))][size_t(2 * (frame % frames) + channel)]); };
        double lr[2];
        for (int c = 0; c < 2; ++c)
        {
            const double t0 = (256 - e) * at(k, i, c) + e * at(k, i + 1, c);
            const double t1 = (256 - e) * at(k + 1, i, c) + e * at(k + 1, i + 1, c);
            // The divisor is 2^30: 32768 for the 16-bit samples, 256 for the frame weight and 128
            // for the table weight.
            lr[c] = ((128 - h) * t0 + h * t1) / 1073741824.0;
        }
        // Left comes to (1 + w) * L + (1 - w) * R and right to the mirror of it. At width 0.5 that
        // is 1.5 L + 0.5 R; the sum isn't halved, unlike in the sample layer.
        const double w = p.width, l = w * (lr[0] - lr[1]) + lr[0] + lr[1],
                     r = lr[0] + lr[1] - w * (lr[0] - lr[1]);
        // The grain gate is the smoothed level before this sample's step; with smoothing 1 that is
        // the level of the sample before.
        const double g = previous * 0.4 * p.level;
        grain *= decayFactor;
        previous = grain;
        float outL, outR;
        bool finished;
        m.renderSample(outL, outR, finished);
        ASSERT_NEAR(outL, l * g, 1e-5) << n;
        ASSERT_NEAR(outR, r * g, 1e-5) << n;
    }
}

TEST(DrumSynthGrainNoise, DensityOneReadsTheLastTableOnly)
{
    for (float width : {0.5f, 0.0f})
    {
        SCOPED_TRACE(width);
        auto p = grainParams();
        p.density = 1.0f;
        p.densityEnvelopeDepth = 0.0f;
        p.width = width;
        // Both models get the same settings, and only the last table is common to their data.
        // Exactly equal output therefore shows that the other eleven add nothing at density 1.
        Bands all, lastOnly(11);
        DrumSynth::GrainNoiseModel a, b;
        a.start(all.pointers, p, frames, true, period);
        b.start(lastOnly.pointers, p, frames, true, period);
        EXPECT_EQ(a.variant, width > 0.0f ? 2 : 3);
        float l1, r1, l2, r2;
        bool f1, f2;
        float peak = 0.0f;
        for (int i = 0; i < 3000; ++i)
        {
            a.renderSample(l1, r1, f1);
            b.renderSample(l2, r2, f2);
            ASSERT_EQ(l1, l2);
            ASSERT_EQ(r1, r2);
            if (width == 0.0f)
            {
                ASSERT_EQ(l1, r1);
            }
            peak = std::max(peak, std::abs(l1));
        }
        // Two silent models would agree as well, so the output must also be clearly there.
        EXPECT_GT(peak, 0.01f);
    }
}

TEST(DrumSynthGrainNoise, CountTrainsFireTheirGrainsThenFinish)
{
    Bands bands;
    struct Case
    {
        int32_t count;
        int fired;
    } cases[] = {{1, 1}, {3, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        auto p = grainParams();
        p.grainMode = 0;
        p.grainCount = c.count;
        // At 48 kHz a rate of 400 is a grain every 120 samples, so the one-second bound of the
        // loop below is ample.
        p.grainRate = 400.0f;
        p.grainDecay = 0.1f;
        p.grainDecayStep = 0.1f;
        p.grainSmooth = 0.5f;
        DrumSynth::GrainNoiseModel m;
        m.start(bands.pointers, p, frames, true, period);
        // For three grains a step is 0.1 / 4 * 3 = 0.075. The second grain adds one and the last
        // two, which takes the progress from 0.1 to 0.325; a single grain stays at 0.1.
        const float step = 0.1f / float(c.count + 1) * 3.0f;
        int finishedAt = -1;
        float l, r;
        bool finished = false;
        for (int i = 0; i < 48000 && finishedAt < 0; ++i)
        {
            m.renderSample(l, r, finished);
            if (finished) finishedAt = i;
        }
        ASSERT_GE(finishedAt, 0);
        EXPECT_EQ(m.grain.fired, c.fired);
        // Each later grain adds a step to the decay progress, the last one two.
        EXPECT_NEAR(m.grain.decayProgress, 0.1f + (c.count > 1 ? float(c.count) * step : 0.0f), 1e-6f);
        // Finishing must be final: for another 0.1 s the flag stays set and the level is exactly
        // 0, not merely small.
        for (int i = 0; i < 4800; ++i)
        {
            m.renderSample(l, r, finished);
            ASSERT_TRUE(finished);
            ASSERT_EQ(m.grain.level, 0.0f);
        }
    }
}

TEST(DrumSynthGrainNoise, EnvelopeModeTriggersAfterADeadGrainLastOneSample)
{
    Bands bands;
    auto p = grainParams();
    p.grainMode = 2;
    p.grainRate = 40.0f; // a trigger every 1200 samples
    p.grainDecay = 0.0f; // the first grain dies within about 750
    DrumSynth::GrainNoiseModel m;
    m.start(bands.pointers, p, frames, true, period);
    float l, r;
    bool finished;
    int lit = 0;
    for (int i = 0; i < 12000; ++i)
    {
        m.renderSample(l, r, finished);
        // The first 1000 samples are skipped because the first grain is still sounding in them and
        // would count as lit.
        if (i > 1000 && m.grain.level > 0.0f)
        {
            ++lit;
            m.renderSample(l, r, finished);
            // The extra sample rendered here is counted too, so i stays the number of the sample
            // last rendered.
            ++i;
            EXPECT_EQ(m.grain.level, 0.0f) << i; // the next sample it is gone again
        }
        EXPECT_FALSE(finished);
    }
    // Twelve thousand samples hold about nine later triggers; asking for eight leaves room at the
    // end of the run.
    EXPECT_GE(lit, 8);
}

TEST(DrumSynthGrainNoise, APeakAboveOneLowersTheAntiBoostGainForGood)
{
    Bands bands;
    auto p = grainParams();
    // Far too high on purpose, so that the limiter has to act.
    p.antiBoostGain = 40.0f;
    DrumSynth::GrainNoiseModel m;
    m.start(bands.pointers, p, frames, true, period);
    float l, r, lowest = 40.0f;
    bool finished;
    for (int i = 0; i < 5000; ++i)
    {
        m.renderSample(l, r, finished);
        // The gain may stay or fall but never recover, even when the peaks after it are lower.
        ASSERT_LE(m.antiBoostGain, lowest);
        lowest = m.antiBoostGain;
        // This holds for each sample, the one that first passes 1 included, so the lowered gain
        // has to apply to the very sample that caused it. The small factor allows for float
        // rounding.
        ASSERT_LE(std::max(std::abs(l), std::abs(r)), p.level * 1.000001f);
    }
    EXPECT_LT(lowest, 10.0f);
}

TEST(DrumSynthGrainNoise, SixFilterArrangements)
{
    struct Filter
    {
        int32_t mode;
        float cutoff;
        bool resonant;
        float wet;
    };
    struct Case
    {
        // The cutoffs follow from the parameters: 0.7 and 0.3 are midFrequency plus and minus
        // halfBand, 0.15 is lowBandEdge and 0.6 is midFrequency2. The wet of 0.4 in types 4 and 5
        // equals the bandwidth set below.
        int32_t type;
        Filter f1, f2, f3;
        bool runs2, runs3;
    } cases[] = {
        {0, {0, 0.7f, false, 1.0f}, {5, 0.3f, true, 1.0f}, {5, 0.3f, true, 1.0f}, true, true},
        {1, {0, 0.7f, true, 1.0f}, {5, 0.3f, false, 1.0f}, {5, 0.3f, false, 1.0f}, true, true},
        {2, {3, 0.7f, true, 1.0f}, {5, 0.3f, false, 1.0f}, {5, 0.3f, false, 1.0f}, true, true},
        {3, {2, 0.15f, false, 1.0f}, {4, 0.6f, true, 0.975f}, {5, 0.6f, false, 1.0f}, true, true},
        {4, {4, 0.5f, true, 0.4f}, {4, 0.5f, true, 0.4f}, {}, true, false},
        {5, {4, 0.5f, true, 0.4f}, {}, {}, false, false},
    };
    Bands bands;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        auto p = grainParams();
        p.filterType = c.type;
        p.bandwidth = 0.4f;
        p.lowBandEdge = 0.15f;
        p.midFrequency2 = 0.6f;
        DrumSynth::GrainNoiseModel m;
        m.start(bands.pointers, p, frames, true, period);
        // The natural log of the sample period, about -10.78. Adding it to the log of a cutoff
        // makes that cutoff relative to the sample rate.
        const float logRate = std::log(1.0f / 48000.0f);
        const Filter* expected[3] = {&c.f1, &c.f2, &c.f3};
        for (int i = 0; i < 3; ++i)
        {
            // Nothing is expected of the settings of a filter that its type doesn't run.
            if ((i == 1 && !c.runs2) || (i == 2 && !c.runs3)) continue;
            SCOPED_TRACE(i);
            const auto& f = m.filters[i];
            EXPECT_EQ(f.mode, expected[i]->mode);
            // A setting from 0 to 1 spans a factor of e^8. For 0.7 the value is 5.6 + 3.1514 -
            // 10.779, about -2.03.
            EXPECT_NEAR(f.logCutoff, 8.0f * expected[i]->cutoff + 3.1514f + logRate, 1e-5f);
            EXPECT_FLOAT_EQ(f.resonance, expected[i]->resonant ? 1.06f * 0.3f : 0.0f);
            EXPECT_FLOAT_EQ(f.wet, expected[i]->wet);
            EXPECT_EQ(f.mono, 0);
        }
        EXPECT_EQ(m.advanceFilterEnvelope, c.type != 3);
        float l, r;
        bool finished;
        for (int i = 0; i < 100; ++i)
            m.renderSample(l, r, finished);
        // A filter that has run on noise leaves something in its first stage, and one that is
        // never run keeps its 0. This checks the rendering, where the fields above check only the
        // setup.
        EXPECT_EQ(m.filters[1].left[DrumSynth::DrumFilter::stage1] != 0.0f, c.runs2);
        EXPECT_EQ(m.filters[2].left[DrumSynth::DrumFilter::stage1] != 0.0f, c.runs3);
        if (c.type <= 3) // filter 3 follows filter 2
        {
            EXPECT_EQ(m.filters[2].g, m.filters[1].g);
        }
    }
}

TEST(DrumSynthSampleLayer, ClipSettingsWidthAndFilter)
{
    const auto sample = DrumModelsKit::noiseTable(frames, 2, 9);
    // Clip 0 and 1 are alike.
    {
        auto p = layerParams();
        DrumSynth::SampleLayerModel a, b;
        p.clip = 0;
        a.start(sample.data(), frames, false, p, period);
        p.clip = 1;
        b.start(sample.data(), frames, false, p, period);
        float l1, r1, l2, r2;
        bool d1, d2;
        for (int i = 0; i < 2000; ++i)
        {
            a.renderSample(l1, r1, d1, 0.8f);
            b.renderSample(l2, r2, d2, 0.8f);
            ASSERT_EQ(l1, l2);
            ASSERT_EQ(r1, r2);
        }
    }
    struct Case
    {
        // Width 0.005 lies below the 0.01 at which the width step begins, so it has to behave like
        // 0.
        float width, filter;
    } cases[] = {{0.0f, 0.3f}, {0.005f, 0.3f}, {0.0f, 0.0f}, {0.6f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.filter);
        auto p = layerParams();
        p.width = c.width;
        p.filterFrequency = c.filter;
        p.spikeDecay = 0.0f;
        DrumSynth::SampleLayerModel m;
        m.start(sample.data(), frames, false, p, period);
        float l, r;
        bool done = false;
        for (int i = 0; i < 1000; ++i)
        {
            const float position = m.position;
            m.renderSample(l, r, done, 0.8f);
            // fadeIn is left at its default here, and with it the layer reports a complete fade
            // from the first sample.
            ASSERT_TRUE(done);
            if (c.filter > 0.0f)
            {
                ASSERT_EQ(l, r) << i; // mono filters copy the left result
                continue;
            }
            // Without the filter the sample passes, through the width step when there is one. The
            // position is the model's float sum, read before the step.
            const double pos = position;
            const int k = int(pos);
            // Linear interpolation between frame k and the next one, with left and right
            // interleaved. A thousand samples at tune 1 stay well inside the 4000 frames, so the
            // reads need no wrap.
            const double f = pos - k;
            const double sl = (sample[size_t(2 * k)] * (1 - f) + sample[size_t(2 * k + 2)] * f) / 32768.0;
            const double sr = (sample[size_t(2 * k + 1)] * (1 - f) + sample[size_t(2 * k + 3)] * f) / 32768.0;
            // The caller's gain, the level and the undecayed spike: 1.08 in all.
            const double w = c.width, gain = 0.8 * 0.9 * 1.5;
            // Here the sum is halved, so width 0.6 gives 0.8 L + 0.2 R on the left.
            const double el = c.width >= 0.01 ? (w * (sl - sr) + sl + sr) / 2 : sl;
            const double er = c.width >= 0.01 ? (sl + sr - w * (sl - sr)) / 2 : sr;
            ASSERT_NEAR(l, el * gain, 5e-5) << i;
            ASSERT_NEAR(r, er * gain, 5e-5) << i;
        }
    }
}

TEST(DrumSynthSampleLayer, ClipChainAgainstItsFormula)
{
    // The product with the square root is 1 for an exact result, so the bound is a relative error
    // of 0.2 percent over ten decades of input.
    for (float x = 1e-4f; x < 1e6f; x *= 1.37f)
        ASSERT_NEAR(DrumSynthMath::fastInverseSqrt(x) * std::sqrt(x), 1.0f, 0.002f) << x;

    const auto sample = DrumModelsKit::noiseTable(frames, 2, 10);
    for (int32_t lowPassMode : {0, 2})
        for (float bias : {0.4f, 0.0f})
        {
            SCOPED_TRACE(testing::Message() << lowPassMode << " " << bias);
            auto p = layerParams();
            p.clip = 2;
            p.clipLowPassMode = lowPassMode;
            p.clipBias = bias;
            p.width = 0.0f;
            p.spikeDecay = 0.0f;
            DrumSynth::SampleLayerModel m;
            m.start(sample.data(), frames, true, p, period);
            // Low-pass mode 2 is the one setting that leaves the third filter stage out.
            EXPECT_EQ(m.thirdStage, lowPassMode != 2);
            // The chain in double precision, left channel.
            const double sp = period, w1 = 2 * M_PI * (0.4 * 10000 + 5000) * sp,
                         w2 = 2 * M_PI * 10000 * 0.05 * sp;
            // Resonance 0.3 becomes a Q of 3.5 and 0.4 one of 4.5. The added 0.5 keeps Q above
            // zero when the resonance is 0.
            const double q1 = 10 * 0.3 + 0.5, q2 = 10 * 0.4 + 0.5, al1 = std::sin(w1) / (2 * q1),
                         al2 = std::sin(w2) / (2 * q2);
            // Coefficients are stored as three feedforward and then two feedback terms, all
            // divided by 1 + alpha, so that section needs no leading feedback term.
            const double lp[5] = {(1 - std::cos(w1)) / 2 / (1 + al1), (1 - std::cos(w1)) / (1 + al1),
                                  (1 - std::cos(w1)) / 2 / (1 + al1), -2 * std::cos(w1) / (1 + al1),
                                  (1 - al1) / (1 + al1)};
            const double hp[5] = {(1 + std::cos(w2)) / 2 / (1 + al2), -(1 + std::cos(w2)) / (1 + al2),
                                  (1 + std::cos(w2)) / 2 / (1 + al2), -2 * std::cos(w2) / (1 + al2),
                                  (1 - al2) / (1 + al2)};
            // A first-order high-pass at the same 500 Hz, with d about -0.937. Its feedforward
            // terms cancel each other, so a constant input ends at 0.
            const double d = -std::sin(M_PI / 4 - w2 / 2) / std::sin(M_PI / 4 + w2 / 2);
            const double third[5] = {(1 - d) / 2, -(1 - d) / 2, 0, d, 0};
            double s1[2] = {}, s2[2] = {}, s3[2] = {};
            auto section = [](const double* c, double* s, double x)
            {
                // Direct form II: both halves share one pair of delayed values. The older one must
                // be overwritten first, or the previous value would be lost.
                const double w = x - c[3] * s[0] - c[4] * s[1];
                const double y = c[0] * w + c[1] * s[0] + c[2] * s[1];
                s[1] = s[0];
                s[0] = w;
                return y;
            };
            float l, r;
            bool done;
            for (int i = 0; i < 1000; ++i)
            {
                const double pos = m.position;
                const int k = int(pos);
                const double f = pos - k;
                const double x = (sample[size_t(2 * k)] * (1 - f) + sample[size_t(2 * k + 2)] * f) / 32768.0;
                double y = 0.0;
                // The curve divides by the bias, so bias 0 is a case of its own: y stays 0, and
                // the layer is expected to be silent.
                if (bias != 0.0f)
                {
                    // The root keeps c within plus and minus the bias, so y lies between 0 and 0.8
                    // at bias 0.4. A zero input gives -0.4 * 0.707 + 0.4, about 0.117, an offset
                    // that the high-pass then removes.
                    const double c = 2.5 * x - bias;
                    // The stated one-step inverse square root is part of the curve.
                    y = c * DrumSynthMath::fastInverseSqrt(float(1 + (c / bias) * (c / bias))) + bias;
                }
                // The caller's gain of 0.8 comes after the curve, so it alters the loudness but
                // not the amount of clipping.
                y = section(hp, s2, section(lp, s1, y * 0.8));
                if (lowPassMode != 2) y = section(third, s3, y);
                m.renderSample(l, r, done, 0.8f);
                ASSERT_NEAR(l, y * 0.9 * 1.5, 1e-4) << i;
            }
        }
}

// The voice renders both models a block at a time, their filters run lanes wide; the blocks must
// give the scalar path's samples and leave the filters' state where it leaves them.
namespace
{
using DrumModelsKit::sameBits;

// Compares what the filters carry into the next block. A difference left by the last samples of a
// run would not have reached the output yet.
void expectSameFilters(const DrumSynth::DrumFilter* a, const DrumSynth::DrumFilter* b, int count)
{
    for (int f = 0; f < count; ++f)
    {
        for (int i = 0; i < 7; ++i)
        {
            EXPECT_TRUE(sameBits(a[f].left[i], b[f].left[i])) << f << " " << i;
            EXPECT_TRUE(sameBits(a[f].right[i], b[f].right[i])) << f << " " << i;
        }
        EXPECT_TRUE(sameBits(a[f].dither, b[f].dither)) << f;
        EXPECT_TRUE(sameBits(a[f].envelope, b[f].envelope)) << f;
        EXPECT_TRUE(sameBits(a[f].g, b[f].g)) << f;
    }
}

/** Block lengths that cross the filters' 64-frame stretches and end inside them. */
constexpr int32_t blockLengths[] = {1, 3, 64, 100, 5, 130, 64, 17};
} // namespace

TEST(DrumSynthGrainNoise, BlocksRenderAsSampleBySample)
{
    Bands bands;
    for (int32_t type = 0; type <= 5; ++type)
        for (const float width : {0.5f, 0.005f})
            for (const int32_t mode : {0, 2})
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " width " << width << " mode " << mode);
                auto p = grainParams();
                p.filterType = type;
                p.width = width;
                p.grainMode = mode;
                p.grainCount = 3;
                // A grain every 160 samples: triggers fall inside the 100-frame block and the
                // second 64-frame block, not on their borders.
                p.grainRate = 300.0f;
                p.grainDecay = 0.5f;
                p.grainSmooth = 0.3f;
                p.bandwidth = 0.4f;
                p.lowBandEdge = 0.15f;
                p.midFrequency2 = 0.6f;
                p.resonance = 0.9f;
                DrumSynth::GrainNoiseModel bySample, byBlock;
                bySample.start(bands.pointers, p, frames, true, period);
                byBlock.start(bands.pointers, p, frames, true, period);
                int32_t at = 0;
                for (const int32_t n : blockLengths)
                {
                    bool finishedBlock = false, finishedSample = false;
                    // The sample path renders the same stretch first, as left and right pairs, for
                    // the block path to be held against.
                    std::vector<float> expected;
                    for (int32_t i = 0; i < n; ++i)
                    {
                        float l, r;
                        bySample.renderSample(l, r, finishedSample);
                        expected.push_back(l);
                        expected.push_back(r);
                    }
                    int32_t firstDifferent = -1;
                    // The index passed to the callback restarts at 0 in each block, so at is added
                    // to report a position within the whole run.
                    byBlock.renderBlock(n, finishedBlock,
                                        [&](int32_t i, float l, float r)
                                        {
                                            const bool same = sameBits(l, expected[size_t(2 * i)]) &&
                                                              sameBits(r, expected[size_t(2 * i + 1)]);
                                            if (!same && firstDifferent < 0) firstDifferent = at + i;
                                        });
                    // Only the first differing sample is reported; once the filters diverge, those
                    // after it would tend to differ too.
                    ASSERT_EQ(firstDifferent, -1);
                    // The block reports one flag, which must be that of its last sample.
                    EXPECT_EQ(finishedBlock, finishedSample);
                    at += n;
                }
                expectSameFilters(bySample.filters, byBlock.filters, 3);
                EXPECT_TRUE(sameBits(bySample.antiBoostGain, byBlock.antiBoostGain));
            }
}

TEST(DrumSynthSampleLayer, BlocksRenderAsSampleBySample)
{
    // The blocks add up to 384 samples. At tune 1 they stay inside the 3000 frames, while at tune
    // 9 they would cover 3456 and pass the end near sample 333.
    const int32_t length = 3000;
    const auto sample = DrumModelsKit::noiseTable(length, 2, 321);
    for (const int32_t clip : {0, 1, 2})
        for (const float width : {0.6f, 0.005f})
            for (const float cutoff : {0.3f, 0.0f})
                for (const bool loop : {false, true})
                    // At tune 9 the sample ends within the blocks: it wraps, or stops and gives the dither.
                    for (const float tune : {1.0f, 9.0f})
                    {
                        SCOPED_TRACE(testing::Message() << "clip " << clip << " width " << width << " cutoff "
                                                        << cutoff << " loop " << loop << " tune " << tune);
                        auto p = layerParams();
                        p.clip = clip;
                        p.width = width;
                        p.filterFrequency = cutoff;
                        p.filterResonance = 0.95f;
                        p.fadeIn = 2.0f;
                        p.tune = tune;
                        DrumSynth::SampleLayerModel bySample, byBlock;
                        bySample.start(sample.data(), length, loop, p, period);
                        byBlock.start(sample.data(), length, loop, p, period);
                        // The engine's level law: a faster decay once the fade-in is complete.
                        float levelSample = 0.9f, levelBlock = 0.9f;
                        // Returns the level for the current sample and only then decays it, so a
                        // change of the flag is heard one sample later.
                        auto next = [](float& level, bool fadedIn)
                        {
                            const float now = level;
                            level *= fadedIn ? 0.9995f : 0.99999f;
                            return now;
                        };
                        int32_t at = 0;
                        for (const int32_t n : blockLengths)
                        {
                            std::vector<float> expected;
                            for (int32_t i = 0; i < n; ++i)
                            {
                                float l, r;
                                bool fadedIn = false;
                                // The gain is read before rendering, as the flag that decides its
                                // decay is known only afterwards. The block path gets the same
                                // order through its callback.
                                const float gain = levelSample;
                                bySample.renderSample(l, r, fadedIn, gain);
                                next(levelSample, fadedIn);
                                expected.push_back(l);
                                expected.push_back(r);
                            }
                            int32_t firstDifferent = -1;
                            byBlock.renderBlock(
                                n, [&](bool fadedIn) { return next(levelBlock, fadedIn); },
                                [&](int32_t i, float l, float r)
                                {
                                    const bool same = sameBits(l, expected[size_t(2 * i)]) &&
                                                      sameBits(r, expected[size_t(2 * i + 1)]);
                                    if (!same && firstDifferent < 0) firstDifferent = at + i;
                                });
                            ASSERT_EQ(firstDifferent, -1);
                            at += n;
                        }
                        // A callback run once too often, once too seldom or with the flag turning
                        // at another sample would leave the two levels apart.
                        EXPECT_TRUE(sameBits(levelSample, levelBlock));
                        expectSameFilters(bySample.filters, byBlock.filters, 2);
                    }
}

// The blocks filter a stretch without the filters' ±2 feedback limit while nothing reaches it, and
// filter it again with the limit where something did: a loud input reaches it in every stretch or
// in some.
TEST(DrumSynthSampleLayer, BlocksRenderAsSampleBySampleWhereTheLimitActs)
{
    const int32_t length = 3000;
    const auto sample = DrumModelsKit::noiseTable(length, 2, 99);
    struct Case
    {
        float gain, resonance, width;
    };
    // A gain of 12 takes the first filter's input past the limit in every stretch, one of 8 at
    // the sample's peaks alone.
    for (const Case c : {Case{12.0f, 0.3f, 0.6f}, Case{12.0f, 0.95f, 0.005f}, Case{8.0f, 0.3f, 0.6f}})
    {
        SCOPED_TRACE(testing::Message()
                     << "gain " << c.gain << " resonance " << c.resonance << " width " << c.width);
        auto p = layerParams();
        p.width = c.width;
        p.filterFrequency = 0.1f;
        p.filterResonance = c.resonance;
        DrumSynth::SampleLayerModel bySample, byBlock;
        bySample.start(sample.data(), length, true, p, period);
        byBlock.start(sample.data(), length, true, p, period);
        // The limit turns an input to the cubic into ±2, which leaves it as ±(2 − 8/12): seen in a
        // filter's state, it acted.
        const float limit = 2.0f - 2.0f * 2.0f * 2.0f * (1.0f / 12.0f);
        // Records that the limit was reached at least once, looking at the left channel of both
        // filters.
        bool limited = false;
        int32_t at = 0;
        // Eight rounds make 3072 samples, just over the 3000 frames, so the loop also wraps once
        // at full input level.
        for (int32_t repeat = 0; repeat < 8; ++repeat)
            for (const int32_t n : blockLengths)
            {
                std::vector<float> expected;
                for (int32_t i = 0; i < n; ++i)
                {
                    float l, r;
                    bool fadedIn = false;
                    bySample.renderSample(l, r, fadedIn, c.gain);
                    // An exact comparison is right here: the limited input is always the same
                    // number, so the cubic yields the same float each time.
                    for (const auto& f : bySample.filters)
                        limited = limited || std::abs(f.left[DrumSynth::DrumFilter::previousInput]) == limit;
                    expected.push_back(l);
                    expected.push_back(r);
                }
                int32_t firstDifferent = -1;
                // The gain callback ignores the flag and holds the input at the case's level, so
                // it stays loud to the end.
                byBlock.renderBlock(
                    n, [&](bool) { return c.gain; },
                    [&](int32_t i, float l, float r)
                    {
                        const bool same =
                            sameBits(l, expected[size_t(2 * i)]) && sameBits(r, expected[size_t(2 * i + 1)]);
                        if (!same && firstDifferent < 0) firstDifferent = at + i;
                    });
                ASSERT_EQ(firstDifferent, -1);
                at += n;
            }
        // Without this the case could pass with an input that never reached the limit, and the
        // second filtering would go untested.
        EXPECT_TRUE(limited);
        expectSameFilters(bySample.filters, byBlock.filters, 2);
    }
}
