// The SH101 filter module and its voices: mappings, resonance and noise levels, glide
// coefficients, DC, the cross-fade, the dry/wet mix, the noise recurrence, the response with
// the raw resonance, the held cutoff and a golden render against a double model.
#include "OtaRig.h"

#include "framework/modules/SharedRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace
{
using FilterTest::Sh101Voice;
using Reru::Filter::ReruSh101Filter;
using V2 = VSimd<float, 2>;

// Each test gets a fresh rig with one module. Parameters are written through set() first and
// voices are made afterwards, so a new voice starts from the values the test chose.
struct Sh101Fixture : ::testing::Test
{
    FilterTest::Rig rig;
    // Must stay below the rig: members initialise in declaration order, and this pointer comes
    // from it.
    ReruSh101Filter* module = rig.add<ReruSh101Filter>("@SH101F");

    // Parameter 7 is the cross-fade between the two low-pass outputs: 0 gives the first, 1 the
    // second. The wet default of 1 leaves the filter alone in the output.
    void set(float cutoff, float rez, float twelve, float wet = 1.0f)
    {
        module->setParameter(5, cutoff);
        module->setParameter(6, rez);
        module->setParameter(7, twelve);
        module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
    }
};

TEST_F(Sh101Fixture, CutoffMappingAndRange)
{
    struct Case
    {
        float value, hz;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, 16.3516f, "16 Hz"}, {0.5f, 640.7545f, "641 Hz"}, {1.0f, 25087.707f, "25.09 kHz"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(module->getCutoffFrequency(c.value), c.hz, c.hz * 1e-6f);
        EXPECT_EQ(module->getParameterDisplay(5, c.value), c.text);
    }
    EXPECT_NEAR(module->getParameterRange(5).first, 16.3516f, 1e-4f);
    EXPECT_NEAR(module->getParameterRange(5).second, 25087.707f, 0.01f);
    // 440 Hz lies 57 semitones above 16.3516 Hz (16.3516 * 2^(57/12)), and 57 of 127 semitones is
    // 0.448819.
    EXPECT_NEAR(module->normalizeParameterValue(5, 440.0f), 0.448819f, 1e-6f);
    EXPECT_NEAR(module->normalizeParameterValue(5, 25087.707f), 1.0f, 1e-5f);
    // The offset counts semitones. Going from the default 12 to 0 drops the top by an octave:
    // 25087.707 / 2 = 12543.854.
    module->sh101Settings.cutoffOffset.store(0.0f);
    EXPECT_NEAR(module->getCutoffFrequency(1.0f), 12543.854f, 0.01f);
}

TEST_F(Sh101Fixture, EachSettingBuildsItsVoiceClassAndSettingsRoundTrip)
{
    struct Case
    {
        std::int64_t oversample;
        bool approximation;
        const std::type_info* type;
    };
    // The oversample setting is an exponent: 0, 1 and 2 select 1, 2 and 4 filter steps per sample.
    // Values outside that range, such as 3 and -1, must leave no voice manager at all.
    const Case cases[] = {
        {0, true, &typeid(Sh101Voice<1, true>)},
        {0, false, &typeid(Sh101Voice<1, false>)},
        {1, true, &typeid(Sh101Voice<2, true>)},
        {1, false, &typeid(Sh101Voice<2, false>)},
        {2, true, &typeid(Sh101Voice<4, true>)},
        {2, false, &typeid(Sh101Voice<4, false>)},
        {3, true, nullptr},
        {-1, true, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.oversample);
        module->sh101Settings.oversample.store(c.oversample);
        module->sh101Settings.cutoffApproximation.store(c.approximation);
        // Step count and approximation are template arguments of the voice, so a changed setting
        // reaches the voices through a rebuild. The manager pointer is loaded again afterwards
        // because the rebuild may replace it.
        module->recreateVoiceManager();
        auto* manager = module->voiceManager.load();
        if (c.type == nullptr)
        {
            EXPECT_EQ(manager, nullptr);
            continue;
        }
        ASSERT_NE(manager, nullptr);
        Vuvazi::IVoice* voice = manager->getPoolVoice(0);
        // typeid of the dereferenced pointer gives the dynamic class, not IVoice.
        EXPECT_EQ(typeid(*voice), *c.type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(voice) % 32, 0u);
    }

    auto& s = module->sh101Settings;
    // Each of these differs from its default (1, true, 12 and 20), so a reader that ignored the
    // JSON could not pass.
    s.oversample.store(0);
    s.cutoffApproximation.store(false);
    s.cutoffOffset.store(3.0f);
    s.xfadeSmoothingTimeMs.store(7.0f);
    picojson::value written;
    s.writeToJson(written);
    ReruSh101Filter::ReruSh101FilterSettings read;
    ASSERT_TRUE(read.readFromJson(written));
    EXPECT_EQ(read.oversample.load(), 0);
    EXPECT_FALSE(read.cutoffApproximation.load());
    EXPECT_EQ(read.cutoffOffset.load(), 3.0f);
    EXPECT_EQ(read.xfadeSmoothingTimeMs.load(), 7.0f);
    picojson::value empty{picojson::object()};
    // Reading into the object that already holds 0, false, 3 and 7 shows that a missing key
    // restores the default instead of keeping the old value.
    ASSERT_TRUE(read.readFromJson(empty));
    EXPECT_EQ(read.oversample.load(), 1);
    EXPECT_TRUE(read.cutoffApproximation.load());
    EXPECT_EQ(read.cutoffOffset.load(), 12.0f);
    EXPECT_EQ(read.cutoffSmoothingTimeMs.load(), 50.0f);
    EXPECT_EQ(read.rezSmoothingTimeMs.load(), 20.0f);
    EXPECT_EQ(read.xfadeSmoothingTimeMs.load(), 20.0f);
    picojson::value negative;
    ASSERT_TRUE(
        picojson::parse(negative, R"({"cutoffSmoothingTimeMs": -50, "xfadeSmoothingTimeMs": -1})").empty());
    // Negative times are raised to 0 rather than rejected; the read itself still succeeds.
    ASSERT_TRUE(read.readFromJson(negative));
    EXPECT_EQ(read.cutoffSmoothingTimeMs.load(), 0.0f);
    EXPECT_EQ(read.xfadeSmoothingTimeMs.load(), 0.0f);
}

TEST_F(Sh101Fixture, ResonanceNoiseAndGlideCoefficients)
{
    struct Case
    {
        float rez, resonance, k, noise;
    };
    // The knob is scaled by 0.92 * 0.9 = 0.828, damping is k = 2 - 2 * resonance, and noise is
    // 0.001 times the knob. For 0.5: resonance 0.414, k = 2 - 0.828 = 1.172, noise 0.0005.
    const Case cases[] = {{1.0f, 0.828000009f, 0.343999982f, 0.001f},
                          {0.5f, 0.414f, 1.172f, 0.0005f},
                          {0.0f, 0.0f, 2.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rez);
        set(0.5f, c.rez, 0.0f);
        auto voice = FilterTest::makeVoice<Sh101Voice<2, true>>(module);
        EXPECT_FLOAT_EQ(voice->resonance.target, c.resonance);
        EXPECT_FLOAT_EQ(voice->filter.k, c.k);
        EXPECT_FLOAT_EQ(voice->filter.noiseLevel, c.noise);
        // A glide coefficient is exp(-2 pi / (seconds * 44100)). The cutoff's 50 ms spans 2205
        // samples and gives 0.99715; the 20 ms of the other two spans 882 and gives 0.99290.
        EXPECT_EQ(voice->cutoff.coefficient, 0.997154534f);
        EXPECT_EQ(voice->resonance.coefficient, 0.992901504f);
        EXPECT_EQ(voice->crossfade.coefficient, 0.992901504f);
    }
}

TEST_F(Sh101Fixture, DcPassesAtEveryCrossfadeAndHalfAveragesBothOutputs)
{
    // Long enough for the filter to settle. With a constant input the band-pass feedback dies
    // away, leaving both low-pass outputs at the input level.
    const std::vector<float> one(20000, 1.0f);
    std::vector<float> outputs[3];
    const float fades[] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(fades[i]);
        set(0.4f, 0.0f, fades[i]);
        auto voice = FilterTest::makeVoice<Sh101Voice<2, true>>(module);
        std::vector<float> r;
        FilterTest::Rig::render(voice.get(), one, one, outputs[i], r);
        EXPECT_NEAR(outputs[i].back(), 1.0f, 1e-5f);
    }
    // The comparison includes the transient. It holds because the cross-fade comes after the
    // recursion and cannot alter its state, and because resonance 0 silences the noise, which
    // would otherwise differ between the three renders.
    for (std::size_t n = 0; n < 2000; ++n)
        ASSERT_NEAR(outputs[1][n], 0.5f * (outputs[0][n] + outputs[2][n]), 2e-6f) << n;
}

