// The modulation units: slot evaluation into offsets and scales, the shapers, the effective value
// of a row, the LFOs and ramps, and the engine's control tick over its modulation record.
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;

/** A whole table of parameter values at their defaults. */
struct Values
{
    // The table is needed only while the defaults are copied out; the floats stay behind and a
    // test overwrites the rows it cares about.
    Values()
    {
        const auto table = std::make_unique<FM6ParameterTable>();
        for (int r = 0; r < Row::count; ++r)
            v[r] = table->descriptors[r].defaultValue;
    }
    float v[Row::count];
};

/** Buffers at rest with every source at 0 and every amount 1. */
ModulationBuffers restingBuffers()
{
    ModulationBuffers b;
    // The engine tick fills the amounts from their rows. Tests that call evaluateModulation
    // directly skip that step, so the amounts are set to 1 here.
    b.clear();
    std::fill(std::begin(b.amounts), std::end(b.amounts), 1.0f);
    return b;
}

// Range, shaper and shaping amount keep the record's own defaults. The tests count on those
// passing the source through unchanged.
ModulationSlot slot(int32_t source, int64_t target, int32_t type = ModulationSlot::bipolar)
{
    ModulationSlot s;
    s.source = source;
    s.target = target;
    s.type = type;
    s.enabled = true;
    return s;
}

// With the sources at 1 and the amounts at 1, a slot that ran by mistake would move row 7 to an
// offset of 1. The slots left default-constructed have to be inert as well.
TEST(ModulationEvaluation, SlotsWithoutSourceOrSwitchedOffChangeNothing)
{
    ModulationBuffers b = restingBuffers();
    std::fill(std::begin(b.sources), std::end(b.sources), 1.0f);
    ModulationSlot slots[slotCount];
    slots[0] = slot(Source::none, 7);
    slots[1] = slot(Source::modWheel, 7);
    slots[1].enabled = false;
    slots[2] = slot(40, 7);  // no such source
    slots[3] = slot(1, 222); // no such target
    slots[4] = slot(1, -1);
    float meters[slotCount];
    // A plain source lies in 0 … 1, so -1 left in a meter proves that the slot was skipped and not
    // metered as zero.
    std::fill(std::begin(meters), std::end(meters), -1.0f);
    evaluateModulation(b, slots, true, false, meters);
    for (int r = 0; r < modulationTargetCount; ++r)
    {
        EXPECT_EQ(b.offsets[r], 0.0f) << r;
        EXPECT_EQ(b.scales[r], 1.0f) << r;
    }
    for (float m : meters)
        EXPECT_EQ(m, -1.0f);
}

TEST(ModulationEvaluation, UnipolarScalesItsRowBySource)
{
    Values values;
    values.v[Row::fmScaling] = 0.8f;
    ModulationSlot slots[slotCount];
    slots[0] = slot(Source::modWheel, Row::fmScaling, ModulationSlot::unipolar);
    for (float source : {0.0f, 0.25f, 1.0f})
    {
        SCOPED_TRACE(source);
        ModulationBuffers b = restingBuffers();
        b.sources[Source::modWheel] = source;
        // At amount 1 and range 0 … 1 the scale is 1 · (x - 1) + 1 = x, so a source of 0.25 turns
        // the row's 0.8 into 0.2.
        evaluateModulation(b, slots, true, false, nullptr);
        EXPECT_FLOAT_EQ(b.scales[Row::fmScaling], source);
        EXPECT_FLOAT_EQ(effectiveValue(values.v, b, Row::fmScaling), 0.8f * source);
    }
}

TEST(ModulationEvaluation, SlotsOnOneRowAddOffsetsAndMultiplyScales)
{
    Values values;
    ModulationSlot slots[slotCount];
    slots[0] = slot(Source::modWheel, Row::fmScaling);
    slots[5] = slot(Source::expression, Row::fmScaling);
    slots[6] = slot(Source::modWheel, Row::globalLevel, ModulationSlot::unipolar);
    slots[9] = slot(Source::expression, Row::globalLevel, ModulationSlot::unipolar);
    ModulationBuffers b = restingBuffers();
    b.sources[Source::modWheel] = 1.0f;
    b.sources[Source::expression] = 1.0f;
    // At amount 0.5 a unipolar slot reaches down only to a scale of 0.5: 0.5 · (0 - 1) + 1. With
    // the source at 1 it leaves the row alone.
    b.amounts[6] = 0.5f;
    b.amounts[9] = 0.5f;
    b.sources[Source::modWheel] = 1.0f;
    evaluateModulation(b, slots, true, false, nullptr);
    // Two bipolar slots at full source add 1 each. The sum is kept unclamped in the buffer, and
    // effectiveValue does the clamping.
    EXPECT_FLOAT_EQ(b.offsets[Row::fmScaling], 2.0f);
    EXPECT_EQ(effectiveValue(values.v, b, Row::fmScaling), 1.0f);
    EXPECT_FLOAT_EQ(b.scales[Row::globalLevel], 1.0f);

    b.sources[Source::modWheel] = 0.0f;
    b.sources[Source::expression] = 0.0f;
    // Evaluating again on the same buffers starts from rest: the offset goes from 2 to -2 without
    // adding up, and the two scales of 0.5 multiply to 0.25.
    evaluateModulation(b, slots, true, false, nullptr);
    EXPECT_FLOAT_EQ(b.offsets[Row::fmScaling], -2.0f);
    EXPECT_EQ(effectiveValue(values.v, b, Row::fmScaling), 0.0f);
    EXPECT_FLOAT_EQ(b.scales[Row::globalLevel], 0.25f);
}

