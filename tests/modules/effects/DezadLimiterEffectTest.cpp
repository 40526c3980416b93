// The peak limiter: what it holds and what it passes, renders equal bit for bit to a frame-by-frame
// model, its texts, and detector times that keep their lengths at any processing rate. Also made
// under the key older content spells.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/DezadLimiterEffect.h"
#include "modules/effects/NativeEffectSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <xmmintrin.h>

namespace
{
using EffectTest::setAndApply;
using Reru::DezadLimiterEffect;

class DezadLimiterEffectTest : public ::testing::Test
{
protected:
    DezadLimiterEffect* makeLimiter() { return rig.add<DezadLimiterEffect>("@AMBLMT"); }
    /** Runs blocks of a constant stereo frame; answers the last output frame. */
    static std::pair<float, float> settle(DezadLimiterEffect* limiter, float left, float right,
                                          int blocks = 20)
    {
        EffectTest::Stereo audio(512);
        for (int block = 0; block < blocks; ++block)
        {
            std::fill(audio.left.begin(), audio.left.end(), left);
            std::fill(audio.right.begin(), audio.right.end(), right);
            EffectTest::process(limiter, audio);
        }
        return {audio.left[511], audio.right[511]};
    }

    EffectTest::EffectRig rig;
};

TEST_F(DezadLimiterEffectTest, HoldsTheLevelAtTheThresholdAndPassesTheRest)
{
    struct Case
    {
        const char* what;
        float left, right;
        float low, high;
    };
    const Case cases[] = {
        {"silence stays silent", 0.0f, 0.0f, 0.0f, 0.0f},
        {"full scale settles under the threshold", 1.0f, 1.0f, 0.839f, 0.841f},
        {"a level below the threshold passes", 0.5f, 0.5f, 0.5f, 0.5f},
        {"opposite phases have no mid signal", 1.0f, -1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectTest::EffectRig own;
        auto* limiter = own.add<DezadLimiterEffect>("@AMBLMT");
        const auto [left, right] = settle(limiter, c.left, c.right);
        EXPECT_GE(left, c.low);
        EXPECT_LE(left, c.high);
        EXPECT_EQ(std::fabs(right), left);
    }
}

TEST_F(DezadLimiterEffectTest, DryWetZeroIsTheInputExactly)
{
    DezadLimiterEffect* limiter = makeLimiter();
    setAndApply(limiter, DezadLimiterEffect::dryWetParameter, 0.0f);
    EffectTest::Stereo audio(1024);
    for (int i = 0; i < 1024; ++i)
    {
        audio.left[static_cast<std::size_t>(i)] = 3.0f * std::sin(0.05f * static_cast<float>(i));
        audio.right[static_cast<std::size_t>(i)] = 2.0f * std::cos(0.03f * static_cast<float>(i));
    }
    const EffectTest::Stereo input = audio;
    EffectTest::process(limiter, audio);
    EXPECT_EQ(audio.left, input.left);
    EXPECT_EQ(audio.right, input.right);
}

TEST_F(DezadLimiterEffectTest, EveryFrameIsTheDetectorsStepInBlocksOfAnySize)
{
    // Blocks of 1 to 1024 frames of noise, clicks, subnormal dust and silence, with the threshold
    // and the mix moved between blocks: the output equals a copy of the detector stepped frame by
    // frame, bit for bit (but for the sign of the zeros a resting limiter passes).
    DezadLimiterEffect* limiter = makeLimiter();
    EffectTest::Stereo first(1);
    EffectTest::process(limiter, first);
    auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
    ASSERT_NE(voice, nullptr);
    Dezad::LinPeakDetector<float> model = voice->detector;
    std::mt19937 random(86);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float threshold = voice->threshold, w = 1.0f;
    for (int block = 0; block < 300; ++block)
    {
        if (block % 7 == 3)
        {
            setAndApply(limiter, DezadLimiterEffect::thresholdParameter, unit(random));
            threshold = voice->threshold;
        }
        if (block % 11 == 5)
        {
            w = unit(random);
            setAndApply(limiter, DezadLimiterEffect::dryWetParameter, w);
        }
        const int kind = (block / 10) % 4;
        const auto frames = static_cast<std::int32_t>(1 + unit(random) * 1023.0f);
        EffectTest::Stereo audio(frames);
        for (float* channel : {audio.left.data(), audio.right.data()})
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const float x = 2.0f * unit(random) - 1.0f;
                channel[i] = kind == 0   ? 1.5f * x
                             : kind == 1 ? (unit(random) < 0.02f ? x : 0.0f)
                             : kind == 2 ? 1e-39f * x
                                         : 0.0f;
            }
        const EffectTest::Stereo input = audio;
        EffectTest::process(limiter, audio);
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float l = input.left[i], r = input.right[i];
            const float level = model.step(std::fabs((l + r) * 0.5f));
            const float gain = level > threshold ? threshold / level : 1.0f;
            const float expected[2] = {l + (l * gain - l) * w, r + (r * gain - r) * w};
            const float got[2] = {audio.left[i], audio.right[i]};
            for (int c = 0; c < 2; ++c)
            {
                if (expected[c] == 0.0f && got[c] == 0.0f) continue;
                ASSERT_EQ(std::memcmp(&expected[c], &got[c], sizeof(float)), 0)
                    << "block " << block << " frame " << i << ": " << got[c] << " for " << expected[c];
            }
        }
    }
    EXPECT_EQ(voice->detector.envelope, model.envelope);
    EXPECT_EQ(voice->detector.smoother.state, model.smoother.state);
}

