// The trance gate: the step clock against the transport (rate, swing, groove, negative positions, a
// clock without a usable gap), the gains and filters of a step against closed forms, the factory
// patterns and the pattern commands, and the groove refresh.
#include "dsp/effects/delays/TranceGate.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/dsp/effects/delays/TempoRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using TempoRigs::option;
using Rig = TempoRigs::TempoRig<TranceGate>;

namespace
{
// Audio is rendered through a tempo rig, and the steps, gains and properties that the gate reports
// are compared with values worked out in the tests. Most frame numbers rest on 120 bpm at 48 kHz,
// where a beat is 24000 frames and a sixteenth step 6000. Tests set parameters before preparing
// the rig, and a groove offset placed in the parent reaches the gate only through a reset. Pattern
// edits are checked through commands and properties alone, without rendering.
constexpr int rateCount = 15, filterCount = 5;
constexpr int sixteenth = 8; // "1/16 note"

// Turns a pattern index from 0 to 31 into the stored parameter value; index 31, the last,
// corresponds to 1.0.
float patternValue(int pattern)
{
    return option(pattern, 32);
}

/** Attack 0, Hold 100 %, Release 0, Mix 100 %: each step's gain settles at once and holds. */
void setOpenGate(Rig& rig, int filterMode)
{
    rig.set(TranceGate::attackParameter, 0.0f);
    rig.set(TranceGate::gateParameter, 1.0f);
    rig.set(TranceGate::releaseParameter, 0.0f);
    rig.set(TranceGate::mixParameter, 1.0f);
    rig.set(TranceGate::filterModeParameter, option(filterMode, filterCount));
}

/** The frames at which a step started, rendering frame by frame. */
std::vector<size_t> stepChanges(Rig& rig, size_t frames)
{
    // Rendering one frame per call lets the callback read the step after each frame. A change seen
    // once 6001 frames are done belongs to frame 6000, hence the minus one. A wrap from the last
    // step to step 0 counts as a change, but a pattern of a single step would never show one.
    std::vector<float> left(frames, 0.1f), right(frames, 0.1f);
    // The first step starts at frame 0.
    std::vector<size_t> changes = {0};
    int last = 0;
    rig.run(left, right, 1,
            [&](size_t reached)
            {
                const int step = rig.effect.getCurrentStep();
                // The first frame is left out because frame 0 is already in the list; otherwise a
                // first step other than 0 would be entered twice.
                if (step != last && reached > 1) changes.push_back(reached - 1);
                last = step;
            });
    return changes;
}

int propertyInt(TranceGate& gate, uint32_t code)
{
    size_t size = 0;
    const void* data = gate.getProperty(code, &size);
    EXPECT_EQ(size, 4u);
    int value = 0;
    // Copying the bytes avoids assuming anything about the alignment of the returned pointer. A
    // null answer yields 0 after the size check has recorded its failure.
    if (data != nullptr) std::memcpy(&value, data, sizeof value);
    return value;
}
} // namespace