TEST(ModulationEvaluation, EffectiveValueClampsAndReadsNaNAsZero)
{
    Values values;
    ModulationBuffers b = restingBuffers();
    values.v[40] = 0.5f;
    b.offsets[40] = 0.25f;
    b.scales[40] = 0.5f;
    // The scale is applied before the offset: 0.5 · 0.5 + 0.25 = 0.5. Adding the offset first
    // would give 0.375.
    EXPECT_EQ(effectiveValue(values.v, b, 40), 0.5f);
    b.offsets[40] = 3.0f;
    EXPECT_EQ(effectiveValue(values.v, b, 40), 1.0f);
    b.offsets[40] = -3.0f;
    EXPECT_EQ(effectiveValue(values.v, b, 40), 0.0f);
    // A NaN passes through ordinary clamping comparisons unpredictably, so the result for it is
    // pinned to 0.
    b.offsets[40] = std::nanf("");
    EXPECT_EQ(effectiveValue(values.v, b, 40), 0.0f);
    // Rows past the targets are their own values, clamped.
    values.v[430] = 1.5f;
    EXPECT_EQ(effectiveValue(values.v, b, 430), 1.0f);
}

TEST(ModulationEvaluation, TypesWithAmountAndRange)
{
    struct Case
    {
        int32_t type;
        float amount, source, min, max;
    };
    // Covers narrowed ranges, a reversed one (min 1, max 0), a zero amount, and type numbers just
    // past either end of the known ones.
    const Case cases[] = {
        {0, 1.0f, 0.75f, 0.0f, 1.0f}, {0, 0.5f, 0.2f, 0.25f, 0.75f}, {1, 0.5f, 0.2f, 0.0f, 1.0f},
        {1, 1.0f, 0.6f, 0.5f, 1.0f},  {2, 1.0f, 0.3f, 0.0f, 1.0f},   {2, 0.8f, 0.9f, 0.1f, 0.6f},
        {2, 0.0f, 0.5f, 0.0f, 1.0f},  {3, 1.0f, 0.3f, 0.0f, 1.0f},   {3, 0.4f, 0.7f, 1.0f, 0.0f},
        {4, 1.0f, 0.7f, 0.0f, 1.0f},  {-1, 1.0f, 0.7f, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " a " << c.amount << " x " << c.source
                                        << " range " << c.min << ".." << c.max);
        ModulationSlot slots[slotCount];
        // Slot 3 is used so that its amount and meter have to be read at the slot's own index;
        // mixing them up with slot 0 would show.
        slots[3] = slot(Source::modWheel, 40, c.type);
        slots[3].min = c.min;
        slots[3].max = c.max;
        ModulationBuffers b = restingBuffers();
        b.amounts[3] = c.amount;
        b.sources[Source::modWheel] = c.source;
        float meters[slotCount] = {};
        evaluateModulation(b, slots, true, false, meters);

        // The rule in double precision.
        const double y = double(c.source) * (double(c.max) - c.min) + c.min;
        const double o = double(c.amount) * y;
        double offset = 0.0, scale = 1.0;
        switch (c.type)
        {
        case 0:
            // Swings both ways around the row's value: y = 0.35 at amount 0.5 gives 0.5 · (0.7 -
            // 1) = -0.15.
            offset = c.amount * (2.0 * y - 1.0);
            break;
        case 1:
            scale = c.amount * (y - 1.0) + 1.0;
            break;
        case 2:
            // Blends between the middle and the row's value: o = 0 gives 0.5 whatever the row
            // holds, o = 1 gives the row itself.
            offset = (1.0 - o) / 2.0;
            scale = o;
            break;
        case 3:
            // Blends between the top and the row's value: o = 0 gives 1, o = 1 gives the row
            // itself.
            offset = 1.0 - o;
            scale = o;
            break;
        default:
            break; // an unknown type only meters
        }
        EXPECT_NEAR(b.offsets[40], offset, 1e-6);
        EXPECT_NEAR(b.scales[40], scale, 1e-6);
        // The meter shows the source before range and amount, so 0.9 stays 0.9 under a range of
        // 0.1 … 0.6.
        EXPECT_FLOAT_EQ(meters[3], c.source);
    }
}

