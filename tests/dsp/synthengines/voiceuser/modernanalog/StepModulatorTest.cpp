// plume-sanitize: address
// The step modulator: step timing by tempo and by milliseconds, loops and repeats, speed
// modulation and its grid, smoothing, fades, and patterns placed by the song position.
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using P = StepModulatorParams;

constexpr float controlRate = 1500.0f;

float stepNumber(int n)
{
    return float(n - 1) / 15.0f;
}
float lengthOption(int i)
{
    return float(i) / 22.0f;
}
float shapeOption(int i)
{
    return float(i) / 28.0f;
}
float repeatOption(int i)
{
    return float(i) / 21.0f;
}
float triggerOption(int i)
{
    return float(i) / 3.0f;
}

/** A pattern of n steps of one length and shape with loop S … E and repeat mode R, speed 1
    continuous, no smoothing, no fade, trigger "Note". */
struct Pattern
{
    bool sync = true;
    int steps = 4;
    int loopStart = 1;
    int loopEnd = 4;
    int repeat = 0;
    int lengthIndex = 12; // "1/4"
    float lengthX = -1.0f;
    int shape = 5; // "UP Full"
    bool continuous = true;

    void apply(P& p) const
    {
        p.setParameter(P::syncRow, sync ? 1.0f : 0.0f);
        p.setParameter(P::continuousRow, continuous ? 1.0f : 0.0f);
        p.setParameter(P::speedRow, 0.5f);
        p.setParameter(P::triggerRow, triggerOption(3));
        p.setParameter(P::smoothRow, 0.0f);
        p.setParameter(P::fadeRow, 0.5f);
        p.setParameter(P::numStepsRow, stepNumber(steps));
        p.setParameter(P::repeatRow, repeatOption(repeat));
        p.setParameter(P::loopStartRow, stepNumber(loopStart));
        p.setParameter(P::loopEndRow, stepNumber(loopEnd));
        for (int s = 0; s < 16; ++s)
        {
            p.setParameter(P::firstStepRow + 2 * s, lengthX >= 0.0f ? lengthX : lengthOption(lengthIndex));
            p.setParameter(P::firstStepRow + 2 * s + 1, shapeOption(shape));
        }
    }
};

/** The steps a state passes through, one entry per change, until it stops or periods run out;
    releaseAt releases it after that many periods. */
std::vector<int> stepSequence(StepModulator& m, int periods, int releaseAt = -1)
{
    std::vector<int> seen{m.currentStep()};
    for (int k = 0; k < periods && !m.stopped; ++k)
    {
        if (k == releaseAt) m.release();
        m.process(0.0, 120.0f);
        if (!m.stopped && m.currentStep() != seen.back()) seen.push_back(m.currentStep());
    }
    return seen;
}

TEST(StepModulator, QuarterStepsAtTempoTakeSevenHundredFiftyPeriodsAndStopAfterTheLast)
{
    P p;
    Pattern{}.apply(p);
    StepModulator m;
    m.start(&p, true, true, controlRate, 120.0f, 0.0);
    std::vector<int> changes;
    float last = 0.0f;
    for (int k = 1; k <= 3100; ++k)
    {
        const int before = m.currentStep();
        const bool wasStopped = m.stopped;
        last = m.process(0.0, 120.0f);
        if (m.currentStep() != before || (m.stopped && !wasStopped)) changes.push_back(k);
        if (k < 740)
        {
            // Unsmoothed "UP Full": the output follows 2p − 1 of the phase before this period.
            const double phase = double(k - 1) / 750.0;
            ASSERT_NEAR(last, 2.0 * phase - 1.0, 1e-3) << k;
        }
    }
    ASSERT_EQ(changes.size(), 4u);
    for (size_t i = 0; i < changes.size(); ++i)
        EXPECT_NEAR(changes[i], 751.0 * double(i + 1) - double(i), 2.0) << i;
    EXPECT_TRUE(m.stopped);
    // Stopped: the last smoothed value holds.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(m.process(0.0, 120.0f), last);
}

