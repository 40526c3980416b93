// The Zuvar oscillator: its texts and waveform drawing, and its voice (octaves per sub-sampling,
// smoothing, flags, noise, decimation, rate changes) against models of its equations.
#include "WavetableRig.h"

#include "framework/modules/SharedRandom.h"
#include "framework/modules/VoiceManager.h"
#include "modules/oscillators/ZuvarOsc.h"
#include "modules/oscillators/ZuvarOscVoice.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

using namespace WavetableTest;
using Reru::Osc::ZuvarCore;
using Reru::Osc::ZuvarOsc;
using Voice = Reru::Osc::ZuvarOsc::Voice;

namespace
{
ZuvarOsc* addZuvar(Rig& rig, const std::string& settings = "{}")
{
    auto* module = dynamic_cast<ZuvarOsc*>(rig.layer->addOscillator("@Zuvar", "zuvar"));
    if (module == nullptr) return nullptr;
    picojson::value value;
    picojson::parse(value, settings);
    module->getZuvarSettings().readFromJson(value);
    return module;
}

/** A voice's output alone: the sine taps, the ring product or one filter path. */
void routeOnly(ZuvarOsc& module, std::int32_t keep)
{
    // Clears three outputs and no others, so the kept path is alone only on a module whose other
    // routes still stand at 0. The kept one is set last and may therefore be one of the three.
    for (std::int32_t i : {ZuvarOsc::lowpass1Out, ZuvarOsc::lowpass2Out, ZuvarOsc::filter2PreMixIn})
        module.setParameter(i, 0.0f);
    module.setParameter(keep, 1.0f);
}
} // namespace

TEST(ZuvarOscTest, TextsVersionsAndTheFeedbackCoefficient)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getNumParameters(), 54);
    EXPECT_EQ(module->getPluginInfo().key, "@Zuvar");
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // Semitones run as 120 * value - 60, so 0.5 reads 0. Flags turn on only above 0.5: 0.5 itself
    // is OFF and 0.51 is ON.
    const Case cases[] = {
        {ZuvarOsc::noiseColor, 0.25f, "White"}, {ZuvarOsc::noiseColor, 0.5f, "Pink"},
        {ZuvarOsc::noiseColor, 0.75f, "Red"},   {ZuvarOsc::semitones1, 0.5f, "0"},
        {ZuvarOsc::semitones1, 0.0f, "-60"},    {ZuvarOsc::semitones1, 1.0f, "60"},
        {ZuvarOsc::cents2, 0.0f, "-100"},       {ZuvarOsc::negSaw1, 0.5f, "OFF"},
        {ZuvarOsc::negSaw1, 0.51f, "ON"},       {ZuvarOsc::linearFm, 0.5f, "OFF"},
        {ZuvarOsc::fixed1, 0.5f, "OFF"},        {ZuvarOsc::res1, 0.5f, "50 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(module->getParameterName(c.index));
        EXPECT_EQ(module->getParameterDisplay(c.index, c.value), c.text);
    }
    EXPECT_EQ(module->getParameterName(ZuvarOsc::fmDepth), "OSC2->OSC1 FM");
    EXPECT_TRUE(module->isBipolarParameter(ZuvarOsc::fine2));
    EXPECT_FALSE(module->isBipolarParameter(ZuvarOsc::fixed2));

    struct VersionCase
    {
        std::int32_t index;
        int rise;
    };
    // The version rises by one for what changes a drawn waveform, such as a level or the saw sign,
    // and stays for cutoff and tuning. Only the difference is checked, as the count runs on from
    // case to case.
    for (const auto& c : {VersionCase{ZuvarOsc::sqrLevel1, 1}, VersionCase{ZuvarOsc::pw1, 1},
                          VersionCase{ZuvarOsc::negSaw2, 1}, VersionCase{ZuvarOsc::cutoff1, 0},
                          VersionCase{ZuvarOsc::semitones2, 0}})
    {
        SCOPED_TRACE(c.index);
        const int before = module->getDataVersion();
        module->setParameter(c.index, 0.3f);
        EXPECT_EQ(module->getDataVersion() - before, c.rise);
    }

    constexpr double x = ZuvarOsc::voiceFeedbackX;
    EXPECT_DOUBLE_EQ(ZuvarOsc::feedbackCoefficient(44100.0, x), x);
    // r = 2: k1 = 1/2, k2 = 1/4, k3 = 8/3 - 1/2 - 2.
    const double k3 = 8.0 / 3.0 - 0.5 - 2.0;
    // With r = 88200 / 44100 = 2, k3 comes to 1/6. The cubic has no constant term, so a
    // coefficient of 0 would stay 0 at this rate too.
    EXPECT_NEAR(ZuvarOsc::feedbackCoefficient(88200.0, x), ((k3 * x + 0.25) * x + 0.5) * x, 1e-15);
}