// Checks the shapers directly, then through a slot at half shaping. The last loop covers inputs a
// hair outside the range, where a root of a negative number, for one, would be NaN.
TEST(ModulationEvaluation, ShapersAndShapingAmount)
{
    // Smoothstep, which keeps 0.5 in place and turns 0.25 into 0.15625. Shaper 8 is expected to
    // apply it twice.
    auto smooth = [](double x) { return (3.0 - 2.0 * x) * x * x; };
    struct Case
    {
        int32_t shaper;
        double at[3]; // f(0.25), f(0.5), f(0.75)
    };
    // The indexes 15 and -3 name no shaper and hand the input back unchanged.
    const Case cases[] = {
        {0, {0.25, 0.5, 0.75}},
        {1, {0.0625, 0.25, 0.5625}},
        {2, {0.015625, 0.125, 0.421875}},
        {3, {1.0 - 0.5625, 0.75, 1.0 - 0.0625}},
        {4, {1.0 - 0.421875, 0.875, 1.0 - 0.015625}},
        {5, {0.5, std::sqrt(0.5), std::sqrt(0.75)}},
        {6, {std::cbrt(0.25), std::cbrt(0.5), std::cbrt(0.75)}},
        {7, {smooth(0.25), 0.5, smooth(0.75)}},
        {8, {smooth(smooth(0.25)), 0.5, smooth(smooth(0.75))}},
        {9, {0.0, 0.0, 0.0}},
        {10, {1.0, 0.0, 0.0}},
        {11, {1.0, 1.0, 0.0}},
        {12, {1.0, 0.0, 0.0}},
        {13, {0.0, 1.0, 0.0}},
        {14, {0.0, 0.0, 1.0}},
        {15, {0.25, 0.5, 0.75}},
        {-3, {0.25, 0.5, 0.75}},
    };
    const float xs[3] = {0.25f, 0.5f, 0.75f};
    for (const Case& c : cases)
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(testing::Message() << "shaper " << c.shaper << " at " << xs[i]);
            EXPECT_NEAR(shapeModulation(c.shaper, xs[i]), c.at[i], 1e-6);

            // Through a slot, half the shaping blends halfway back to the plain source; the
            // meter sees the blend.
            ModulationSlot slots[slotCount];
            slots[0] = slot(Source::modWheel, 30);
            slots[0].shaper = c.shaper;
            slots[0].shapingAmount = 0.5f;
            ModulationBuffers b = restingBuffers();
            b.sources[Source::modWheel] = xs[i];
            float meters[slotCount] = {};
            evaluateModulation(b, slots, true, false, meters);
            // Squaring 0.5 gives 0.25, and halfway back to the source is 0.375, which a bipolar
            // slot turns into an offset of -0.25.
            const double blended = 0.5 * (c.at[i] + xs[i]);
            EXPECT_NEAR(meters[0], blended, 1e-6);
            // The tolerance is twice the meter's because the bipolar offset doubles the error of
            // the blend.
            EXPECT_NEAR(b.offsets[30], 2.0 * blended - 1.0, 2e-6);
        }
    // Just outside 0 … 1 (a source a rounding step off) no shaper makes a NaN.
    for (int32_t s = 0; s < shaperCount; ++s)
        for (float x : {-1e-7f, 1.0000001f})
            EXPECT_TRUE(std::isfinite(shapeModulation(s, x))) << s << " " << x;
}

TEST(ModulationEvaluation, VoiceRangeLeavesNoteStartRowsAlone)
{
    // The targets sit on either side of the borders between rows a control tick re-evaluates and
    // rows fixed at the note start.
    const int64_t targets[] = {0, 207, 208, 211, 214, 216, 217, 218, 219, 220, 221};
    ModulationSlot slots[slotCount];
    // This type moves the offset and the scale together, so one slot per target shows whether
    // either was rewritten.
    for (size_t i = 0; i < std::size(targets); ++i)
        slots[i] = slot(Source::modWheel, targets[i], ModulationSlot::bipolarScaled);

    ModulationBuffers b = restingBuffers();
    b.sources[Source::modWheel] = 0.5f;
    evaluateModulation(b, slots, true, false, nullptr); // the note start's full range
    for (int64_t t : targets)
    {
        // At o = 0.5 the offset is (1 - 0.5) / 2 = 0.25 and the scale 0.5. Neither is a rest
        // value, so a row that is later cleared can be told from one that was kept.
        EXPECT_FLOAT_EQ(b.offsets[t], 0.25f) << t;
        EXPECT_FLOAT_EQ(b.scales[t], 0.5f) << t;
    }

    b.sources[Source::modWheel] = 1.0f;
    evaluateModulation(b, slots, false, false, nullptr); // a control tick
    for (int64_t t : targets)
    {
        SCOPED_TRACE(t);
        // A control tick reaches the rows below 208 plus 217 and 218. The others tested must keep
        // the 0.25 and 0.5 from the note start even though their source has moved.
        const bool reevaluated = t < 208 || t == 217 || t == 218;
        EXPECT_FLOAT_EQ(b.offsets[t], reevaluated ? 0.0f : 0.25f);
        EXPECT_FLOAT_EQ(b.scales[t], reevaluated ? 1.0f : 0.5f);
    }
    // Rows the voice range clears but no slot targets are at rest.
    EXPECT_EQ(b.offsets[100], 0.0f);
    EXPECT_EQ(b.scales[100], 1.0f);
}