TEST(StepModulator, RepeatsLoopsAndReleasePlayTheStepsInOrder)
{
    struct Case
    {
        const char* name;
        int steps, loopStart, loopEnd, repeat;
        int releaseAt;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"Off stops after N", 4, 1, 4, 0, -1, {0, 1, 2, 3}},
        {"2 plays the loop twice", 4, 1, 4, 1, -1, {0, 1, 2, 3, 0, 1, 2, 3}},
        {"N above E plays on after the last repeat", 6, 1, 4, 1, -1, {0, 1, 2, 3, 0, 1, 2, 3, 4, 5}},
        {"loop start inside", 5, 3, 4, 2, -1, {0, 1, 2, 3, 2, 3, 2, 3, 4}},
        {"Held loops until release, then runs to N",
         6,
         1,
         4,
         20,
         100,
         {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5}},
        // A loop start beyond N lands past the pattern's end: it stops there, never reading on.
        {"loop start beyond N", 4, 10, 4, 21, -1, {0, 1, 2, 3}},
        {"loop start beyond E skips ahead", 6, 5, 3, 21, -1, {0, 1, 2, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        P p;
        Pattern pattern;
        pattern.sync = false;
        pattern.lengthX = 0.0f; // 10 ms: 15 periods at 1500 per second
        pattern.steps = c.steps;
        pattern.loopStart = c.loopStart;
        pattern.loopEnd = c.loopEnd;
        pattern.repeat = c.repeat;
        pattern.apply(p);
        StepModulator m;
        m.start(&p, true, true, controlRate, 120.0f, 0.0);
        // Held: released once the third pass has begun (steps of 15 or 16 periods).
        const int releaseAt = c.releaseAt > 0 ? 140 : -1;
        EXPECT_EQ(stepSequence(m, 20000, releaseAt), c.expected);
        EXPECT_TRUE(m.stopped);
        EXPECT_LE(m.currentStep(), 16);
    }
}

TEST(StepModulator, RateModulationScalesTheSpeedAndTheGridSnapsIt)
{
    struct Case
    {
        bool continuous;
        float m;
        double factor;
    };
    const Case cases[] = {
        {true, 0.5f, 17.0},         {true, -0.5f, 1.0 / 17.0}, {false, 0.5f, 16.0},
        {false, -0.5f, 1.0 / 24.0}, {true, 1.0f, 33.0},        {false, 1.0f, 32.0},
        {true, 0.0f, 1.0},          {false, -1.0f, 1.0}, // 1/33 < 1/32
        {true, -1.0f, 1.0 / 33.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m) + (c.continuous ? " continuous" : " stepped"));
        P p;
        Pattern pattern;
        pattern.continuous = c.continuous;
        pattern.apply(p);
        StepModulator m;
        m.start(&p, true, true, controlRate, 120.0f, 0.0);
        const double base = 120.0 / (1500.0 * 60.0); // one beat per step
        EXPECT_NEAR(m.increment, base, 1e-9);
        m.setRateModulation(c.m);
        m.process(0.0, 120.0f);
        EXPECT_NEAR(m.increment / base, c.factor, 1e-4 * c.factor);
    }
}

TEST(StepModulator, SmoothingAndFadesFollowTheirRows)
{
    P p;
    Pattern{}.apply(p);
    StepModulator m;
    m.start(&p, true, true, controlRate, 120.0f, 0.0);
    EXPECT_EQ(m.smoothCoefficient, 1.0f);

    p.setParameter(P::smoothRow, 1.0f); // 0.1 Hz
    m.process(0.0, 120.0f);
    const double w = 0.1 / 1500.0;
    EXPECT_NEAR(m.smoothCoefficient, ((w * w - w) * 17.7 + 6.28) * w, 1e-9);

    // Fade 0.75: a voice's own instance fades in over 10 s; the engine's never fades.
    p.setParameter(P::fadeRow, 0.75f);
    StepModulator voice, engine;
    voice.start(&p, false, false, controlRate, 120.0f, 0.0);
    engine.start(&p, true, true, controlRate, 120.0f, 0.0);
    EXPECT_EQ(voice.fadeValue, 0.0f);
    EXPECT_EQ(engine.fadeValue, 1.0f);
    int reached = -1;
    for (int k = 1; k <= 16000 && reached < 0; ++k)
    {
        voice.process(0.0, 120.0f);
        engine.process(0.0, 120.0f);
        EXPECT_EQ(engine.fadeValue, 1.0f);
        if (voice.fadeValue >= 1.0f) reached = k;
    }
    EXPECT_NEAR(reached, 15000, 5); // 10 s at 1500 periods per second, float steps

    // A copy of the engine's instance restarts the fade from the block unless it had no fade.
    StepModulator copy;
    copy.copyFrom(engine);
    EXPECT_EQ(copy.fadeValue, 1.0f);
    copy.copyFrom(voice);
    EXPECT_EQ(copy.fadeValue, 0.0f);

    // Fade row 0 is an immediate fade-out, never a division by zero.
    p.setParameter(P::fadeRow, 0.0f);
    voice.start(&p, false, false, controlRate, 120.0f, 0.0);
    EXPECT_EQ(voice.fadeStep, -1.0f);
    voice.process(0.0, 120.0f);
    EXPECT_EQ(voice.fadeValue, 0.0f);
}