TEST(TranceGate, StraightOpenGateLeavesTheInputAfterEachStepStart)
{
    Rig rig;
    setOpenGate(rig, TranceGate::filterOff);
    rig.prepare();
    const auto in =
        TempoRigs::Stereo{TestSupport::Dsp::noise(48000, 1, 0.5f), TestSupport::Dsp::noise(48000, 2, 0.5f)};
    const auto out = rig.render(in.left, in.right);
    double worst = 0.0, startDeviation = 0.0;
    for (size_t n = 0; n < in.left.size(); ++n)
    {
        const size_t intoStep = n % 6000;
        const double d =
            std::fabs(double(out.left[n]) - in.left[n]) + std::fabs(double(out.right[n]) - in.right[n]);
        // The previous step's share decays with 0.28 ms; the attack takes a thousandth of the step.
        if (intoStep > 150 && intoStep < 5990)
            worst = std::max(worst, d);
        else if (n > 6000)
            startDeviation = std::max(startDeviation, d);
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(startDeviation, 1e-3); // the step starts are where the gate is heard
}

TEST(TranceGate, MixZeroPassesTheInputInEveryFilterMode)
{
    for (int mode = 0; mode < filterCount; ++mode)
    {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.set(TranceGate::filterModeParameter, option(mode, filterCount));
        rig.set(TranceGate::mixParameter, 0.0f);
        // A chosen pattern and full LFO modulation make the check cover more than a gate at rest:
        // a mix of 0 has to cancel their effect as well.
        rig.set(TranceGate::patternParameter, patternValue(20));
        rig.set(TranceGate::lfoModParameter, 1.0f);
        rig.prepare();
        const auto left = TestSupport::Dsp::noise(20000, 3), right = TestSupport::Dsp::noise(20000, 4);
        const auto out = rig.render(left, right);
        // Only the phaser's input carries an offset of 1e-8 against denormals.
        const double tolerance = mode == TranceGate::filterPhaser ? 1.5e-8 : 0.0;
        // With a tolerance of 0 the output must equal the input exactly, so even a rounding error
        // in the dry path would fail.
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_NEAR(out.left[n], left[n], tolerance) << n;
            ASSERT_NEAR(out.right[n], right[n], tolerance) << n;
        }
    }
}

TEST(TranceGate, StepClockFollowsRateSwingAndGroove)
{
    struct Case
    {
        std::string name;
        float swing;
        float grooveStep1;
        double samplesPerStep;
    };
    for (const Case& c : std::vector<Case>{{"1/16 note", 0.0f, 0.0f, 6000.0},
                                           {"full swing", 1.0f, 0.0f, 6000.0},
                                           {"groove on step 1", 0.0f, 0.05f, 6000.0}})
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set(TranceGate::rateParameter, option(sixteenth, rateCount));
        rig.set(TranceGate::swingParameter, c.swing);
        // Entry 1 of the groove delays the boundary that ends step 0: with 0.05 beats the first
        // step lasts (0.25 + 0.05) × 24000 = 7200 frames, and the second only 4800, since it still
        // ends on 0.5 beats.
        rig.parent.offsets[1] = c.grooveStep1;
        rig.effect.reset(); // takes the parent's groove
        rig.prepare();
        const auto changes = stepChanges(rig, 48000);
        ASSERT_GE(changes.size(), 6u);
        // A model of the clock in double precision: each step runs from the transport position at
        // its start to its boundary plus the groove, faster or slower by the swing.
        const double swing = double(c.swing) / 6.0, samplesPerBeat = 24000.0;
        size_t start = 0;
        for (size_t j = 0; j < 6; ++j)
        {
            const double p = double(start) / samplesPerBeat;
            // The lead of 0.05 beats, 1200 frames, assigns a start slightly before a boundary to
            // the step that follows. With full swing the third step starts near frame 11314, or
            // 0.471 beats; without the lead it would count as step 1 again instead of step 2.
            const long s = long(std::floor((p + 0.05) * 4.0));
            const double b = double(s + 1) / 4.0;
            const double g = (s + 1) % 16 == 1 ? double(c.grooveStep1) : 0.0;
            // Even steps run slower under swing and odd ones faster. At full swing the first step
            // takes 6000 / (1 − 1/6) = 7200 frames; the second covers the remaining 0.2 beats in
            // 4800 / (7/6), about 4114.
            const double length = (g + b - p) * samplesPerBeat / (1.0 + (s % 2 == 0 ? -swing : swing));
            EXPECT_NEAR(double(changes[j + 1]), double(start) + length, 1.5) << j;
            // Going on from the measured frame, not the modelled one, keeps rounding from adding
            // up over the steps.
            start = changes[j + 1];
        }
        if (c.swing == 0.0f && c.grooveStep1 == 0.0f)
        {
            for (size_t j = 1; j < changes.size(); ++j)
                EXPECT_NEAR(double(changes[j]), 6000.0 * double(j), 1.0) << j;
        }
    }
}