TEST(ModulationEvaluation, ControllerAndNoteSourcesOnly)
{
    const int32_t sources[] = {1, 10, 11, 17, 19, 27, 28, 29, 32, 35};
    ModulationSlot slots[slotCount];
    // Each source gets a target row of its own from 50 up, so one slot's result cannot hide
    // another's.
    for (size_t i = 0; i < std::size(sources); ++i)
        slots[i] = slot(sources[i], int64_t(50 + i));
    ModulationBuffers b = restingBuffers();
    std::fill(std::begin(b.sources), std::end(b.sources), 1.0f);
    // The fourth argument limits evaluation to slots whose source passes isControllerOrNoteSource.
    // A slot that runs leaves an offset of 1, and one that is passed over leaves 0.
    evaluateModulation(b, slots, true, true, nullptr);
    for (size_t i = 0; i < std::size(sources); ++i)
        EXPECT_EQ(b.offsets[50 + i], isControllerOrNoteSource(sources[i]) ? 1.0f : 0.0f) << sources[i];
}

TEST(ModulationSlotRecord, ReadFromItsRows)
{
    Values values;
    const int32_t s = 4;
    // Six consecutive rows belong to a slot: source, target, switch, min, max and type. Its shaper
    // and shaping amount lie in two separate blocks with one row per slot.
    float* rows = values.v + Row::firstSlot + Row::slotStride * s;
    EXPECT_EQ(readSlot(values.v, s).target, 7); // the default target
    // List rows hold index / last index, so option 6 of a list ending at 35 is stored as 6/35.
    rows[0] = 6.0f / 35.0f;
    rows[1] = 217.0f / 221.0f;
    rows[2] = 1.0f;
    rows[3] = 0.2f;
    rows[4] = 0.9f;
    rows[5] = 1.0f;
    // The top of the row picks the last shaper, index 14.
    values.v[Row::firstShaper + s] = 1.0f;
    values.v[Row::firstShapingAmount + s] = 0.3f;
    const ModulationSlot read = readSlot(values.v, s);
    EXPECT_EQ(read.source, 6);
    EXPECT_EQ(read.target, 217);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.min, 0.2f);
    EXPECT_EQ(read.max, 0.9f);
    EXPECT_EQ(read.type, ModulationSlot::unipolarReverse);
    EXPECT_EQ(read.shaper, 14);
    EXPECT_EQ(read.shapingAmount, 0.3f);
    // The same option indexes as the lists' own mapping.
    const ParameterTypes& t = parameterTypes();
    // 1.5 and -0.2 check that optionIndex clamps by itself; the list mapping beside it is handed a
    // value that is already clamped.
    for (float x : {0.0f, 0.01f, 0.33f, 0.5f, 0.999f, 1.0f, 1.5f, -0.2f})
    {
        EXPECT_EQ(optionIndex(x, 35), t.modulationSourcesType.normalisedToIndex(std::clamp(x, 0.0f, 1.0f)))
            << x;
        EXPECT_EQ(optionIndex(x, 221), t.modulationTargetsType.normalisedToIndex(std::clamp(x, 0.0f, 1.0f)))
            << x;
    }
}

// ---- LFO --------------------------------------------------------------------------------------

struct LfoRig
{
    // The tempo matters only to the synced speeds: at 120 bpm a quarter note lasts 0.5 s.
    LfoRig(float sampleRate = 44100.0f)
    {
        info.setSampleRate(sampleRate);
        info.setTempo(120.0);
        buffers = restingBuffers();
        lfo.clear();
    }
    void update() { lfo.updateParameters(values.v, buffers, 0, info, parameterTypes()); }

    Values values;
    vqStreamInfo info;
    ModulationBuffers buffers;
    Lfo lfo;
};

