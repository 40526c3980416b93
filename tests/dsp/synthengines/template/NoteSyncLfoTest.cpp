// The note-sync LFO: its shapes against their closed forms over whole cycles, where each trigger
// mode starts the cycle, the depth's fades, the rate multiplier and the parameter types.
#include "dsp/synthengines/template/NoteSyncLfo.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Duzar::Ruzave::NoteSyncLfo;
using Duzar::Ruzave::NoteSyncLfoParams;

float modeValue(int mode)
{
    return NoteSyncLfoParams::modeType().indexToNormalised(mode);
}

float divisionValue(int option)
{
    return NoteSyncLfoParams::divisionType().indexToNormalised(option);
}

float shapeValue(int shape)
{
    return NoteSyncLfoParams::shapeType().indexToNormalised(shape);
}

// The rate law puts 1 Hz at the middle of the range.
constexpr float oneHertz = 0.5f;
constexpr int divisionQuarter = 10; // "1/4": a cycle of two beats

/** Each shape's closed form at phase p, in double precision. The sine is the quintic the LFO
    uses in place of a sine, with its constant 3.047619 (64/21 rounded). */
double closedForm(int shape, double p)
{
    const double l = 2.0 * p - 1.0;
    switch (shape)
    {
    case 1:
        return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
    case 2:
        return p < 0.5 ? -1.0 : 1.0;
    case 3:
        return 2.0 * p - 1.0;
    case 4:
        return 1.0 - 2.0 * p;
    default:
        return 3.047619 * (l - 1.5 * l * l * l + 0.5 * l * l * l * l * l);
    }
}

struct Block
{
    Block(int mode, bool sync, float rate, int shape = 0, float fade = 0.5f)
    {
        params.setParameter(NoteSyncLfoParams::rateIndex, rate);
        params.setParameter(NoteSyncLfoParams::syncIndex, sync ? 1.0f : 0.0f);
        params.setParameter(NoteSyncLfoParams::shapeIndex, shapeValue(shape));
        params.setParameter(NoteSyncLfoParams::modeIndex, modeValue(mode));
        params.setParameter(NoteSyncLfoParams::fadeIndex, fade);
    }
    NoteSyncLfoParams params;
};

TEST(NoteSyncLfo, SineQuinticHitsItsQuarters)
{
    Block block(NoteSyncLfoParams::noteMode, false, oneHertz);
    NoteSyncLfo lfo;
    lfo.start(&block.params, false, true, 1000.0f, 120.0f, 0.0f);
    struct Case
    {
        float phase;
        float expected;
    };
    for (const Case& c :
         {Case{0.25f, -1.0f}, Case{0.5f, 0.0f}, Case{0.75f, 1.0f}, Case{0.0f, 0.0f}, Case{1.0f, 0.0f}})
    {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(lfo.shapeValue(c.phase), c.expected, 2e-7);
    }
}

// Every shape over more than a cycle at 1 Hz and 256 Hz sampling, so that each phase step is
// exactly 1/256: the output against the closed form at n/256, the phase landing on exactly 1
// staying there for that sample and wrapping on the next.
TEST(NoteSyncLfo, GoldenCyclesOfEveryShape)
{
    for (int shape = 0; shape < 5; ++shape)
    {
        SCOPED_TRACE(shape);
        Block block(NoteSyncLfoParams::noteMode, false, oneHertz, shape);
        ASSERT_EQ(block.params.rateHz, 1.0f);
        NoteSyncLfo lfo;
        EXPECT_NEAR(lfo.start(&block.params, false, true, 256.0f, 120.0f, 0.0f), closedForm(shape, 0.0),
                    1e-6);
        for (int n = 1; n <= 300; ++n)
        {
            const double phase = n <= 256 ? n / 256.0 : (n - 256) / 256.0;
            const float out = lfo.process(120.0f);
            ASSERT_NEAR(out, closedForm(shape, phase), 1e-6) << "sample " << n;
            if (n == 256)
            {
                EXPECT_EQ(lfo.phase, 1.0f);
            }
        }
    }
}