TEST(ZuvarOscTest, WaveformProviderDrawsPeriodsOfOneOscillator)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getWaveformProvider(0, 0, 1)->size(), 0u);
    // Selectors outside the two oscillators draw nothing instead of reading past them.
    auto outside = module->getWaveformProvider(2, 64, 1);
    ASSERT_EQ(outside->size(), 64u);
    EXPECT_EQ(outside->getValue(10), 0.0f);
    EXPECT_EQ(outside->getValue(1000), 0.0f);

    constexpr int count = 512;
    auto square = module->getWaveformProvider(0, count, 1);
    // The index wraps at the end, so a change of sign across the seam counts too; a square has one
    // rise and one fall in a period, hence 2.
    int crossings = 0, positive = 0;
    for (int i = 0; i < count; ++i)
    {
        const float a = square->getValue(static_cast<std::uint64_t>(i));
        const float b = square->getValue(static_cast<std::uint64_t>((i + 1) % count));
        crossings += (a < 0.0f) != (b < 0.0f);
        positive += a > 0.0f;
    }
    EXPECT_EQ(crossings, 2) << "one period";
    EXPECT_NEAR(positive, count / 2, count / 8);

    module->setParameter(ZuvarOsc::sqrLevel1, 0.0f);
    module->setParameter(ZuvarOsc::sinLevel1, 1.0f);
    square->setVersion(module->getDataVersion());
    float peak = 0.0f, lowest = 1.0f;
    int peakAt = 0;
    for (int i = 0; i < count; ++i)
    {
        const float v = square->getValue(static_cast<std::uint64_t>(i));
        lowest = std::min(lowest, v);
        if (v > peak) peak = v, peakAt = i;
    }
    // Half a sine period: one hump, its top (P at 1/sqrt(3)) near the middle.
    EXPECT_GT(lowest, -1e-3f);
    EXPECT_NEAR(peak, 1.0f, 1e-3f);
    // 2.598076 * (x - x^3) reaches 1 at x = 0.577, and 0.577 of 512 points is about 296, inside
    // the 205 to 307 allowed here.
    EXPECT_NEAR(peakAt, count / 2, count / 10);
}

