/*
 * Checks the Butterworth modules "@TRF0" (one second-order stage) and "@TRF" (two stages) from
 * gain at the cutoff to stored settings. The fixture adds a module and sets its four parameters
 * before a voice starts, so the voice begins at those values. Rendered output is then compared
 * with known gains, with a model in double precision, and with a scalar run that must agree in
 * every bit. The signal path under test is drive, filter stages, clip, cubic shaping and dry/wet
 * mix, in that order.
 */
#include "FilterRig.h"

#include "modules/filters/ReruButterFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FilterTest::Rig;
using Reru::ReruButterFilter::Engine;

// Takes the largest magnitude from the given sample on, so the start-up transient before it does
// not count. It returns 0 when nothing lies past that sample.
float steadyAmplitude(const std::vector<float>& y, std::size_t from)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < y.size(); ++i)
        peak = std::max(peak, std::fabs(y[i]));
    return peak;
}

struct ButterTest : ::testing::Test
{
    Engine* add(const char* key, float cutoff, float rez, float hp = 0.0f, float wet = 1.0f)
    {
        // A key that makes no Engine gives null here, before any parameter is set, so that tests
        // can assert on it.
        auto* module = rig.add<Engine>(key);
        if (module == nullptr) return nullptr;
        module->setParameter(Engine::cutoffParameter, cutoff);
        module->setParameter(Engine::resonanceParameter, rez);
        module->setParameter(Engine::highpassParameter, hp);
        module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
        return module;
    }
    Rig rig;
};

TEST_F(ButterTest, TheTwentyFourDecibelFilterIsMinusSixAtItsCutoff)
{
    for (const char* key : {"@TRF0", "@TRF"})
    {
        SCOPED_TRACE(key);
        Engine* module = add(key, 0.4f, 0.0f);
        ASSERT_NE(module, nullptr);
        const float hz = module->getCutoffFrequency(0.4f);
        auto* voice = Rig::startVoice(module);
        ASSERT_NE(voice, nullptr);
        // At resonance 0 the drive is 1 and the shaping is a plain clip at 1, so a sine of 0.1
        // passes through a purely linear filter.
        const auto x = FilterTest::sine(20000, 2.0f * 3.14159265f * hz / 44100.0f, 0.1f);
        std::vector<float> l, r;
        Rig::render(voice, x, x, l, r);
        const float gainDb = 20.0f * std::log10(steadyAmplitude(l, 10000) / 0.1f);
        // Each stage has a gain of 1/sqrt(2) at the cutoff, or -3.01 dB, and two in a row give
        // -6.02 dB.
        EXPECT_NEAR(gainDb, std::string(key) == "@TRF" ? -6.02f : -3.01f, 0.1f);
        EXPECT_EQ(l, r);
    }
}

// At "Rez" 1 the drive is 0.8 and the output is the cubic 1.5c - 0.5c³ of the filter output.
TEST_F(ButterTest, FullResonanceShapesTheSteadyOutputWithTheCubic)
{
    Engine* module = add("@TRF0", 0.5f, 1.0f);
    auto* voice = Rig::startVoice(module);
    ASSERT_NE(voice, nullptr);
    // Damping is only 1.4142135 - 1.3642136 = 0.05 at full resonance, so the step rings for long;
    // 30000 samples let it die away. The expected value is 1.5 * 0.4 - 0.5 * 0.064 = 0.568.
    std::vector<float> dc(30000, 0.5f), l, r;
    Rig::render(voice, dc, dc, l, r);
    const float c = 0.8f * 0.5f;
    EXPECT_NEAR(l.back(), 1.5f * c - 0.5f * c * c * c, 1e-4f);
}

TEST_F(ButterTest, MonoInputIgnoresTheRightChannelAndNoteOffChangesNothing)
{
    Engine* module = add("@TRF", 0.6f, 0.3f);
    module->butterSettings.monoInput.store(true);
    auto* a = Rig::startVoice(module);
    auto* b = Rig::startVoice(module);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const auto x = FilterTest::goldenInput();
    const auto other = FilterTest::sine(256, 0.3f);
    std::vector<float> la, ra, lb, rb;
    // Only b is released and only b gets a different right channel, so one exact comparison with a
    // covers both claims.
    b->noteOff(0, 60, 0);
    Rig::render(a, x, x, la, ra);
    Rig::render(b, x, other, lb, rb);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(la, ra);
    EXPECT_EQ(lb, rb);
}