/** The limiter's render, one frame after another, written out plainly: the mid magnitude, the
    detector's step (a linear rise while the magnitude is above the envelope, a fall in proportion
    to an envelope that counts, and the one-pole smoother of the counted envelope), the gain and
    the mix, so that its output and state must agree with the voice's to the bit. */
struct FrameModel
{
    void render(const DezadLimiterEffect::Voice& voice, const float* inL, const float* inR,
                std::int32_t frames, float w)
    {
        const Dezad::LinPeakDetector<float>& d = voice.detector;
        envelope = d.envelope;
        smoothed = d.smoother.state;
        outL.assign(static_cast<std::size_t>(frames), 0.0f);
        outR.assign(static_cast<std::size_t>(frames), 0.0f);
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float l = inL[i], r = inR[i];
            const float x = std::fabs((l + r) * 0.5f);
            const float e = envelope;
            const bool subnormal = (e > 0.0f && e < d.positiveLimit) || (e < 0.0f && e > d.negativeLimit);
            const float counted = subnormal || !(e > 0.0f) ? 0.0f : e;
            if (x - e > 0.0f)
                envelope = e + d.attack - d.release * counted;
            else
                envelope = e + 0.0f - d.release * counted;
            smoothed = d.smoother.k * smoothed + (1.0f - d.smoother.k) * counted;
            const float t = voice.threshold;
            const float gain = smoothed > t ? t / smoothed : 1.0f;
            outL[static_cast<std::size_t>(i)] = l + (l * gain - l) * w;
            outR[static_cast<std::size_t>(i)] = r + (r * gain - r) * w;
        }
    }

    float envelope = 0.0f, smoothed = 0.0f;
    std::vector<float> outL, outR;
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Random times, thresholds and mixes, blocks of 1 to 1024 frames in place and not, at offsets, with
// the denormal modes of the plug-in's audio thread and without: noise, clicks, ramps to silence,
// subnormal dust, silence and a NaN or an infinity now and then (at times beside an infinity of the
// other sign); the last seeds give the smoother a coefficient outside 0..1, whose levels turn
// negative. Every sample and the detector's state equal the frame-by-frame model's (but for the sign
// of the zeros a resting limiter passes).
TEST_F(DezadLimiterEffectTest, RendersEqualAFrameByFrameModelBitForBit)
{
    const unsigned savedCsr = _mm_getcsr();
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        SCOPED_TRACE(seed);
        _mm_setcsr((seed & 1) != 0 ? (savedCsr | 0x8040u) : (savedCsr & ~0x8040u));
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        EffectTest::EffectRig own;
        auto* limiter = own.add<DezadLimiterEffect>("@AMBLMT");
        EffectTest::Stereo first(1);
        EffectTest::process(limiter, first);
        auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
        ASSERT_NE(voice, nullptr);
        if (seed > 8) voice->detector.smoother.k = seed == 9 ? -0.5f : 1.0001f;
        std::vector<float> bufferL(1100), bufferR(1100), outL(1100), outR(1100);
        float amplitude = 1.0f;
        for (int block = 0; block < 200; ++block)
        {
            SCOPED_TRACE(block);
            if (block % 13 == 0)
            {
                for (std::int32_t p = DezadLimiterEffect::attackParameter;
                     p <= DezadLimiterEffect::thresholdParameter; ++p)
                    limiter->setParameter(p, unit(random));
                limiter->setParameter(DezadLimiterEffect::dryWetParameter,
                                      block % 26 == 0 ? 1.0f : unit(random));
                limiter->controlTick();
            }
            const std::int32_t frames = block % 7 == 0
                                            ? 1 + static_cast<std::int32_t>(unit(random) * 8.0f)
                                            : 1 + static_cast<std::int32_t>(unit(random) * 1023.0f);
            const std::int32_t offset = static_cast<std::int32_t>(unit(random) * 70.0f);
            const int kind = (block / 5) % 6;
            if (block % 5 == 0) amplitude = std::pow(10.0f, 1.0f - 4.0f * unit(random));
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const auto n = static_cast<std::size_t>(offset + i);
                for (float* sample : {&bufferL[n], &bufferR[n]})
                {
                    const float x = 2.0f * unit(random) - 1.0f;
                    *sample = kind == 0   ? amplitude * x
                              : kind == 1 ? (unit(random) < 0.02f ? amplitude * x : 0.0f)
                              : kind == 2 ? amplitude * x * std::exp(-0.05f * static_cast<float>(i))
                              : kind == 3 ? 1e-39f * x
                              : kind == 4 ? 0.0f
                                          : amplitude * x * 1e-30f;
                }
            }
            if (block % 17 == 8)
            {
                const auto n = static_cast<std::size_t>(offset + frames / 2);
                bufferL[n] = block % 34 == 8 ? std::nanf("") : std::numeric_limits<float>::infinity();
                // A mid signal that is a NaN from samples that are not both NaNs.
                if (block % 3 == 0) bufferR[n] = -std::numeric_limits<float>::infinity();
            }
            const float w = Reru::storedParameter(*voice, DezadLimiterEffect::dryWetParameter);
            FrameModel model;
            model.render(*voice, bufferL.data() + offset, bufferR.data() + offset, frames, w);
            const bool inPlace = block % 2 == 0;
            float* inputs[2] = {bufferL.data(), bufferR.data()};
            float* outputs[2] = {inPlace ? bufferL.data() : outL.data(),
                                 inPlace ? bufferR.data() : outR.data()};
            voice->render(inputs, outputs, offset, frames);
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const auto n = static_cast<std::size_t>(offset + i);
                const auto m = static_cast<std::size_t>(i);
                for (int c = 0; c < 2; ++c)
                {
                    const float got = outputs[c][n];
                    const float expected = c == 0 ? model.outL[m] : model.outR[m];
                    ASSERT_TRUE(sameBits(got, expected) || (got == 0.0f && expected == 0.0f))
                        << "frame " << i << " of " << frames << ": " << got << " for " << expected;
                }
            }
            ASSERT_TRUE(sameBits(voice->detector.envelope, model.envelope));
            ASSERT_TRUE(sameBits(voice->detector.smoother.state, model.smoothed));
        }
    }
    _mm_setcsr(savedCsr);
}