TEST(ZuvarOscTest, SettingsAreClampedAndFlatInTheOscillatorSettings)
{
    Rig rig;
    struct Case
    {
        const char* text;
        std::int64_t amount;
        float frequencyTime;
        float levelTime;
        bool hiq;
    };
    // The amount is held to 0..2, so 7 becomes 2 and -1 becomes 0, and negative times become 0.
    // What the text leaves out keeps its default, 0 and 20 ms for the times; a number for hiq is
    // not a boolean and leaves it false.
    const Case cases[] = {
        {"{}", 0, 0.0f, 20.0f, false},
        {R"({"oversampleAmount": 7, "frequencySmoothingTimeMs": -5.0, "hiq": true})", 2, 0.0f, 20.0f, true},
        {R"({"oversampleAmount": -1, "levelSmoothingTimeMs": -1.0})", 0, 0.0f, 0.0f, false},
        {R"({"oversampleAmount": 1, "levelSmoothingTimeMs": 3.5, "hiq": 1})", 1, 0.0f, 3.5f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZuvarOsc* module = addZuvar(rig, c.text);
        ASSERT_NE(module, nullptr);
        const auto& s = module->getZuvarSettings();
        EXPECT_EQ(s.oversampleAmount, c.amount);
        EXPECT_EQ(s.frequencySmoothingTimeMs, c.frequencyTime);
        EXPECT_EQ(s.levelSmoothingTimeMs, c.levelTime);
        EXPECT_EQ(s.hiq, c.hiq);
        EXPECT_EQ(Voice::smoothingCoefficient(-3.0f, 44100.0f), 0.0f);
        picojson::value written;
        module->getZuvarSettings().writeToJson(written);
        EXPECT_TRUE(written.get("oversampleAmount").is<std::int64_t>());
    }
}

// Note 69 has the increment f = 440 / 44100, and a phase spans 2, from -1 to 1. N steps of f for
// each output sample make a square of N * f / 2 cycles: 220 Hz at N = 1, 880 Hz at N = 4. The sine
// steps by f / 2 and sounds an octave lower.
TEST(ZuvarOscTest, SubSamplingSetsTheOctaveOfEachShape)
{
    struct Case
    {
        int amount;
        std::int32_t level;
        double hz;
    };
    // Increments are not divided by N: square and saw at N/2 and the sine at N/4 of the note.
    const Case cases[] = {
        {0, ZuvarOsc::sqrLevel1, 220.0}, {1, ZuvarOsc::sqrLevel1, 440.0}, {2, ZuvarOsc::sqrLevel1, 880.0},
        {0, ZuvarOsc::sawLevel1, 220.0}, {2, ZuvarOsc::sawLevel1, 880.0}, {0, ZuvarOsc::sinLevel1, 110.0},
        {1, ZuvarOsc::sinLevel1, 220.0}, {2, ZuvarOsc::sinLevel1, 440.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.amount << " " << c.level);
        Rig rig;
        ZuvarOsc* module = addZuvar(rig, R"({"oversampleAmount": )" + std::to_string(c.amount) + "}");
        ASSERT_NE(module, nullptr);
        // Silenced first, so that a square case turns it back on and any other shape sounds alone.
        module->setParameter(ZuvarOsc::sqrLevel1, 0.0f);
        module->setParameter(c.level, 1.0f);
        Voice* voice = startVoice(*module, 69);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->getOversamplingFactor(), 1 << c.amount);
        const auto left = renderLeft(*voice, 16384);
        EXPECT_NEAR(peakFrequency(left, 4096, 8192, 44100.0), c.hz, c.hz * 0.01);
    }
}

TEST(ZuvarOscTest, SmoothersFlagsAndGlides)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig, R"({"levelSmoothingTimeMs": 0, "frequencySmoothingTimeMs": 50})");
    ASSERT_NE(module, nullptr);
    // A flag at exactly 0.5 is off, which gives the saw its negative sign; 0.51 is on and gives
    // the positive one. All this is set before the note starts, so the voice must pick it up from
    // the module.
    module->setParameter(ZuvarOsc::negSaw1, 0.5f);
    module->setParameter(ZuvarOsc::negSaw2, 0.51f);
    module->setParameter(ZuvarOsc::linearFm, 0.5f);
    module->setParameter(ZuvarOsc::noiseColor, 0.75f);
    Voice* voice = startVoice(*module, 69);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->getSawSign(0), -1.0f);
    EXPECT_EQ(voice->getSawSign(1), 1.0f);
    EXPECT_FALSE(voice->isLinearFm());
    EXPECT_EQ(voice->getNoiseColour(), Voice::red);

    // The first note glides up from 0; time 0 puts a level change in place at the next sub-sample.
    const auto& glide = voice->getSmoother(Voice::frequency1);
    // glide refers to the voice's own smoother, so each later check sees where rendering has taken
    // it. It starts at 0, below the 0.00998 cycles per sample of note 69.
    EXPECT_EQ(glide.current, 0.0f);
    const float f69 = voice->getBaseFrequency();
    EXPECT_NEAR(f69, 440.0f / 44100.0f, 1e-6f);
    voice->applyParameter(ZuvarOsc::sqrLevel1, 0.25f);
    // One frame is enough for the level, whose time is 0, while the 50 ms glide has only begun and
    // lies between 0 and its target.
    renderLeft(*voice, 1, 1);
    EXPECT_EQ(voice->getSmoother(Voice::levelsOf1).current, 0.25f);
    EXPECT_GT(glide.current, 0.0f);
    EXPECT_LT(glide.current, f69);
    renderLeft(*voice, 44100);
    EXPECT_NEAR(glide.current, f69, f69 * 1e-3f);
    EXPECT_TRUE(glide.done);

    // A later note of the voice glides on from the last frequency.
    voice->note = 81;
    // Reuses the voice by hand without its manager. Nothing is rendered after noteOn, so current
    // still shows the old frequency; the target is an octave up, as 81 is 12 semitones above 69.
    voice->markAllocated();
    voice->noteOn(0, 81, 100);
    EXPECT_NEAR(glide.current, f69, f69 * 1e-3f);
    EXPECT_NEAR(glide.target, 2.0f * f69, f69 * 1e-3f);
    // Setting the value it holds is done at once.
    Voice::Smoother same;
    same.current = 0.5f;
    same.setTarget(0.5f);
    EXPECT_TRUE(same.done);
}

