// plume-libs: plume_allocation_counter
// The modulation matrix and controller routes: depths, combine kinds, row activity, the once-at-
// start rows, the routes and the change counter, on a voice's modulation block fed by hand.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace Duzar::Ruzave;
using M = ModernAnalogMatrix;

// First parameter of each bank. A bank opens with three group switches, followed by columns of 20
// rows: switches at +3, sources at +23, depths at +43 and destinations at +63.
constexpr int32_t bank1 = 255;
constexpr int32_t bank2 = 378;

/** Option x for index i of a list of count entries, as a normalised value. */
float option(int32_t i, int32_t count)
{
    // The count must be above 1. Option 8 of 15 entries becomes 8/14, about 0.571.
    return float(i) / float(count - 1);
}

/** A matrix with bank 1's groups on and a voice block with neutral unmodulated values. */
struct Fixture
{
    M matrix;
    ModernAnalogVoiceModulation voice;
    ModernAnalogVoiceModulation::Controllers controllers;

    // Value 1 is neutral for destinations that are scaled, while the cutoff is an added offset and
    // so starts at 0. Bank 2's groups are not switched on here; a test that uses that bank must do
    // so itself.
    Fixture()
    {
        for (int32_t g = 0; g < 3; ++g)
            set(bank1 + g, 1.0f);
        for (int32_t d = 0; d < M::destinationCount; ++d)
            voice.unmodulated[d] = 1.0f;
        voice.unmodulated[M::destinationCutoff] = 0.0f;
    }
    // Lists need both the normalised value x and the matching option index opt; switches and
    // depths leave opt at 0.
    void set(int32_t index, float x, int32_t opt = 0) { matrix.apply(index, x, opt, false, false); }
    /** Row r of bank 1: on, source, destination and depth value x. */
    void row(int32_t r, int32_t source, int32_t destination, float depthValue, int32_t bankFirst = bank1)
    {
        set(bankFirst + 3 + r, 1.0f);
        set(bankFirst + 23 + r, option(source, M::sourceCount), source);
        set(bankFirst + 63 + r, option(destination, M::destinationCount), destination);
        set(bankFirst + 43 + r, depthValue);
    }
    // Starts the voice and runs one control period, so sources, controllers and rows have to be
    // set before the call. The result is the destination after the rows have acted on its
    // unmodulated value.
    float run(int32_t destination)
    {
        voice.start(matrix, controllers);
        voice.control(matrix, controllers);
        return voice.destinations[destination];
    }
};

