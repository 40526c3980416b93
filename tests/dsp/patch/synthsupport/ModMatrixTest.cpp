// The modulation matrix: its rows and derived values, the option types, the amplitude modes, and
// every operator kernel in both forms against values worked out from its definition.
#include "dsp/patch/synthsupport/ModMatrix.h"

#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

// Polarity decides a row's amplitude mode, so each kind has a source here. The same codes passed
// as a modifier name the row's second source.
constexpr int sourceVel = 26;   // unipolar
constexpr int sourceLfo1 = 1;   // bipolar
constexpr int sourceLfo2 = 2;   // bipolar
constexpr int sourceBend = 7;   // centred
constexpr int sourceKey = 28;   // centred
constexpr int sourcePitch = 29; // centred

/** Sets a whole row through the parameter interface. */
void setRow(ModMatrix& m, int row, int source, int modifier, float p, int destination, float amount)
{
    // A row takes five parameters: source, modifier, p, destination and amount. The list
    // parameters use the second argument and the continuous ones the third; the other is passed as
    // 0.
    m.setParameter(5 * row + 0, source, 0.0f);
    m.setParameter(5 * row + 1, modifier, 0.0f);
    m.setParameter(5 * row + 2, 0, p);
    m.setParameter(5 * row + 3, destination, 0.0f);
    m.setParameter(5 * row + 4, 0, amount);
}

std::string textOf(const vqParameterType* type, float x)
{
    char value[40], unit[40];
    type->valueToText(value, sizeof value, x);
    type->unitText(unit, sizeof unit, x);
    // The space is added only when there is a unit, so that a bare value such as "2/3" or "inf"
    // compares equal without one at its end.
    return unit[0] != 0 ? std::string(value) + " " + unit : std::string(value);
}

/** A matrix at 1,000 ticks per second and one voice's record for row 0, its source and second
    source values and its destination accumulator. */
class MatrixVoice : public ::testing::Test
{
protected:
    // At this rate a tick is one millisecond, so 0.1 s is 100 ticks.
    void SetUp() override { matrix.setControlRate(1000.0f); }

    /** Binds row 0 afresh (a new note) and runs one tick from out = start. */
    float firstTick(float start)
    {
        // bind() keeps the state of a record that already runs the same operator. Without this
        // reset, the fade, hold or lag of the case before would go on.
        record = ModOperator{};
        matrix.bind(0, record, &s, &m, &out);
        // Callers pass 0 to read what an additive row adds and 1 to read the factor of a gain row.
        out = start;
        ModMatrix::run(&record, 1);
        return out;
    }
    // Leaves out as it is, so an additive row keeps accumulating; a test that wants the value of a
    // single tick sets out to 0 before the call.
    float tick()
    {
        ModMatrix::run(&record, 1);
        return out;
    }

    ModMatrix matrix;
    ModOperator record;
    // The record is bound to the addresses of s, m and out, so a test can change s between ticks
    // without binding again.
    float s = 0.0f;
    float m = 0.0f;
    float out = 0.0f;
};

TEST(ModMatrix, ActiveRowsFollowTheLastRowWithADestination)
{
    ModMatrix matrix;
    EXPECT_EQ(matrix.activeRows, 0);
    EXPECT_EQ(matrix.version, 0);
    for (int row : {0, 2, 5})
        setRow(matrix, row, sourceVel, 0, 0.5f, ModMatrix::destPan, 0.75f);
    // The count is the index of the last row with a destination plus 1, so the empty rows 1, 3 and
    // 4 are included.
    EXPECT_EQ(matrix.activeRows, 6);
    matrix.setParameter(5 * 5 + 3, ModMatrix::destNone, 0.0f);
    // Row 2 is now the last in use: 2 + 1 = 3.
    EXPECT_EQ(matrix.activeRows, 3);
    // Clearing a row below the last active one leaves the count.
    matrix.setParameter(5 * 0 + 3, ModMatrix::destNone, 0.0f);
    EXPECT_EQ(matrix.activeRows, 3);
    matrix.setParameter(5 * 2 + 3, ModMatrix::destNone, 0.0f);
    EXPECT_EQ(matrix.activeRows, 0);
}

