// plume-sanitize: address
// The slowdown: pass-through while disengaged or at full speed, texts and settings, a seamless
// engage, the pitch drop, buffer lengths, a read head that keeps its sub-sample position far into
// a long recording, and settings that would break the buffer arithmetic.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/SlowdownEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::SlowdownEffect;
using Voice = SlowdownEffect::Voice;

// Checks an effect that records its input into a ring buffer and, once engaged, plays it back with
// a head that moves slower than the writer. Tests feed it consecutive stretches of a sine, switch
// parameters between blocks, and compare the output with the input or with a model of the buffer.
// Recording goes on while the effect is disengaged, which is why engaging can start at the current
// sample. The sample rate must be set before the effect is added, because the buffer is sized from
// it, and new length settings wait for the voices to be rebuilt.
class SlowdownTest : public ::testing::Test
{
protected:
    SlowdownEffect* make(float rate = 44100.0f)
    {
        rig.setup.hub.sampleRate = rate;
        return rig.add<SlowdownEffect>("@Slowdown");
    }
    static Voice* voice(SlowdownEffect* slowdown) { return EffectTest::activeVoice<Voice>(slowdown); }
    /** frames of a sine starting at sample start. */
    static EffectTest::Stereo sine(std::int64_t start, std::int32_t frames, double hz, double rate = 44100.0)
    {
        EffectTest::Stereo audio(frames);
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // The phase comes from the absolute sample index, in double precision, so a block that
            // starts where the last one ended continues the wave without a step. The right channel
            // takes the cosine, so swapped or copied channels would be noticed.
            const double phase = 2.0 * M_PI * hz * static_cast<double>(start + i) / rate;
            audio.left[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
            audio.right[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::cos(phase));
        }
        return audio;
    }
    EffectTest::EffectRig rig;
};

