/*
 * Checks the modal drum model against a separately written double precision model and through the
 * model's own state fields. A test starts from one shared parameter set, changes a few fields,
 * calls start with the sample period and then renderSample in a loop. Longer runs follow a block
 * routine of 64 samples, with wrapPhases before the first and updateRenderMode after the last.
 * What is compared is output, the render mode picked at start or dropped to later, phase advance
 * per sample, and the noise coefficient at low sample rates.
 */
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthModal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DrumModelsKit::sineAt;

namespace
{
constexpr float period = 1.0f / 48000.0f;

// Unchanged, this set has no width and leaves both FM amounts at their defaults, which the tests
// expect to select mode 4. A field changed here moves the worked values of several tests at once.
DrumSynth::ModalParams modalParams()
{
    DrumSynth::ModalParams p;
    p.level = 0.7f;
    p.frequency = 150.0f;
    p.attackTime = 0.00052f; // off the sample grid, so float and double agree on its end
    p.fadeInTime = 0.002f;
    p.spike = 2.0f;
    p.spikeCompensation = 0.6f;
    p.spikeDecay = 0.01f;
    p.harmonicLevel = 0.5f;
    p.harmonicDecay = 0.9997f;
    p.harmonicHigh = 0.8f;
    p.harmonicWidth = 0.0f;
    p.harmonizeSpeed = 0.001f;
    p.pitchStart = 1.4f;
    p.pitchDecay = 0.002f;
    p.fm1Frequency = 1.5f;
    p.fm2Frequency = 2.0f;
    p.distortion = 0.4f;
    p.distortionDecay = 0.9999f;
    return p;
}

/** The modal model without modulators in double precision: the base and five partials; right,
    when given, gets the detuned second set. */
std::vector<double> modalModel(const DrumSynth::ModalParams& p, int frames,
                               std::vector<double>* right = nullptr)
{
    const double detunes[5] = {1.02, 0.98, 1.02, 0.97, 1.01};
    double second[6] = {};
    // a holds the partial ratios at the start of the glide and b those at its end; s runs from 0
    // to 1 and blends them.
    const double a[6] = {1, 1.5, 2, 2.44, 2.9, 3.35}, b[6] = {1, 1.5, 2, 2.5, 3, 3.5};
    // Phases count cycles: 150 Hz at 48 kHz advances the base by 0.003125 a sample.
    const double base = period * double(p.frequency);
    double pitch = base * p.pitchStart, spike = p.spike, s = 0, elapsed = 0, fade = 0, drive = p.distortion;
    double phases[6] = {0.75, 0, 0, 0, 0, 0}, amps[6] = {1, 0, 0, 0, 0, 0};
    // Each partial is quieter than the one before by harmonicHigh. With level 0.5 and 0.8 they
    // start at 0.4, 0.32, 0.256 and so on down to about 0.164.
    for (int i = 1; i < 6; ++i)
        amps[i] = p.harmonicLevel * std::pow(double(p.harmonicHigh), i);
    auto shaped = [&](double x)
    {
        // With drive 0 this returns x unchanged. With drive 0.4 an input of 0.5 falls to about
        // 0.367, while an input of 1 would reach 1.53 and is clamped to 1.
        const double v = 1.5 * x;
        return std::clamp((v + 6.6667 * drive * drive * (std::abs(v) * v - v)) / 1.5, -1.0, 1.0);
    };
    std::vector<double> out;
    for (int n = 0; n < frames; ++n)
    {
        double y, yr;
        // The click covers samples 0 to 24, as 0.00052 s is 24.96 samples. Its level rises from 0
        // towards spike, and meanwhile phases, pitch, spike and drive all wait, so the tone begins
        // from their start values at sample 25.
        if (elapsed < p.attackTime)
        {
            const double x = 1 - elapsed / p.attackTime;
            y = yr = (1 - x * x) * spike;
        }
        else
        {
            y = 0;
            yr = 0;
            for (int i = 0; i < 6; ++i)
            {
                // The order inside the loop matters. Left uses the amplitude before this sample's
                // decay and right the one after it, and both read their phases before the advance
                // below.
                y += amps[i] * spike * shaped(sineAt(phases[i]));
                if (i > 0) amps[i] *= p.harmonicDecay;
                yr += amps[i] * spike * shaped(sineAt(i == 0 ? phases[0] : second[i]));
                const double ratio = s * b[i] + (1 - s) * a[i];
                // Width scales the distance of each detune from 1: at width 0.7 the first partial
                // runs at 1 + 0.7 * 0.02 = 1.014 times its left rate. At width 0 the phases of
                // both sets stay equal.
                if (i > 0) second[i] += ratio * pitch * (1 + p.harmonicWidth * (detunes[i - 1] - 1));
                phases[i] += ratio * pitch;
            }
            // These move once per sample, after all six partials, so one sample uses the same
            // glide, spike, pitch and drive throughout. Each of the first three covers a fixed
            // share of its remaining distance.
            s += (1 - s) * p.harmonizeSpeed;
            spike += (1 - spike) * p.spikeDecay;
            pitch += (base - pitch) * p.pitchDecay;
            drive *= p.distortionDecay;
        }
        elapsed += period;
        // The fade also runs during the click and steps before it is used, so a 0.002 s fade gives
        // the first sample 1/96. A fade time of 0 makes the step infinite, which min turns into 1.
        fade = std::min(1.0, fade + period / p.fadeInTime);
        out.push_back(y * fade * p.level * p.spikeCompensation);
        if (right != nullptr) right->push_back(yr * fade * p.level * p.spikeCompensation);
    }
    return out;
}

/** The frequency of a partial from its phase advance, in multiples of the base frequency. */
double ratioOf(DrumSynth::ModalModel& m, int partial, int frames)
{
    float l, r;
    // The difference is valid only while the phase isn't wrapped, so the loop below must not call
    // wrapPhases.
    const double before = m.phases1[partial];
    for (int i = 0; i < frames; ++i)
        m.renderSample(l, r);
    return (double(m.phases1[partial]) - before) / frames / double(m.baseFrequency);
}
} // namespace

