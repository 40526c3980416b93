// What the modern analogue engine's parameters set: the gain, pitch, time and index laws against
// their closed forms, the cascades between rows (on switches, shapes, step edits, glide), the
// types some rows take with others, the patch's MPE zone, and values that are not numbers.
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;

// Fixture that runs one engine inside a patch and records what it tells its observer. A test
// writes a normalised value with setParameter, then reads the effect in up to four places: the
// settings through s(), the stored value, the row's current type or text, and the logged notices.
// State carries over from step to step within a test, so the order of writes matters, and the log
// has to be cleared just before the step whose notices are counted.
class ModernAnalogMapping : public ::testing::Test
{
protected:
    // The name comes from registered(), so registration has run by the time the harness is
    // constructed with it.
    ModernAnalogMapping() : harness(registered(), SynthEngineHarness::InPatch{1024})
    {
        // The cast gives null if the harness made some other engine type; the first test asserts
        // on that.
        engine = dynamic_cast<ModernAnalogV2*>(harness.engine());
    }
    // Static because it runs while the harness argument is being evaluated, before the fixture has
    // any constructed member to use.
    static std::string registered()
    {
        registerVoiceUserSynthEngines();
        return "ModernAnalogV2";
    }
    /** The value notices of index since the log was last cleared. */
    std::vector<float> notices(int64_t index)
    {
        // Keeps the order and the duplicates, so a test can check how often a row was announced as
        // well as with which value.
        std::vector<float> out;
        for (const auto& n : harness.observerLog().notifications)
            if (n.kind == vqObserver::kindValue && n.index == index) out.push_back(n.value);
        return out;
    }
    void clearLog() { harness.observerLog().notifications.clear(); }
    // Looks the type up afresh on each call, so the text follows a row whose type has been
    // swapped. The value x is only formatted and never stored in the row.
    std::string typeText(int64_t index, float x)
    {
        char buffer[64];
        engine->getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, x);
        return buffer;
    }
    const ModernAnalogSettings& s() const { return engine->getSettings(); }

    // Declared before engine because members are constructed in this order and engine is taken
    // from the harness.
    SynthEngineHarness harness;
    ModernAnalogV2* engine = nullptr;
};