TEST(TranceGate, EveryRateStepsAtItsDivisionOfTheBeat)
{
    struct Case
    {
        const char* name;
        double stepsPerBeat;
    };
    // The order has to match the gate's own option list, which the name comparison below enforces.
    // A dotted half lasts 3 beats and gives 1/3 step per beat; a half triplet lasts 4/3 beats and
    // gives 0.75.
    const Case cases[rateCount] = {
        {"1/2 dotted", 1.0 / 3.0},  {"1/4 dotted", 2.0 / 3.0},   {"1/8 dotted", 4.0 / 3.0},
        {"1/16 dotted", 8.0 / 3.0}, {"1/32 dotted", 16.0 / 3.0}, {"1/2 note", 0.5},
        {"1/4 note", 1.0},          {"1/8 note", 2.0},           {"1/16 note", 4.0},
        {"1/32 note", 8.0},         {"1/2 triplet", 0.75},       {"1/4 triplet", 1.5},
        {"1/8 triplet", 3.0},       {"1/16 triplet", 6.0},       {"1/32 triplet", 12.0},
    };
    const double samplesPerBeat = 24000.0; // 120 bpm at 48 kHz
    // Seven beats are 168000 frames, enough for the longest step of 72000 frames to reach two
    // boundaries.
    const size_t frames = size_t(7 * samplesPerBeat);
    for (int r = 0; r < rateCount; ++r)
    {
        const Case& c = cases[r];
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set(TranceGate::rateParameter, option(r, rateCount));
        int32_t optionCount = 0;
        const char* const* names =
            rig.effect.getParameterDescriptor(TranceGate::rateParameter)->type->getOptions(&optionCount);
        ASSERT_EQ(optionCount, rateCount);
        EXPECT_STREQ(names[r], c.name);
        rig.prepare();
        const auto changes = stepChanges(rig, frames);
        // Every step of a straight clock ends on a multiple of its length in beats.
        const double samplesPerStep = samplesPerBeat / c.stepsPerBeat;
        // The added one is the step at frame 0. Taking off two frames drops a boundary right at
        // the end of the render: for quarter notes 167998 / 24000 rounds down to 6, giving 7
        // steps, while the full length would give 8.
        const size_t expectedSteps = size_t(std::floor((double(frames) - 2.0) / samplesPerStep)) + 1;
        ASSERT_EQ(changes.size(), expectedSteps);
        for (size_t j = 1; j < changes.size(); ++j)
            EXPECT_NEAR(double(changes[j]), samplesPerStep * double(j), 1.5) << j;
    }
}

TEST(TranceGate, PanPatternOfFourStepsRepeatsEveryBeat)
{
    Rig rig;
    setOpenGate(rig, TranceGate::filterOff);
    rig.set(TranceGate::patternParameter, patternValue(8)); // "LL/RR Pan"
    rig.prepare();
    const auto out = rig.constant(24000 * 4, 1.0f, 1.0f);
    // The first beat is skipped as run-in, and the loop stops one beat before the end so that the
    // later sample exists. Some positions, such as 30000, lie right on a step start, so the
    // transitions have to repeat as well.
    for (size_t n = 24000 + 3000; n < out.left.size() - 24000; n += 1500)
    {
        SCOPED_TRACE(n);
        EXPECT_NEAR(out.left[n], out.left[n + 24000], 1e-5);
        EXPECT_NEAR(out.right[n], out.right[n + 24000], 1e-5);
    }
    // Hard left for two sixteenths, hard right for two: level 2 × (1 − 0.5²) at pan 0 or 1.
    EXPECT_NEAR(out.left[24000 + 3000], 1.5, 1e-4);
    EXPECT_NEAR(out.right[24000 + 3000], 0.0, 1e-4);
    EXPECT_NEAR(out.left[24000 + 15000], 0.0, 1e-4);
    EXPECT_NEAR(out.right[24000 + 15000], 1.5, 1e-4);
}