TEST(ModMatrix, ParametersOutsideTheirListsAreIgnored)
{
    ModMatrix matrix;
    // Row 15 is the last one and holds the indices 75 to 79, which puts 80 just past the end.
    setRow(matrix, 15, sourceVel, ModMatrix::opScale, 0.3f, ModMatrix::destCutoff, 0.9f);
    const int version = matrix.version;
    const ModMatrixRow before = matrix.rows[15];
    struct Case
    {
        int index;
        int value;
    };
    // Indices outside the matrix come first, then values outside the lists of source (75),
    // modifier (76) and destination (78). Each must leave the version as well as the row
    // unchanged.
    const Case cases[] = {
        {80, 1}, {-1, 1}, {75, 33}, {75, -1}, {76, 51}, {78, ModMatrix::maxDestinationCode + 1}, {78, -3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("index " + std::to_string(c.index) + " value " + std::to_string(c.value));
        matrix.setParameter(c.index, c.value, 0.1f);
        EXPECT_EQ(matrix.version, version);
        EXPECT_EQ(matrix.rows[15].source, before.source);
        EXPECT_EQ(matrix.rows[15].modifier, before.modifier);
        EXPECT_EQ(matrix.rows[15].destination, before.destination);
    }
    EXPECT_EQ(matrix.getParameterType(80), nullptr);
    EXPECT_EQ(matrix.getParameterType(-1), nullptr);
    // Codes past the matrix's own nineteen are an engine's destinations ("Detune" is 19).
    matrix.setParameter(78, 19, 0.0f);
    EXPECT_EQ(matrix.rows[15].destination, 19);
}

TEST(ModMatrix, AmountCurvesByDestinationAndTheirDisplay)
{
    ModMatrix matrix;
    for (int destination = 0; destination < ModMatrix::destinationCount; ++destination)
    {
        SCOPED_TRACE("destination " + std::to_string(destination));
        setRow(matrix, 1, sourceVel, 0, 0.5f, destination, 0.5f);
        // An amount of 0.5 is the middle of each curve and gives no modulation. Index 9 below is
        // the amount of row 1, 5 × 1 + 4.
        EXPECT_EQ(matrix.rows[1].depth, 0.0f);
        matrix.setParameter(9, 0, 1.0f);
        // 0.6931472 is ln 2, the octave that is shown below as 12 semitones, and 2.302585 is ln
        // 10, a factor of ten.
        const float full = destination == ModMatrix::destPitch    ? 0.6931472f
                           : destination == ModMatrix::destCutoff ? 7.6009f
                           : destination == ModMatrix::destLfo3Rate || destination == ModMatrix::destLfo4Rate
                               ? 2.302585f
                               : 1.0f;
        EXPECT_NEAR(matrix.rows[1].depth, full, 1e-5f);
    }
    EXPECT_NEAR(ModMatrixRow::pitchDepth(0.0f), -0.6931472f, 1e-6f);
    EXPECT_NEAR(ModMatrixRow::cutoffDepth(0.0f), -7.6009f, 1e-4f);
    // 0.75 is half way from the middle to the top, but the depth is 3.80045 × 0.5625 = 2.138 where
    // a straight line would give 3.80045. The curve is finer near the middle.
    EXPECT_NEAR(ModMatrixRow::cutoffDepth(0.75f), 3.80045f * (0.5f + 0.0625f), 1e-5f);

    setRow(matrix, 0, sourceVel, 0, 0.5f, ModMatrix::destPitch, 1.0f);
    EXPECT_EQ(textOf(matrix.getParameterType(4), 1.0f), "+12.00 semi");
    // The amount's type follows the destination, so the same 1.0 reads as semitones for pitch and
    // as percent for pan.
    matrix.setParameter(3, ModMatrix::destPan, 0.0f);
    EXPECT_EQ(textOf(matrix.getParameterType(4), 1.0f), "+100.0 %");

    // The modifier's parameter takes the operator's type.
    struct Case
    {
        int modifier;
        float x;
        const char* text;
    };
    // X-Fade is chosen in steps of 1/19, with 0 for 1/2 and 3/19 for 2/3. The sample and hold time
    // is 0.01 × 10000^0.5 = 1 s.
    const Case cases[] = {
        {ModMatrix::opScale, 1.0f, "10.00 x"},    {ModMatrix::opXFade, 3.0f / 19.0f, "2/3"},
        {ModMatrix::opQuantize, 0.0f, "2 steps"}, {ModMatrix::opQuantize, 1.0f, "32 steps"},
        {ModMatrix::opLag, 1.0f, "inf"},          {ModMatrix::opSampleHold, 0.5f, "1.00 s"},
        {ModMatrix::opOffset, 0.0f, "-100.0 %"},  {sourceLfo1, 1.0f, "+100.0 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        matrix.setParameter(1, c.modifier, 0.0f);
        EXPECT_EQ(textOf(matrix.getParameterType(2), c.x), c.text);
    }
}

TEST(ModMatrix, AmplitudeModesFollowThePolarities)
{
    struct Case
    {
        int source;
        int modifier;
        int destination;
        int mode;
    };
    // On Amp without an operator, a bipolar source on either side gives mode 1, a centred one with
    // no bipolar partner gives 0, and the unipolar source alone gives 2. With an operator, its
    // code is raised by 256 for a unipolar source and by 512 for a bipolar or centred one. On Pan
    // the operator's code stands alone.
    const Case cases[] = {
        {sourceLfo1, 0, ModMatrix::destAmp, 1},
        {sourceBend, 0, ModMatrix::destAmp, 0},
        {sourceVel, 0, ModMatrix::destAmp, 2},
        {sourceKey, sourceLfo2, ModMatrix::destAmp, 1},
        {sourceVel, sourceBend, ModMatrix::destAmp, 0},
        {sourceVel, ModMatrix::opScale, ModMatrix::destAmp, 256 + ModMatrix::opScale},
        {sourceLfo1, ModMatrix::opScale, ModMatrix::destAmp, 512 + ModMatrix::opScale},
        {sourcePitch, ModMatrix::opLag, ModMatrix::destAmp, 512 + ModMatrix::opLag},
        {sourceVel, ModMatrix::opScale, ModMatrix::destPan, ModMatrix::opScale},
        {sourceLfo1, sourceLfo2, ModMatrix::destPan, 0},
    };
    ModMatrix matrix;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("source " + std::to_string(c.source) + " modifier " + std::to_string(c.modifier) +
                     " destination " + std::to_string(c.destination));
        setRow(matrix, 3, c.source, c.modifier, 0.5f, c.destination, 0.75f);
        EXPECT_EQ(matrix.rows[3].mode, c.mode);
    }
}

TEST_F(MatrixVoice, EveryOperatorInItsAdditiveAndGainForm)
{
    // Depth 0.5: amount 0.75 on Pan (additive, from 0) and on Amp from the unipolar "Vel" (gain
    // form of mode 256: out *= max(v d + o, 0) with o = 1 - |d|, from 1).
    struct Case
    {
        const char* name;
        int op;
        float p;
        float s;
        double additive;
        double gain;
    };
    // The additive value is the operator's result times 0.5. Offset at p = 0.75 adds 0.5: (0.3 +
    // 0.5) × 0.5 = 0.4, and the gain is 0.4 + 0.5 = 0.9. The fades blend from unity instead: after
    // one of 10 ticks Fade In stands at 0.1² = 0.01, giving 0.01 × 0.4 × 0.5 = 0.002 and 1 + 0.01
    // × (0.7 − 1) = 0.997. Exp counts as 9 in the additive form and as 10 in the gain form, hence
    // 4.5 and 10 × 0.5 + 0.5 = 5.5.
    const Case cases[] = {
        {"Switch above", ModMatrix::opSwitch, 0.75f, 0.6f, 0.5, 1.0},
        {"Switch below", ModMatrix::opSwitch, 0.75f, 0.3f, 0.0, 0.5},
        {"Offset", ModMatrix::opOffset, 0.75f, 0.3f, 0.4, 0.9},
        {"Scale", ModMatrix::opScale, 0.5f, 0.2f, 0.325, 0.825},
        {"Clip +", ModMatrix::opClipPlus, 0.75f, 0.8f, 0.25, 0.75},
        {"Clip -", ModMatrix::opClipMinus, 0.25f, -0.8f, -0.25, 0.25},
        {"Drive", ModMatrix::opDrive, 1.0f, 0.05f, 0.25, 0.75},
        {"Drive clipped", ModMatrix::opDrive, 1.0f, 0.3f, 0.5, 1.0},
        {"Wrap", ModMatrix::opWrap, 0.0f, 0.5f, 0.25, 0.75},
        {"Wrap folded", ModMatrix::opWrap, 1.0f, 0.25f, -0.25, 0.25},
        {"X-Fade 2/3 centre", ModMatrix::opXFade, 3.0f / 19.0f, 0.5f, 0.5, 1.0},
        {"X-Fade 2/3 off centre", ModMatrix::opXFade, 3.0f / 19.0f, 0.7f, 0.34584608, 0.84584608},
        {"X-Fade 1/2", ModMatrix::opXFade, 0.0f, 0.5f, 0.2977595, 0.7977595},
        {"Curve centred", ModMatrix::opCurve, 1.0f, 0.5f, 0.4375, 0.9375},
        {"Curve plain", ModMatrix::opCurve, 0.0f, 0.5f, 0.0625, 0.5625},
        {"Exp", ModMatrix::opExp, 1.0f, 1.0f, 4.5, 5.5},
        {"Quantize 2 levels", ModMatrix::opQuantize, 0.0f, 0.3f, 0.5, 1.0},
        {"Quantize 32 levels", ModMatrix::opQuantize, 1.0f, 0.3f, 4.5 / 31.0, 0.5 + 4.5 / 31.0},
        {"S&H", ModMatrix::opSampleHold, 0.5f, 0.4f, 0.2, 0.7},
        {"Fade In", ModMatrix::opFadeIn, 0.0f, 0.4f, 0.002, 0.997},
        {"Fade Out", ModMatrix::opFadeOut, 0.0f, 0.4f, 0.162, 0.757},
        {"Lag", ModMatrix::opLag, 0.5f, 0.4f, 0.2, 0.7},
        {"Smooth", ModMatrix::opSmooth, 0.5f, 0.4f, 0.2, 0.7},
        {"Peak Hold", ModMatrix::opPeakHold, 0.5f, 0.4f, 0.2, 0.7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        s = c.s;
        setRow(matrix, 0, sourceVel, c.op, c.p, ModMatrix::destPan, 0.75f);
        EXPECT_NEAR(firstTick(0.0f), c.additive, 1e-5);
        // Only the destination changes; source, operator, p and amount stay, and the mode is
        // derived again with 256 added.
        matrix.setParameter(3, ModMatrix::destAmp, 0.0f);
        ASSERT_EQ(matrix.rows[0].mode, 256 + c.op);
        EXPECT_NEAR(firstTick(1.0f), c.gain, 1e-5);
    }
}

TEST_F(MatrixVoice, GainOffsetsForNegativeDepthsAndThePlainAmplitudeKernels)
{
    // A negative depth: o = 1 for a unipolar source (mode 256), 1 - |d| for a bipolar one (512).
    setRow(matrix, 0, sourceVel, ModMatrix::opOffset, 0.5f, ModMatrix::destAmp, 0.25f);
    // The value of out does not matter here; the call serves to bind the row so that the offset
    // can be read from the record.
    firstTick(1.0f);
    EXPECT_FLOAT_EQ(record.o, 1.0f);
    setRow(matrix, 0, sourceLfo1, ModMatrix::opOffset, 0.5f, ModMatrix::destAmp, 0.25f);
    firstTick(1.0f);
    EXPECT_FLOAT_EQ(record.o, 0.5f);

    struct Case
    {
        const char* name;
        int source;
        float amount;
        float s;
        double gain;
    };
    // The gain is s d + o. The bipolar source at −1 with d = 0.5 gives −0.5 + 0.5 = 0, so its full
    // swing spans 0 to 1. The unipolar one with d = −0.5 starts at 1 and falls to 0.5 at s = 1.
    const Case cases[] = {
        {"bipolar, centred gain at the bottom", sourceLfo1, 0.75f, -1.0f, 0.0},
        {"bipolar, centred gain at the top", sourceLfo1, 0.75f, 1.0f, 1.0},
        {"unipolar, positive depth: centred", sourceVel, 0.75f, 0.0f, 0.5},
        {"unipolar, negative depth: from unity", sourceVel, 0.25f, 1.0f, 0.5},
        {"unipolar, negative depth at rest", sourceVel, 0.25f, 0.0f, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        s = c.s;
        setRow(matrix, 0, c.source, 0, 0.5f, ModMatrix::destAmp, c.amount);
        EXPECT_NEAR(firstTick(1.0f), c.gain, 1e-6);
    }
}

TEST_F(MatrixVoice, ASecondSourceScalesTheDepth)
{
    struct Case
    {
        float p;
        float m;
        double g;
    };
    // Depth 0.5, s = 1: with w = 2p - 1, g = d (w m + 1 - w) for w > 0, d (w m + 1) otherwise.
    const Case cases[] = {{0.75f, 1.0f, 0.5},   {0.75f, -1.0f, 0.0}, {0.25f, 1.0f, 0.25},
                          {0.25f, -1.0f, 0.75}, {1.0f, 0.5f, 0.25},  {0.5f, 0.3f, 0.5}};
    // With s = 1 and out starting at 0, the result is g itself. For p = 0.25 and m = −1, w is −0.5
    // and g = 0.5 × (0.5 + 1) = 0.75, more than the depth alone.
    s = 1.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("p " + std::to_string(c.p) + " m " + std::to_string(c.m));
        m = c.m;
        setRow(matrix, 0, sourceVel, sourceLfo1, c.p, ModMatrix::destPan, 0.75f);
        EXPECT_NEAR(firstTick(0.0f), c.g, 1e-6);
    }
    // Without a second source the depth applies as it is.
    setRow(matrix, 0, sourceVel, 0, 0.9f, ModMatrix::destPan, 0.75f);
    // m still holds 0.3 from the last case and p is 0.9, yet neither has an effect: 1 × 0.5 = 0.5.
    EXPECT_NEAR(firstTick(0.0f), 0.5, 1e-6);
}

TEST_F(MatrixVoice, QuantizeGivesTwoTo32Levels)
{
    struct Case
    {
        float p;
        size_t levels;
        double step;
    };
    // Steps in units of the depth: the levels span twice the depth.
    const Case cases[] = {{0.0f, 2, 2.0}, {1.0f, 32, 2.0 / 31.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("p " + std::to_string(c.p));
        setRow(matrix, 0, sourceLfo1, ModMatrix::opQuantize, c.p, ModMatrix::destPan, 0.75f);
        // The set keeps each distinct result once, so its size is the number of levels. The sweep
        // moves s by 0.001, far finer than the 2/31 = 0.065 between 32 levels, so no level is
        // missed.
        std::set<float> levels;
        for (int i = 0; i <= 2000; ++i)
        {
            s = -1.0f + float(i) / 1000.0f;
            levels.insert(firstTick(0.0f));
        }
        ASSERT_EQ(levels.size(), c.levels);
        EXPECT_NEAR(*levels.begin(), -0.5, 1e-5);
        EXPECT_NEAR(*levels.rbegin(), 0.5, 1e-5);
        // Two levels lie 0.5 × 2 = 1.0 apart, from −0.5 to 0.5; 32 levels lie 0.5 × 2/31 = 0.032
        // apart over the same span.
        EXPECT_NEAR(*std::next(levels.begin()) - *levels.begin(), 0.5 * c.step, 1e-5);
    }
}

TEST_F(MatrixVoice, TimedOperatorsRunAtTheMatrixRateAndStopAbove099)
{
    // p = 0.25: a full ramp in 0.01 x 10000^0.25 = 0.1 s, 100 ticks.
    s = 1.0f;
    setRow(matrix, 0, sourceVel, ModMatrix::opFadeIn, 0.25f, ModMatrix::destPan, 1.0f);
    // This is tick 1, so the loop ends on tick 50, half way up the ramp. The fade is the square of
    // that position: 0.5² = 0.25 at a depth of 1.
    firstTick(0.0f);
    for (int n = 2; n <= 50; ++n)
    {
        out = 0.0f;
        tick();
    }
    EXPECT_NEAR(out, 0.25f, 1e-4f);

    setRow(matrix, 0, sourceVel, ModMatrix::opSampleHold, 0.25f, ModMatrix::destPan, 1.0f);
    s = 0.0f;
    firstTick(0.0f);
    std::set<float> held;
    for (int n = 1; n <= 250; ++n)
    {
        // A new input on each tick makes every sample taken a new entry in the set, while a held
        // value adds none.
        s = float(n) / 1000.0f;
        out = 0.0f;
        held.insert(tick());
    }
    EXPECT_EQ(held.size(), 3u); // the first sample, then one every 100 ticks

    const int timed[] = {ModMatrix::opSampleHold, ModMatrix::opDrift, ModMatrix::opFadeIn,
                         ModMatrix::opFadeOut,    ModMatrix::opLag,   ModMatrix::opSmooth,
                         ModMatrix::opPeakHold};
    for (int op : timed)
    {
        SCOPED_TRACE("operator " + std::to_string(op));
        // A p of 0.995 lies past 0.99, where the time reads "inf" and the rate is 0, so the
        // operator's state must stand still.
        setRow(matrix, 0, sourceVel, op, 0.995f, ModMatrix::destPan, 1.0f);
        EXPECT_EQ(textOf(matrix.getParameterType(2), 0.995f), "inf");
        s = 0.9f;
        firstTick(0.0f);
        const float a = record.a, b = record.b;
        for (int n = 0; n < 200; ++n)
        {
            // The input falls from 0.9 to about 0.1, so a lag, smoother or peak hold that still
            // moved would show it.
            s = 0.9f - float(n) / 250.0f;
            tick();
        }
        // The operators differ in which member has to stand still, so each is compared on its own
        // one.
        if (op == ModMatrix::opSampleHold || op == ModMatrix::opDrift)
            EXPECT_EQ(record.b, b);
        else
            EXPECT_EQ(record.a, a);
    }
}

TEST_F(MatrixVoice, RebindingTheSameOperatorKeepsItsState)
{
    s = 1.0f;
    setRow(matrix, 0, sourceVel, ModMatrix::opFadeIn, 0.25f, ModMatrix::destPan, 1.0f);
    firstTick(0.0f);
    for (int n = 0; n < 30; ++n)
        tick();
    // 31 of the 100 ticks have run, so the fade is part way and a restart would give a different
    // value.
    const float level = record.a;
    // The amount changes: the row is bound again, the fade goes on.
    matrix.setParameter(4, 0, 0.9f);
    matrix.bind(0, record, &s, &m, &out);
    EXPECT_EQ(record.a, level);
    // Another operator starts from its own state.
    matrix.setParameter(1, ModMatrix::opFadeOut, 0.0f);
    // The record is not cleared here as it is in firstTick(), because the change of operator has
    // to reset the state by itself.
    matrix.bind(0, record, &s, &m, &out);
    EXPECT_EQ(record.a, 1.0f);
}

TEST(ModMatrix, EachMatrixKeepsItsOwnControlRate)
{
    ModMatrix a, b;
    a.setControlRate(1000.0f);
    b.setControlRate(1378.125f);
    // p = 0 stands for 0.01 s, which is 10 ticks at 1,000 and 13.78125 ticks at 1,378.125. The
    // rate is the share of a ramp that one tick covers.
    EXPECT_NEAR(a.rateOf(0.0f), 0.1f, 1e-6f);
    EXPECT_NEAR(b.rateOf(0.0f), 1.0f / 13.78125f, 1e-6f);
    // Preparing the second engine again leaves the first alone.
    b.setControlRate(2000.0f);
    // exp(−4.60517) is 1/100, so the rate is 0.001: a ramp of 1,000 ticks, or 1 s.
    EXPECT_NEAR(a.rateOf(0.5f), 0.1f * std::exp(-4.60517f), 1e-7f);
    EXPECT_NEAR(a.smoothingOf(0.1f), 0.1f * std::exp(-9.21034f * -0.05f), 1e-6f);
    EXPECT_EQ(a.rateOf(0.995f), 0.0f);
    EXPECT_EQ(a.getControlRate(), 1000.0f);
    // A control rate of 0 is ignored and the last one stays, since the rates per tick are found by
    // dividing by it.
    a.setControlRate(0.0f);
    EXPECT_EQ(a.getControlRate(), 1000.0f);
}

TEST(ModMatrix, TheFixedAmplitudeRoutes)
{
    float s = 0.5f, m = 1.0f, out = 1.0f;
    // A route is bound without a matrix or a row: its coefficients come from the mode and the two
    // numbers handed to bindRoute().
    ModOperator route;
    // Mode 3, p = 0.75, e = 1: k = 0.25, b = -0.25, d = 0.25, o = 0.75.
    ModMatrix::bindRoute(route, ModMatrix::routeMode3, 0.75f, 1.0f, &s, &m, &out);
    ModMatrix::run(&route, 1);
    // out began at 1, so it now holds the gain: −0.25 + 0.25 + 0.75 = 0.75.
    EXPECT_NEAR(out, -0.25 + 0.5 * 0.5 + 0.75, 1e-6);
    // Mode 4, p = 0.5, e = 1: k = 0, o = 0, c = 1 > 0: a = 1, d = 0: gain s^2.
    out = 1.0f;
    ModMatrix::bindRoute(route, ModMatrix::routeMode4, 0.5f, 1.0f, &s, &m, &out);
    // The route multiplies into out, which is why out was put back to 1; the result is 0.5² alone.
    ModMatrix::run(&route, 1);
    EXPECT_NEAR(out, 0.25, 1e-6);
    // Mode 4, e = -1: o = 1, c = -1: a = 1, d = -2: 1 - 2s + s^2.
    out = 1.0f;
    ModMatrix::bindRoute(route, ModMatrix::routeMode4, 0.5f, -1.0f, &s, &m, &out);
    // The polynomial equals (1 − s)², a gain that falls as s rises: 1 − 1 + 0.25 = 0.25.
    ModMatrix::run(&route, 1);
    EXPECT_NEAR(out, 0.25, 1e-6);
}
} // namespace