TEST_F(ButterTest, AHighpassInALayerBlocksItsConstantTone)
{
    rig.layer.addTone("tone");
    Engine* module = add("@TRF", 0.5f, 0.0f, 1.0f);
    ASSERT_NE(module, nullptr);
    rig.layer.layer->noteOn(0, 60, 100);
    // 20 blocks are 10240 samples, about 0.23 s, enough for the step at the note's start to decay
    // out of the highpass.
    for (int i = 0; i < 20; ++i)
        rig.layer.render(512);
    EXPECT_NEAR(rig.layer.left.back(), 0.0f, 1e-3f);
    // A new "HP" reaches the voices as a parameter change of the module.
    module->setParameter(Engine::highpassParameter, 0.0f);
    // The note is still held, so this call has to bring the new value to a voice that is already
    // sounding.
    module->applyParameterChanges();
    for (int i = 0; i < 20; ++i)
        rig.layer.render(512);
    EXPECT_GT(std::fabs(rig.layer.left.back()), 0.01f);
}

// The impulse response at "Rez" 0 begins with b0 and sums to 1: unit gain at 0 Hz.
TEST_F(ButterTest, TheImpulseResponseHasUnitGainAtZeroHertz)
{
    Engine* module = add("@TRF0", 0.5f, 0.0f);
    std::vector<float> h(2048, 0.0f);
    module->computeImpulseResponse(h);
    // The coefficients take the cutoff as a fraction of the sample rate, not in Hz.
    const float c = module->getCutoffFrequency(0.5f) / 44100.0f;
    EXPECT_FLOAT_EQ(h[0], Vuvazi::Dsp::computeButterCoefficients(c, 0.0f, false, false, 1).b0);
    double sum = 0.0;
    for (float v : h)
        sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

/** The voice in double precision, as written out in the module's description. */
std::vector<double> butterModel(const std::vector<float>& x, double c, double rez, bool highpass, int stages,
                                double rate)
{
    const double pi = 3.141592653589793;
    // One set of formulas serves both types: the lowpass uses the cotangent and the highpass the
    // tangent, and the sign of e turns b1 and a1 around. For a lowpass at c = 0.25 and rez 0, C is
    // 1, so g = 1 / 3.4142 = 0.2929, b1 = 0.5858, a1 = 0 and a2 = 0.1716; the gain at 0 Hz is
    // 1.1716 / 1.1716 = 1.
    const double C = highpass ? std::tan(pi * c) : 1.0 / std::tan(pi * c);
    const double e = highpass ? -2.0 : 2.0;
    // Damping falls from sqrt(2) at rez 0 to 0.05 with one stage but only to 0.2 with two, whose
    // peaks multiply.
    const double k = 1.4142135 - (stages == 2 ? 1.2142135 : 1.3642136) * rez;
    const double a = k * C, g = 1.0 / (a + 1.0 + C * C);
    const double b0 = g, b1 = e * g, b2 = g, a1 = (1.0 - C * C) * e * g, a2 = (1.0 - a + C * C) * g;
    double st[2][2] = {};
    const double kk = std::exp(-2.0 * pi / (rate * 0.01));
    // The smoother starts on its target, so s stays at rez throughout, as in a voice whose
    // resonance does not change.
    double s = rez;
    std::vector<double> out;
    for (float xf : x)
    {
        s = (s - rez) * kk + rez;
        // The fourth power keeps the drive near 1 until the resonance is high: 0.9875 at 0.5,
        // 0.869 at 0.9.
        const double drive = 1.0 - 0.2 * s * s * s * s;
        double y = drive * xf;
        for (int j = 0; j < stages; ++j)
        {
            // Both state updates need this stage's input after y has been overwritten. The first
            // state must be updated before the second, since it reads the second's old value.
            const double in = y;
            y = b0 * in + st[j][0];
            st[j][0] = b1 * in - a1 * y + st[j][1];
            st[j][1] = b2 * in - a2 * y;
        }
        // The clip comes before the cubic, which reaches exactly 1 with zero slope at 1, so the
        // shaped curve meets the clip without a corner.
        const double cl = std::clamp(y, -1.0, 1.0);
        out.push_back((1.0 - s) * cl + s * (1.5 * cl - 0.5 * cl * cl * cl));
    }
    return out;
}

TEST_F(ButterTest, GoldenRendersMatchADoublePrecisionModel)
{
    struct Case
    {
        const char* key;
        int stages;
        float cutoff, rez, hp;
    };
    const Case cases[] = {{"@TRF0", 1, 0.5f, 0.2f, 0.0f},
                          {"@TRF0", 1, 0.7f, 0.8f, 1.0f},
                          {"@TRF", 2, 0.45f, 0.0f, 0.0f},
                          {"@TRF", 2, 0.6f, 0.9f, 1.0f}};
    const auto x = FilterTest::goldenInput();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " cutoff " + std::to_string(c.cutoff));
        Engine* module = add(c.key, c.cutoff, c.rez, c.hp);
        auto* voice = Rig::startVoice(module);
        ASSERT_NE(voice, nullptr);
        std::vector<float> l, r;
        Rig::render(voice, x, x, l, r);
        // The model gets the module's own cutoff, so an error in the frequency mapping would not
        // show here; the display tests cover that.
        const double norm = module->getCutoffFrequency(c.cutoff) / 44100.0;
        const auto expected = butterModel(x, norm, c.rez, c.hp > 0.5f, c.stages, 44100.0);
        // Single-precision coefficients and state against double: a few parts in 1e5 of full scale.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(l[i], expected[i], 2e-4) << i;
    }
}

