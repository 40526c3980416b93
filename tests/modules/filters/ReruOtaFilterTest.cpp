// The OTA filter module and its six voice classes: the class each setting builds, the response
// that ignores them, oversampled voices that are the base-rate core run N times, glides, the
// "12dB" switch, the mono path, the held cutoff and a golden render against a double model.
#include "OtaRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace
{
using FilterTest::OtaVoice;
using Reru::Filter::ReruOtaFilter;
using Vuvazi::Dsp::SvfCoefficients;

struct OtaFixture : ::testing::Test
{
    FilterTest::Rig rig;
    // Created through the rig, so it must stay declared after it; members are initialised in this
    // order.
    ReruOtaFilter* module = rig.add<ReruOtaFilter>("@OTAF");

    void set(float cutoff, float rez, float twelve, float mode, float wet = 1.0f)
    {
        module->setParameter(5, cutoff);
        module->setParameter(6, rez);
        module->setParameter(7, twelve);
        module->setParameter(8, mode);
        module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
    }
};

// The oversample setting is an exponent: 0, 1 and 2 select 1, 2 and 4 filter steps per sample, and
// each has a polynomial and an exact variant. Values outside that range, such as 3 and -1, leave
// the module without a voice manager. The settings are stored first and take effect when the
// manager is recreated.
TEST_F(OtaFixture, EachSettingBuildsItsVoiceClass)
{
    struct Case
    {
        std::int64_t oversample;
        bool approximation;
        const std::type_info* type;
    };
    const Case cases[] = {
        {0, true, &typeid(OtaVoice<1, true>)},
        {0, false, &typeid(OtaVoice<1, false>)},
        {1, true, &typeid(OtaVoice<2, true>)},
        {1, false, &typeid(OtaVoice<2, false>)},
        {2, true, &typeid(OtaVoice<4, true>)},
        {2, false, &typeid(OtaVoice<4, false>)},
        {3, true, nullptr},
        {-1, false, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.oversample) + (c.approximation ? " polynomial" : " exact"));
        module->otaSettings.oversample.store(c.oversample);
        module->otaSettings.cutoffApproximation.store(c.approximation);
        module->recreateVoiceManager();
        auto* manager = module->voiceManager.load();
        if (c.type == nullptr)
        {
            EXPECT_EQ(manager, nullptr);
            continue;
        }
        ASSERT_NE(manager, nullptr);
        ASSERT_GT(manager->getCapacity(), 0);
        Vuvazi::IVoice* voice = manager->getPoolVoice(0);
        // Dereferencing matters: typeid on the object reports the class actually built, on the
        // pointer it would report only the interface.
        EXPECT_EQ(typeid(*voice), *c.type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(voice) % 32, 0u);
    }
}

// The displayed response must not change with settings that only choose a voice class. Oversample
// 3 is included because no voice exists for it, yet the response still has to come out the same.
TEST_F(OtaFixture, ResponseIgnoresTheVoiceSettingsAndFollowsModeAndSlope)
{
    set(0.6f, 0.5f, 0.0f, 0.0f);
    std::vector<float> reference(2048);
    module->computeImpulseResponse(reference);
    for (std::int64_t oversample : {0, 2, 3})
        for (bool approximation : {true, false})
        {
            module->otaSettings.oversample.store(oversample);
            module->otaSettings.cutoffApproximation.store(approximation);
            std::vector<float> out(2048);
            module->computeImpulseResponse(out);
            EXPECT_EQ(out, reference);
        }
    // Four polynomial steps per sample with the resonance unscaled (k = 1 at "Rez" 0.5).
    {
        using Core = Vuvazi::Dsp::DualSvfWithFeedback<float, 4, true>;
        const float q = module->getCutoffFrequency(0.6f) / 44100.0f;
        // The response takes the raw resonance, so k = 2 - 2 × 0.5 = 1. A 24 dB voice scales the
        // resonance by 0.7 first and would have k = 1.3 at the same setting.
        const auto k = SvfCoefficients::compute<4, true>(q, 0.5f);
        EXPECT_EQ(k.k, 1.0f);
        Core::State<float> s{};
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(reference[i],
                      (Core::processSample<0, false>(i == 0 ? 1.0f : 0.0f, s, k.a0, k.a1, k.a2, k.k)));
    }
    // Responses per "Mode" and "12dB" value: equal values give equal curves.
    const auto responseAt = [&](float twelve, float mode)
    {
        set(0.6f, 0.5f, twelve, mode);
        std::vector<float> out(512);
        module->computeImpulseResponse(out);
        return out;
    };
    const auto lp = responseAt(0.0f, 0.0f), hp = responseAt(0.0f, 0.5f), bp = responseAt(0.0f, 1.0f);
    EXPECT_NE(lp, hp);
    EXPECT_NE(hp, bp);
    // The mode changes at 0.25 and 0.75, each border belonging to the higher mode, which is "Mode"
    // × 2 rounded with halves up.
    EXPECT_EQ(responseAt(0.0f, 0.2499f), lp);
    EXPECT_EQ(responseAt(0.0f, 0.25f), hp);
    EXPECT_EQ(responseAt(0.0f, 0.7499f), hp);
    EXPECT_EQ(responseAt(0.0f, 0.75f), bp);
    EXPECT_EQ(responseAt(0.5f, 0.0f), lp) << "12dB 0.5 is off";
    EXPECT_NE(responseAt(0.5001f, 0.0f), lp);
    std::vector<float> one(1);
    set(0.6f, 0.5f, 0.0f, 0.0f);
    // A buffer of one sample must receive the same first value as a longer one: the requested
    // length does not alter the response.
    module->computeImpulseResponse(one);
    EXPECT_EQ(one[0], lp[0]);
}