TEST_F(Sh101Fixture, TheMixAndTheNoiseFollowTheirFormulas)
{
    set(0.45f, 1.0f, 0.3f, 1.0f);
    auto voice = FilterTest::makeVoice<Sh101Voice<2, false>>(module);
    const auto left = FilterTest::goldenInput(300);
    const auto right = FilterTest::noise(300, 0.2f);
    using Core = Duzar::Ruzave::SH101::Sh101Filter<V2, 2, false>;
    // The reference starts from rest and runs the same core with the voice's own gains, so what is
    // under test is the code around the core: drive, noise, cross-fade and mix.
    Core::State s{};
    const auto gains = voice->filter.gains();
    const float noise = voice->filter.noiseLevel;
    ASSERT_EQ(noise, 0.001f);

    // The generator is shared by the whole process, so it is seeded right before the render; a
    // draw by anything else in between would shift the sequence.
    Vuvazi::sharedRandomState.store(568731u);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice.get(), left, right, l, r);
    std::uint64_t state = 568731u;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // The state is 64 bits wide, but a draw uses only bits 16 to 31. Those 0 to 65535 map to
        // -1 up to 32767/32768. There is one draw per sample, common to both channels and both
        // filter steps.
        state = state * 1664525u + 1013904223u;
        const float draw =
            static_cast<float>(static_cast<int>((state & 0xFFFFFFFFu) >> 16) - 32768) / 32768.0f;
        const V2 x(left[i], right[i]);
        // Noise is added after the 5.3 drive, so it is not amplified by it. 1.81818175 is 1 /
        // 0.55, the reciprocal of the feedback window passed before it.
        const V2 y = Core::processSample(x * V2(5.3f) + V2(draw * noise), s, gains, V2(0.55f),
                                         V2(1.81818175f), V2(0.3f));
        // "Dry/Wet" 1: the filter output over 5.3.
        ASSERT_NEAR(l[i], y[0] / 5.3f, 1e-6f) << i;
        // The mix is spelled out even at wet 1: subtracting and re-adding the dry sample rounds,
        // so the plain filter output could differ in the last bits and fail an exact comparison.
        // 0.188679233 is 1 / 5.3.
        ASSERT_EQ(l[i], (y[0] * 0.188679233f - left[i]) + left[i]) << i;
        ASSERT_EQ(r[i], (y[1] * 0.188679233f - right[i]) + right[i]) << i;
    }
    EXPECT_EQ(Vuvazi::sharedRandomState.load(), state);

    // "Dry/Wet" 0 passes the input, while the noise still advances.
    voice->applyParameter(Reru::ReruEffect::dryWetParameter, 0.0f);
    FilterTest::Rig::render(voice.get(), left, right, l, r);
    EXPECT_EQ(l, left);
    EXPECT_EQ(r, right);
    for (std::size_t i = 0; i < left.size(); ++i)
        state = state * 1664525u + 1013904223u;
    EXPECT_EQ(Vuvazi::sharedRandomState.load(), state);
}