TEST(StepModulator, BeatSyncPlacesThePatternBySongPosition)
{
    struct Case
    {
        const char* name;
        bool sync;
        float tempo;
        double position;
        int step;
        double phase;
    };
    // Four quarter-note steps (synced) or four 1000 ms steps (free) at speed 1.
    const Case cases[] = {
        {"synced inside", true, 120.0f, 2.5, 2, 0.5},
        {"synced wraps", true, 120.0f, 9.25, 1, 0.25},
        {"synced negative position wraps", true, 120.0f, -1.0, 3, 0.0},
        {"free by milliseconds", false, 60.0f, 1.5, 1, 0.5},
        {"free at tempo 0 starts at the beginning", false, 0.0f, 1.5, 0, 0.0},
        {"synced at a NaN position starts at the beginning", true, 120.0f, std::nan(""), 0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        P p;
        Pattern pattern;
        pattern.sync = c.sync;
        pattern.lengthX = c.sync ? -1.0f : 1.0f;
        pattern.apply(p);
        p.setParameter(P::triggerRow, triggerOption(1));
        StepModulator m;
        const float first = m.start(&p, true, true, controlRate, c.tempo, c.position);
        EXPECT_EQ(m.currentStep(), c.step);
        EXPECT_NEAR(m.phase, c.phase, 1e-5);
        EXPECT_TRUE(std::isfinite(first));
        for (int k = 0; k < 100; ++k)
            EXPECT_TRUE(std::isfinite(m.process(c.position, c.tempo)));
    }
}

TEST(StepModulator, ShapesMatchTheirCurvesAndOutOfRangeRowsStayInRange)
{
    // S1 rises 0 → 1 steep at first; S2 is it backwards; the pulses last 1/8 or 1/4 of a step.
    auto s1 = [](double p)
    {
        const double q = p / 2.0;
        return 3.047619 * (q - 1.5 * q * q * q + 0.5 * q * q * q * q * q);
    };
    for (double p : {0.0, 0.1, 0.2, 0.5, 0.9, 1.0})
    {
        SCOPED_TRACE(p);
        const float x = float(p);
        EXPECT_EQ(StepModulator::shapeValue(0, x), 0.0f);
        EXPECT_NEAR(StepModulator::shapeValue(5, x), 2 * p - 1, 1e-6);
        EXPECT_NEAR(StepModulator::shapeValue(8, x), 1 - 2 * p, 1e-6);
        EXPECT_NEAR(StepModulator::shapeValue(9, x), s1(p), 1e-5);
        EXPECT_NEAR(StepModulator::shapeValue(14, x), 2 * s1(1 - p) - 1, 1e-5);
        EXPECT_NEAR(StepModulator::shapeValue(17, x), 1 - 2 * s1(p), 1e-5);
        EXPECT_NEAR(StepModulator::shapeValue(19, x), -s1(1 - p), 1e-5);
        EXPECT_EQ(StepModulator::shapeValue(22, x), p < 0.125 ? 1.0f : -1.0f);
        EXPECT_EQ(StepModulator::shapeValue(27, x), p < 0.25 ? -1.0f : 0.0f);
    }
    EXPECT_NEAR(s1(1.0), 1.0, 1e-6);

    P p;
    for (int row :
         {P::numStepsRow, P::loopStartRow, P::loopEndRow, P::repeatRow, P::triggerRow, P::firstStepRow + 1})
    {
        p.setParameter(row, -3.0f);
        p.setParameter(row, 7.0f);
    }
    EXPECT_EQ(p.numSteps, 16);
    EXPECT_EQ(p.loopStart, 16);
    EXPECT_EQ(p.loopEnd, 16);
    EXPECT_EQ(p.repeatMode, 21);
    EXPECT_EQ(p.trigger, 3);
    EXPECT_EQ(p.stepShape[0], 28);
    p.setParameter(P::firstStepRow, 7.0f);
    EXPECT_EQ(p.stepBeats[0], 8.0f); // "8/4"
    EXPECT_EQ(p.stepMs[0], 1000.0f);
    p.setParameter(P::firstStepRow, -1.0f);
    EXPECT_EQ(p.stepMs[0], 10.0f);

    // The speed grid and the row types.
    EXPECT_EQ(P::snapSpeed(17.0f), 16.0f);
    EXPECT_EQ(P::snapSpeed(0.7f), 2.0f / 3.0f);
    EXPECT_EQ(P::snapSpeed(0.01f), 1.0f);
    EXPECT_EQ(P::snapSpeed(40.0f), 32.0f);
    EXPECT_EQ(P::snapSpeed(std::nanf("")), 1.0f);
    p.setParameter(P::syncRow, 1.0f);
    EXPECT_EQ(p.getParameterType(P::firstStepRow, false), &P::divisionType());
    EXPECT_EQ(p.getParameterType(P::firstStepRow + 1, false), nullptr);
    p.setParameter(P::syncRow, 0.0f);
    EXPECT_EQ(p.getParameterType(P::firstStepRow, false), &P::stepTimeType());
    EXPECT_EQ(p.getParameterType(P::presetRow, true), &P::namedPresetType());
    EXPECT_EQ(p.getParameterType(P::presetRow, false), &P::letteredPresetType());
}
} // namespace