TEST(DrumSynthModal, StartModeAndCost)
{
    // The rows tell the modes apart: 0 and 6 have width and harmonics, with and without FM; 1 to 3
    // have FM; 4 and 5 have none. Width without harmonics falls back to mode 1. Costs are
    // multiples of 25/3, from four to eight.
    struct Case
    {
        float width, harmonics, fm1, fm2, distortion;
        int32_t mode;
        float cost;
    } cases[] = {
        {0.5f, 0.5f, 0.3f, 0.0f, 0.5f, 0, 66.666664f}, {0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 6, 58.333332f},
        {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 6, 50.0f},      {0.5f, 0.0f, 0.3f, 0.3f, 0.5f, 1, 66.666664f},
        {0.0f, 0.5f, 0.3f, 0.3f, 0.5f, 1, 58.333332f}, {0.0f, 0.5f, 0.3f, 0.3f, 0.0f, 2, 50.0f},
        {0.0f, 0.0f, 0.3f, 0.3f, 0.5f, 3, 50.0f},      {0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 4, 41.666668f},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 5, 33.333332f}, {0.0f, 0.5f, 0.0f, 0.3f, 0.5f, 1, 58.333332f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.width << " " << c.harmonics << " " << c.fm1 << " " << c.fm2 << " " << c.distortion);
        auto p = modalParams();
        p.harmonicWidth = c.width;
        p.harmonicLevel = c.harmonics;
        p.fm1Amount = c.fm1;
        p.fm2Amount = c.fm2;
        p.distortion = c.distortion;
        EXPECT_EQ(DrumSynth::ModalModel::costEstimate(p), c.cost);
        DrumSynth::ModalModel m;
        m.start(p, period, 1.0f);
        EXPECT_EQ(m.renderMode, c.mode);
    }
}

TEST(DrumSynthModal, MatchesADoublePrecisionModelWithoutModulation)
{
    const auto p = modalParams();
    DrumSynth::ModalModel m;
    m.start(p, period, 1.0f);
    ASSERT_EQ(m.renderMode, 4);
    const auto expected = modalModel(p, 2048);
    for (int i = 0; i < 2048; ++i)
    {
        // Wrapping comes before the block's first sample and must not be heard: the reference
        // never wraps, and the output has to stay within 1e-4 of it.
        if (i % 64 == 0) m.wrapPhases();
        float l, r;
        m.renderSample(l, r);
        ASSERT_NEAR(l, expected[size_t(i)], 1e-4) << i;
        ASSERT_EQ(r, l);
        if (i % 64 == 63) m.updateRenderMode();
    }
}

