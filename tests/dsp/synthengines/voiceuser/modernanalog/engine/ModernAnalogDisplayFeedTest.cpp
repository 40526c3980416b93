// The display feed: answers without voices, the trace writer's speed, clipping and line filling,
// the slot rotation, and the modulation offsets computed from a voice's destinations.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogDisplayFeed.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Feed = ModernAnalogDisplayFeed;
namespace T = ModernAnalogTable;

float floatAnswer(Feed& feed, uint32_t code, int32_t voices = 1)
{
    size_t size = 0;
    const void* p = feed.read(code, &size, voices);
    EXPECT_EQ(size, 4u) << code;
    float v = 0.0f;
    if (p != nullptr) std::memcpy(&v, p, 4);
    return v;
}

TEST(ModernAnalogDisplayFeed, WithoutVoicesOnlyTheCountAnswers)
{
    TestSupport::Dsp::StreamDescription stream{48000.0f, 256};
    TestSupport::Dsp::StubParent parent;
    ModernAnalogV2 engine(&parent, stream.get());
    for (uint32_t code : {1102u, 1103u})
    {
        size_t size = 99;
        EXPECT_EQ(engine.getProperty(code, &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
    for (uint32_t code = 1104; code <= 1174; ++code)
    {
        size_t size = 0;
        const void* p = engine.getProperty(code, &size);
        ASSERT_NE(p, nullptr) << code;
        ASSERT_EQ(size, 4u);
        uint32_t bits = 1;
        std::memcpy(&bits, p, 4);
        EXPECT_EQ(bits, 0u) << code;
    }
    size_t size = 0;
    const void* acct = engine.getProperty(fourCharCode("acct"), &size);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(*static_cast<const int32_t*>(acct), 1);
    EXPECT_EQ(*static_cast<const int32_t*>(engine.getProperty(fourCharCode("crVc"), &size)), 0);
    EXPECT_EQ(engine.getProperty(1101, &size), nullptr);
    EXPECT_EQ(engine.getProperty(1175, &size), nullptr);
}

TEST(ModernAnalogDisplayFeed, TraceAdvancesClipsAndFillsJumps)
{
    Feed feed;
    feed.writeTrace(0, 0.0f, 100.0f);
    EXPECT_NEAR(feed.tracePosition(0), (100.0 - 0.1) * 400.0 / 48000.0, 1e-6);
    EXPECT_NEAR(feed.tracePosition(0), 0.8325, 1e-4);
    int samples = 1;
    while (feed.traceSelector(0) == 0 && samples < 10000)
    {
        feed.writeTrace(0, 0.0f, 100.0f);
        ++samples;
    }
    EXPECT_EQ(feed.traceSelector(0), 1);
    EXPECT_NEAR(samples, 400.0 / 0.8325, 1.0); // about 481 samples

    Feed clip;
    clip.writeTrace(1, 5.0f, 1.0f);
    EXPECT_FLOAT_EQ(clip.traceEntry(1, 0), 1.0f);
    Feed negative;
    negative.writeTrace(1, -2.5f, 1.0f);
    EXPECT_FLOAT_EQ(negative.traceEntry(1, 0), -1.0f);
    Feed half;
    half.writeTrace(1, 1.5f, 1.0f);
    EXPECT_FLOAT_EQ(half.traceEntry(1, 0), 0.75f);

    // 12 entries a sample: after 0 at entry 0, the next sample lands on entry 12 with a line.
    Feed jump;
    const float f = 12.0f * 48000.0f / 400.0f + 0.1f;
    jump.writeTrace(0, 0.0f, f);
    jump.writeTrace(0, 1.2f, f);
    for (int i = 0; i <= 12; ++i)
        EXPECT_NEAR(jump.traceEntry(0, i), 0.6 * i / 12.0, 1e-6) << i;

    // 150 entries a sample: the sample after the wrap at 450 lands on entry 50, and the entries
    // it skipped take its value instead of keeping an older trace's.
    Feed wrap;
    const float g = 150.0f * 48000.0f / 400.0f + 0.1f;
    for (float y : {0.2f, 0.4f, 0.6f})
        wrap.writeTrace(0, y, g);
    ASSERT_EQ(wrap.traceSelector(0), 1);
    wrap.writeTrace(0, 1.6f, g);
    for (int i = 0; i <= 50; ++i)
        ASSERT_FLOAT_EQ(wrap.traceEntry(0, i), 0.8f) << i;

    // Frequencies out of reach keep the writes inside the trace.
    Feed wild;
    for (float w : {-5.0f, 1.0e9f, std::nanf(""), 0.0f})
        for (int k = 0; k < 10; ++k)
            wild.writeTrace(0, std::nanf(""), w);
    EXPECT_GE(wild.tracePosition(0), 0.0f);
    EXPECT_LT(wild.tracePosition(0), 400.0f);
}

TEST(ModernAnalogDisplayFeed, ReaderGetsTheLastCompletedTrace)
{
    Feed feed;
    const float f = 4.0f * 48000.0f / 400.0f + 0.1f; // four entries a sample
    for (int k = 0; k < 100; ++k)
        feed.writeTrace(0, 1.0f, f);
    // The first trace is complete: slot 0 of ones; the writer has moved to slot 1.
    for (int k = 0; k < 10; ++k)
        feed.writeTrace(0, -1.0f, f);
    size_t size = 0;
    const float* trace = static_cast<const float*>(feed.read(1102, &size, 1));
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(size, 1600u);
    // The last sample of the period landed on entry 396; the wrap leaves the rest as it was.
    for (int i = 0; i <= 396; ++i)
        ASSERT_FLOAT_EQ(trace[i], 0.5f) << i;
    // Until the next trace completes, a read answers the same copy.
    for (int k = 0; k < 50; ++k)
        feed.writeTrace(0, -1.0f, f);
    EXPECT_FLOAT_EQ(static_cast<const float*>(feed.read(1102, &size, 1))[0], 0.5f);
    for (int k = 0; k < 50; ++k)
        feed.writeTrace(0, -1.0f, f);
    EXPECT_FLOAT_EQ(static_cast<const float*>(feed.read(1102, &size, 1))[200], -0.5f);
}

TEST(ModernAnalogDisplayFeed, OffsetsUndoTheParameterMappings)
{
    std::vector<float> parameters(T::parameterCount, 0.5f);
    const float macros[4] = {0.0f, 0.2f, 0.0f, 0.0f};
    ModernAnalogVoiceModulation voice;
    for (int d = 0; d < ModernAnalogMatrix::destinationCount; ++d)
        voice.unmodulated[d] = voice.destinations[d] = 1.0f;
    voice.sources[2] = 0.6f; // macro 2 after the routes
    const float ratio = std::exp(7.0f * 0.057762265f);
    voice.destinations[ModernAnalogMatrix::destinationOsc1Pitch] = ratio;
    voice.destinations[24] = 1.25f;                                    // "Osc1 P1" +0.25
    voice.destinations[ModernAnalogMatrix::destinationOsc1Mix] = 4.0f; // factor 4 on "Level1"
    voice.destinations[ModernAnalogMatrix::destinationOsc1Mix + 1] = 4.0f;
    parameters[T::level1] = 0.3f;
    parameters[T::sub1] = 0.3f;
    parameters[T::osc1On] = 1.0f;
    parameters[T::osc1On + 1] = 0.0f; // "Sub1On" off
    parameters[T::tune1] = 0.5f;
    parameters[T::masterVol] = 0.4f;
    voice.destinations[ModernAnalogMatrix::destinationAmp] = 2.0f;
    voice.routeVolume = 0.5f;
    voice.destinations[ModernAnalogMatrix::destinationLfo1Rate] = 0.5f;
    voice.destinations[ModernAnalogMatrix::destinationLfo1Rate + 1] = -0.5f;
    Feed::Inputs in;
    in.parameters = parameters.data();
    in.engineMacros = macros;
    in.cutoffHz[0] = 20.0f * std::pow(2000.0f, 0.75f);
    in.cutoffHz[1] = 20.0f;
    parameters[T::filter1Cutoff] = 0.5f;
    parameters[T::filter2Cutoff] = 0.0f;
    Feed feed;
    feed.writeValues(voice, in);
    feed.setStepCounter(1, 7);

    struct Case
    {
        uint32_t code;
        double expected;
    };
    const Case cases[] = {
        {1107, 0.5 * (0.6 - 0.2)},
        {1110, 0.25},
        {1111, 0.0},
        {1112, 0.25},
        {1124, std::sqrt(4.0 * 0.09) - 0.3},
        {1125, 0.0}, // switch off
        {1172, std::sqrt(1.0 * 0.666667 * 1.5 * 0.16) - 0.4},
        {1173, 7.0 / 48.0},
        {1174, 0.0},
        {1139, 0.0},
        {1155, 0.5 * (1.0 - 0.5)},
        {1156, -0.5 * 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(floatAnswer(feed, c.code), c.expected, 1e-5) << c.code;
    EXPECT_NEAR(7.0 / 48.0, 0.1458, 1e-4);
    size_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(feed.read(1105, &size, 1)), 7);
    EXPECT_EQ(*static_cast<const int32_t*>(feed.read(1105, &size, 0)), 0);
}
} // namespace