TEST(ZuvarOscTest, BandPassSignAndRunningPhaseModulation)
{
    struct Case
    {
        float invert;
        float linear;
        float sign;
    };
    // Against the plain band-pass (invert 0, linear FM on): 0.5 keeps it positive, 1 negates it;
    // "Linear FM" 0.5 takes the running-phase path and sounds otherwise.
    const Case cases[] = {{0.5f, 1.0f, 1.0f}, {1.0f, 1.0f, -1.0f}, {0.0f, 0.5f, 0.0f}};
    // Builds a new rig for every render, so each starts from the same state and only the two
    // arguments make a difference. The FM depth of 0.3 gives the linear flag something to act on.
    const auto renderWith = [](float invert, float linear)
    {
        Rig rig;
        ZuvarOsc* module = addZuvar(rig);
        routeOnly(*module, ZuvarOsc::bandpass1Out);
        module->setParameter(ZuvarOsc::cutoff1, 0.45f);
        module->setParameter(ZuvarOsc::bandpassInvert, invert);
        module->setParameter(ZuvarOsc::linearFm, linear);
        module->setParameter(ZuvarOsc::fmDepth, 0.3f);
        Voice* voice = startVoice(*module, 57);
        return renderLeft(*voice, 4096);
    };
    const auto plain = renderWith(0.0f, 1.0f);
    // Silence would pass the sign checks, as 0 equals -0, so the plain render must be audible.
    ASSERT_GT(rms(plain, 0, plain.size()), 0.01);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.invert << " " << c.linear);
        const auto out = renderWith(c.invert, c.linear);
        if (c.sign == 0.0f)
        {
            double difference = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i)
                difference += std::fabs(out[i] - plain[i]);
            EXPECT_GT(difference / static_cast<double>(out.size()), 1e-3);
            continue;
        }
        for (std::size_t i = 0; i < out.size(); i += 97)
            ASSERT_FLOAT_EQ(out[i], c.sign * plain[i]) << i;
    }
}

TEST(ZuvarOscTest, NotesStartedAlikeRenderAlikeWithoutNoise)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig);
    routeOnly(*module, ZuvarOsc::preFilterSine1);
    // FM from a sounding second oscillator ties the first one's output to both, so state left over
    // in either would show. The comparison is exact, and noise is kept out because its generator
    // runs on between notes.
    module->setParameter(ZuvarOsc::fmDepth, 0.4f);
    module->setParameter(ZuvarOsc::sinLevel2, 0.6f);
    Voice* voice = startVoice(*module, 64);
    ASSERT_NE(voice, nullptr);
    const auto first = renderLeft(*voice, 3000);
    voice->markAllocated();
    voice->noteOn(0, 64, 100);
    const auto second = renderLeft(*voice, 3000);
    ASSERT_GT(rms(first, 0, first.size()), 0.01);
    EXPECT_EQ(first, second);
}