// A level falling through the threshold, in blocks of eight frames from every phase: the smoothed
// level lags the envelope, so that some block starts with the envelope under the threshold and the
// smoothed level still over it, and a click now and then lifts the envelope for a step or two.
// Every sample and the detector's state equal the frame-by-frame model's.
TEST_F(DezadLimiterEffectTest, AFallThroughTheThresholdEqualsTheFrameModelFromEveryPhase)
{
    struct Case
    {
        float attack, release, click;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.6f}, {0.05f, 0.02f, 0.56f}, {1.0f, 0.3f, 0.8f}};
    for (const Case& c : cases)
        for (std::int32_t phase = 0; phase < 8; ++phase)
        {
            SCOPED_TRACE(testing::Message() << "attack " << c.attack << " phase " << phase);
            EffectTest::EffectRig own;
            auto* limiter = own.add<DezadLimiterEffect>("@AMBLMT");
            limiter->setParameter(DezadLimiterEffect::attackParameter, c.attack);
            limiter->setParameter(DezadLimiterEffect::releaseParameter, c.release);
            limiter->setParameter(DezadLimiterEffect::thresholdParameter, 0.75f);
            limiter->controlTick();
            EffectTest::Stereo first(1);
            EffectTest::process(limiter, first);
            auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
            ASSERT_NE(voice, nullptr);
            std::int32_t frame = 0;
            for (int block = 0; block < 80; ++block)
            {
                const std::int32_t frames = block == 0 ? 512 : block == 1 ? phase + 1 : 8;
                EffectTest::Stereo audio(frames);
                for (std::int32_t i = 0; i < frames; ++i, ++frame)
                {
                    const float level = block == 0 ? 1.0f : (frame % 29 == 3 ? c.click : 0.01f);
                    audio.left[static_cast<std::size_t>(i)] = level;
                    audio.right[static_cast<std::size_t>(i)] = (i & 1) != 0 ? level : 0.9f * level;
                }
                FrameModel model;
                model.render(*voice, audio.left.data(), audio.right.data(), frames, 1.0f);
                EffectTest::process(limiter, audio);
                for (std::int32_t i = 0; i < frames; ++i)
                {
                    const auto n = static_cast<std::size_t>(i);
                    ASSERT_TRUE(sameBits(audio.left[n], model.outL[n]) &&
                                sameBits(audio.right[n], model.outR[n]))
                        << "block " << block << " frame " << i << ": " << audio.left[n] << " for "
                        << model.outL[n];
                }
                ASSERT_TRUE(sameBits(voice->detector.envelope, model.envelope));
                ASSERT_TRUE(sameBits(voice->detector.smoother.state, model.smoothed));
            }
        }
}