// Free speed runs exponentially from 0.1 Hz at 0 to 50 Hz at 1, that is 0.1 · 500^x. Synced speed
// picks one of 17 note lengths instead.
TEST(ModulationLfo, IncrementFromSpeed)
{
    struct Case
    {
        float sampleRate;
        float speed;
        bool sync;
        double hz;
    };
    const Case cases[] = {
        {44100.0f, 1.0f, false, 50.0},        {48000.0f, 0.5f, false, 0.1 * std::sqrt(500.0)},
        {48000.0f, 0.0f, false, 0.1},         {48000.0f, 10.0f / 16.0f, true, 2.0}, // "4" at 120 bpm
        {48000.0f, 0.0f, true, 0.25},                                               // "8/4"
        {48000.0f, 1.0f, true, 8.0},                                                // "16"
        {96000.0f, 6.0f / 16.0f, true, 0.75},                                       // "1T"
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.sampleRate << " Hz, speed " << c.speed << (c.sync ? " synced" : ""));
        LfoRig rig(c.sampleRate);
        rig.values.v[Row::firstLfo] = c.speed;
        rig.values.v[Row::firstLfoSettings + 1] = c.sync ? 1.0f : 0.0f;
        rig.update();
        // An LFO steps once per 64 samples and its phase runs from -1 to 1, so a cycle is 2 phase
        // units. 50 Hz at 44.1 kHz is 0.07256 cycles a tick, an increment of 0.1451.
        const double expected = std::min(c.hz * 64.0 / c.sampleRate, 0.5) * 2.0;
        EXPECT_NEAR(rig.lfo.increment, expected, expected * 2e-4);
    }
    LfoRig rig;
    rig.values.v[Row::firstLfo] = 1.0f;
    rig.update();
    // The same case as a plain number, independent of the formula above.
    EXPECT_NEAR(rig.lfo.increment, 0.1451, 5e-5);

    // The rate is modulated; the increment is capped at one cycle per two ticks.
    LfoRig slow(1000.0f);
    slow.values.v[Row::firstLfo] = 0.2f;
    // Row 0.2 plus offset 0.8 is full speed. 50 Hz at 1 kHz would be 3.2 cycles a tick, far above
    // the cap of 0.5; unmodulated, the increment would be about 0.044 and never meet it.
    slow.buffers.offsets[Row::firstLfo] = 0.8f;
    slow.update();
    EXPECT_EQ(slow.lfo.increment, 1.0f);
}

TEST(ModulationLfo, ShapesAtAPhase)
{
    struct Case
    {
        int32_t type;
        float p;
        double w;
    };
    // Phase runs from -1 to 1: the rising ramp is (p + 1) / 2, the triangle is |p| and the square
    // is high from 0 up. The sine is made of parabolas, 0.5 + 2p · (1 - |p|), hence 0.875 at 0.25
    // where a true sine gives 0.854. An unknown type rests at 0.5.
    const Case cases[] = {
        {Lfo::rampUp, -0.5f, 0.25},
        {Lfo::rampUp, 0.5f, 0.75},
        {Lfo::rampDown, -0.5f, 0.75},
        {Lfo::triangle, -0.5f, 0.5},
        {Lfo::triangle, 0.9f, 0.9},
        {Lfo::sine, 0.5f, 1.0},
        {Lfo::sine, -0.5f, 0.0},
        {Lfo::sine, 0.25f, 0.875},
        {Lfo::square, -0.01f, 0.0},
        {Lfo::square, 0.0f, 1.0},
        {9, 0.3f, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.p);
        Lfo lfo;
        lfo.clear();
        lfo.type = c.type;
        lfo.phase = c.p;
        // With no increment the phase stands still, so the second step reads the same point at
        // another level.
        lfo.increment = 0.0f;
        EXPECT_NEAR(lfo.step(), c.w, 1e-6);
        lfo.level = 0.5f;
        // Level shrinks the shape toward the centre 0.5, not toward 0: a ramp value of 0.25
        // becomes 0.375 at half level.
        EXPECT_NEAR(lfo.step(), 0.5 + 0.5 * (c.w - 0.5), 1e-6);
    }
}

// A cleared LFO starts at phase 0, halfway through its range, where the square is high. It gives
// four high ticks up to the wrap at 1 and then four low ones; at level 0 only the centre 0.5 is
// left.
TEST(ModulationLfo, SquareAlternatesByLevel)
{
    for (float level : {1.0f, 0.0f})
    {
        SCOPED_TRACE(level);
        Lfo lfo;
        lfo.clear();
        lfo.type = Lfo::square;
        lfo.increment = 0.25f; // a cycle of eight ticks
        lfo.level = level;
        std::vector<float> outputs;
        for (int i = 0; i < 16; ++i)
            outputs.push_back(lfo.step());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(outputs[size_t(i)], level == 0.0f ? 0.5f : ((i / 4) % 2 == 0 ? 1.0f : 0.0f)) << i;
    }
}