TEST_F(ButterTest, AStateWithoutSettingsTakesTheResetValues)
{
    Engine* module = add("@TRF", 0.5f, 0.5f);
    EXPECT_EQ(module->getParameterDisplay(Engine::cutoffParameter, 0.5f), "641 Hz");
    module->butterSettings.approximateCutoff.store(true);
    auto program = Rig::programState(module);
    ASSERT_TRUE(program.get("pluginSettings").is<picojson::object>());
    EXPECT_TRUE(program.get("pluginSettings").get("approximateCutoff").get<bool>());

    // A second module takes the state, so the approximate flag it then reports can only have come
    // from the stored text.
    Engine* copy = add("@TRF", 0.5f, 0.5f);
    ASSERT_TRUE(copy->setProgramState(program, false));
    EXPECT_TRUE(copy->isApproximateCutoff());
    EXPECT_EQ(copy->getTuningFactor(), 1.0f);

    // The same copy now loads a state without settings, which shows that values from the load
    // before do not linger.
    program.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(copy->setProgramState(program, false));
    EXPECT_FALSE(copy->butterSettings.midiTuning.load());
    EXPECT_EQ(copy->butterSettings.cutoffOffset.load(), 0.0f);
    EXPECT_EQ(copy->getParameterDisplay(Engine::cutoffParameter, 0.5f), "561 Hz");
}
} // namespace

namespace
{
// Left and right run as one two-lane vector give the bits of a scalar run of each channel.
TEST_F(ButterTest, TheStereoVectorMatchesAScalarRunBitForBit)
{
    Engine* module = add("@TRF", 0.55f, 0.7f, 0.0f, 0.8f);
    auto* voice = Rig::startVoice(module);
    const auto left = FilterTest::goldenInput();
    const auto right = FilterTest::sine(left.size(), 0.05f, 0.7f);
    std::vector<float> l, r;
    Rig::render(voice, left, right, l, r);

    // Multiplying by the inverse sample rate instead of dividing matters here: the two can differ
    // in the last bit, and the comparison below is exact.
    const float c = module->getCutoffFrequency(0.55f) * module->getInverseSampleRate();
    const float k = std::exp(-6.2831855f / (44100.0f * 0.0100000007f));
    const float rez = 0.7f, wet = 0.8f;
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel);
        const auto& x = channel == 0 ? left : right;
        const auto& got = channel == 0 ? l : r;
        // Each channel gets a new filter and smoother, so nothing carries over from the left run
        // into the right.
        Vuvazi::Dsp::ButterFilter<float, float, 2> f;
        f.setSampleRate(44100.0f, false);
        f.setCutoffAndResonance(c, rez, false);
        float s = rez;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            s = (s - rez) * k + rez;
            const float s2 = s * s;
            // The grouping (s2 * s2) is part of the result, since float products round differently
            // in another order.
            const float drive = 1.0f - 0.2f * (s2 * s2);
            // Adding 1 and taking it away rounds the input to the steps floats have near 1, so
            // values below about 3e-8 enter the filter as 0. Simplifying it away would change the
            // bits.
            const float y = f.processSample((drive * x[i] + 1.0f) - 1.0f, 0);
            const float cl = std::max(-1.0f, std::min(y, 1.0f));
            // This is the model's blend (1 - s) cl + s (1.5 cl - 0.5 cl³) in another arrangement:
            // for s = 1 and cl = 0.4 it gives -(0.16 - 3) * 0.4 * 0.5 = 0.568.
            const float z = (1.0f - s) * cl - (cl * cl - 3.0f) * cl * 0.5f * s;
            ASSERT_EQ(got[i], (z - x[i]) * wet + x[i]) << i;
        }
    }
}
} // namespace