// Detector terms just past the bounds within which its steps run steady: a fall above one half or
// a limit above 2^-103 that lets the envelope sink under the limit within eight steps, a rise
// beyond 1e30 that overflows it, a negative rise, an infinite envelope. The smoother follows the
// counted envelope alone, so that every step it counts shows, or half of it where an infinity
// would hide a NaN counted in its place. Every sample and the detector's state equal the frame
// model's.
TEST_F(DezadLimiterEffectTest, TermsPastTheSteadyBoundsEqualTheFrameModel)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float attack, release, limit, envelope, k, level;
    };
    const Case cases[] = {
        {"steady", 0.05f, 0.5f, 0x1p-104f, 1.0f, 0.0f, 0.0f},
        {"fall", 0.05f, 0.9f, 0x1p-104f, 0x1p-96f, 0.0f, 0.0f},
        {"limit", 0.05f, 0.5f, 0x1p-100f, 1.0f, 0.0f, 0.0f},
        {"rise", 3e38f, 0.1f, 0x1p-104f, 1.0f, 0.5f, 3.4e38f},
        {"negative rise", -1.0f, 0.1f, 0x1p-104f, 1.0f, 0.0f, 2.0f},
        {"envelope", 0.05f, 0.1f, 0x1p-104f, infinity, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectTest::EffectRig own;
        auto* limiter = own.add<DezadLimiterEffect>("@AMBLMT");
        EffectTest::Stereo first(1);
        EffectTest::process(limiter, first);
        auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
        ASSERT_NE(voice, nullptr);
        Dezad::LinPeakDetector<float>& d = voice->detector;
        d.attack = c.attack;
        d.release = c.release;
        d.positiveLimit = c.limit;
        d.envelope = c.envelope;
        d.smoother.k = c.k;
        d.smoother.state = 0.0f;
        for (int block = 0; block < 40; ++block)
        {
            SCOPED_TRACE(block);
            EffectTest::Stereo audio(8, block % 13 == 0 ? c.level : 0.5f * c.level);
            FrameModel model;
            model.render(*voice, audio.left.data(), audio.right.data(), 8, 1.0f);
            float* channels[2] = {audio.left.data(), audio.right.data()};
            voice->render(channels, channels, 0, 8);
            for (std::size_t i = 0; i < 8; ++i)
                ASSERT_TRUE(sameBits(audio.left[i], model.outL[i]) && sameBits(audio.right[i], model.outR[i]))
                    << i;
            ASSERT_TRUE(sameBits(d.envelope, model.envelope)) << d.envelope << " for " << model.envelope;
            ASSERT_TRUE(sameBits(d.smoother.state, model.smoothed))
                << d.smoother.state << " for " << model.smoothed;
        }
    }
}