TEST_F(OtaFixture, SettingsRoundTripAndReadDefaults)
{
    auto& s = module->otaSettings;
    s.monoInput.store(true);
    s.oversample.store(2);
    s.cutoffApproximation.store(false);
    s.cutoffOffset.store(7.5f);
    s.cutoffSmoothingTimeMs.store(12.0f);
    s.rezSmoothingTimeMs.store(3.0f);
    picojson::value written;
    s.writeToJson(written);
    ReruOtaFilter::ReruOtaFilterSettings read;
    ASSERT_TRUE(read.readFromJson(written));
    EXPECT_TRUE(read.monoInput.load());
    EXPECT_EQ(read.oversample.load(), 2);
    EXPECT_FALSE(read.cutoffApproximation.load());
    EXPECT_EQ(read.cutoffOffset.load(), 7.5f);
    EXPECT_EQ(read.cutoffSmoothingTimeMs.load(), 12.0f);
    EXPECT_EQ(read.rezSmoothingTimeMs.load(), 3.0f);

    struct Case
    {
        const char* json;
        std::int64_t oversample;
        float cutoffTime, rezTime;
    };
    // Missing keys, a fractional oversample and values of the wrong type all end at the defaults
    // 1, 50 ms and 20 ms, while negative times become 0. A whole number written as 2.0 is
    // accepted. Reading still reports success in each case.
    const Case cases[] = {
        {"{}", 1, 50.0f, 20.0f},
        {R"({"oversample": 1.5})", 1, 50.0f, 20.0f},
        {R"({"oversample": 2.0, "cutoffSmoothingTimeMs": -4, "rezSmoothingTimeMs": -1})", 2, 0.0f, 0.0f},
        {R"({"oversample": "2", "cutoffSmoothingTimeMs": "fast"})", 1, 50.0f, 20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        picojson::value v;
        ASSERT_TRUE(picojson::parse(v, c.json).empty());
        ASSERT_TRUE(read.readFromJson(v));
        // The same object is read into every time, and it starts out with the mono input on and an
        // offset of 7.5. Finding the defaults here shows that absent keys are reset rather than
        // left alone.
        EXPECT_FALSE(read.monoInput.load());
        EXPECT_TRUE(read.cutoffApproximation.load());
        EXPECT_EQ(read.cutoffOffset.load(), 12.0f);
        EXPECT_EQ(read.oversample.load(), c.oversample);
        EXPECT_EQ(read.cutoffSmoothingTimeMs.load(), c.cutoffTime);
        EXPECT_EQ(read.rezSmoothingTimeMs.load(), c.rezTime);
    }
}

// The N = 2 and 4 voices are, bit for bit, the N = 1 step on q / N fed each input N times.
template <int N, bool A> void expectOversampledEquivalence(OtaFixture& f)
{
    const auto left = FilterTest::goldenInput(400);
    auto right = FilterTest::noise(400, 0.7f);
    for (int mode = 0; mode < 3; ++mode)
        for (bool twelve : {false, true})
        {
            SCOPED_TRACE(std::to_string(N) + (A ? " polynomial mode " : " exact mode ") +
                         std::to_string(mode) + (twelve ? " 12 dB" : " 24 dB"));
            f.set(0.93f, 0.8f, twelve ? 1.0f : 0.0f, 0.5f * static_cast<float>(mode));
            auto voice = FilterTest::makeVoice<OtaVoice<N, A>>(f.module);
            std::vector<float> outLeft, outRight;
            FilterTest::Rig::render(voice.get(), left, right, outLeft, outRight);

            using Base = Vuvazi::Dsp::DualSvfWithFeedback<float, 1, A>;
            const float factor = N == 2 ? 0.5f : 0.25f;
            // The core runs N times per sample, so its cutoff relative to the step rate is N times
            // smaller. The resonance comes from the voice's own target, which already includes the
            // scaling for the slope.
            const auto k =
                SvfCoefficients::compute<1, A>(voice->cutoff.target * factor, voice->resonance.target);
            for (int c = 0; c < 2; ++c)
            {
                const auto& in = c == 0 ? left : right;
                const auto& out = c == 0 ? outLeft : outRight;
                typename Base::template State<float> s{};
                for (std::size_t i = 0; i < in.size(); ++i)
                {
                    float y = 0.0f;
                    // The input is held for all N steps and only the last step's output is kept.
                    for (int n = 0; n < N; ++n)
                    {
                        // Mode and slope are template arguments and must be known at compile time,
                        // so each of the six combinations is spelled out.
                        if (mode == 0)
                            y = twelve ? Base::template step<0, true>(in[i], s, k.a0, k.a1, k.a2, k.k)
                                       : Base::template step<0, false>(in[i], s, k.a0, k.a1, k.a2, k.k);
                        else if (mode == 1)
                            y = twelve ? Base::template step<1, true>(in[i], s, k.a0, k.a1, k.a2, k.k)
                                       : Base::template step<1, false>(in[i], s, k.a0, k.a1, k.a2, k.k);
                        else
                            y = twelve ? Base::template step<2, true>(in[i], s, k.a0, k.a1, k.a2, k.k)
                                       : Base::template step<2, false>(in[i], s, k.a0, k.a1, k.a2, k.k);
                    }
                    // The output of the same index: no added delay.
                    ASSERT_EQ(out[i], in[i] + (y - in[i]) * 1.0f) << "channel " << c << " sample " << i;
                }
                // Matching states show that the two would also continue alike, beyond the samples
                // compared here.
                EXPECT_EQ(voice->filter.s1[c], s.s1);
                EXPECT_EQ(voice->filter.s4[c], s.s4);
                EXPECT_EQ(voice->filter.fb[c], s.fb);
            }
        }
}

TEST_F(OtaFixture, OversampledVoicesAreTheBaseStepRunNTimes)
{
    expectOversampledEquivalence<2, true>(*this);
    expectOversampledEquivalence<2, false>(*this);
    expectOversampledEquivalence<4, true>(*this);
    expectOversampledEquivalence<4, false>(*this);
}

// The smoothing must advance once per input sample, not once per filter step; otherwise a voice of
// four steps would glide four times as fast.
TEST_F(OtaFixture, AGlideTakesTheSameInputSamplesAtEveryN)
{
    set(0.8f, 0.3f, 0.0f, 0.0f);
    const auto glideLength = [&](auto voice)
    {
        voice->applyParameter(5, 0.3f);
        EXPECT_FALSE(voice->cutoff.settled);
        const auto x = FilterTest::goldenInput(16);
        std::vector<float> l, r;
        int samples = 0;
        // The limit of one second ends the loop should a glide never settle. The length is found
        // in blocks of 16 samples, so it is coarse but comparable between voices.
        while (!voice->cutoff.settled && samples < 44100)
        {
            FilterTest::Rig::render(voice.get(), x, x, l, r);
            samples += 16;
        }
        return samples;
    };
    const int one = glideLength(FilterTest::makeVoice<OtaVoice<1, true>>(module));
    // The default time is 50 ms, that is 0.05 × 44100 = 2205 samples, and the glide may end
    // between about 1985 and 2425.
    EXPECT_GT(one, 0.9 * 0.05 * 44100);
    EXPECT_LT(one, 1.1 * 0.05 * 44100);
    EXPECT_EQ(glideLength(FilterTest::makeVoice<OtaVoice<2, true>>(module)), one);
    EXPECT_EQ(glideLength(FilterTest::makeVoice<OtaVoice<4, false>>(module)), one);

    // A render of no samples still ends a glide that has arrived, and leaves the states alone.
    auto voice = FilterTest::makeVoice<OtaVoice<2, true>>(module);
    voice->applyParameter(5, 0.31f);
    // Half a threshold from the target counts as arrived, but the settled flag is still down. Only
    // the next render may snap the value and raise it.
    voice->cutoff.current = voice->cutoff.target + voice->cutoff.threshold * 0.5f;
    const float s2 = voice->filter.s2[0];
    std::vector<float> l, r;
    FilterTest::Rig::render(voice.get(), {}, {}, l, r);
    EXPECT_TRUE(voice->cutoff.settled);
    EXPECT_EQ(voice->cutoff.current, voice->cutoff.target);
    EXPECT_EQ(voice->filter.s2[0], s2);

    // Time 0: the next sample is at the target.
    module->otaSettings.cutoffSmoothingTimeMs.store(0.0f);
    auto jumping = FilterTest::makeVoice<OtaVoice<1, true>>(module);
    jumping->applyParameter(5, 0.2f);
    FilterTest::Rig::render(jumping.get(), {0.1f}, {0.1f}, l, r);
    EXPECT_TRUE(jumping->cutoff.settled);
    const auto k = SvfCoefficients::compute<1, true>(jumping->cutoff.target, jumping->resonance.target);
    EXPECT_EQ(jumping->filter.A1, k.a1);
}

// At "Rez" 0.5 the 12 dB slope has k = 2 - 2 × 0.5 = 1. The 24 dB slope scales the resonance by
// 0.7, so k = 2 - 2 × 0.35 = 1.3. The switch has to jump there at once instead of gliding, and the
// filter states must survive it in both directions.
TEST_F(OtaFixture, TwelveDbSwitchesTheResonanceAtOnceAndKeepsTheStates)
{
    set(0.5f, 0.5f, 1.0f, 0.0f);
    auto voice = FilterTest::makeVoice<OtaVoice<2, true>>(module);
    EXPECT_EQ(voice->filter.k, 1.0f);
    std::vector<float> l, r;
    const auto x = FilterTest::goldenInput(300);
    FilterTest::Rig::render(voice.get(), x, x, l, r);
    const auto states = voice->filter.stereo();
    voice->applyParameter(7, 0.0f);
    EXPECT_FLOAT_EQ(voice->filter.k, 1.3f);
    EXPECT_TRUE(voice->resonance.settled);
    EXPECT_EQ(voice->filter.s1[0], states.s1[0]);
    EXPECT_EQ(voice->filter.fb[1], states.fb[1]);
    voice->applyParameter(7, 1.0f);
    EXPECT_EQ(voice->filter.k, 1.0f);
    EXPECT_EQ(voice->filter.s3[0], states.s3[0]);
}

template <int N> void expectMonoPath(OtaFixture& f)
{
    SCOPED_TRACE(N);
    const auto left = FilterTest::goldenInput(256);
    // Any use of the right input would spread NaN into the output, and NaN equals nothing, so the
    // comparisons below would fail.
    const std::vector<float> nan(256, std::numeric_limits<float>::quiet_NaN());
    f.module->otaSettings.monoInput.store(false);
    auto stereo = FilterTest::makeVoice<OtaVoice<N, true>>(f.module);
    f.module->otaSettings.monoInput.store(true);
    auto mono = FilterTest::makeVoice<OtaVoice<N, true>>(f.module);
    ASSERT_TRUE(mono->monoInput);
    std::vector<float> sl, sr, ml, mr;
    FilterTest::Rig::render(stereo.get(), left, left, sl, sr);
    FilterTest::Rig::render(mono.get(), left, nan, ml, mr);
    EXPECT_EQ(ml, sl);
    // The caller sets the mix to 0.7, so the right output must take its dry part from the left
    // input as well, not only the filtered part.
    EXPECT_EQ(mr, sl);
}

TEST_F(OtaFixture, TheMonoPathNeverReadsTheRightInput)
{
    set(0.55f, 0.6f, 0.0f, 1.0f, 0.7f);
    expectMonoPath<1>(*this);
    expectMonoPath<2>(*this);
    expectMonoPath<4>(*this);
}

// At 44100 Hz the top of "Cutoff" is above half the rate: the stages are held below it.
TEST_F(OtaFixture, TheTopCutoffAtOneStepPerSampleStaysBounded)
{
    // Ten seconds of noise, rendered in blocks of 10 ms with the states carried across.
    const auto x = FilterTest::noise(441000, 0.5f);
    struct Case
    {
        float twelve, mode;
        float bound;
    };
    // The 24 dB low-pass must stay under 50. For the 12 dB case in the middle mode the bound is
    // infinite, so only the check for finite samples applies.
    const Case cases[] = {{0.0f, 0.0f, 50.0f}, {1.0f, 0.5f, std::numeric_limits<float>::infinity()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        set(1.0f, 1.0f, c.twelve, c.mode);
        auto voice = FilterTest::makeVoice<OtaVoice<1, true>>(module);
        std::vector<float> l, r;
        float peak = 0.0f;
        for (std::size_t start = 0; start < x.size(); start += 441)
        {
            const std::vector<float> block(x.begin() + start, x.begin() + start + 441);
            FilterTest::Rig::render(voice.get(), block, block, l, r);
            for (std::size_t i = 0; i < l.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << start + i;
                peak = std::max(peak, std::fabs(l[i]));
            }
        }
        EXPECT_LT(peak, c.bound);
    }
}

/** The voice's core in double precision, saturator included, with exact coefficients. */
struct DoubleOta
{
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0, fb = 0;
    static double nl(double v)
    {
        // phi is p² inside ±1 and continues as a straight line outside. The difference gives
        // exactly v up to 0.75 and ±1 from 1.25 on, with a smooth bend between: for v = 1 it is
        // 1.5 - 0.5625 = 0.9375.
        const auto phi = [](double p) { return std::fabs(p) < 1 ? p * p : 2 * std::fabs(p) - 1; };
        return phi(v + 0.25) - phi(v - 0.25);
    }
    // Takes the cutoff relative to the sample rate and divides it by the number of steps itself,
    // so the caller passes the voice's unscaled target.
    double lowpass24(double x, double q, double r, int steps)
    {
        const double g = std::tan(3.141592653589793 * q / steps), k = 2 - 2 * r;
        const double d = 1 + g * (g + k);
        const double a1 = g / d, a0 = 1 / d - 1, a2 = g * a1;
        double y = 0;
        for (int n = 0; n < steps; ++n)
        {
            // The feedback is the second stage's band-pass from the previous step, not the current
            // one, so it is stored only at the end of the loop. It persists between samples like
            // the other states.
            const double v = x - s2 + fb;
            const double t1 = a0 * s1 + a1 * v, u1 = a1 * s1 + a2 * v;
            const double lp1 = s2 + u1;
            // Only the band-pass states s1 and s3 pass through the saturator; s2 and s4 stay
            // linear. All outputs of a stage are computed from the old states before these lines
            // overwrite them.
            s1 = nl(2 * t1 + s1);
            s2 = 2 * u1 + s2;
            const double w = lp1 - s4;
            const double t2 = a0 * s3 + a1 * w, u2 = a1 * s3 + a2 * w;
            const double bp2 = s3 + t2;
            y = s4 + u2;
            s3 = nl(2 * t2 + s3);
            s4 = 2 * u2 + s4;
            fb = bp2;
        }
        return y;
    }
};

// Uses the exact-tangent voice at two steps per sample, since the model computes its tangent in
// full. The model receives 0.4 × 0.7 because the 24 dB slope scales the resonance before it
// reaches the core.
TEST_F(OtaFixture, GoldenRenderFollowsTheDoubleModel)
{
    set(0.62f, 0.4f, 0.0f, 0.0f);
    auto voice = FilterTest::makeVoice<OtaVoice<2, false>>(module);
    auto x = FilterTest::goldenInput(2048);
    for (auto& v : x)
        v *= 1.5f; // into the saturator
    std::vector<float> l, r;
    FilterTest::Rig::render(voice.get(), x, x, l, r);
    DoubleOta model;
    const double q = static_cast<double>(voice->cutoff.target);
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(model.lowpass24(x[i], q, 0.4 * 0.7, 2) - l[i]));
    // Float against double through a saturating loop: within 1e-4 of a signal near 1.
    EXPECT_LT(worst, 1e-4);
}
} // namespace