// Sweeps each row over eight positions and compares the resulting setting with a formula written
// out independently here. One engine serves the whole table and each row is left at 1.0, so an
// added entry whose row affects others can change what later entries see.
TEST_F(ModernAnalogMapping, LawsMatchTheirClosedForms)
{
    ASSERT_NE(engine, nullptr);
    struct Law
    {
        const char* name;
        int64_t index;
        // Takes the normalised position x and returns the expected setting; actual reads the same
        // setting back from the engine.
        std::function<double(double)> expected;
        std::function<double(const ModernAnalogSettings&)> actual;
    };
    const double rate = engine->getInternalRate();
    // Seconds for a position on the 100-second curve. The two branches meet at x = 0.5: 4 × 0.25 =
    // 1 s from below and 100 × exp(−4.60517) = 1 s from above. At x = 1 the exponent is 3.10517 +
    // 1.5 − 4.60517 = 0, which gives the full 100 s.
    auto envelopeTime = [](double x)
    {
        if (x < 0.5) return 0.04 * 100.0 * x * x;
        const double u = x - 0.5;
        return 100.0 * std::exp(12.42068 * u * u + 3.0 * u - 4.60517);
    };
    // One row may appear several times because it sets several fields: 103 feeds the drive's gain,
    // asymmetry and mix. The level entries need their on switches at the initial on state, while
    // feedback is expected to be 0 throughout because its switch, row 38, is still off.
    const std::vector<Law> laws = {
        {"macro", 2, [](double x) { return 2 * x - 1; }, [](auto& s) { return s.macros[2]; }},
        {"tune", 4, [](double x) { return std::pow(2.0, std::round(96 * x - 48) / 12.0); },
         [](auto& s) { return s.osc[0].pitchRatio; }},
        {"fine", 16, [](double x) { return std::pow(2.0, (100 * x - 50) * 0.01 / 12.0); },
         [](auto& s) { return s.osc[1].fineRatio; }},
        {"pitch track", 6, [](double x) { return 2 * x; }, [](auto& s) { return s.osc[0].pitchTrack; }},
        {"start phase", 8, [](double x) { return x > 0.99 ? -1.0 : x / 0.99; },
         [](auto& s) { return s.osc[0].startPhase; }},
        {"level", 39, [](double x) { return x * x; }, [](auto& s) { return s.osc1Gain; }},
        {"feedback", 61, [](double x) { return 0.0 * x; }, [](auto& s) { return s.feedbackGain; }},
        {"sub low-pass", 44, [](double x) { return 50.0 * std::pow(400.0, x); },
         [](auto& s) { return s.subLowPass[0]; }},
        {"filter velocity", 76, [](double x) { return 7.6009 * x * x; },
         [](auto& s) { return s.filter[0].velocity; }},
        {"filter key track", 87, [](double x) { return 2 * x; },
         [](auto& s) { return s.filter[1].keyTrack; }},
        {"distortion drive", 89, [](double x) { return 2 * x + 0.05; },
         [](auto& s) { return s.filter[1].distDrive; }},
        {"filter output", 91, [](double x) { return x * x; }, [](auto& s) { return s.filter[1].outputGain; }},
        {"filter 2 post", 97, [](double x) { return 2 * x * x; }, [](auto& s) { return s.filter2PostGain; }},
        {"master", 102, [](double x) { return 1.5 * x * x; }, [](auto& s) { return s.masterGain; }},
        {"drive gain", 103, [](double x) { return 4 * x * x; }, [](auto& s) { return s.driveGain; }},
        {"drive asymmetry", 103, [](double x) { return x > 0.5 ? (x - 0.5) * 0.8 : 0.0; },
         [](auto& s) { return s.driveAsymmetry; }},
        {"drive mix", 103, [](double x) { return x > 0.05 ? 1.0 : 20 * x; },
         [](auto& s) { return s.driveMix; }},
        {"drive position", 104, [](double x) { return x <= 0.5 ? 1.0 : 0.0; },
         [](auto& s) { return s.drivePre ? 1.0 : 0.0; }},
        {"slope initial level", 135, [](double x) { return 2 * x - 1; },
         [](auto& s) { return s.slopeInitLevel; }},
        {"slope attack", 136, [](double x) { return 5000 * x * x + 0.1; },
         [](auto& s) { return s.slopeAttackMs; }},
        {"slope 1 time", 137,
         [](double x) { return x >= 0.5 ? 30000 * std::pow(2 - 2 * x, 2) + 100 : 30000 * 4 * x * x + 100; },
         [](auto& s) { return s.slope1Time; }},
        {"slope 2 direction", 138, [](double x) { return x >= 0.5 ? 0.0 : 1.0; },
         [](auto& s) { return double(s.slope2Direction); }},
        {"slope 2 time", 138,
         [](double x) { return x >= 0.5 ? 10000 * std::pow(2 - 2 * x, 2) + 20 : 10000 * 4 * x * x + 20; },
         [](auto& s) { return s.slope2Time; }},
        {"spike milliseconds", 140, [](double x) { return std::pow(100.0, x); },
         [](auto& s) { return s.spikeTime; }},
        {"glide coefficient", 522,
         [&](double x)
         {
             // The coefficient for one step of 32 samples, where t × rate is the glide length in
             // samples. Applied over the whole length it leaves exp(−3.5), about 3 % of the
             // distance. At x = 0.5, t is 1 s, so a rate of 48000 gives 1 − exp(−112 / 48000),
             // about 0.0023. At x = 0 the time is zero, and the guard returns 1 instead of
             // dividing by it.
             const double t = envelopeTime(x);
             return t > 0 ? 1 - std::exp(-3.5 * 32 / (t * rate)) : 1.0;
         },
         [](auto& s) { return s.glideCoefficient; }},
        {"glide rate", 522, [](double x) { return 99.0 * std::pow(0.01 / 99.0, x); },
         [](auto& s) { return s.glideRate; }},
        {"glide maximum", 524,
         [](double x)
         {
             // Rounds to the nearest of 14 options. At x = 0.25, 3.25 + 0.5 floors to 3, so the
             // limit is 4; x = 1 gives option 13, the one displayed as "Max".
             const int i = int(std::floor(13 * x + 0.5));
             return i <= 11 ? i + 1.0 : i == 12 ? 24.0 : 1089.0;
         },
         [](auto& s) { return s.glideMax; }},
        {"oversampling", 530,
         [](double x)
         {
             // Options 0 and 3 both mean a factor of 4, so the result does not rise steadily with
             // x: 0.04 gives 4, 0.25 gives 1, 0.5 gives 2 and 1.0 gives 4 again.
             const int f[4] = {4, 1, 2, 4};
             return double(f[int(std::floor(3 * x + 0.5))]);
         },
         [](auto& s) { return double(s.oversampling); }},
        {"unison voices", 532, [](double x) { return std::floor(9 * x + 0.5) + 2; },
         [](auto& s) { return double(s.unisonVoices); }},
        {"global pitch", 529, [](double x) { return std::round(96 * x - 48); },
         [](auto& s) { return s.globalPitchShift; }},
    };
    // The positions reach both sides of the breaks in the laws: 0.04 lies below the drive mix knee
    // at 0.05 (20 × 0.04 = 0.8), 0.5 is where several laws change branch, and 0.995 lies above the
    // 0.99 limit past which the start phase becomes −1.
    for (const Law& law : laws)
        for (double x : {0.0, 0.04, 0.25, 0.5, 0.6, 0.75, 0.995, 1.0})
        {
            SCOPED_TRACE(std::string(law.name) + " at " + std::to_string(x));
            engine->setParameter(law.index, float(x));
            const double want = law.expected(x);
            // The tolerance is absolute for values up to 1 and relative above that, since the
            // engine receives x as a float. Slope 1 at x = 0.5 is 30100, which allows an error of
            // about 3.
            EXPECT_NEAR(law.actual(s()), want, 1e-4 * std::max(1.0, std::fabs(want)));
        }
}