TEST(TranceGate, FiltersOfASettledStepAgainstClosedForms)
{
    // A constant input, the default step (cutoff, resonance 75) and every modulation at rest: the
    // low-pass passes it (the doubled input halved again), band- and high-pass remove it, and the
    // phaser's allpasses pass it into its feedback and mix.
    const double x = 0.5;
    // A stored 75 is half of the 0 to 150 range, hence the two factors of 0.5.
    const double F = 6.9 * 0.5, q = 0.5;
    const double w = F - 3.9;
    const double k = (q - 1.0) * 0.9 * std::max(0.0, 1.0 - 0.1 * w * w);
    const double m = 0.5 - 0.175 * k;
    // At a constant input the allpasses have unity gain, so the feedback loop settles at 1 / (1 +
    // k). Here w = −0.45, k ≈ −0.441 and m ≈ 0.577, which gives a gain of about 1.455 and an
    // expected output near 0.728.
    const double phaserGain = 1.0 + m * (1.0 / (1.0 + k) - 1.0);
    struct Case
    {
        int mode;
        double expected;
    };
    for (const Case& c : std::vector<Case>{{TranceGate::filterLowPass, x},
                                           {TranceGate::filterBandPass, 0.0},
                                           {TranceGate::filterHighPass, 0.0},
                                           {TranceGate::filterPhaser, x * phaserGain}})
    {
        SCOPED_TRACE(c.mode);
        Rig rig;
        setOpenGate(rig, c.mode);
        rig.prepare();
        const auto out = rig.constant(6000 * 4, float(x), float(x));
        for (size_t step = 1; step < 4; ++step)
        {
            // Reading 5500 frames into a step leaves the filter most of the step to settle; the
            // first step is left out as run-in.
            const size_t n = step * 6000 + 5500;
            EXPECT_NEAR(out.left[n], c.expected, 1e-3) << n;
            EXPECT_NEAR(out.right[n], c.expected, 1e-3) << n;
        }
    }
}

TEST(TranceGate, ReleaseTimeConstants)
{
    struct Case
    {
        float x;
        double seconds;
    };
    for (const Case& c : std::vector<Case>{{1.0f, 1.0}, {0.5f, 0.0429}, {0.0f, 0.00028}})
    {
        SCOPED_TRACE(c.x);
        Rig rig;
        rig.set(TranceGate::releaseParameter, c.x);
        rig.prepare();
        // The multiplier r is applied once per frame, so the level after n frames is r^n = exp(−n
        // / (48000 τ)), solved here for τ. For 0.28 ms, r is about 0.928.
        const double tau = -1.0 / (48000.0 * std::log(double(rig.effect.getReleaseMultiplier())));
        EXPECT_NEAR(tau, c.seconds, c.seconds * 0.01);
    }
}