TEST(ModulationLfo, DelayHoldsThenFadeInRises)
{
    // 64 samples a tick at 48 kHz: 4 ms is 3 ticks, 8 ms 6.
    Lfo lfo;
    lfo.clear();
    lfo.type = Lfo::square;
    lfo.increment = 0.0f; // stays at phase 0, where the square is high
    // A marker value: while the delay runs, step returns 0 but must leave the stored output
    // untouched.
    lfo.output = 0.7f;
    lfo.setUpDelay(4.0f, 8.0f, 48000.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(lfo.step(), 0.0f) << i;
        EXPECT_EQ(lfo.output, 0.7f) << i;
    }
    // The fade-in takes seven steps to go from level 0 to level 1 in sixths. Its first value is
    // the centre 0.5, so the output jumps there from the delay's 0.
    for (int k = 0; k <= 6; ++k)
        EXPECT_NEAR(lfo.step(), 0.5 + 0.5 * (double(k) / 6.0), 1e-6) << k;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lfo.step(), 1.0f);

    // No fade-in: full level at once, and no delay.
    Lfo plain;
    plain.clear();
    plain.type = Lfo::square;
    // Phase 0 is the square's high half, so a first step of 1 shows that no fade level is in the
    // way.
    plain.setUpDelay(0.0f, 0.0f, 48000.0f);
    EXPECT_EQ(plain.step(), 1.0f);
}

TEST(ModulationLfo, PhaseRowMovesThePhaseOnce)
{
    LfoRig rig;
    // The slowest speed moves the phase by only about 0.0003 a tick, which keeps it clear of the
    // wrap.
    rig.values.v[Row::firstLfo] = 0.0f;
    rig.update();
    const float increment = rig.lfo.increment;
    rig.values.v[Row::firstLfo + 1] = 0.5f;
    rig.update();
    // The pending step is the change in the row, in phase units: 0.5 is a quarter of the -1 … 1
    // cycle. The next step adds it on top of the normal increment.
    EXPECT_EQ(rig.lfo.pendingPhaseStep, 0.5f);
    rig.lfo.step();
    EXPECT_FLOAT_EQ(rig.lfo.phase, 0.5f + increment);
    rig.update(); // unchanged row: no further jump
    EXPECT_EQ(rig.lfo.pendingPhaseStep, 0.0f);
    rig.lfo.step();
    EXPECT_FLOAT_EQ(rig.lfo.phase, 0.5f + 2.0f * increment);
}

// RND1 holds one draw for a whole cycle, while RND2 moves between the last two draws. The test
// first ties value changes to phase wraps, then checks that the glide stays between its two ends.
TEST(ModulationLfo, RandomShapesDrawAtEachCycle)
{
    LfoRig rig;
    rig.values.v[Row::firstLfoSettings] = 5.0f / 6.0f; // RND1
    rig.values.v[Row::firstLfo] = 1.0f;
    rig.update();
    ASSERT_EQ(rig.lfo.type, Lfo::random1);
    float previous = rig.lfo.step();
    int changes = 0;
    for (int i = 0; i < 200; ++i)
    {
        // Read before step, which moves the phase on and consumes the pending part. A sum of 1 or
        // more means that this step wraps.
        const float before = rig.lfo.phase + rig.lfo.pendingPhaseStep;
        const float v = rig.lfo.step();
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
        if (v != previous)
        {
            ++changes;
            EXPECT_GE(before, 1.0f) << "a new value only where the phase wraps, tick " << i;
        }
        previous = v;
    }
    // 200 ticks of a 13.8-tick cycle: 14 wraps, each a new draw.
    EXPECT_GE(changes, 13);

    // RND2 glides from the previous draw to the current one across each cycle.
    rig.values.v[Row::firstLfoSettings] = 1.0f;
    rig.update();
    ASSERT_EQ(rig.lfo.type, Lfo::random2);
    for (int i = 0; i < 50; ++i)
    {
        const float v = rig.lfo.step();
        // Read after step, because a wrap inside it replaces both draws and the returned value
        // belongs to the new pair.
        const float lo = std::min(rig.lfo.randomPrevious, rig.lfo.randomCurrent);
        const float hi = std::max(rig.lfo.randomPrevious, rig.lfo.randomCurrent);
        EXPECT_GE(v, lo - 1e-6f);
        EXPECT_LE(v, hi + 1e-6f);
    }
}

// ---- Ramp -------------------------------------------------------------------------------------