/** The power of a frequency in a signal (Goertzel). */
double power(const std::vector<float>& x, double hz, double rate)
{
    // The recurrence keeps just its last two states, and the return line turns them into the
    // squared magnitude at hz. The result is not divided by the length, so compare signals of
    // equal length only.
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x)
    {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST_F(SlowdownTest, DisengagedOrAtFullSpeedTheOutputIsTheInput)
{
    SlowdownEffect* slowdown = make();
    ASSERT_NE(slowdown, nullptr);
    EXPECT_EQ(slowdown->getNumParameters(), 7);
    std::int64_t t = 0;
    // While disengaged the mix must not matter: 0.3 has to give the same exact samples as 1.0.
    for (float wet : {1.0f, 0.3f})
    {
        setAndApply(slowdown, Reru::ReruEffect::dryWetParameter, wet);
        EffectTest::Stereo audio = sine(t, 1000, 330.0);
        const EffectTest::Stereo input = audio;
        EffectTest::process(slowdown, audio);
        t += 1000;
        EXPECT_EQ(audio.left, input.left);
        EXPECT_EQ(audio.right, input.right);
    }
    setAndApply(slowdown, Reru::ReruEffect::dryWetParameter, 1.0f);
    setAndApply(slowdown, SlowdownEffect::speedParameter, 1.0f);
    // At full speed the head advances one sample for each one written, so it stays on the sample
    // just recorded and the output equals the input bit for bit.
    setAndApply(slowdown, SlowdownEffect::engagedParameter, 1.0f);
    EffectTest::Stereo audio = sine(t, 5000, 330.0);
    const EffectTest::Stereo input = audio;
    EffectTest::process(slowdown, audio);
    EXPECT_EQ(audio.left, input.left);
    EXPECT_EQ(audio.right, input.right);
}

TEST_F(SlowdownTest, TextsAndSettings)
{
    SlowdownEffect* slowdown = make();
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // Speed runs from the minimum to 1, so 0.5 gives 0.25 + 0.75 * 0.5 = 0.625. That is an exact
    // tie in binary and prints as 0.62 when rounded to even. For the switch, 0.5 still counts as
    // off.
    const Case cases[] = {{SlowdownEffect::speedParameter, 0.0f, "x0.25"},
                          {SlowdownEffect::speedParameter, 1.0f, "x1.00"},
                          {SlowdownEffect::speedParameter, 0.5f, "x0.62"},
                          {SlowdownEffect::engagedParameter, 0.5f, "OFF"},
                          {SlowdownEffect::engagedParameter, 0.6f, "ON"}};
    for (const Case& c : cases)
        EXPECT_EQ(slowdown->getParameterDisplay(c.index, c.value), c.text) << c.text;

    applySettings(slowdown, R"({"maxLengthSeconds": 3.0, "minPlaybackpeed": 0.5})");
    EXPECT_EQ(slowdown->getParameterDisplay(SlowdownEffect::speedParameter, 0.0f), "x0.50");
    // This text leaves out the minimum speed, which returns to its default of 0.25 instead of
    // keeping 0.5: applying settings replaces the whole set rather than merging into it.
    applySettings(slowdown, R"({"maxLengthSeconds": 1.0})");
    EXPECT_EQ(slowdown->slowdownSettings.minPlaybackpeed, 0.25f);
    EXPECT_EQ(slowdown->slowdownSettings.maxLengthSeconds, 1.0f);
    picojson::value written;
    slowdown->slowdownSettings.writeToJson(written);
    // picojson writes a whole number without a fraction and keeps object keys sorted, so the text
    // is predictable.
    EXPECT_EQ(written.serialize(), R"({"maxLengthSeconds":1,"minPlaybackpeed":0.25})");
}

TEST_F(SlowdownTest, BufferLengthFollowsTheSettingsAtTheNextVoicesOrRate)
{
    SlowdownEffect* slowdown = make(48000.0f);
    // The default length is 20 seconds: 20 * 48000 samples plus one extra.
    EXPECT_EQ(voice(slowdown)->left.size(), 960001u);
    applySettings(slowdown, R"({"maxLengthSeconds": 1.0})");
    // Applying settings leaves the live buffer as it is; the one-second length appears once the
    // voices are rebuilt.
    EXPECT_EQ(voice(slowdown)->left.size(), 960001u);
    slowdown->rebuildVoices(false, true);
    EXPECT_EQ(voice(slowdown)->left.size(), 48001u);
    EXPECT_EQ(voice(slowdown)->right.size(), 48001u);
    rig.setup.hub.sampleRate = 96000.0f;
    rig.setup.instrument->setSampleRate(96000.0f);
    // A rate change resizes the buffer without an explicit rebuild: one second is now 96000
    // samples, plus one.
    EXPECT_EQ(voice(slowdown)->left.size(), 96001u);
    EXPECT_EQ(voice(slowdown)->right.size(), 96001u);
}

TEST_F(SlowdownTest, EngagingMakesNoJumpAndSpeedZeroPlaysTwoOctavesLower)
{
    SlowdownEffect* slowdown = make();
    setAndApply(slowdown, SlowdownEffect::speedParameter, 0.0f);
    EffectTest::Stereo before = sine(0, 1234, 880.0);
    EffectTest::process(slowdown, before);
    setAndApply(slowdown, SlowdownEffect::engagedParameter, 1.0f);
    EffectTest::Stereo after = sine(1234, 8192, 880.0);
    const EffectTest::Stereo input = after;
    EffectTest::process(slowdown, after);
    // The first engaged sample is the input of that moment; the next ones follow the recording.
    EXPECT_EQ(after.left[0], input.left[0]);
    EXPECT_EQ(after.right[0], input.right[0]);
    // At speed 0 the head moves 0.25 sample per frame, so the second output lies a quarter of the
    // way from the first recorded sample to the next.
    EXPECT_NEAR(after.left[1], input.left[0] + (input.left[1] - input.left[0]) * 0.25f, 1e-7f);
    // Two octaves below 880 Hz.
    EXPECT_GT(power(after.left, 220.0, 44100.0), 100.0 * power(after.left, 880.0, 44100.0));
    // Disengaged, the dry input returns at once.
    setAndApply(slowdown, SlowdownEffect::engagedParameter, 0.0f);
    // Sample 9426 is 1234 + 8192, the point where the previous block ended.
    EffectTest::Stereo dry = sine(9426, 64, 880.0);
    const EffectTest::Stereo dryInput = dry;
    EffectTest::process(slowdown, dry);
    EXPECT_EQ(dry.left, dryInput.left);
}

TEST_F(SlowdownTest, AReadHeadPast2To19KeepsItsSubSamplePosition)
{
    SlowdownEffect* slowdown = make();
    const float v = 0.3f;
    setAndApply(slowdown, SlowdownEffect::speedParameter, v);
    const float inc = slowdown->speedOf(v);
    Voice* voice = SlowdownTest::voice(slowdown);
    const std::size_t n = voice->left.size();
    ASSERT_EQ(n, 882001u);
    // A model of the voice's left buffer, with the same length and the same starting index, so
    // that head positions can be compared directly.
    std::vector<float> recording(n, 0.0f);
    std::size_t write = 0;
    std::int64_t t = 0;
    const auto feed = [&](bool engaged, std::int64_t samples, double& head, double& floatWorst)
    {
        float floatHead = static_cast<float>(head);
        for (std::int64_t done = 0; done < samples; done += 512)
        {
            EffectTest::Stereo audio = sine(t, 512, 37.0);
            const EffectTest::Stereo input = audio;
            EffectTest::process(slowdown, audio);
            for (std::size_t i = 0; i < 512; ++i, ++t)
            {
                // Recorded before it is read, since on the first engaged sample the head stands on
                // the index just written.
                recording[write] = input.left[i];
                if (engaged)
                {
                    const auto read = [&](double p)
                    {
                        const auto i0 = static_cast<std::size_t>(p);
                        const std::size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
                        // The fraction is taken in double precision and only then narrowed.
                        // Converting the whole position to float first would lose the sub-sample
                        // part that this test is about.
                        const auto f = static_cast<float>(p - static_cast<double>(i0));
                        return recording[i0] + (recording[i1] - recording[i0]) * f;
                    };
                    ASSERT_NEAR(audio.left[i], read(head), 1e-7f) << t;
                    floatWorst = std::fmax(floatWorst, std::fabs(read(floatHead) - audio.left[i]));
                    head += inc;
                    // Past 2^19 a float moves in steps of 0.0625, so an increment of 0.475 rounds
                    // to 0.5 each time. The error of 0.025 per sample adds up to about 2560
                    // samples over the 102400 engaged ones.
                    floatHead += inc;
                    if (head >= static_cast<double>(n)) head -= static_cast<double>(n);
                    if (floatHead >= static_cast<float>(n)) floatHead -= static_cast<float>(n);
                }
                if (++write == n) write = 0;
            }
        }
        // Hands back the next write index, which is where the head starts if the effect is engaged
        // before the next sample.
        head = static_cast<double>(write);
    };
    double head = 0.0;
    double floatWorst = 0.0;
    feed(false, 1100 * 512, head, floatWorst); // the write index is past 2^19
    ASSERT_GT(head, 524288.0);
    setAndApply(slowdown, SlowdownEffect::engagedParameter, 1.0f);
    double engagedHead = head;
    feed(true, 200 * 512, engagedHead, floatWorst);
    // A single-precision head would have strayed from the recording by far more than a rounding.
    EXPECT_GT(floatWorst, 1e-5);
}

TEST_F(SlowdownTest, SettingsThatWouldBreakTheBufferArithmeticAreClamped)
{
    struct Case
    {
        const char* settings;
        std::size_t length;
        float speedAtZero;
    };
    // Lengths are seconds * 44100 + 1, so 0.01 s gives 442 and 0.1 s gives 4411. The minimum speed
    // is held between 0 and 1, which the last two cases reach from either side.
    const Case cases[] = {
        {R"({"maxLengthSeconds": -1.0})", 442, 0.25f},    // 0.01 s
        {R"({"maxLengthSeconds": 0.0})", 442, 0.25f},     // 0.01 s
        {R"({"maxLengthSeconds": 1e9})", 5292001, 0.25f}, // 120 s
        {R"({"maxLengthSeconds": 0.1, "minPlaybackpeed": -1.0})", 4411, 0.0f},
        {R"({"maxLengthSeconds": 0.1, "minPlaybackpeed": 2.0})", 4411, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        // A rig per case keeps the settings, voices and engaged state of one case out of the next.
        EffectTest::EffectRig own;
        auto* slowdown = own.add<SlowdownEffect>("@Slowdown");
        applySettings(slowdown, c.settings);
        slowdown->rebuildVoices(false, true);
        Voice* v = voice(slowdown);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->left.size(), c.length);
        EXPECT_EQ(slowdown->speedOf(0.0f), c.speedAtZero);
        // Speeds beyond the range, as a script may set them, keep the head inside the recording.
        for (float speed : {0.0f, -1.0f, 2.0f})
        {
            slowdown->setParameter(SlowdownEffect::speedParameter, speed);
            setAndApply(slowdown, SlowdownEffect::engagedParameter, 1.0f);
            // Twenty blocks are 10240 samples, enough to wrap the 4411-sample buffer twice and the
            // 442-sample one 23 times, so both wrapping and odd speeds are covered for the short
            // buffers.
            for (int block = 0; block < 20; ++block)
            {
                EffectTest::Stereo audio = sine(block * 512, 512, 100.0);
                EffectTest::process(slowdown, audio);
                ASSERT_TRUE(std::isfinite(audio.left[511]));
                ASSERT_GE(v->readPosition, 0.0);
                // The upper bound is strict because a position equal to the size would already
                // index one past the last sample.
                ASSERT_LT(v->readPosition, static_cast<double>(v->left.size()));
            }
        }
    }
}
} // namespace