TEST(DrumSynthModal, SecondSetDetunesTheRightChannel)
{
    auto p = modalParams();
    p.harmonicWidth = 0.7f;
    DrumSynth::ModalModel m;
    m.start(p, period, 1.0f);
    ASSERT_EQ(m.renderMode, 6);
    std::vector<double> right;
    const auto left = modalModel(p, 2048, &right);
    double difference = 0.0;
    for (int i = 0; i < 2048; ++i)
    {
        if (i % 64 == 0) m.wrapPhases();
        float l, r;
        m.renderSample(l, r);
        ASSERT_NEAR(l, left[size_t(i)], 1e-4) << i;
        ASSERT_NEAR(r, right[size_t(i)], 1e-4) << i;
        // Keeps the test from passing on a width that hardly separates the channels.
        difference = std::max(difference, std::abs(double(l) - double(r)));
        if (i % 64 == 63) m.updateRenderMode();
    }
    EXPECT_GT(difference, 0.05);
}

TEST(DrumSynthModal, PartialRatiosGlideOnlyWithAHarmonizeSpeed)
{
    struct Case
    {
        float speed;
        double ratios[5];
    } cases[] = {{0.0f, {1.5, 2.0, 2.44, 2.9, 3.35}}, {0.01f, {1.5, 2.0, 2.5, 3.0, 3.5}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.speed);
        auto p = modalParams();
        p.harmonizeSpeed = c.speed;
        // Without pitch fall and click the phase advances at the plain ratio from the first
        // sample. At speed 0.01 the glide has about 0.99^4000 of its way left, which is nothing at
        // this tolerance.
        p.pitchStart = 1.0f;
        p.attackTime = 0.0f;
        for (int i = 0; i < 5; ++i)
        {
            DrumSynth::ModalModel m;
            m.start(p, period, 1.0f);
            float l, r;
            for (int n = 0; n < 4000; ++n) // past the glide
                m.renderSample(l, r);
            EXPECT_NEAR(ratioOf(m, i, 100), c.ratios[i], 1e-3) << i;
        }
    }
}

TEST(DrumSynthModal, ModulationClickAndModeDrops)
{
    // FM 2 routed to FM 1 with FM 1 at 0: the partials keep their unmodulated rate.
    auto p = modalParams();
    p.pitchStart = 1.0f;
    p.harmonizeSpeed = 0.0f;
    p.attackTime = 0.0f;
    p.fm2Amount = 0.8f;
    p.fm2Shape = 0.0f;
    p.fm1Decay = p.fm2Decay = 1.0f;
    p.fm2ToFm1 = 1;
    struct Route
    {
        uint8_t toFm1;
        bool modulated;
    } routes[] = {{1, false}, {0, true}};
    for (const auto& route : routes)
    {
        SCOPED_TRACE(int(route.toFm1));
        p.fm2ToFm1 = route.toFm1;
        DrumSynth::ModalModel m;
        m.start(p, period, 1.0f);
        ASSERT_EQ(m.renderMode, 1);
        const float fm1Before = m.fm1Phase;
        double deviation = 0.0;
        float l, r;
        for (int i = 0; i < 500; ++i)
        {
            const double before = m.phases1[0];
            m.renderSample(l, r);
            // The largest deviation of a single sample is kept, because modulation swings both
            // ways and could cancel in an average. 1.5 is the first partial's ratio, fixed here by
            // the glide speed of 0.
            deviation = std::max(deviation, std::abs((m.phases1[0] - before) / m.baseFrequency - 1.5));
        }
        EXPECT_NE(m.fm1Phase, fm1Before); // FM 1 runs all the same
        if (route.modulated)
            EXPECT_GT(deviation, 1e-2);
        else
            EXPECT_LT(deviation, 1e-3);
    }

    // Attack 0 skips the click: the first sample is already the tone.
    auto q = modalParams();
    q.attackTime = 0.0f;
    q.fadeInTime = 0.0f;
    DrumSynth::ModalModel m;
    m.start(q, period, 1.0f);
    float l, r;
    m.renderSample(l, r);
    EXPECT_NEAR(l, modalModel(q, 1)[0], 1e-6);
    EXPECT_NE(l, 0.0f);

    // Partials below 1e-4 drop to the base alone at the next block.
    q.harmonicDecay = 0.9f;
    DrumSynth::ModalModel dying;
    dying.start(q, period, 1.0f);
    ASSERT_EQ(dying.renderMode, 4);
    int blocks = 0;
    while (dying.renderMode == 4 && blocks < 100)
    {
        for (int i = 0; i < 64; ++i)
            dying.renderSample(l, r);
        // Read before updateRenderMode, so the expectation rests on the amplitudes that call will
        // judge. Index 0 is left out because it isn't a partial.
        const bool alive = *std::max_element(dying.amplitudes + 1, dying.amplitudes + 6) > 1e-4f;
        dying.updateRenderMode();
        ++blocks;
        EXPECT_EQ(dying.renderMode, alive ? 4 : 5);
    }
    EXPECT_EQ(dying.renderMode, 5);
    EXPECT_EQ(dying.params.harmonicDecay, 0.0f);
}