TEST(TranceGate, FactoryPatterns)
{
    TestSupport::Dsp::StubParent parent;
    TranceGate gate(&parent, nullptr);
    for (int p = 0; p < TranceGate::patternCount; ++p)
    {
        SCOPED_TRACE(p);
        // A factory record is text with two hex digits per byte. Decoded, it holds the step count
        // followed by five bytes for each slot.
        EXPECT_EQ(std::strlen(TranceGate::factoryRecord(p)), size_t(2 * TranceGate::recordSize));
        uint8_t record[TranceGate::recordSize];
        ASSERT_TRUE(TranceGate::decodeRecord(TranceGate::factoryRecord(p), record));
        EXPECT_EQ(std::memcmp(record, gate.getPattern(p), TranceGate::recordSize), 0);
        const int count = gate.getPattern(p)[0];
        EXPECT_EQ(count, p == 8 ? 4 : p == 14 ? 28 : p == 15 ? 8 : p == 18 ? 12 : 16);
        // Slots beyond the step count still hold the neutral 75, so raising the count of a pattern
        // brings in default steps and not leftovers.
        for (int slot = count; slot < TranceGate::maxSteps; ++slot)
            for (int b = 0; b < 5; ++b)
                ASSERT_EQ(gate.getPattern(p)[1 + 5 * slot + b], 75) << slot;
    }
    // Points at the five bytes of a step, past the count byte: step 3 starts at byte 16 of the
    // record.
    const auto stepOf = [&](int p, int s) { return gate.getPattern(p) + 1 + 5 * s; };
    for (int s = 0; s < 16; ++s)
    {
        SCOPED_TRACE(s);
        EXPECT_EQ(stepOf(0, s)[3], 75);                   // Straight
        EXPECT_EQ(stepOf(5, s)[3], s % 2 == 0 ? 0 : 75);  // Offbeats
        EXPECT_EQ(stepOf(7, s)[4], s % 2 == 0 ? 0 : 150); // L/R Pan
        // The eight values run twice through the sixteen steps, so step 9 holds 112 again.
        const int shorter[8] = {150, 112, 75, 0, 150, 120, 75, 0};
        EXPECT_EQ(stepOf(11, s)[0], shorter[s % 8]); // Shorter
    }
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(stepOf(8, s)[4], (s < 2 ? 0 : 150)); // LL/RR Pan

    // Text that is too short has to be refused before anything is written, as the destination is
    // null.
    EXPECT_FALSE(TranceGate::decodeRecord("104B", nullptr));
    std::string bad(TranceGate::factoryRecord(0));
    // Character 7 is the low digit of the fourth byte, so decoding meets the bad digit after three
    // good bytes.
    bad[7] = 'g';
    uint8_t record[TranceGate::recordSize];
    EXPECT_FALSE(TranceGate::decodeRecord(bad.c_str(), record));

    char name[64] = {};
    const vqParameterDescriptor* row = gate.getParameterDescriptor(TranceGate::patternParameter);
    ASSERT_NE(row, nullptr);
    row->type->valueToText(name, sizeof name, patternValue(5));
    EXPECT_STREQ(name, "Offbeats");
    row->type->valueToText(name, sizeof name, 1.0f);
    EXPECT_STREQ(name, "Tech 6");
}