// Where each trigger mode starts the cycle.
TEST(NoteSyncLfo, StartPhaseByTriggerMode)
{
    struct Case
    {
        const char* name;
        int mode;
        bool sync;
        float rate;
        float tempo;
        float position;
        float expected;
    };
    const Case cases[] = {
        {"beat-sync, synced 1/4 at beat 5", NoteSyncLfoParams::beatSyncMode, true,
         divisionValue(divisionQuarter), 120.0f, 5.0f, 0.5f},
        {"beat-sync, synced 8/4 at beat 20", NoteSyncLfoParams::beatSyncMode, true, divisionValue(0), 120.0f,
         20.0f, 0.25f},
        {"beat-sync, 1 Hz at 120 bpm, beat 3", NoteSyncLfoParams::beatSyncMode, false, oneHertz, 120.0f, 3.0f,
         0.5f},
        {"beat-sync without a tempo", NoteSyncLfoParams::beatSyncMode, false, oneHertz, 0.0f, 3.0f, 0.0f},
        {"count-in, synced 1/4 at beat -3", NoteSyncLfoParams::beatSyncMode, true,
         divisionValue(divisionQuarter), 120.0f, -3.0f, 0.5f},
        {"count-in, 1 Hz at 120 bpm, beat -0.5", NoteSyncLfoParams::beatSyncMode, false, oneHertz, 120.0f,
         -0.5f, 0.75f},
        {"first note", NoteSyncLfoParams::firstNoteMode, false, oneHertz, 120.0f, 3.3f, 0.0f},
        {"note", NoteSyncLfoParams::noteMode, true, oneHertz, 120.0f, 3.3f, 0.0f},
        {"free, not randomised", NoteSyncLfoParams::freeMode, false, oneHertz, 120.0f, 3.3f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Block block(c.mode, c.sync, c.rate, NoteSyncLfoParams::rampUp);
        NoteSyncLfo lfo;
        const float first = lfo.start(&block.params, false, true, 48000.0f, c.tempo, c.position);
        EXPECT_NEAR(lfo.phase, c.expected, 1e-6);
        EXPECT_GE(lfo.phase, 0.0f);
        EXPECT_LT(lfo.phase, 1.0f);
        EXPECT_NEAR(first, 2.0f * c.expected - 1.0f, 2e-6);
    }

    // "Free" with randomise takes the shared generator's next value.
    Block block(NoteSyncLfoParams::freeMode, false, oneHertz);
    Duzar::Ruzave::seedRandomForThisThread(42);
    const float drawn = Duzar::Ruzave::randomUnipolar();
    Duzar::Ruzave::seedRandomForThisThread(42);
    NoteSyncLfo lfo;
    lfo.start(&block.params, true, true, 48000.0f, 120.0f, 0.0f);
    EXPECT_EQ(lfo.phase, drawn);
}

// The depth after a start: none, a linear fade in of (f − 0.5)·40 s, a fade out of 40·f² s.
TEST(NoteSyncLfo, FadesMoveTheDepthLinearly)
{
    struct Case
    {
        float fade;
        bool noFade;
        double seconds;   // 0: full depth at once
        float startLevel; // the depth of the first output
    };
    const Case cases[] = {
        {0.5f, false, 0.0, 1.0f},  {0.75f, false, 10.0, 0.0f}, {1.0f, false, 20.0, 0.0f},
        {0.25f, false, 2.5, 1.0f}, {0.75f, true, 0.0, 1.0f},   {0.0f, false, 0.0, 1.0f},
    };
    const float rate = 200.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "fade " << c.fade << (c.noFade ? " without fading" : ""));
        // A square at its upper half: the output is the depth itself.
        Block block(NoteSyncLfoParams::noteMode, false, 0.0f, NoteSyncLfoParams::square, c.fade);
        NoteSyncLfo lfo;
        lfo.start(&block.params, false, c.noFade, rate, 120.0f, 0.0f);
        lfo.phase = 0.5f;
        EXPECT_EQ(lfo.level, c.startLevel);
        const float endLevel = c.fade < 0.495f && !c.noFade ? 0.0f : 1.0f;
        if (c.seconds == 0.0)
        {
            const float second = lfo.process(120.0f);
            EXPECT_EQ(second, endLevel);
            continue;
        }
        const int samples = int(std::lround(c.seconds * rate));
        int reached = -1;
        for (int n = 1; n <= samples + 10; ++n)
        {
            const float out = lfo.process(120.0f);
            if (n == samples / 2)
            {
                EXPECT_NEAR(out, 0.5f, 1e-3);
            }
            if (reached < 0 && out == endLevel) reached = n;
        }
        EXPECT_NEAR(reached, samples, 1);
        EXPECT_FALSE(lfo.fading);
    }
}