TEST_F(Sh101Fixture, ResponseUsesTheRawResonanceAndIgnoresTheSettings)
{
    set(0.55f, 1.0f, 0.7f);
    std::vector<float> response(2048);
    module->computeImpulseResponse(response);
    using Core = Duzar::Ruzave::SH101::Sh101Filter<V2, 2, false>;
    const float q = module->getCutoffFrequency(0.55f) / 44100.0f;
    // The knob value 1 goes in unscaled, so k = 2 - 2 * 1 = 0, whereas a voice at the same knob
    // position has k 0.344.
    const auto c = Vuvazi::Dsp::SvfCoefficients::compute<2, false>(q, 1.0f);
    EXPECT_EQ(c.k, 0.0f);
    Core::State s{};
    for (std::size_t i = 0; i < response.size(); ++i)
    {
        // The impulse is 2.65, half the voice's drive, and the output is multiplied by 1 / 2.65 =
        // 0.37735847. The level matters because the feedback saturates: another impulse height
        // would give another curve, not just a scaled one.
        const V2 y = Core::processSample(V2(i == 0 ? 2.65f : 0.0f, 0.0f), s, Core::gainsOf(c), V2(0.55f),
                                         V2(1.81818175f), V2(0.7f));
        ASSERT_EQ(response[i], y[0] * 0.37735847f) << i;
    }
    // Neither the step count nor the approximation may change the curve, even at 5, which is
    // outside the 0 to 2 range of the voice classes.
    for (std::int64_t oversample : {0, 2, 5})
    {
        module->sh101Settings.oversample.store(oversample);
        module->sh101Settings.cutoffApproximation.store(oversample != 0);
        std::vector<float> again(2048);
        module->computeImpulseResponse(again);
        EXPECT_EQ(again, response);
    }
}