TEST(ModulationRamp, TenMillisecondsAt48kHzInEveryCurve)
{
    // Blends a straight line with a fourth-power bend. At v = 0.5, k = 1 gives 0.9375, a fast
    // start, and k = -0.5 gives 0.28125, a slow one.
    auto curve = [](double k, double v)
    {
        return k >= 0.0 ? (1.0 - k) * v + k * (1.0 - std::pow(1.0 - v, 4.0))
                        : (1.0 + k) * v - k * std::pow(v, 4.0);
    };
    for (float k : {-1.0f, -0.5f, 0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(k);
        Ramp ramp;
        ramp.trigger(k, 10.0f, 48000.0f); // 7.5 ticks: 7
        // Seven ticks make eight values, since the first advance returns the start value 0 and the
        // eighth reaches 1.
        for (int j = 0; j <= 7; ++j)
            EXPECT_NEAR(ramp.advance(), curve(k, double(j) / 7.0), 1e-6) << j;
        // The end value is compared exactly: a finished ramp holds 1 and gathers no rounding
        // error.
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(ramp.advance(), 1.0f);
        EXPECT_EQ(ramp.value, 1.0f);
    }
    // Shorter than a tick: at the end at once.
    Ramp quick;
    // 1 ms is 48 samples, or 0.75 of a tick, which truncates to no ticks at all.
    quick.trigger(-0.7f, 1.0f, 48000.0f);
    EXPECT_EQ(quick.advance(), 1.0f);
}

TEST(ModulationRampAndLfo, SetUpFromTheirRows)
{
    Values values;
    ModulationBuffers b = restingBuffers();
    // Ramp 1 at its defaults (10 ms, no bend); ramp 2 at 1010 ms (x² = 1000/9990), bent fully
    // down by modulation.
    values.v[Row::firstRamp + Row::rampStride] = float(std::sqrt(1000.0 / 9990.0));
    // The curve row maps to a shape by 2x - 1. Its default of 0.5 means no bend, and the offset
    // brings it to 0, a shape of -1.
    b.offsets[Row::firstRamp + Row::rampStride + 1] = -0.5f;
    Ramp ramps[2];
    Ramp::triggerFromRows(ramps, values.v, b, 48000.0f, parameterTypes());
    EXPECT_EQ(ramps[0].shape, 0.0f);
    EXPECT_EQ(ramps[0].countdown, 7);
    EXPECT_EQ(ramps[1].shape, -1.0f);
    EXPECT_EQ(ramps[1].countdown, 757); // 1010 ms is 757.5 ticks of 64 samples
    EXPECT_FLOAT_EQ(ramps[1].step, 1.0f / 757.0f);

    // LFO 2: 15000·x² ms, a delay of 0.25² (937.5 ms, 703 ticks) and a fade-in of 0.5² (3750 ms,
    // 2812 ticks).
    values.v[Row::firstLfo + Row::lfoStride + 3] = 0.25f;
    values.v[Row::firstLfo + Row::lfoStride + 4] = 0.5f;
    Lfo lfo;
    lfo.clear();
    // The index 1 selects the second LFO's rows. 937.5 ms is 703.125 ticks and 3750 ms is 2812.5,
    // both truncated.
    lfo.setUpDelayFromRows(values.v, b, 1, 48000.0f, parameterTypes());
    EXPECT_EQ(lfo.delayCountdown, 703);
    EXPECT_EQ(lfo.fadeCountdown, 2812);
    EXPECT_FLOAT_EQ(lfo.fadeStep, 1.0f / 2812.0f);
}

// ---- engine tick ------------------------------------------------------------------------------

/** A real DSP object with three parameters, as an effect slot would hold. */
class ThreeParameterEffect : public vqDSP
{
public:
    ThreeParameterEffect() : vqDSP(nullptr, nullptr) { setParameterTable(table, 3, 3); }
    // Counts the calls and still stores the value through the base class, so a test can see both
    // the result and whether a redundant write was made.
    void setParameter(int64_t index, float value) override
    {
        ++writes;
        vqDSP::setParameter(index, value);
    }
    int writes = 0;

private:
    static inline const vqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    static inline const vqParameterDescriptor table[3] = {{"a", "A", &percent, "", 0, 0, 0.0f, 0},
                                                          {"b", "B", &percent, "", 1, 0, 0.0f, 0},
                                                          {"c", "C", &percent, "", 2, 0, 0.0f, 0}};
};

TEST(EngineControlTick, ModulatesEffectsAndMetersTheSlots)
{
    Values values;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    EngineModulation m;
    m.prepare();
    m.buffers.sources[Source::modWheel] = 0.8f; // set by MIDI
    m.slots[0] = slot(Source::modWheel, Row::firstEffectModulation);
    m.slots[1] = slot(Source::modWheel, Row::fmScaling, ModulationSlot::unipolar);
    // Slot 1's amount is given through its row, since the tick reloads the buffer's amounts from
    // the rows.
    values.v[Row::firstModulationAmount + 1] = 0.5f;

    ThreeParameterEffect effect;
    ModulatedEffect effects[5];
    effects[0] = {&effect, 2};
    runEngineControlTick(m, values.v, nullptr, info, parameterTypes(), effects);
    // The bipolar slot turns 0.8 into an offset of 2 · 0.8 - 1 = 0.6, and the tick passes the
    // resulting row value to parameter 2 of the effect.
    EXPECT_NEAR(effect.getParameter(2), 0.6f, 1e-6);
    EXPECT_EQ(effect.writes, 1);
    EXPECT_FLOAT_EQ(m.meterInputs[0], 0.8f);
    EXPECT_NEAR(m.meterOutputs[0], 0.6f, 1e-6);
    // The inner part is the unipolar scale at amount 0.5: 0.5 · (0.8 - 1) + 1 = 0.9.
    EXPECT_NEAR(m.meterOutputs[1], 0.5f * (0.5f * (0.8f - 1.0f) + 1.0f), 1e-6);
    EXPECT_EQ(m.buffers.amounts[1], 0.5f);
    // Unchanged value: the effect is not written again.
    runEngineControlTick(m, values.v, nullptr, info, parameterTypes(), effects);
    EXPECT_EQ(effect.writes, 1);

    // A sounding voice lends its sources.
    float voiceSources[modulationSourceCount] = {};
    voiceSources[Source::modWheel] = 0.25f;
    runEngineControlTick(m, values.v, voiceSources, info, parameterTypes(), effects);
    // The voice's 0.25 takes the place of the engine's 0.8: the offset becomes -0.5 and the row
    // clamps to 0. That differs from 0.6, so a second write follows.
    EXPECT_NEAR(effect.getParameter(2), 0.0f, 1e-6);
    EXPECT_EQ(effect.writes, 2);
}

TEST(EngineControlTick, GlobalLfoAndRampFeedTheirSources)
{
    Values values;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    EngineModulation m;
    m.prepare();
    m.slots[0] = slot(Source::firstLfo, 40);
    m.slots[1] = slot(Source::firstRamp + 1, 41);

    // Off: the sources stay as they are.
    runEngineControlTick(m, values.v, nullptr, info, parameterTypes(), nullptr);
    EXPECT_EQ(m.buffers.sources[Source::firstLfo], 0.0f);
    EXPECT_EQ(m.buffers.sources[Source::firstRamp + 1], 0.0f);
    // The tick set up LFO 1 from its rows for the next one.
    const double increment = 0.1 * std::sqrt(500.0) * 64.0 / 48000.0 * 2.0;
    EXPECT_NEAR(m.lfos[0].increment, increment, increment * 1e-3);

    values.v[Row::firstLfoSettings + 2] = 1.0f;            // LFO1 Global
    values.v[Row::firstRamp + Row::rampStride + 2] = 1.0f; // Ramp2 Global
    values.v[Row::firstRamp + Row::rampStride + 1] = 1.0f; // Ramp2 Curve +100 %
    // Triggered with no bend on purpose: the tick must take the shape from the curve row while the
    // ramp is running.
    m.ramps[1].trigger(0.0f, 10.0f, 48000.0f);
    runEngineControlTick(m, values.v, nullptr, info, parameterTypes(), nullptr);
    // Still phase 0: the first tick, with the LFO switched off, did not step it, and a step
    // returns its value before moving on.
    EXPECT_EQ(m.buffers.sources[Source::firstLfo], 0.5f); // RAMP UP at phase 0
    EXPECT_EQ(m.buffers.sources[Source::firstRamp + 1], 0.0f);
    EXPECT_EQ(m.ramps[1].shape, 1.0f);
    runEngineControlTick(m, values.v, nullptr, info, parameterTypes(), nullptr);
    // One increment further on, the rising ramp has grown by half of it, since (p + 1) / 2 halves
    // the phase.
    EXPECT_NEAR(m.buffers.sources[Source::firstLfo], 0.5 + increment / 2.0, 1e-5);
    const double v = 1.0 / 7.0;
    // The second advance is 1/7 of the way, and the full upward bend makes that 1 - (6/7)^4, about
    // 0.46.
    EXPECT_NEAR(m.buffers.sources[Source::firstRamp + 1], 1.0 - std::pow(1.0 - v, 4.0), 1e-6);
    // The slot already reflects this tick's ramp value, so the tick has to step LFOs and ramps
    // before it evaluates the slots.
    EXPECT_NEAR(m.buffers.offsets[41], 2.0 * m.buffers.sources[Source::firstRamp + 1] - 1.0, 1e-6);
}
} // namespace