TEST(ZuvarOscTest, NoiseColoursFollowTheSharedRecurrence)
{
    constexpr int n = 20000;
    // Steps a 32-bit congruential generator, relying on unsigned wrap-around, and maps its upper
    // 16 bits to -1 up to just below 1.
    const auto reference = [](std::uint32_t& s)
    {
        s = 1664525u * s + 1013904223u;
        return (static_cast<double>(s >> 16) - 32768.0) / 32768.0;
    };
    for (int colour : {int{Voice::white}, int{Voice::pink}, int{Voice::red}, 3})
    {
        SCOPED_TRACE(colour);
        Vuvazi::sharedRandomState.store(568731);
        std::vector<float> out(n);
        float red = 0.0f;
        float pink[3] = {};
        Voice::drawNoise(colour, out.data(), n, red, pink);
        std::uint32_t s = 568731;
        double r = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double expected = 0.0;
            if (colour == Voice::white)
                expected = 0.999 * reference(s);
            else if (colour == Voice::pink)
            {
                // The draws belong to fixed places: each pink sample takes four in this order, one
                // for each of the three filters and one unfiltered. White and red take one, so a
                // swapped or extra draw shifts everything after it.
                b0 = 0.99765 * b0 + 0.0990460 * reference(s);
                b1 = 0.963 * b1 + 0.2965164 * reference(s);
                b2 = 0.57 * b2 + 1.0526913 * reference(s);
                expected = b0 + b1 + b2 + 0.1848 * reference(s);
            }
            else if (colour == Voice::red)
            {
                const double d = 0.1 * reference(s);
                double y = r + d;
                // A step that would leave -1..1 is taken the other way: from 0.95 with d = 0.08,
                // 1.03 is out, so the value becomes 0.87.
                if (y > 1.0 || y < -1.0) y = r - d;
                expected = r = y;
                ASSERT_LE(std::fabs(out[static_cast<std::size_t>(i)]), 1.0f);
            }
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, colour == Voice::pink ? 1e-3 : 1e-4) << i;
        }
        // The shared state ran on by the values drawn (and stands still for no colour).
        EXPECT_EQ(static_cast<std::uint32_t>(Vuvazi::sharedRandomState.load()), colour == 3 ? 568731u : s);
    }
}

TEST(ZuvarOscTest, SubSampledPathsEqualTheDecimatorStagesRunAlone)
{
    for (int amount : {0, 1, 2})
    {
        SCOPED_TRACE(amount);
        Rig rig;
        ZuvarOsc* module = addZuvar(rig, R"({"oversampleAmount": )" + std::to_string(amount) + "}");
        routeOnly(*module, ZuvarOsc::preFilterRingMod);
        Voice* voice = startVoice(*module, 60);
        ASSERT_NE(voice, nullptr);
        const auto out = renderLeft(*voice, 2048);
        float gainLeft = 0.0f, gainRight = 0.0f;
        voice->computePan(gainLeft, gainRight);

        // The model: two cores and one decimator chain per oscillator, each on lane 0 only.
        const int N = 1 << amount;
        const float c = voice->getFeedbackCoefficient();
        ZuvarCore cores[2];
        cores[0].restart();
        cores[1].restart();
        // The targets serve as increments because the frequency smoothing time is 0 by default,
        // which leaves no glide.
        cores[0].setIncrements(voice->getSmoother(Voice::frequency1).target);
        cores[1].setIncrements(voice->getSmoother(Voice::frequency2).target);
        Vuvazi::Dsp::HalfBandDecimator stageA[2], stageB[2];
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            float o[2];
            for (int k = 0; k < 2; ++k)
            {
                float sub[4];
                // On a new module the first oscillator sounds its square and the second its saw,
                // with the negative sign of a flag that is off. Each runs N times for one output
                // sample, with undivided increments.
                for (int j = 0; j < N; ++j)
                    sub[j] = k == 0 ? cores[0].step<false>(0.0f, 0.0f, c, 1.0f, 0.0f, 0.0f, 0.0f)
                                    : cores[1].step<false>(0.0f, 0.0f, c, 0.0f, -1.0f, 0.0f, 0.0f);
                const auto lane0 = [](Vuvazi::Dsp::FourLanes v)
                {
                    alignas(16) float lanes[4];
                    v.store(lanes);
                    return lanes[0];
                };
                using L = Vuvazi::Dsp::FourLanes;
                // One sub-sample bypasses the decimators, two go through one stage, and four
                // become two and then one. Stage A is called on the earlier pair first since it
                // keeps history between calls.
                if (N == 1)
                    o[k] = sub[0];
                else if (N == 2)
                    o[k] = lane0(stageA[k].process(L::all(sub[0]), L::all(sub[1])));
                else
                {
                    const L first = stageA[k].process(L::all(sub[0]), L::all(sub[1]));
                    const L second = stageA[k].process(L::all(sub[2]), L::all(sub[3]));
                    o[k] = lane0(stageB[k].process(first, second));
                }
            }
            // Compared bit for bit, so the product is grouped as gain times (first times second);
            // another grouping could round differently.
            ASSERT_EQ(out[i], gainLeft * (o[0] * o[1])) << i;
        }
    }
}