TEST(TranceGate, PatternCommandsAndProperties)
{
    TestSupport::Dsp::StubParent parent;
    TranceGate gate(&parent, nullptr);
    // One byte longer than a record, so that the oversized command below still points at memory
    // the test owns. The first byte is the step count and is replaced for every case; the next
    // five describe the first step.
    uint8_t edit[TranceGate::recordSize + 1] = {4, 10, 20, 30, 40, 50};
    size_t size = 0;
    gate.setParameter(TranceGate::patternParameter, patternValue(3));
    // Read after the pattern change above, because choosing a new pattern raises the counter
    // itself.
    int counter = propertyInt(gate, TranceGate::changeCounterCode);

    struct Case
    {
        std::string name;
        uint32_t code;
        uint8_t first;
        int64_t length;
        bool accepted;
    };
    // Codes 13 to 44 write patterns 1 to 32, 48 sets the step count of the current pattern and 49
    // marks it as edited. Step counts from 1 to 32 are valid, so 0 and 33 test both sides of the
    // range.
    const std::vector<Case> cases = {
        {"record of 6 bytes", 13, 4, 6, true},
        {"whole record", 14, 4, TranceGate::recordSize, true},
        {"one byte too long", 13, 4, TranceGate::recordSize + 1, false},
        {"step count 0", 13, 0, 6, false},
        {"step count 33", 13, 33, 6, false},
        {"pattern 32", 44, 32, 2, true},
        {"step count of the current pattern 0", 48, 0, 1, false},
        {"step count of the current pattern 33", 48, 33, 1, false},
        {"step count without a byte", 48, 5, 0, false},
        {"step count 32", 48, 32, 1, true},
        {"step count 1", 48, 1, 1, true},
        {"edited mark", 49, 0, 0, true},
        {"unknown code", 45, 4, 6, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        edit[0] = c.first;
        EXPECT_EQ(gate.handleCommand(c.code, c.length, edit), c.accepted);
        // The local count follows accepted commands only, so a refused command that still raised
        // the gate's counter would fail here.
        if (c.accepted) ++counter;
        EXPECT_EQ(propertyInt(gate, TranceGate::changeCounterCode), counter);
    }
    EXPECT_FALSE(gate.handleCommand(48, 1, nullptr));
    EXPECT_FALSE(gate.handleCommand(13, 6, nullptr));
    // The last accepted count command set 1, and neither the refused commands nor the writes to
    // other patterns may have changed it.
    EXPECT_EQ(propertyInt(gate, TranceGate::stepCountCode), 1);

    // Pattern 1 was edited: its record answers under 13 and 50 alike.
    const auto* edited = static_cast<const uint8_t*>(gate.getProperty(13, &size));
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(size, size_t(TranceGate::recordSize));
    EXPECT_EQ(edited[0], 4);
    EXPECT_EQ(edited[5], 50);
    EXPECT_EQ(edited[6], 75); // bytes beyond the command's keep their values

    // One byte restores the default and clears the mark.
    EXPECT_TRUE(gate.handleCommand(13, 1, edit));
    // Codes from 13 answer only for an edited pattern, while those from 50 give the record in
    // either case.
    EXPECT_EQ(gate.getProperty(13, &size), nullptr);
    EXPECT_EQ(size, 0u);
    const auto* record = static_cast<const uint8_t*>(gate.getProperty(50, &size));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(size, size_t(TranceGate::recordSize));
    EXPECT_EQ(record[0], 16);
    for (int i = 1; i < TranceGate::recordSize; ++i)
        ASSERT_EQ(record[i], 75) << i;

    // "PTCC" brings the factory patterns back, clears every mark and leaves the counter.
    ++counter;
    EXPECT_NE(gate.getProperty(14, &size), nullptr);
    EXPECT_TRUE(gate.handleCommand(fourCharCode("PTCC"), 0, nullptr));
    EXPECT_EQ(gate.getProperty(14, &size), nullptr);
    // Code 81 is the last of the range from 50. Comparing pointers shows that the gate hands out
    // its own storage, not a copy.
    EXPECT_EQ(gate.getProperty(49 + 1 + 31, &size), gate.getPattern(31));
    // The command under code 44 had set this pattern to 32 steps, so 16 proves that the factory
    // record is back.
    EXPECT_EQ(gate.getPattern(31)[0], 16);
    EXPECT_EQ(propertyInt(gate, TranceGate::changeCounterCode), counter);
    // Codes 82 and 12 lie just outside the two property ranges.
    EXPECT_EQ(gate.getProperty(82, &size), nullptr);
    EXPECT_EQ(gate.getProperty(12, &size), nullptr);

    // A new pattern raises the counter once; the same one again does not.
    gate.setParameter(TranceGate::patternParameter, patternValue(4));
    gate.setParameter(TranceGate::patternParameter, patternValue(4));
    EXPECT_EQ(gate.getCurrentPattern(), 4);
    EXPECT_EQ(propertyInt(gate, TranceGate::changeCounterCode), counter + 1);
    gate.setParameter(TranceGate::patternParameter, 7.0f); // unchecked stored values are held to 0 … 1
    EXPECT_EQ(gate.getCurrentPattern(), 31);
}

TEST(TranceGate, StepsBeforeTheSongStartCountBackFromTheLastStep)
{
    struct Case
    {
        int pattern;
        double position;
        int step;
    };
    // Position times 4 is the step number, wrapped into the pattern's own length: −4.25 beats is
    // step −17, which becomes 15 of 16. A plain remainder in C++ would give −1. The same −0.25
    // beats lands on 3 with four steps and on 27 with 28.
    for (const Case& c : std::vector<Case>{
             {0, -0.25, 15}, {0, -0.5, 14}, {0, -4.25, 15}, {8, -0.25, 3}, {14, -0.25, 27}, {0, 0.3, 1}})
    {
        SCOPED_TRACE(c.position);
        Rig rig;
        rig.set(TranceGate::patternParameter, patternValue(c.pattern));
        rig.prepare();
        // Set after preparing, so that the single rendered frame starts the clock from this
        // position.
        rig.stream.info.position = c.position;
        std::vector<float> left(1, 0.1f), right(1, 0.1f);
        rig.run(left, right);
        EXPECT_EQ(propertyInt(rig.effect, TranceGate::currentStepCode), c.step);
    }
}

TEST(TranceGate, GrooveRefreshOnTheFirstResetAndEveryTenth)
{
    Rig rig;
    rig.parent.offsets[1] = 0.02f;
    rig.effect.reset();
    EXPECT_EQ(rig.parent.grooveRequests, 1);
    // Step 1 begins at 0.25 beats. The expected value goes through float because 0.02f differs
    // from 0.02 by about 4.5e-10, far more than the tolerance.
    EXPECT_NEAR(rig.effect.getGroove().offsetAt(0.25), double(0.02f), 1e-12);
    rig.parent.offsets[1] = 0.04f;
    for (int i = 2; i <= 21; ++i)
    {
        rig.effect.reset();
        // The loop variable counts the resets including the one above, so the parent is asked at
        // resets 1, 11 and 21. The offset changed to 0.04 must therefore wait for the eleventh.
        EXPECT_EQ(rig.parent.grooveRequests, i <= 10 ? 1 : i <= 20 ? 2 : 3) << i;
    }
    EXPECT_NEAR(rig.effect.getGroove().offsetAt(0.25), double(0.04f), 1e-12);

    // An answer of fewer than 16 floats is not read.
    Rig shortAnswer;
    shortAnswer.parent.offsets[1] = 0.02f;
    // Sixty bytes are fifteen floats, one short, so the groove has to stay at zero.
    shortAnswer.parent.answerSize = 60;
    shortAnswer.effect.reset();
    EXPECT_EQ(shortAnswer.effect.getGroove().offsetAt(0.25), 0.0);
}

TEST(TranceGate, ClockWithoutAGapMovesOnSlowly)
{
    struct Case
    {
        std::string name;
        double tempo;
        float grooveStep1;
    };
    // An offset of −0.25 beats moves the first boundary from 0.25 back to 0, so the first step has
    // no length to divide by. The other two cases leave no usable beats per frame.
    for (const Case& c : std::vector<Case>{{"groove closes the first step", 120.0, -0.25f},
                                           {"no tempo", 0.0, 0.0f},
                                           {"tempo not a number", std::nan(""), 0.0f}})
    {
        SCOPED_TRACE(c.name);
        Rig rig(48000.0f, 512, 120.0);
        rig.parent.offsets[1] = c.grooveStep1;
        rig.effect.reset();
        rig.stream.info.tempo = c.tempo;
        // The timing values derived from the tempo have to be refreshed after writing the field,
        // or the effect would still see 120 bpm.
        rig.stream.info.recomputeBeatTiming();
        rig.prepare();
        const auto out = rig.noise(4800);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
        EXPECT_GT(rig.effect.getIncrement(), 0.0);
        EXPECT_TRUE(std::isfinite(rig.effect.getIncrement()));
        if (c.grooveStep1 != 0.0f)
        {
            // After 4800 frames the first gate may have moved on to a step with an increment of
            // its own. A new rig stopped after one frame shows the fallback chosen for the closed
            // step, exactly 0.01.
            Rig again(48000.0f, 512, 120.0);
            again.parent.offsets[1] = c.grooveStep1;
            again.effect.reset();
            again.prepare();
            std::vector<float> left(1), right(1);
            again.run(left, right);
            EXPECT_EQ(again.effect.getIncrement(), 0.01);
        }
    }
}