TEST(NoteSyncLfo, CopyTakesTheCycleAndRestartsTheFade)
{
    Block block(NoteSyncLfoParams::freeMode, false, oneHertz, NoteSyncLfoParams::rampUp, 0.75f);
    NoteSyncLfo global;
    global.start(&block.params, false, true, 256.0f, 120.0f, 0.0f);
    for (int n = 0; n < 64; ++n)
        global.process(120.0f);
    NoteSyncLfo voice;
    EXPECT_EQ(voice.copyFrom(global), 0.0f); // the fade in starts from nothing
    EXPECT_EQ(voice.phase, 0.25f);
    EXPECT_TRUE(voice.fading);
    const float next = voice.process(120.0f);
    EXPECT_NEAR(next, (2.0f * (65.0f / 256.0f) - 1.0f) * (1.0f / 2560.0f), 1e-7);

    // Sync is taken at the copy, not at the block's later switch.
    block.params.setParameter(NoteSyncLfoParams::syncIndex, 1.0f);
    EXPECT_FALSE(global.sync);
    NoteSyncLfo synced;
    synced.copyFrom(global);
    EXPECT_TRUE(synced.sync);
}

TEST(NoteSyncLfo, RateModulationFactors)
{
    struct Case
    {
        bool sync;
        float amount;
        float factor;
    };
    const Case cases[] = {
        {true, 1.0f, 32.0f},          {true, -1.0f, 1.0f / 32.0f}, {true, 0.0f, 1.0f},
        {true, 0.5f, 6.0f},           {true, 2.0f, 32.0f},         {false, 1.0f, 33.0f},
        {false, -0.5f, 1.0f / 17.0f}, {false, 0.0f, 1.0f},         {false, -1.0f, 1.0f / 33.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.sync ? "synced " : "free ") << c.amount);
        Block block(NoteSyncLfoParams::noteMode, c.sync, c.sync ? divisionValue(13) : oneHertz);
        NoteSyncLfo lfo;
        lfo.start(&block.params, false, true, 48000.0f, 120.0f, 0.0f);
        lfo.setRateModulation(c.amount);
        EXPECT_FLOAT_EQ(lfo.rateFactor, c.factor);
        // The phase runs at the rate times the factor: "1/8" is one beat, two cycles a second at 120 bpm.
        lfo.process(120.0f);
        EXPECT_NEAR(lfo.phase, (c.sync ? 2.0f : 1.0f) * c.factor / 48000.0f, 1e-9);
    }
}

TEST(NoteSyncLfo, ParameterTypesAndTables)
{
    NoteSyncLfoParams params;
    EXPECT_EQ(params.getParameterType(0), nullptr);
    EXPECT_EQ(params.getParameterType(2), nullptr);
    EXPECT_EQ(params.getParameterType(1), &NoteSyncLfoParams::freeRateType());
    params.setParameter(NoteSyncLfoParams::syncIndex, 1.0f);
    EXPECT_EQ(params.getParameterType(1), &NoteSyncLfoParams::divisionType());

    // Every division is twice its note value in quarter notes.
    struct Case
    {
        int option;
        const char* text;
        float beats;
    };
    const Case cases[] = {{0, "8/4", 16.0f},   {4, "7/8", 7.0f},  {9, "1/2T", 8.0f / 3.0f},
                          {10, "1/4", 2.0f},   {13, "1/8", 1.0f}, {17, "1/32D", 0.375f},
                          {22, "1/64", 0.125f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        params.setParameter(NoteSyncLfoParams::rateIndex, divisionValue(c.option));
        EXPECT_FLOAT_EQ(params.division, c.beats);
        char text[32];
        NoteSyncLfoParams::divisionType().valueToText(text, sizeof text, divisionValue(c.option));
        EXPECT_STREQ(text, c.text);
    }
    params.setParameter(NoteSyncLfoParams::rateIndex, 1.0f);
    EXPECT_FLOAT_EQ(params.rateHz, 60.0f);
    params.setParameter(NoteSyncLfoParams::rateIndex, 0.0f);
    EXPECT_NEAR(params.rateHz, 0.01f, 1e-6);
    params.setParameter(NoteSyncLfoParams::modeIndex, modeValue(3));
    EXPECT_EQ(params.getMode(), NoteSyncLfoParams::noteMode);
    params.setParameter(NoteSyncLfoParams::fadeIndex, 0.3f);
    EXPECT_EQ(params.fade, 0.3f);
    params.setParameter(7, 0.9f); // not a parameter of the block: nothing changes
    EXPECT_EQ(params.fade, 0.3f);

    char text[32];
    NoteSyncLfoParams::fadeType().valueToText(text, sizeof text, 0.75f);
    EXPECT_STREQ(text, "10.00s fadein");
}
} // namespace