TEST_F(Sh101Fixture, TheTopCutoffAtOneStepPerSampleStaysBounded)
{
    set(1.0f, 1.0f, 1.0f);
    // The top cutoff, 25087.7 Hz, is above half of 44100 Hz, and a single step per sample gives
    // the filter no extra headroom.
    auto voice = FilterTest::makeVoice<Sh101Voice<1, true>>(module);
    const auto x = FilterTest::noise(441000, 0.5f);
    std::vector<float> l, r;
    float peak = 0.0f;
    // One voice plays all the blocks, so its state carries over. 441000 samples make 861 blocks of
    // 512 and a last one of 168.
    for (std::size_t start = 0; start < x.size(); start += 512)
    {
        const std::size_t end = std::min(x.size(), start + 512);
        const std::vector<float> block(x.begin() + start, x.begin() + end);
        FilterTest::Rig::render(voice.get(), block, block, l, r);
        for (float y : l)
        {
            ASSERT_TRUE(std::isfinite(y));
            peak = std::max(peak, std::fabs(y));
        }
    }
    EXPECT_LT(peak, 10.0f);
}

TEST_F(Sh101Fixture, GoldenRenderFollowsTheDoubleModel)
{
    set(0.6f, 0.6f, 0.4f);
    auto voice = FilterTest::makeVoice<Sh101Voice<2, false>>(module);
    const auto x = FilterTest::goldenInput(2048);
    // Read before rendering, since the voice advances it; the model then replays the same draws
    // from this value.
    const std::uint64_t start = Vuvazi::sharedRandomState.load();
    std::vector<float> l, r;
    FilterTest::Rig::render(voice.get(), x, x, l, r);

    // The model holds the cutoff at its target from the first sample, so it relies on a new voice
    // starting there instead of gliding. Resonance is 0.4968, hence k = 1.0064.
    const double q = voice->cutoff.target, res = 0.6 * 0.9 * 0.92;
    // Two steps per sample halve the angle: tan(pi * q / 2) instead of tan(pi * q).
    const double g = std::tan(3.141592653589793 * q / 2), k = 2 - 2 * res, d = 1 + g * (g + k);
    const double g0 = g / d, g1 = 1 / d - 1, g2 = g * g0;
    // Twice the integral of a clip to -1..1. The two branches meet at 1, where both give 1.
    const auto phi = [](double p) { return std::fabs(p) < 1 ? p * p : 2 * std::fabs(p) - 1; };
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, fb = 0, worst = 0;
    std::uint64_t state = start;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double n = (static_cast<double>((state & 0xFFFFFFFFu) >> 16) - 32768) / 32768 * 0.6 * 0.001;
        const double u = x[i] * 5.3 + n;
        double lp1 = 0, lp2 = 0;
        for (int step = 0; step < 2; ++step)
        {
            // The phi difference over 2.2 is the mean of the clipped signal across a window of
            // 0.55 either side of fb. For small fb it returns fb itself; at fb = 1 it gives (2.1 -
            // 0.2025) / 2.2 = 0.8625. The fb used is from the previous step, which may belong to
            // the previous sample.
            const double v = u + (phi(fb + 0.55) - phi(fb - 0.55)) / 0.55 / 4 - s1;
            const double t1 = g1 * s0 + g0 * v, t2 = g0 * s0 + g2 * v;
            lp1 = s1 + t2;
            s0 += 2 * t1;
            s1 += 2 * t2;
            const double in2 = lp1 - s3;
            const double t3 = g1 * s2 + g0 * in2, t4 = g0 * s2 + g2 * in2;
            // The feedback is the second stage's band-pass value, taken before s2 is advanced
            // below.
            fb = std::clamp(s2 + t3, -1.0, 1.0);
            lp2 = s3 + t4;
            s2 += 2 * t3;
            s3 += 2 * t4;
        }
        // Only the last step's low-pass pair reaches the output; the earlier step just moves the
        // state.
        const double y = ((lp2 - lp1) * 0.4 + lp1) / 5.3;
        worst = std::max(worst, std::fabs(y - l[i]));
    }
    // Float against double through the saturated feedback: within 1e-4 of a signal near 1.
    EXPECT_LT(worst, 1e-4);
}
} // namespace