// A level written while its switch is off must be remembered without sounding, and turning the
// switch on must work out the gain from it with no further write to the level.
TEST_F(ModernAnalogMapping, OnSwitchesGateTheirLevelsAndRecomputeThem)
{
    struct Case
    {
        int64_t on, level;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        float (*gain)(const ModernAnalogSettings&);
        double factor;
    };
    const Case cases[] = {
        {32, 39, [](auto& s) { return s.osc1Gain; }, 1.0},
        {33, 42, [](auto& s) { return s.sub1Gain; }, 1.0},
        {34, 50, [](auto& s) { return s.noiseGain; }, 1.0},
        {35, 46, [](auto& s) { return s.ringGain; }, 1.0},
        {36, 54, [](auto& s) { return s.osc2Gain; }, 1.0},
        {37, 57, [](auto& s) { return s.sub2Gain; }, 1.0},
        {92, 95, [](auto& s) { return s.filter1PostGain; }, 2.0},
        {94, 100, [](auto& s) { return s.postGain; }, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        // The switch goes off before the level is written. The gain must then stay at exactly 0,
        // and switching on has to give 0.6² = 0.36 times the factor, so 0.72 for row 95.
        engine->setParameter(c.on, 0.0f);
        engine->setParameter(c.level, 0.6f);
        EXPECT_EQ(c.gain(s()), 0.0f);
        engine->setParameter(c.on, 1.0f);
        EXPECT_NEAR(c.gain(s()), c.factor * 0.36, 1e-6);
    }
    // Feedback is checked apart from the table because its gain is not the square times 1 or 2: a
    // position of 0.5 gives 8. No write to row 38 comes first, so the zero relies on that switch
    // starting off.
    engine->setParameter(61, 0.5f);
    EXPECT_EQ(s().feedbackGain, 0.0f);
    engine->setParameter(38, 1.0f);
    EXPECT_FLOAT_EQ(s().feedbackGain, 8.0f);
}

// Picking a shape by hand overwrites that oscillator's shape rows with the shape's own values and
// announces them, whereas a bulk load must leave the values it is loading untouched.
TEST_F(ModernAnalogMapping, ShapeChangesSetTheShapesParametersOutsideABulkLoad)
{
    clearLog();
    // The row has 20 options, so option i sits at i / 19; this is option 10.
    engine->setParameter(7, 10.0f / 19.0f); // "3 OP FM"
    const float expected[7] = {0.23f, 0.6f, 0.48f, 0.28f, 1.0f, 1.0f, 0.0f};
    for (int p = 0; p < 7; ++p)
    {
        // The first six values belong to the consecutive rows 9 to 14 and the seventh to row 41,
        // which has no slot in shapeParameters and is therefore left out of the settings check
        // below.
        const int64_t index = p < 6 ? 9 + p : 41;
        SCOPED_TRACE(index);
        EXPECT_FLOAT_EQ(engine->getParameter(index), expected[p]);
        const std::vector<float> heard = notices(index);
        // Exactly one notice per row: a second would mean that the shape change applied the value
        // twice.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_FLOAT_EQ(heard[0], expected[p]);
        if (p < 6)
        {
            EXPECT_FLOAT_EQ(s().osc[0].shapeParameters[p], expected[p]);
        }
    }
    EXPECT_STREQ(engine->shapeParameterName(0, 0), "Freq 1");
    EXPECT_EQ(notices(8).size(), 1u); // the start phase is re-applied

    // "Poly-Saw" has no start phase: the row shows "-" and its wide switch comes on.
    engine->setParameter(7, 12.0f / 19.0f);
    EXPECT_EQ(engine->getParameter(41), 1.0f);
    EXPECT_EQ(typeText(8, 0.3f), "-");
    engine->setParameter(7, 0.0f);
    // The start phase law divides by 0.99, so 0.5 shows as 0.5 / 0.99 × 360 = 181.8, rounded to
    // 182 degrees, and not as 180.
    EXPECT_EQ(typeText(8, 0.5f), "182 deg");

    // In a bulk load the stored values stay; a change to or from "Electric" marks the matrix
    // destinations, and the next reset re-applies all forty of them.
    engine->setParameter(27, 0.9f);
    EXPECT_TRUE(engine->handleCommand(ModernAnalogV2::commandBulkBegin, 0, nullptr));
    engine->setParameter(18, 15.0f / 19.0f);
    EXPECT_FLOAT_EQ(engine->getParameter(27), 0.9f);
    EXPECT_TRUE(engine->areDestinationsDirty());
    EXPECT_TRUE(engine->handleCommand(ModernAnalogV2::commandBulkEnd, 0, nullptr));
    // Cleared after the bulk load, so that the notices counted below can only come from the reset.
    clearLog();
    engine->reset();
    EXPECT_FALSE(engine->areDestinationsDirty());
    int destinations = 0;
    for (const auto& n : harness.observerLog().notifications)
        if (n.kind == vqObserver::kindValue)
        {
            // The destinations lie in two separate runs of twenty rows, one for each half of the
            // matrix.
            EXPECT_TRUE((n.index >= 318 && n.index <= 337) || (n.index >= 441 && n.index <= 460)) << n.index;
            ++destinations;
        }
    EXPECT_EQ(destinations, 40);
    clearLog();
    // The first reset cleared the mark, so a second one has nothing to re-apply and must be
    // silent.
    engine->reset();
    EXPECT_TRUE(harness.observerLog().notifications.empty());

    // A bulk change between two other shapes leaves the destinations alone.
    engine->handleCommand(ModernAnalogV2::commandBulkBegin, 0, nullptr);
    engine->setParameter(7, 3.0f / 19.0f);
    engine->handleCommand(ModernAnalogV2::commandBulkEnd, 0, nullptr);
    EXPECT_FALSE(engine->areDestinationsDirty());
}

// Covers both directions of the link between a preset row and its steps: choosing a preset only
// records a request for it by name, while editing a step by hand puts the preset row back to
// option 0, custom.
TEST_F(ModernAnalogMapping, StepEditsMarkThePresetCustomAndSyncReappliesTheLengths)
{
    // Option 3 asks for the preset by its name in the current list (lettered until a bank is
    // named) and forwards nothing.
    engine->setParameter(141, 3.0f / 16.0f);
    EXPECT_STREQ(engine->getRequestedPresetName(0), "C");
    EXPECT_FLOAT_EQ(engine->getParameter(141), 3.0f / 16.0f);
    clearLog();
    engine->setParameter(158, 5.0f / 28.0f); // "Mod1Step3Shape"
    EXPECT_EQ(engine->getParameter(141), 0.0f);
    EXPECT_EQ(notices(141), std::vector<float>{0.0f});
    // The array counts from zero, so step 3 is element 2, and 5 / 28 selects shape 5.
    EXPECT_EQ(s().stepModulators[0].stepShape[2], 5);

    // Inside a bulk load the preset row keeps its value; rows before the loop never touch it.
    engine->setParameter(185, 2.0f / 16.0f);
    // Without the bulk bracket the write to row 200 would count as a step edit and reset row 185,
    // losing the preset that a load has just stored.
    engine->handleCommand(ModernAnalogV2::commandBulkBegin, 0, nullptr);
    engine->setParameter(200, 0.3f);
    engine->handleCommand(ModernAnalogV2::commandBulkEnd, 0, nullptr);
    EXPECT_FLOAT_EQ(engine->getParameter(185), 2.0f / 16.0f);
    // Sync re-applies the sixteen lengths, and those are step edits.
    engine->setParameter(186, 1.0f);
    EXPECT_EQ(engine->getParameter(185), 0.0f);

    // Sync swaps the length rows between divisions and milliseconds and re-applies them.
    clearLog();
    engine->setParameter(142, 0.0f);
    // Length rows sit on every second index from 153 to 183, sixteen in all; the first and the
    // last stand for the whole run.
    EXPECT_EQ(notices(153).size(), 1u);
    EXPECT_EQ(notices(183).size(), 1u);
    EXPECT_EQ(typeText(153, 0.0f), "10 ms");
    engine->setParameter(142, 1.0f);
    EXPECT_EQ(typeText(153, 0.0f), "1/64");
    EXPECT_EQ(engine->getParameter(141), 0.0f); // sync is not a step edit, but the preset was already custom

    // The preset list follows the bank name.
    EXPECT_EQ(typeText(141, 1.0f / 16.0f), "A");
    const char bank[] = "Bank A";
    // The size includes the terminating null, because sizeof is taken on the array.
    engine->handleCommand(ModernAnalogV2::commandBank1, sizeof bank, const_cast<char*>(bank));
    // The same position reads "A" before the bank is named and "Triangle" after, so the text is
    // looked up through the current list.
    EXPECT_EQ(typeText(141, 1.0f / 16.0f), "Triangle");
    engine->setParameter(141, 3.0f / 16.0f);
    EXPECT_STREQ(engine->getRequestedPresetName(0), "Sine");
}

// Some rows change the type of another row. The stored position of the dependent row stays as it
// is, but its text and the setting worked out from it take on a new meaning.
TEST_F(ModernAnalogMapping, GlideModeAndOtherRowsSwapTheirTypes)
{
    engine->setParameter(521, 2.0f / 3.0f); // "Seq-Legato"
    // Compares addresses, so the descriptor must point at the very object the accessor returns; an
    // equal copy would fail.
    EXPECT_EQ(engine->getParameterDescriptor(522)->type, &ModernAnalogTable::percentType());
    EXPECT_EQ(typeText(522, 0.25f), "25");
    for (int64_t row : {523, 524, 525})
        EXPECT_EQ(typeText(row, 1.0f), "-");
    engine->setParameter(521, 0.0f);
    EXPECT_EQ(typeText(524, 1.0f), "Max");
    EXPECT_EQ(engine->getParameterDescriptor(522)->type, &ModernAnalogTable::glideTimeType());
    // With the glide mode back at option 0, this row decides whether row 522 is a time or a rate.
    // Under "Seq-Legato" the row showed "-" and 522 was a percentage.
    engine->setParameter(525, 1.0f); // "Rate"
    EXPECT_EQ(engine->getParameterDescriptor(522)->type, &ModernAnalogTable::glideRateType());

    engine->setParameter(81, 10.0f / 11.0f); // "Sallen LP12"
    EXPECT_TRUE(s().filter[1].sallen);
    EXPECT_EQ(typeText(90, 0.0f), "Soft");
    engine->setParameter(81, 0.0f);
    EXPECT_EQ(typeText(90, 0.0f), "Overdrive");

    engine->setParameter(139, 0.5f); // "Osc 1"
    // Row 140 is not written in this test, so both spike figures rest on its initial position of
    // 0.5: 0.25 × √32 is about 1.41 periods here, and 100^0.5 = 10 milliseconds once row 139 is
    // back at 0.
    EXPECT_NEAR(s().spikeTime, 0.25 * std::pow(32.0, 0.5), 1e-4);
    EXPECT_EQ(engine->getParameterDescriptor(140)->type, &ModernAnalogTable::spikePeriodsType());
    engine->setParameter(139, 0.0f);
    EXPECT_EQ(engine->getParameterDescriptor(140)->type, &ModernAnalogTable::spikeMillisecondsType());
    EXPECT_NEAR(s().spikeTime, 10.0, 1e-3);

    // Sync and mode rows swap their rate row between hertz or milliseconds and divisions, and tell
    // the observer the rate again.
    struct RateRow
    {
        int64_t choice, rate;
        float on;
    };
    // The first three choices are switched on with 1.0; the last two are mode rows, where 1/3
    // picks the option after the first.
    for (const RateRow& r : {RateRow{245, 246, 1.0f}, RateRow{250, 251, 1.0f}, RateRow{509, 507, 1.0f},
                             RateRow{229, 231, 1.0f / 3.0f}, RateRow{237, 239, 1.0f / 3.0f}})
    {
        SCOPED_TRACE(r.rate);
        const vqParameterType* before = engine->getParameterDescriptor(r.rate)->type;
        clearLog();
        engine->setParameter(r.choice, r.on);
        EXPECT_NE(engine->getParameterDescriptor(r.rate)->type, before);
        // One notice carrying the unchanged position: the observer has to hear it again because
        // the same number now reads in another unit.
        EXPECT_EQ(notices(r.rate), std::vector<float>{engine->getParameter(r.rate)});
        engine->setParameter(r.choice, 0.0f);
        EXPECT_NE(engine->getParameterDescriptor(r.rate)->type, nullptr);
    }
    engine->setParameter(245, 1.0f);
    EXPECT_EQ(engine->getParameterDescriptor(246)->type, &NoteSyncLfoParams::divisionType());

    // Swappable rows as a host is told.
    for (int64_t i : {8, 14, 19, 26, 31, 90, 140, 200, 228, 231, 239, 246, 251, 507, 522})
        EXPECT_TRUE(engine->isParameterDescriptorDynamic(i)) << i;
    for (int64_t i : {7, 15, 32, 139, 229, 232, 247, 523, 577})
        EXPECT_FALSE(engine->isParameterDescriptorDynamic(i)) << i;
}

// Checks that the MPE rows reach the patch as a whole zone, and that rows changing how voices are
// allotted leave a reset pending until audio is next processed.
TEST_F(ModernAnalogMapping, MpeRowsSetThePatchZoneAndVoiceRowsAskForAReset)
{
    TarnPatch* patch = harness.patch();
    ASSERT_NE(patch, nullptr);
    // Option 2 of a list that starts at one channel, hence 3. It is set while MPE is off, so no
    // channel may join a zone until row 510 comes on.
    engine->setParameter(512, 2.0f / 14.0f); // 3 channels
    EXPECT_FALSE(patch->isMemberChannel(1));
    engine->setParameter(510, 1.0f);
    EXPECT_TRUE(engine->isVoiceResetPending());
    // Channels count from 0 here. The lower zone takes its three members upward from 1, so 3 is
    // the last one in and 4 is outside.
    EXPECT_TRUE(patch->isMemberChannel(1));
    EXPECT_TRUE(patch->isMemberChannel(3));
    EXPECT_FALSE(patch->isMemberChannel(4));
    engine->setParameter(511, 1.0f); // upper zone
    // The upper zone mirrors the lower: its master is channel 15, its members run downward from
    // 14, and channel 1 has to be released in the move.
    EXPECT_TRUE(patch->isMemberChannel(14));
    EXPECT_TRUE(patch->isMasterChannel(15));
    EXPECT_FALSE(patch->isMemberChannel(1));
    engine->setParameter(510, 0.0f);
    EXPECT_FALSE(patch->isMemberChannel(14));
    // Processing a block uses up the pending reset. Checking that here matters for the mono test
    // below, since a flag left standing would make its last expectation pass whatever row 520 did.
    harness.processBlock();
    EXPECT_FALSE(engine->isVoiceResetPending());

    engine->setParameter(520, 0.5f); // "Mono (Retr)"
    EXPECT_TRUE(s().mono);
    EXPECT_TRUE(s().retrigger);
    EXPECT_TRUE(engine->isVoiceResetPending());
    // Polyphony options start at 2 voices, so option 3 of 0 to 8 gives 5.
    engine->setParameter(526, 3.0f / 8.0f);
    EXPECT_EQ(engine->getPolyphony(), 5);
}

// Two kinds of bad input are treated differently: NaN, infinity and unknown indices change nothing
// and announce nothing, while finite values outside 0 to 1 are held at the nearer end.
TEST_F(ModernAnalogMapping, ValuesThatAreNotNumbersAreIgnoredAndOthersHeld)
{
    const float before = engine->getParameter(39);
    clearLog();
    engine->setParameter(39, std::nanf(""));
    engine->setParameter(39, INFINITY);
    // Valid indices run from 0 to 577, so this is the first one past the end and the next line the
    // last one before the start.
    engine->setParameter(578, 0.5f);
    engine->setParameter(-1, 0.5f);
    EXPECT_EQ(engine->getParameter(39), before);
    EXPECT_TRUE(harness.observerLog().notifications.empty());
    // Pushes every row past both ends. The −2 comes last, so each checked row ends at its lowest
    // position, which for the step count still means one step, not none.
    for (int64_t i = 0; i < 578; ++i)
    {
        engine->setParameter(i, 3.0f);
        engine->setParameter(i, -2.0f);
    }
    EXPECT_EQ(engine->getParameter(39), 0.0f);
    EXPECT_EQ(s().osc[0].shape, 0);
    EXPECT_EQ(s().stepModulators[0].numSteps, 1);
    // Renders with the state left by all those writes and their knock-on changes, to show that no
    // combination met on the way leaves a NaN or infinity in the left output.
    const auto out = harness.render(4096);
    for (float v : out.left)
        ASSERT_TRUE(std::isfinite(v));
}
} // namespace