TEST(ZuvarOscTest, ARateChangeRecomputesTheCoefficientAndRetunesBothFilters)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig);
    module->setParameter(ZuvarOsc::cutoff1, 0.6f);
    module->setParameter(ZuvarOsc::cutoff2, 0.5f);
    Voice* voice = startVoice(*module, 60);
    ASSERT_NE(voice, nullptr);
    renderLeft(*voice, 256);
    EXPECT_NEAR(voice->getFeedbackCoefficient(), ZuvarOsc::voiceFeedbackX, 1e-7);
    const double fc1 = ZuvarOsc::cutoffHz(0.6f);
    const double fc2 = ZuvarOsc::cutoffHz(0.5f);
    EXPECT_NEAR(voice->getFilter1().g, std::tan(std::numbers::pi * fc1 / 44100.0), 1e-12);

    rig.hub.sampleRate = 88200.0f;
    // The voice is already running, and its coefficient and both filters are read straight after
    // the call with no render between.
    module->setSampleRate(88200.0f);
    EXPECT_NEAR(voice->getFeedbackCoefficient(),
                ZuvarOsc::feedbackCoefficient(88200.0, ZuvarOsc::voiceFeedbackX), 1e-7);
    // Retuned at once, before any cutoff moves.
    EXPECT_NEAR(voice->getFilter1().g, std::tan(std::numbers::pi * fc1 / 88200.0), 1e-12);
    EXPECT_NEAR(voice->getFilter2().g, std::tan(std::numbers::pi * fc2 / 88200.0), 1e-12);
    renderLeft(*voice, 256);
    EXPECT_NEAR(voice->getFilter2().g, std::tan(std::numbers::pi * fc2 / 88200.0), 1e-12);
}

namespace
{
/** One oscillator of the voice in double precision, as the equations state it, but for its
    running phases: those stay floats like the voice's, since a float phase's rounding moves the
    steep square edges by fractions of a sample and the difference would hide the rest. */
struct ModelCore
{
    float phaseSaw = -1.0f, phaseSq = -1.0f, phaseSin = -1.0f;
    double fbSaw = 0.0, fbSq = 0.0, tri = 0.0, sineTap = 0.0;

    static double wrap(double x)
    {
        while (x > 1.0)
            x -= 2.0;
        while (x < -1.0)
            x += 2.0;
        return x;
    }
    // Cubic sine: 0 at -1, 0 and 1, so it joins up across the wrap; the factor, 3 * sqrt(3) / 2,
    // brings its peak at 1 / sqrt(3) to 1.
    static double shape(double x) { return (x - x * x * x) * 2.598076; }
    double step(float f, double a, double c, const double (&levels)[4])
    {
        const float inc = std::min(f, 0.5f), incSin = std::min(f * 0.5f, 0.5f);
        phaseSin = ZuvarCore::wrap(phaseSin + incSin);
        sineTap = shape(wrap(a + phaseSin));
        phaseSq = ZuvarCore::wrap(phaseSq + inc);
        const double ySq = shape(wrap(fbSq + a + phaseSq));
        // The square's feedback leaks towards -ySq^2 and the saw's, below, towards ySaw itself.
        // Each is used one sample late: the shape reads the old value before it is replaced.
        fbSq = (1.0 - c) * fbSq - c * ySq * ySq;
        phaseSaw = ZuvarCore::wrap(phaseSaw + inc);
        const double ySaw = shape(wrap(a + fbSaw + phaseSaw));
        fbSaw = c * ySaw + (1.0 - c) * fbSaw;
        tri = (1.0 - inc) * tri + inc * ySq;
        return ySaw * levels[1] + ySq * levels[0] + sineTap * levels[3] + tri * levels[2];
    }
};
} // namespace