// At rest on zeros the limiter spares the rack's check of its piece; a sample that is not
// finite, in the eight-frame steps or the tail, still stops it, mixed or not.
TEST_F(DezadLimiterEffectTest, InARackAnOutputThatIsNotFiniteStillStopsTheLimiter)
{
    DezadLimiterEffect* limiter = makeLimiter();
    bool reported = false;
    for (const float mix : {1.0f, 0.5f})
        for (const float level : {0.5f, 0.0f})
        {
            SCOPED_TRACE(testing::Message() << "mix " << mix << " level " << level);
            setAndApply(limiter, Reru::ReruEffect::dryWetParameter, mix);
            EffectTest::expectRackStopsForNonFinite(limiter, rig.setup.hub.nonFiniteReport, level, reported);
        }
}

// A steady signal under the threshold passes its groups at a gain of 1, which proves them finite
// and spares the rack's check; a sample that is not finite anywhere in such a piece, mixed or not,
// still stops the limiter and silences the piece, and a finite piece passes as it came.
TEST_F(DezadLimiterEffectTest, InARackAFaultInAQuietPieceStillStopsTheLimiter)
{
    DezadLimiterEffect* limiter = makeLimiter();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::int32_t at; // where the fault goes in the left channel, -1 for nowhere
        float fault;
    };
    const Case cases[] = {{-1, nan}, {0, nan}, {9, inf}, {64, -inf}, {127, nan}, {-1, inf}};
    constexpr float level = 0.5f;
    for (const float mix : {1.0f, 0.5f})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mix " << mix << " at " << c.at);
            setAndApply(limiter, Reru::ReruEffect::dryWetParameter, mix);
            settle(limiter, level, level, 4);
            EffectTest::Stereo audio(128, level);
            if (c.at >= 0) audio.left[static_cast<std::size_t>(c.at)] = c.fault;
            limiter->processInRack(audio.channels(), 0, 128);
            const bool spoils = c.at >= 0;
            EXPECT_EQ(limiter->isStoppedForNonFinite(), spoils);
            for (std::size_t i = 0; i < 128; ++i)
            {
                ASSERT_EQ(audio.left[i], spoils ? 0.0f : level) << i;
                ASSERT_EQ(audio.right[i], spoils ? 0.0f : level) << i;
            }
        }
}

// A quiet piece that ends in a group of samples near the largest float, whose gains fall under 1:
// at a mix of 1 or under they stay within their inputs and play as the frame model gives them, and
// the rack finds nothing; at a mix below 0 the same samples are sent past the largest float, and
// the rack's check still stops the limiter.
TEST_F(DezadLimiterEffectTest, InARackAPieceThatRisesToLimitStopsOnlyWhereItsMixOverflows)
{
    struct Case
    {
        float mix;
        bool spoils;
    };
    const Case cases[] = {{1.0f, false}, {0.5f, false}, {-1.0f, true}};
    constexpr float quiet = 0.01f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix);
        EffectTest::EffectRig own;
        auto* limiter = own.add<DezadLimiterEffect>("@AMBLMT");
        limiter->setParameter(DezadLimiterEffect::attackParameter, 0.0f);
        limiter->setParameter(DezadLimiterEffect::thresholdParameter, 0.0f);
        setAndApply(limiter, Reru::ReruEffect::dryWetParameter, c.mix);
        settle(limiter, quiet, quiet, 4);
        auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
        ASSERT_NE(voice, nullptr);
        EffectTest::Stereo audio(128, quiet);
        for (std::size_t i = 120; i < 128; ++i)
        {
            audio.left[i] = 3e38f;
            audio.right[i] = -2.9e38f;
        }
        FrameModel model;
        model.render(*voice, audio.left.data(), audio.right.data(), 128, c.mix);
        ASSERT_NE(model.outL[127], 3e38f) << "the last gain is under 1";
        limiter->processInRack(audio.channels(), 0, 128);
        EXPECT_EQ(limiter->isStoppedForNonFinite(), c.spoils);
        for (std::size_t i = 0; i < 128; ++i)
        {
            ASSERT_TRUE(std::isfinite(audio.left[i]) && std::isfinite(audio.right[i])) << i;
            if (!c.spoils)
                ASSERT_TRUE(sameBits(audio.left[i], model.outL[i]) && sameBits(audio.right[i], model.outR[i]))
                    << i;
        }
    }
}