TEST(ModernAnalogMatrix, DepthCurveAndCombineKindsMatchTheirClosedForms)
{
    // The depth curve is odd around 0.5: |2x − 1| raised to 2.5, with the sign of 2x − 1. For 0.75
    // that is 0.5^2.5, about 0.177.
    EXPECT_FLOAT_EQ(M::depthOf(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(M::depthOf(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(M::depthOf(0.0f), -1.0f);
    EXPECT_NEAR(M::depthOf(0.75f), std::pow(0.5, 2.5), 1e-6);
    EXPECT_NEAR(M::depthOf(0.75f), 0.177, 1e-3);

    struct Case
    {
        int32_t kind;
        // The destination's value before the row, the row's depth after its curve, and the
        // source's value.
        float x, d, s;
        double expected;
    };
    // Kind 0 adds d·s and limits the sum: 0.5 + 0.5 · 0.4 = 0.7, while 0.9 + 1 stops at 1. The
    // last entry uses an unknown kind, 42, which must leave x as it was.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 0.4f, 0.7},
        {0, 0.9f, 1.0f, 1.0f, 1.0},
        {1, 1.0f, 1.0f, 0.6f, 0.36},       // c² at depth +1
        {1, 1.0f, -0.5f, 0.7f, 0.5},       // a non-negative source at −0.5: constant 0.5
        {2, 1.0f, 0.5f, 0.5f, 2.0},        // 2^(4 d s)
        {3, 1.0f, 1.0f, 1.0f / 7.0f, 2.0}, // 2^(7 d s)
        {4, 1.0f, 1.0f, 2.0f, 2.0},        // 2^(0.5 d s)
        {5, 0.0f, 1.0f, 1.0f, 7.6009},     // the whole cutoff span
        {5, 0.0f, -0.5f, 1.0f, -(0.0625 + 0.5) * 3.80045},
        {6, 0.5f, 1.0f, 1.0f, 1.0},
        {6, -0.5f, 1.0f, -1.0f, -1.0},
        {7, 1.0f, 1.0f, 1.0f, 2.0}, // macro fully up doubles
        {7, 1.0f, 1.0f, -1.0f, 0.0},
        {8, 3.0f, 1.0f, 0.5f, 1.0}, // n = 0 replaces x
        {8, 3.0f, 1.0f, 1.0f, std::pow(1.0594631, 24.0)},
        {9, 0.5f, 0.5f, 1.0f, 0.75},
        {9, 0.5f, -0.5f, 1.0f, 1.0 - (0.25 - 0.5)},
        {42, 0.3f, 1.0f, 1.0f, 0.3},
    };
    // The tolerance is 1e-4 up to an expected size of 1 and grows in proportion above it, as the
    // exponential kinds reach larger values.
    for (const Case& c : cases)
        EXPECT_NEAR(M::combine(c.kind, c.x, c.d, c.s), c.expected,
                    1e-4 * std::max(1.0, std::fabs(c.expected)))
            << "kind " << c.kind << " x " << c.x << " d " << c.d << " s " << c.s;
    // A source of 1 means 24 semitones up, two octaves, hence a ratio of about 4. The wider
    // tolerance allows for the rounded semitone ratio.
    EXPECT_NEAR(M::combine(8, 1.0f, 1.0f, 1.0f), 4.0, 0.01);
}

TEST(ModernAnalogMatrix, KindRulesFollowDestinationSourceAndBank)
{
    struct Case
    {
        int32_t bank, d, s;
        // Two flags that turn P1 and P4 destinations from kind 0 to kind 1. Each acts on its own
        // oscillator and bank: the first flag does nothing for Osc2P1, and in the second bank
        // Osc1P1 stays at kind 0 with both set.
        bool e1, e2;
        int32_t kind;
    };
    // The same destination may combine differently by source: "Amp" is kind 7 for source 1, kind 1
    // for source 5 and kind 0 for 8 and 10. The bank matters too, as destination 22 is kind 6 in
    // the first bank and kind 0 in the second.
    const Case cases[] = {
        {0, M::destinationAmp, 1, false, false, 7},
        {0, M::destinationAmp, 10, false, false, 0},
        {0, M::destinationAmp, 8, false, false, 0},
        {0, M::destinationAmp, 5, false, false, 1},
        {0, M::destinationPostMix, 16, false, false, 1},
        {0, 8, 5, false, false, 5},
        {0, M::destinationPitch, 30, false, false, 8},
        {0, M::destinationOsc2Pitch, 8, false, false, 3},
        {0, M::destinationOsc1Pitch, 5, false, false, 2},
        {0, 22, 5, false, false, 6},
        {1, 22, 5, false, false, 0},
        {1, 20, 5, false, false, 6},
        {0, M::destinationOsc1P1, 5, true, false, 1},
        {0, M::destinationOsc1P1, 16, true, false, 0},
        {0, M::destinationOsc2P1, 6, false, true, 1},
        {0, M::destinationOsc2P1, 6, true, false, 0},
        {1, M::destinationOsc1P4, 7, false, true, 1},
        {1, M::destinationOsc1P1, 7, true, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(M::kindFor(c.bank, c.d, c.s, c.e1, c.e2), c.kind)
            << "bank " << c.bank << " d " << c.d << " s " << c.s;
}

TEST(ModernAnalogMatrix, RowsActOnlyWithSourceDestinationSwitchAndGroup)
{
    struct Case
    {
        const char* what;
        int32_t source, destination;
        bool rowOn, groupOn;
        double expected;
    };
    // "Amp" by "Env1" at depth +1 scales by c²; anything missing leaves the factor 1.
    const Case cases[] = {
        {"active", M::sourceEnv1, M::destinationAmp, true, true, 0.25},
        {"source None", 0, M::destinationAmp, true, true, 1.0},
        {"destination None", M::sourceEnv1, 0, true, true, 1.0},
        {"switch off", M::sourceEnv1, M::destinationAmp, false, true, 1.0},
        {"group off", M::sourceEnv1, M::destinationAmp, true, false, 1.0},
    };
    for (const Case& c : cases)
    {
        // A new fixture for each case keeps the switches of one case from reaching the next.
        Fixture f;
        f.row(2, c.source, c.destination, 1.0f);
        // row() turns the switch on, so the case's own switch and group settings have to follow
        // it.
        f.set(bank1 + 3 + 2, c.rowOn ? 1.0f : 0.0f);
        f.set(bank1 + 0, c.groupOn ? 1.0f : 0.0f);
        // With the envelope at 0.5 an active row gives 0.5² = 0.25, well apart from the neutral 1.
        f.voice.sources[M::sourceEnv1] = 0.5f;
        EXPECT_NEAR(f.run(M::destinationAmp), c.expected, 1e-6) << c.what;
    }
}

TEST(ModernAnalogMatrix, MacroDepthCutoffAndPitchRowsMatchTheirForms)
{
    {
        Fixture f; // "Amp" by "Macro1" at +1 with the macro fully up doubles.
        f.row(0, M::sourceMacro1, M::destinationAmp, 1.0f);
        f.controllers.macros[0] = 1.0f;
        EXPECT_NEAR(f.run(M::destinationAmp), 2.0, 1e-6);
    }
    {
        Fixture f; // "Amp" by "Env1" at −0.5 with a non-negative source: 0.5.
        // Inverts the depth curve: 0.5^0.4 is about 0.758, so the stored value is about 0.121,
        // which the curve turns back into a depth of −0.5.
        f.row(0, M::sourceEnv1, M::destinationAmp, 0.5f - 0.5f * std::pow(0.5f, 0.4f));
        // The source's size does not enter the result: at depth −0.5 a non-negative source gives
        // the constant 0.5.
        f.voice.sources[M::sourceEnv1] = 0.8f;
        EXPECT_NEAR(f.run(M::destinationAmp), 0.5, 1e-5);
    }
    {
        Fixture f; // cutoff by a source of 1 at depth 1: 7.6009.
        f.row(0, M::sourceEnv1, M::destinationCutoff, 1.0f);
        f.voice.sources[M::sourceEnv1] = 1.0f;
        EXPECT_NEAR(f.run(M::destinationCutoff), 7.6009, 1e-4);
    }
    for (float seq : {0.5f, 1.0f})
    {
        Fixture f; // an earlier pitch row is replaced by the "Seq Note" row; a later one acts on it.
        // Rows act in row order on the running value, which is why the position of the replacing
        // row matters.
        f.row(0, M::sourceEnv1, M::destinationPitch, 1.0f);
        f.row(1, M::sourceSeqNote, M::destinationPitch, 1.0f);
        f.row(2, M::sourceEnv1 + 1, M::destinationPitch, 1.0f);
        f.voice.sources[M::sourceEnv1] = 1.0f;      // would give 16
        f.voice.sources[M::sourceEnv1 + 1] = 0.25f; // then × 2
        f.voice.sources[M::sourceSeqNote] = seq;
        // A "Seq Note" source of 0.5 means no transposition and 1 means 24 semitones, so the final
        // ratios are 2 and about 8. Had the first row survived, its factor of 16 would show in
        // both.
        const double ratio = seq == 0.5f ? 1.0 : std::pow(1.0594631, 24.0);
        EXPECT_NEAR(f.run(M::destinationPitch), 2.0 * ratio, 1e-4 * ratio);
    }
}

TEST(ModernAnalogMatrix, ControlSourcesScaleTheRowAmount)
{
    ModernAnalogMatrixRow row;
    row.depth = 0.8f;
    // Without a control source the second argument is ignored and the amount is the plain depth.
    EXPECT_FLOAT_EQ(M::rowAmount(row, 0.3f), 0.8f);
    row.controlSource = 1; // a macro adds to the magnitude
    row.controlMode = 2;
    row.controlAmount = 0.5f;
    // 0.8 + 0.5 · 0.2 = 0.9.
    EXPECT_FLOAT_EQ(M::rowAmount(row, 0.2f), 0.9f);
    row.depth = -0.8f;
    // The control works on the magnitude, 0.8 + 0.5 = 1.3, which is limited to 1 before the
    // negative sign is put back.
    EXPECT_FLOAT_EQ(M::rowAmount(row, 1.0f), -1.0f);
    row.depth = 0.8f;
    row.controlSource = 14; // a bipolar LFO: (w + 1) / 2
    // Mode 1 scales the depth by 1 − amount · (1 − control). An LFO at 0 counts as control 0.5, so
    // amount 0.5 leaves 0.75 of the depth, which is 0.6.
    row.controlMode = 1;
    EXPECT_FLOAT_EQ(M::rowAmount(row, 0.0f), 0.8f * (1.0f - 0.5f * 0.5f));
    row.controlAmount = -1.0f; // negative amount inverts the control
    // The LFO at 1 is control 1, inverted to 0; at full amount that takes the whole depth away.
    EXPECT_FLOAT_EQ(M::rowAmount(row, 1.0f), 0.0f);
    row.controlSource = 5;
    // Mode 0 switches the control off even though a control source is chosen.
    row.controlMode = 0;
    EXPECT_FLOAT_EQ(M::rowAmount(row, 0.0f), 0.8f);
}

TEST(ModernAnalogMatrix, RoutesDriveTheirTargetsAndLeaveOffToTheMatrix)
{
    {
        Fixture f; // "MWTarget" "Off / Matrix": the wheel reaches only the matrix.
        f.set(501, 1.0f);
        f.set(503, 0.0f, 0);
        f.set(505, 1.0f);
        f.row(0, M::sourceWheel, M::destinationAmp, 1.0f);
        // The wheel's raw value is 1 but the matrix source is set to 0.5 by hand, so 0.25 shows
        // that the row reads the source.
        f.controllers.value[M::routeWheel] = 1.0f;
        f.voice.sources[M::sourceWheel] = 0.5f;
        EXPECT_NEAR(f.run(M::destinationAmp), 0.25, 1e-6);
        EXPECT_FLOAT_EQ(f.voice.routeVolume, 1.0f);
        EXPECT_FLOAT_EQ(f.voice.routeVibrato, 1.0f);
    }
    for (float pressure : {0.0f, 0.5f, 1.0f})
    {
        Fixture f; // "MPEPressDest" "Volume" at depth 0.5 scales between 0.5 and 1.
        f.set(514, 1.0f);
        f.set(515, 0.0f, 0);
        // Route depths are linear around 0.5: the value 0.75 is depth 0.5, where a matrix row's
        // curve would give 0.177.
        f.set(516, 0.75f);
        f.controllers.value[M::routePressure] = pressure;
        f.controllers.pressurePresent = true;
        f.run(M::destinationAmp);
        // The pressure acts squared: 0 gives 0.5, 0.5 gives 0.625 and 1 gives 1.
        EXPECT_NEAR(f.voice.routeVolume, 0.5 + 0.5 * pressure * pressure, 1e-6);
    }
    {
        Fixture f; // without a per-note pressure received the route waits.
        f.set(514, 1.0f);
        f.set(516, 0.75f);
        // Pressure 0 would pull the volume down to 0.5 if the route ran, so the value 1 below
        // proves that it waited.
        f.controllers.value[M::routePressure] = 0.0f;
        f.run(M::destinationAmp);
        EXPECT_FLOAT_EQ(f.voice.routeVolume, 1.0f);
    }
    {
        Fixture f; // aftertouch "Macro 2" (option 8, type 10) adds to the macro source.
        f.set(502, 1.0f);
        f.set(504, option(8, 15), 8);
        f.set(506, 1.0f);
        f.controllers.value[M::routeAftertouch] = 0.5f;
        f.controllers.macros[1] = 0.25f;
        f.row(0, M::sourceMacro1 + 1, M::destinationAmp, 1.0f);
        f.run(M::destinationAmp);
        EXPECT_FLOAT_EQ(f.voice.sources[M::sourceMacro1 + 1], 0.75f);
        // One plus the summed macro, 0.25 + 0.5 = 0.75. Kind 7 at depth 1 then gives 1 + 0.75² =
        // 1.5625, so the route must reach the macro source before the rows are evaluated.
        const double c = 1.75;
        EXPECT_NEAR(f.voice.destinations[M::destinationAmp], 1.0 * (1.0 * (c - 1) * (c - 1) + 1.0), 1e-5);
    }
    {
        Fixture f; // MPE timbre "Cutoff 2" (option 5, type 6) of depth 1 at full timbre.
        f.set(517, 1.0f);
        f.set(518, option(5, 16), 5);
        f.set(519, 1.0f);
        f.controllers.value[M::routeTimbre] = 1.0f;
        f.controllers.timbrePresent = true;
        // The returned destination is not used; the call is made to run the routes.
        f.run(0);
        EXPECT_NEAR(f.voice.routeCutoff[1], 7.6009, 1e-4);
        EXPECT_FLOAT_EQ(f.voice.routeCutoff[0], 0.0f);
    }
}

TEST(ModernAnalogMatrix, ChangesReachARunningVoiceThroughTheCounter)
{
    Fixture f;
    f.row(0, M::sourceEnv1, M::destinationAmp, 1.0f);
    f.voice.sources[M::sourceEnv1] = 0.5f;
    EXPECT_NEAR(f.run(M::destinationAmp), 0.25, 1e-6);
    // Taken after the first run, so that the comparison below sees just the switch being turned
    // off.
    const int32_t before = f.matrix.changeCounter();
    f.set(bank1 + 3, 0.0f); // switch off
    EXPECT_NE(f.matrix.changeCounter(), before);
    // Calls control without start, as for a voice already sounding: the voice has to notice the
    // changed rows by itself.
    f.voice.control(f.matrix, f.controllers);
    EXPECT_FLOAT_EQ(f.voice.destinations[M::destinationAmp], 1.0f);
    f.set(bank1 + 3, 1.0f);
    f.set(bank1 + 23, option(M::sourceEnv1 + 1, M::sourceCount), M::sourceEnv1 + 1); // a new source
    // At 1 the new source gives the factor 1, while the old one, still at 0.5, would give 0.25.
    f.voice.sources[M::sourceEnv1 + 1] = 1.0f;
    f.voice.control(f.matrix, f.controllers);
    EXPECT_FLOAT_EQ(f.voice.destinations[M::destinationAmp], 1.0f);
    EXPECT_EQ(f.voice.highestActiveRow(), 0);
}

TEST(ModernAnalogMatrix, MacroRowsOnAttacksApplyOnceAtStart)
{
    Fixture f;
    // Depth −1 subtracts the macro: 0.6 − 0.25 = 0.35.
    f.row(0, M::sourceMacro1, M::destinationEnv1Attack, 0.0f); // depth −1: kind 0 → x − s
    f.voice.unmodulated[M::destinationEnv1Attack] = 0.6f;
    f.controllers.macros[0] = 0.25f;
    f.voice.start(f.matrix, f.controllers);
    EXPECT_FLOAT_EQ(f.voice.destinations[M::destinationEnv1Attack], 0.35f);
    // Later control periods must hold the value: a second subtraction from the result would
    // already give 0.10.
    for (int k = 0; k < 3; ++k)
    {
        f.voice.control(f.matrix, f.controllers);
        EXPECT_FLOAT_EQ(f.voice.destinations[M::destinationEnv1Attack], 0.35f);
    }
}

TEST(ModernAnalogMatrix, FortyRowsAndFourRoutesStayFiniteAndAllocateNothing)
{
    Fixture f;
    // The fixture switches on bank 1's groups, so bank 2 needs its own before its twenty rows can
    // act.
    for (int32_t g = 0; g < 3; ++g)
        f.set(bank2 + g, 1.0f);
    for (int32_t r = 0; r < 20; ++r)
    {
        // Adding 1 keeps sources and destinations off "None". Since 7 and 11 share no factor with
        // 68, the twenty rows of a bank reach twenty different destinations.
        f.row(r, 1 + r % 32, 1 + (r * 7) % 68, r % 2 ? 1.0f : 0.1f);
        f.row(r, 1 + (r * 5) % 32, 1 + (r * 11) % 68, 0.9f, bank2);
        // Gives the rows of bank 1 each of the 18 control-source options in turn, the first of
        // them being none.
        f.set(bank1 + 83 + r, option(r % 18, 18), r % 18);
        f.set(bank1 + 103 + r, 0.8f);
    }
    for (int32_t i : {501, 502, 514, 517})
        f.set(i, 1.0f);
    f.set(503, option(3, 15), 3);
    f.set(504, option(10, 15), 10);
    f.set(515, option(1, 16), 1);
    f.set(518, option(7, 16), 7);
    // Both flags are needed, or the per-note pressure and timbre routes would wait and go
    // untested.
    f.controllers.pressurePresent = f.controllers.timbrePresent = true;
    const float extremes[] = {0.0f,
                              1.0f,
                              -1.0f,
                              1.0e30f,
                              -1.0e30f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()};
    f.voice.start(f.matrix, f.controllers);
    // Counted from after start, so the claim covers the control periods and not the setup.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int period = 0; period < 2000; ++period)
    {
        const float e = extremes[period % 7];
        // Sources 0 to 4 are left alone; from 5 up every third source takes the extreme value and
        // the others stay at 0.5, which mixes ordinary and extreme rows in one period.
        for (int32_t s = 5; s < M::sourceCount; ++s)
            f.voice.sources[s] = s % 3 == 0 ? e : 0.5f;
        for (float& q : f.controllers.value)
            q = e;
        f.controllers.vibrato = e;
        f.voice.control(f.matrix, f.controllers);
        // Checked after each period, so a NaN or infinity that lingers in the voice's state is
        // caught at the input that caused it.
        for (float v : f.voice.destinations)
            ASSERT_TRUE(std::isfinite(v));
        ASSERT_TRUE(std::isfinite(f.voice.routeVolume) && std::isfinite(f.voice.routePan) &&
                    std::isfinite(f.voice.routeVibrato) && std::isfinite(f.voice.routeCutoff[0]));
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
}
} // namespace