TEST(ZuvarOscTest, GoldenRenderAgainstTheDoubleModel)
{
    Rig rig;
    ZuvarOsc* module = addZuvar(rig, R"({"levelSmoothingTimeMs": 0})");
    ASSERT_NE(module, nullptr);
    struct Setting
    {
        std::int32_t index;
        float value;
    };
    // 7/120 above the middle tunes the second oscillator 7 semitones up. The values open both
    // filters, FM, ring and the direct routes together, so an error in one of them shows in the
    // sum.
    const Setting settings[] = {
        {ZuvarOsc::sqrLevel1, 0.7f},      {ZuvarOsc::sawLevel1, 0.3f},
        {ZuvarOsc::triLevel1, 0.3f},      {ZuvarOsc::sinLevel1, 0.2f},
        {ZuvarOsc::negSaw1, 1.0f},        {ZuvarOsc::semitones2, 0.5f + 7.0f / 120.0f},
        {ZuvarOsc::sinLevel2, 0.4f},      {ZuvarOsc::fmDepth, 0.1f},
        {ZuvarOsc::osc2Out, 0.3f},        {ZuvarOsc::ringModOut, 0.2f},
        {ZuvarOsc::cutoff1, 0.7f},        {ZuvarOsc::res1, 0.3f},
        {ZuvarOsc::cutoff2, 0.6f},        {ZuvarOsc::res2, 0.2f},
        {ZuvarOsc::hipass1Out, 0.2f},     {ZuvarOsc::bandpass1Out, 0.3f},
        {ZuvarOsc::filter2NotchIn, 0.2f}, {ZuvarOsc::filter2BandPassIn, 0.1f},
        {ZuvarOsc::preFilterSine1, 0.1f}, {ZuvarOsc::preFilterRingMod, 0.1f},
    };
    for (const auto& s : settings)
        module->setParameter(s.index, s.value);
    const auto p = [&](std::int32_t i) { return static_cast<double>(module->getParameter(i)); };
    Voice* voice = startVoice(*module, 48);
    ASSERT_NE(voice, nullptr);
    const auto out = renderLeft(*voice, 4096);
    float gainLeft = 0.0f, gainRight = 0.0f;
    voice->computePan(gainLeft, gainRight);

    const double c = ZuvarOsc::feedbackCoefficient(44100.0, ZuvarOsc::voiceFeedbackX);
    const float f[2] = {voice->getSmoother(Voice::frequency1).target,
                        voice->getSmoother(Voice::frequency2).target};
    // Order of a row: square, saw, triangle, sine, as step reads them. The saw takes its sign from
    // the flag and the triangle counts double.
    const double levels[2][4] = {{p(15), p(29) > 0.5 ? p(16) : -p(16), 2.0 * p(17), p(18)},
                                 {p(23), p(30) > 0.5 ? p(24) : -p(24), 2.0 * p(25), p(26)}};
    // The two filters written out here from their equations, in double precision: a
    // state-variable filter with tanh in both integrators, and the four-pole ladder whose ANM
    // outputs come from a second cascade of one-poles fed the same input.
    struct Svf
    {
        double g, rho, sigma, alpha0, s1 = 0, s2 = 0;
        Svf(double fc, double q, double fs)
        {
            // q from 1 to 10 maps to 0.707 up to 25.5; here res1 = 0.3 gives q = 3.7 and qm =
            // 8.15. Above 24.9 the damping term 2 * R drops out of rho.
            const double qm = (q - 1) * 24.8 / 9 + 0.707, R = 1 / (2 * qm);
            g = std::tan(std::numbers::pi * fc / fs);
            alpha0 = 1 / (1 + 2 * R * g + g * g);
            rho = qm > 24.9 ? g : 2 * R + g;
            const double c = 0.5 * fs / fc;
            sigma = 1 / (g * c * c);
        }
        /** High-pass, band-pass and ANM low-pass of one sample. */
        std::array<double, 3> run(double x)
        {
            // Solves the loop for the high-pass within the same sample: alpha0 stands for the
            // division that the instant path through both integrators calls for. The old states
            // enter here and in anm, so they are updated only at the end.
            const double hp = (x - rho * s1 - s2) * alpha0;
            const double bp = std::tanh(s1 + g * hp);
            const double w = g * bp, lp = std::tanh(s2 + w);
            const double anm = lp + sigma * s1;
            s1 = g * hp + bp;
            s2 = w + lp;
            return {hp, bp, anm};
        }
    };
    struct Ladder
    {
        double G, b, K, P, alpha0, main[4] = {}, anm[4] = {};
        // K runs from 0 at q = 1 to 4 at q = 10; res2 = 0.2 gives q = 2.8 and K = 0.8.
        Ladder(double fc, double q, double p, double fs) : K((q - 1) * 4.0 / 9.0), P(p)
        {
            const double g = std::tan(std::numbers::pi * fc / fs);
            b = 1 / (1 + g);
            G = g * b;
            alpha0 = 1 / (1 + K * G * G * G * G);
        }
        static double stage(double x, double& s, double G, bool analogMatched)
        {
            // One-pole with a trapezoidal integrator: v is half the change of state, and s ends at
            // lp + v. The matched form adds G times what the low-pass left out, which keeps more
            // of the top.
            const double v = (x - s) * G, lp = s + v;
            s = lp + v;
            return analogMatched ? lp + G * (x - lp) : lp;
        }
        /** The second cascade's output after stage two ("ANM_LPF2"). */
        double run(double x)
        {
            // What the stored states add to the ladder's output: the first passes three more
            // stages, hence G cubed, the last none. u then solves the feedback without a sample of
            // delay, and P * K gives back level the feedback takes: with P = 0.5 and K = 0.8 the
            // input is scaled by 1.4.
            const double S = G * G * G * b * main[0] + G * G * b * main[1] + G * b * main[2] + b * main[3];
            const double u = ((P * K + 1) * x - K * S) * alpha0;
            double y = u, a = u, a2 = 0;
            for (int k = 0; k < 4; ++k)
            {
                // The feedback comes from this plain cascade alone; its output is not used, but
                // its states must advance. The matched cascade gets the same u, and its second
                // stage is the result.
                y = stage(y, main[k], G, false);
                a = stage(a, anm[k], G, true);
                if (k == 1) a2 = a;
            }
            return a2;
        }
    };
    Svf filter1(ZuvarOsc::cutoffHz(module->getParameter(ZuvarOsc::cutoff1)), 1.0 + 9.0 * p(ZuvarOsc::res1),
                44100.0);
    Ladder filter2(ZuvarOsc::cutoffHz(module->getParameter(ZuvarOsc::cutoff2)), 1.0 + 9.0 * p(ZuvarOsc::res2),
                   0.5, 44100.0);
    ModelCore cores[2];
    double m = 0.0;
    double worst = 0.0, errorEnergy = 0.0, energy = 0.0;
    const double depth = std::numbers::pi * p(ZuvarOsc::fmDepth);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // m still holds the second oscillator's previous output, so the modulation lags by one
        // sample and is 0 on the first. Moving m = o2 up would remove that lag.
        const double o1 = cores[0].step(f[0], depth * m, c, levels[0]);
        const double o2 = cores[1].step(f[1], 0.0, c, levels[1]);
        m = o2;
        const double ring = o1 * o2;
        const double pre = o2 * p(35) + o1 * p(34) + ring * p(36);
        // The first filter takes half the mix; the second takes its share of the mix unhalved,
        // plus the notch and band-pass of the first.
        const auto r1 = filter1.run(0.5 * pre);
        const double hp = r1[0], bp = r1[1], lp = r1[2];
        const double notch = lp * p(41) + hp * p(42);
        const double r2 = filter2.run(pre * p(49) + notch * p(51) + bp * p(50));
        const double expected = bp * p(43) + notch + r2 * p(45) + cores[0].sineTap * p(46) +
                                cores[1].sineTap * p(47) + ring * p(48);
        const double error = out[i] / gainLeft - expected;
        // A peak bound over only the first 512 samples, as drift between float and double can grow
        // with time; later ones count in the energy ratio.
        if (i < 512) worst = std::max(worst, std::fabs(error));
        errorEnergy += error * error;
        energy += expected * expected;
    }
    // Float arithmetic against double through feedback, modulation and both filters: within
    // 2e-4 for the first 512 samples and 0.1 % of the signal's RMS over all 4096.
    EXPECT_LT(worst, 2e-4);
    EXPECT_LT(std::sqrt(errorEnergy / energy), 1e-3);
}