TEST_F(DezadLimiterEffectTest, Texts)
{
    DezadLimiterEffect* limiter = makeLimiter();
    ASSERT_EQ(limiter->getNumParameters(), 8);
    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    const Case cases[] = {{5, 0.0f, "1.0 ms"}, {5, 1.0f, "10.0 ms"},  {6, 0.0f, "5.0 ms"},
                          {6, 1.0f, "100 ms"}, {7, 0.0f, "-24.0 dB"}, {7, 0.9375f, "-1.5 dB"},
                          {7, 1.0f, "0.0 dB"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(limiter->getParameterDisplay(c.index, c.value), c.text);
    }
    EXPECT_EQ(limiter->getParameterName(7), "Threshold");
    EXPECT_EQ(limiter->getParameterDefault(7), 0.9375f);
    EXPECT_EQ(limiter->getPluginKey(), "@AMBMT");
    EXPECT_EQ(limiter->getPluginName(), "Dezad Limiter");
}

TEST_F(DezadLimiterEffectTest, DetectorTimesHoldAtEveryProcessingRate)
{
    struct Case
    {
        float rate;
        double attack, release;
    };
    const Case cases[] = {{44100.0f, 0.004976, 0.000499},
                          {48000.0f, 1.0 - std::exp(-2.2 / 480.0), 1.0 - std::exp(-2.2 / 4800.0)},
                          {16.0f * 44100.0f, 1.0 - std::exp(-2.2 / 7056.0), 1.0 - std::exp(-2.2 / 70560.0)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // Built at the rate, and moved to it from 44100 Hz.
        EffectTest::EffectRig built;
        built.setup.hub.sampleRate = c.rate;
        auto* first = built.add<DezadLimiterEffect>("@AMBLMT");
        EffectTest::EffectRig moved;
        auto* second = moved.add<DezadLimiterEffect>("@AMBLMT");
        moved.setup.hub.sampleRate = c.rate;
        moved.setup.instrument->setSampleRate(c.rate);
        for (DezadLimiterEffect* limiter : {first, second})
        {
            auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
            ASSERT_NE(voice, nullptr);
            EXPECT_EQ(voice->detector.sampleRate, c.rate);
            EXPECT_NEAR(voice->detector.attack, c.attack, c.attack * 2e-3);
            EXPECT_NEAR(voice->detector.release, c.release, c.release * 2e-3);
        }
    }
}

TEST_F(DezadLimiterEffectTest, AVoiceStartClearsNothing)
{
    DezadLimiterEffect* limiter = makeLimiter();
    settle(limiter, 1.0f, 1.0f, 2);
    auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
    const float envelope = voice->detector.envelope;
    ASSERT_GT(envelope, 0.5f);
    voice->prepare();
    voice->reloadParameters();
    EXPECT_EQ(voice->detector.envelope, envelope);
}

TEST_F(DezadLimiterEffectTest, TheOtherSpellingOfTheKeyMakesTheLimiter)
{
    auto* limiter = rig.add<DezadLimiterEffect>("@AMBMT");
    ASSERT_NE(limiter, nullptr);
    EXPECT_EQ(limiter->getPluginKey(), "@AMBMT");
}

TEST(DezadPeakDetector, LogDetectorAnswersDecibels)
{
    Dezad::LogPeakDetector<float> detector;
    detector.init(44100.0f);
    EXPECT_EQ(detector.process(1.0f), -96.0f);
    detector.attack = 1.0f;
    detector.process(1.0f);
    EXPECT_NEAR(detector.process(1.0f), 20.0f * std::log10(0.2f), 1e-4f);
    Dezad::SimpleLPF<float> smoother;
    EXPECT_NEAR(smoother.process(1.0f), 0.2f, 1e-6f);
    smoother.reset();
    EXPECT_EQ(smoother.state, 0.0f);
}
} // namespace