TEST(DrumSynthModal, LongNotesKeepEveryPhaseSmall)
{
    auto p = modalParams();
    p.harmonicWidth = 0.5f;
    p.fm1Amount = 0.3f;
    p.fm2Amount = 0.3f;
    p.fm1Decay = p.fm2Decay = 1.0f;
    p.harmonicDecay = 1.0f;
    p.frequency = 5000.0f;
    DrumSynth::ModalModel m;
    m.start(p, period, 1.0f);
    ASSERT_EQ(m.renderMode, 0);
    float l, r;
    // Twenty seconds, 15000 blocks. Unwrapped, a partial at 3.5 times 5000 Hz would reach 350000
    // cycles, where neighbouring floats lie 1/32 of a cycle apart.
    for (int b = 0; b < 48000 * 20 / 64; ++b)
    {
        m.wrapPhases();
        for (int i = 0; i < 64; ++i)
            m.renderSample(l, r);
        m.updateRenderMode();
    }
    EXPECT_LT(std::abs(m.phases2[4]), 100.0f);
    EXPECT_LT(std::abs(m.fm1Phase), 100.0f);
    EXPECT_LT(std::abs(m.fm2Phase), 100.0f);
    EXPECT_TRUE(std::isfinite(l) && std::isfinite(r));
}

TEST(DrumSynthModal, NoiseModulatorStaysALowPassAtLowRates)
{
    // The noise follows the modulator up to 22 kHz; at a rate under 44 kHz that passes half the
    // rate, where the one-pole polynomial would leave the unit circle (about 6.2 at 22.05 kHz).
    // The library's coefficient holds it at half the rate.
    for (float rate : {22050.0f, 32000.0f, 44100.0f})
    {
        SCOPED_TRACE(rate);
        auto p = modalParams();
        // Times fm2Frequency 2 this puts the modulator at 22 kHz.
        p.frequency = 11000.0f;
        p.pitchStart = 1.0f;
        p.fm2Amount = 0.3f;
        p.fm2Shape = 1.0f;
        DrumSynth::ModalModel m;
        m.start(p, 1.0f / rate, 1.0f);
        // The two lower rates are held at 0.5, which gives a coefficient of about 0.929; 44.1 kHz
        // stays just under it at 0.4989.
        const double f = std::min(0.5, 22000.0 / rate);
        EXPECT_NEAR(m.noiseCoefficient, ((f * f - f) * 17.7 + 2.0 * M_PI) * f, 1e-5);
        EXPECT_LT(m.noiseCoefficient, 1.0f);
        float l = 0.0f, r = 0.0f, largest = 0.0f;
        for (int i = 0; i < int(rate); ++i)
        {
            if (i % 64 == 0) m.wrapPhases();
            m.renderSample(l, r);
            largest = std::max(largest, std::fabs(m.noiseState));
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        }
        EXPECT_LE(largest, 1.0f);
    }
}
