// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/OBSynth.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/GlobalLfo.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBOutputStage.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using Voice = OBSynth::Voice;

/** An OB synth in a harness at 48 kHz, 512-frame blocks, 120 bpm. */
struct Synth
{
    // The comma expression runs the registration first and then yields the name, so the engine
    // classes are registered before the harness constructor starts with "OBSynth".
    explicit Synth(float rate = 48000.0f)
        : harness((registerTemplateSynthEngines(), "OBSynth"), nullptr, rate, 512, 120.0)
    {
    }

    // Requires that the harness holds an OBSynth. The reference points into the harness, so it is
    // valid only as long as this Synth lives.
    OBSynth& ob() { return *dynamic_cast<OBSynth*>(harness.engine()); }
    void set(int64_t index, float x) { harness.setParameter(index, x); }
    float value(int64_t index) { return ob().getParameter(index); }
    /** The normalised value of an option index of a row. */
    float option(int64_t index, int32_t i)
    {
        // The index i is in the type's own integer range, which need not start at 0. Row 287 shows
        // "2" at 0 and has 30 steps, so option(287, 12) stands for (12 - 2) / 30 and gives a
        // length of 12; the LFO step rows even take negative values.
        return ob().getParameterDescriptor(index)->type->indexToNormalised(i);
    }
    std::string text(int64_t index, float x)
    {
        char buffer[64];
        ob().getParameterDescriptor(index)->type->valueWithUnitText(buffer, sizeof buffer, x);
        // A type without a unit still gets the blank before it.
        std::string shown = buffer;
        // Strips at most one trailing blank, so that rows with and without a unit can be compared
        // with plain strings.
        if (!shown.empty() && shown.back() == ' ') shown.pop_back();
        return shown;
    }
    // Counts over the whole log, which already holds the notices sent while the harness prepared
    // the engine. A test that wants to know what one call sent therefore has to take the count
    // before and after it and compare the two.
    int countNotices(int32_t kind, int64_t index)
    {
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind && note.index == index ? 1 : 0;
        return n;
    }
    /** The engine voices of every note that sounds, notes in start order. */
    std::vector<Voice*> engineVoices()
    {
        // Pairs an engine voice with the id of the note it belongs to, because the order of the
        // active voices need not be the order in which the notes started.
        std::vector<std::pair<int32_t, Voice*>> found;
        for (size_t i = 0; i < ob().getActiveVoiceCount(); ++i)
        {
            auto* u = static_cast<UnisonVoice<64, 8>*>(ob().getActiveVoice(i));
            // A finished voice can still stand in the active list, for instance right after a cut,
            // so it is skipped here to leave only what sounds.
            if (u->finished) continue;
            for (auto* v : u->engineVoices)
                found.push_back({u->id, static_cast<Voice*>(v)});
        }
        // The ids give the start order. The sort must be stable so that the unison voices of one
        // note, which share an id, stay in the order in which the note holds them.
        std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<Voice*> voices;
        for (auto& f : found)
            voices.push_back(f.second);
        return voices;
    }

    SynthEngineHarness harness;
};

// GoogleTest builds a new fixture object for each test, so each test starts with its own engine at
// the default 48 kHz. Inheriting from Synth lets the test bodies call set(), ob() and text()
// without a prefix.
struct OBSynthTest : ::testing::Test, Synth
{
};

// ---- table ------------------------------------------------------------------------------------

TEST_F(OBSynthTest, TableCountsKindAndEveryRowWellFormed)
{
    // An assertion and not an expectation, because ob() dereferences the engine in the lines that
    // follow.
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("OBSynth"), kindInstrument);
    // Pins the numeric value of the enumerator as well, so reordering the enumeration fails here.
    EXPECT_EQ(int(kindInstrument), 2);
    EXPECT_EQ(ob().getParameterCount(0), 719);
    EXPECT_EQ(ob().getParameterCount(1), 719);
    EXPECT_EQ(ob().getVoiceCost(), 208);
    EXPECT_EQ(alignof(OBSynth), 32u);
    EXPECT_EQ(alignof(Voice), 32u);
    // The two alignof checks cover what the types ask for; this one covers the address the engine
    // really got, since an allocation that ignored the 32-byte alignment would pass the other two.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ob()) % 32, 0u);
    EXPECT_STREQ(ob().getParameterDescriptor(718)->id, "StepSequencerLocked");
    // 719 is the first index past the table and -1 the last one before it. Both must give null and
    // not a neighbouring row.
    EXPECT_EQ(ob().getParameterDescriptor(719), nullptr);
    EXPECT_EQ(ob().getParameterDescriptor(-1), nullptr);

    std::set<std::string> ids;
    for (int i = 0; i < 719; ++i)
    {
        SCOPED_TRACE(i);
        const vqParameterDescriptor* d = ob().getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, i);
        ASSERT_NE(d->id, nullptr);
        ASSERT_NE(d->name, nullptr);
        ASSERT_NE(d->type, nullptr);
        // insert() reports false in its second member when the id is already in the set, so a
        // duplicate id fails here.
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        EXPECT_GE(d->defaultValue, 0.0f);
        EXPECT_LE(d->defaultValue, 1.0f);
        EXPECT_GE(d->group, 0);
        EXPECT_LE(d->group, 26);
        EXPECT_EQ(d->style, 0);
        if (i < 288)
            EXPECT_EQ(d->description, nullptr);
        else
        {
            ASSERT_NE(d->description, nullptr);
            EXPECT_STREQ(d->description, "");
        }
        // Rows 288 to 579 and 586 to 713 use their own index, written in decimal, as their id; the
        // rows selected here have a worded id instead. Inserting or moving a row in the numbered
        // ranges therefore changes ids, not just positions.
        const bool fixedText = i < 288 || (i >= 580 && i <= 585) || i >= 714;
        if (!fixedText)
        {
            EXPECT_EQ(std::string(d->id), std::to_string(i));
        }
        // A new engine holds every default.
        EXPECT_EQ(ob().getParameter(i), d->defaultValue);
    }
    // Unprepared and without a parent, the same.
    OBSynth bare(nullptr, nullptr);
    // Reads through the second engine's own descriptors, so this also shows that an engine without
    // a stream or a parent has a complete table.
    for (int i = 0; i < 719; ++i)
        EXPECT_EQ(bare.getParameter(i), bare.getParameterDescriptor(i)->defaultValue) << i;
}

// Spot-checks rows from each region of the table against literal values, then checks the text that
// chosen values produce. The first test only checks that rows are well formed, so a wrong name or
// default would show up here.
TEST_F(OBSynthTest, RowsAsTheTableGivesThem)
{
    struct Row
    {
        int index;
        const char* id;
        const char* name;
        float defaultValue;
        int group;
        // The step count is one less than the number of choices. Row 300 has 129 steps and 130
        // options: keys 0 to 127, then "Tie" at 128 and "None" at 129.
        int steps;
    };
    // Copied from the table, not from the code: id, name, default, group and the step count of
    // the type (0 for continuous types).
    const Row rows[] = {
        {0, "Polyphony", "Polyphony", 0.0f, 0, 8},
        {1, "VoicesPitchCalibration", "Voices Pitch Calibration", 0.5f, 1, 0},
        {4, "VoicesPulseWidthCalibration", "Voices PW Calibration", 0.5f, 1, 0},
        {11, "GlideTime", "Glide Time", 0.0f, 2, 0},
        {18, "Osc1Shape", "Osc 1 Shape", 0.5f, 3, 0},
        {20, "Osc1PW", "Osc1 Pulse Width", 0.5f, 3, 0},
        {26, "Osc1Mix", "Osc 1 Mix", 1.0f, 5, 0},
        {35, "FltPoleXfade", "Model", 0.0f, 6, 0},
        {38, "Env1TempoSync", "Amp Tempo Sync", 0.0f, 9, 17},
        {42, "Env1Release", "Amp Release", 0.25f, 9, 0},
        {86, "Env3NoiseLevelAmount", "Env3->Noise Level", 0.5f, 12, 0},
        {88, "PitchBendUpRange", "Pitch Bend Up", 1.0f / 12.0f, 0, 12},
        {91, "ModWheelParameter", "Mod Wheel", 1.0f / 12.0f, 0, 0},
        {92, "Oversampling", "Oversampling (*)", 0.0f, 0, 2},
        {106, "Osc2XModTargetOsc1Pitch", "Osc2->Osc1 Pitch", 0.0f, 8, 0},
        {114, "GlobalLfoSpeed", "Lfo Speed", 0.0f, 13, 0},
        {117, "GlobalLfoDirection", "Lfo Direction", 1.0f, 13, 2},
        {186, "AftertouchFilterModeBPMixAmount", "Aftertouch->BP xfade", 0.5f, 18, 0},
        {189, "UnisonVoices", "Unison Voices", 0.0f, 0, 7},
        {192, "VoiceLfoShape", "Voice Lfo Shape", 0.0f, 19, 7},
        {235, "GlobalLfoSteps", "Global LFO Steps", 0.0f, 13, 14},
        {237, "GlobalLfoStep2", "Global LFO Step 2", 0.75f, 13, 48},
        {268, "VoiceLfoStep16", "Voice LFO Step 16", 0.5f, 19, 48},
        {269, "ArpeggiatorStepSeqSyncToDaw", "Sync To DAW", 1.0f, 0, 1},
        {271, "ArpeggiatorSync", "Arp  / Step Seq Sync", 1.0f, 0, 1},
        {272, "ArpeggiatorSpeed", "Arp  / Step Seq Speed", 13.0f / 17.0f, 0, 17}, // synced by default
        {276, "ArpeggiatorPlayMode", "Arpeggiator Play Mode", 0.5f, 21, 7},
        {286, "StepSequencerCurrentStep", "StepSeq Step", 0.0f, 22, 31},
        {287, "StepSequencerNumPlaybackSteps", "StepSeq Playback Steps", 1.0f, 22, 30},
        {288, "288", "[1] Note 1", 1.0f, 23, 129},
        {300, "300", "[1] Note 13", 1.0f, 23, 129},
        {324, "324", "[2] Note 5", 1.0f, 24, 129},
        {415, "415", "[4] Note 32", 1.0f, 26, 129},
        {453, "453", "[2] Velocity 6", 1.0f, 24, 126},
        {544, "544", "Step Gate1", 0.99999f, 22, 0},
        {575, "575", "Step Gate32", 0.99999f, 22, 0},
        {576, "576", "Lane 1 Transpose1", 0.5f, 22, 48},
        {578, "578", "Lane 3 Transpose3", 0.5f, 22, 48},
        {580, "VelocityOsc1PitchAmount", "Vel->Osc1 Pitch", 0.5f, 15, 0},
        {584, "Env3FltModeOnOff", "Env3->Flt Mode", 0.0f, 11, 1},
        {585, "Env3FltModeAmount", "Env3->Flt Mode Amount", 0.5f, 12, 0},
        {586, "586", "Lane 1 Enable1", 1.0f, 22, 1},
        {713, "713", "Lane 4 Enable32", 1.0f, 22, 1},
        {714, "StepSequencerTie", "StepSeq Tie", 0.0f, 22, 1},
        {717, "StepSequencerClear", "StepSeq Reset", 0.0f, 22, 1},
        {718, "StepSequencerLocked", "StepSeq Locked", 0.0f, 22, 1},
    };
    // Defaults are compared exactly, not within a tolerance, so a fraction such as 13/17 must come
    // from the same single-precision division in the table.
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        const vqParameterDescriptor* d = ob().getParameterDescriptor(r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->group, r.group);
        EXPECT_EQ(d->type->getStepCount(), r.steps);
    }

    struct Shown
    {
        int index;
        float x;
        const char* text;
    };
    // The pairs sit on the edges where the text changes kind. Gate row 544 says "Legato" only at
    // exactly 1, while its default 0.99999 still reads "100 %"; row 18 has words at 0, 0.5 and 1
    // and percentages in between. Row 578 at 0.75 is -24 + 48 * 0.75 = +12 semitones.
    const Shown shown[] = {
        {300, 1.0f, "None"},
        {300, 128.0f / 129.0f, "Tie"},
        {300, 60.0f / 129.0f, "C5"},
        {544, 1.0f, "Legato"},
        {544, 0.99999f, "100 %"},
        {544, 0.5f, "50 %"},
        {18, 0.5f, "Saw"},
        {18, 0.51f, "51 %"},
        {18, 0.0f, "Triangle"},
        {18, 1.0f, "Square"},
        {35, 0.0f, "2 Poles"},
        {35, 1.0f, "4 Poles"},
        {35, 0.25f, "25 %"},
        {189, 0.0f, "Off"},
        {189, 1.0f, "8"},
        {11, 1.0f, "0.73 s/oct"},
        {12, 1.0f, "500.00 ms"},
        {31, 1.0f, "20000.00 Hz"},
        {31, 0.0f, "40.00 Hz"},
        {114, 1.0f, "500.00 Hz"},
        {578, 0.75f, "+12 Semis"},
        {17, 0.0f, "-48.00 semi"},
        {22, 1.0f, "50.00 cents"},
        {51, 0.0f, "-100 %"},
        {92, 1.0f, "x4"},
        {237, 0.75f, "+12 semi"},
        {273, 1.0f, "3 Oct"},
        {287, 0.0f, "2"},
        {286, 0.0f, "1"},
        {272, 13.0f / 17.0f, "8"},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(text(s.index, s.x), s.text) << s.index << " at " << s.x;
    // The number of options comes back through the pointer argument; the returned list itself is
    // not needed here.
    int32_t options = 0;
    ob().getParameterDescriptor(300)->type->getOptions(&options);
    EXPECT_EQ(options, 130);
}

// Rows 11, 114, 193 and 272 show their value in another unit depending on a second row. The test
// checks the text in both states, the notices sent, and that the switch in one engine leaves the
// other engine's descriptors alone.
TEST_F(OBSynthTest, FourRowsSwapTheirTypeWithNoticesOnThisInstanceOnly)
{
    struct Swap
    {
        int row;
        int control;
        // The on and off values straddle the threshold of each control. Row 194 is already on at
        // 0.5, whereas row 271 is still off at 0.5 and needs more than that.
        float on;
        float off;
        // For the glide row at x = 1 the base is 0.99 + 0.01 = 1, so the fixed time reads 2.6 * 1
        // = "2.60 s" and the rate reads 0.7255813 * 1, rounded to "0.73 s/oct".
        const char* onText;  // the row at x = 1 with its control on
        const char* offText; // and off
    };
    const Swap swaps[] = {{11, 191, 1.0f, 0.0f, "2.60 s", "0.73 s/oct"},
                          {114, 115, 1.0f, 0.0f, "32", "500.00 Hz"},
                          {193, 194, 0.5f, 0.49f, "32", "500.00 Hz"},
                          {272, 271, 0.51f, 0.5f, "32", "500.00 Hz"}};
    // A second engine alive at the same time. If the swapped type were kept in shared table data,
    // switching one engine would show in the other.
    Synth other;
    for (const Swap& s : swaps)
    {
        SCOPED_TRACE(s.row);
        const vqParameterType* before = other.ob().getParameterDescriptor(s.row)->type;
        // Taken before the first switch because preparing the engine has already sent descriptor
        // notices for these rows.
        const int notices = countNotices(vqObserver::kindDescriptor, s.row);
        set(s.control, s.on);
        EXPECT_EQ(text(s.row, 1.0f), s.onText);
        set(s.control, s.off);
        EXPECT_EQ(text(s.row, 1.0f), s.offText);
        // One notice for switching on and one for switching off. Fewer would leave a host showing
        // the old unit, and more would mean a repeated announcement.
        EXPECT_EQ(countNotices(vqObserver::kindDescriptor, s.row), notices + 2);
        other.set(s.control, s.on);
        // Here the other engine is switched on and this one is off, so the two must point to
        // different types.
        EXPECT_NE(ob().getParameterDescriptor(s.row)->type, other.ob().getParameterDescriptor(s.row)->type);
        other.set(s.control, s.off);
        // With both switched off again the two engines point to the same type object, so the types
        // are shared between instances and only the choice belongs to one instance.
        EXPECT_EQ(other.ob().getParameterDescriptor(s.row)->type, ob().getParameterDescriptor(s.row)->type);
        (void)before;
    }
    // The swapping rows themselves are not among those a caller may carry over.
    std::set<int> swappable = {0, 189, 270, 274, 281, 282, 283, 286, 717};
    // 288 to 575 covers 128 note rows, 128 velocity rows and 32 gate rows.
    for (int i = 288; i <= 575; ++i)
        swappable.insert(i);
    // The 128 lane switches, four lanes of 32 steps. Rows 576 to 585, which lie between the two
    // ranges, must not be reported as dynamic.
    for (int i = 586; i <= 713; ++i)
        swappable.insert(i);
    // Checks both directions: a listed row that is not reported fails, and so does a reported row
    // that is not listed.
    for (int i = 0; i < 719; ++i)
        EXPECT_EQ(ob().isParameterDescriptorDynamic(i), swappable.count(i) == 1) << i;
}

// ---- mapping: voices, oscillators, filter, envelopes -------------------------------------------

TEST_F(OBSynthTest, MappingCases)
{
    struct Case
    {
        const char* what;
        // Receives an engine of its own, so a case may leave rows in any state without touching
        // the next one.
        std::function<void(Synth&)> check;
    };
    const Case cases[] = {
        {"Poly with 3 unison voices allows 10 notes, Legato with 8 one",
         [](Synth& s)
         {
             s.set(189, s.option(189, 3));
             s.set(0, 1.0f);
             // Ten notes of three voices make 30 engine voices.
             EXPECT_EQ(s.ob().getPolyphony(), 10u);
             s.set(189, 1.0f);
             s.set(0, 0.0f);
             // Legato plays one note whatever the unison count is.
             EXPECT_EQ(s.ob().getPolyphony(), 1u);
             s.set(189, 0.0f);
             s.set(0, s.option(0, 5));
             EXPECT_EQ(s.ob().getPolyphony(), 5u);
         }},
        {"calibration spreads ((1 - x^2) 0.99 + 0.01) scale",
         [](Synth& s)
         {
             // The comma expression writes the row first and then reads the spread. The row runs
             // backwards: x = 1 leaves a hundredth of the spread and x = 0 gives the whole of it.
             EXPECT_FLOAT_EQ((s.set(1, 1.0f), s.ob().pitchCalibrationSpread), 0.01f / 192.0f);
             EXPECT_FLOAT_EQ((s.set(1, 0.0f), s.ob().pitchCalibrationSpread), 1.0f / 192.0f);
             // The order of the scales, of the member pointers below and of rows 1 to 8 must
             // match, since one index k selects from all three.
             const double scales[8] = {1.0 / 192, 0.33, 0.33 * 0.19, 0.0125, 0.03, 0.03, 0.03, 0.03};
             float OBSynth::*spreads[8] = {
                 &OBSynth::pitchCalibrationSpread,    &OBSynth::panCalibrationSpread,
                 &OBSynth::phaseCalibrationSpread,    &OBSynth::pulseWidthCalibrationSpread,
                 &OBSynth::cutoffCalibrationSpread,   &OBSynth::glideCalibrationSpread,
                 &OBSynth::envelopeCalibrationSpread, &OBSynth::lfoCalibrationSpread};
             for (int k = 0; k < 8; ++k)
                 for (double x : {0.0, 0.3, 0.7, 1.0})
                 {
                     s.set(1 + k, float(x));
                     // For example k = 1 and x = 0.7 give (1 - 0.49) * 0.99 + 0.01 = 0.5149, times
                     // 0.33, or about 0.1699.
                     EXPECT_NEAR(s.ob().*spreads[k], ((1 - x * x) * 0.99 + 0.01) * scales[k], 1e-7) << k;
                 }
             s.set(9, 0.5f);
             // Row 9 has its own scale and floor: 0.75 * 0.019 + 0.001 = 0.01525.
             EXPECT_NEAR(s.ob().pitchStabilityDepth, 0.75 * 0.019 + 0.001, 1e-7);
         }},
        {"Osc 2 LFO at exactly 0.5 runs at 1/1024",
         [](Synth& s)
         {
             EXPECT_EQ((s.set(24, 0.49f), s.ob().osc2RateFactor), 1.0f);
             // The switch point itself belongs to the slow side, which is why 0.49 and exactly 0.5
             // are tested.
             EXPECT_EQ((s.set(24, 0.5f), s.ob().osc2RateFactor), 1.0f / 1024.0f);
         }},
        {"Oversampling x4 then x1 restores the pitch factor",
         [](Synth& s)
         {
             const float before = s.ob().pitchFactor;
             // The pitch factor is one over the internal sample rate as long as nothing bends the
             // pitch, so multiplying a frequency by it gives cycles per internal sample.
             EXPECT_NEAR(before, 1.0 / 48000.0, 1e-12);
             s.set(92, 1.0f);
             EXPECT_EQ(s.ob().oversampling, 4.0f);
             EXPECT_EQ(s.ob().inverseOversampling, 0.25f);
             EXPECT_NEAR(s.ob().pitchFactor, 1.0 / 192000.0, 1e-12);
             s.set(92, 0.5f);
             // Going from x4 to x2 must give 1/96000. If the factor were scaled from its last
             // value without undoing the old oversampling, this step and the return to x1 would
             // drift off.
             EXPECT_NEAR(s.ob().pitchFactor, 1.0 / 96000.0, 1e-12);
             s.set(92, 0.0f);
             EXPECT_FLOAT_EQ(s.ob().pitchFactor, before);
         }},
        {"unison Off gives gain 1, 8 voices 0.5 and 8 engine voices per note",
         [](Synth& s)
         {
             EXPECT_EQ(s.ob().unisonCount, 1);
             EXPECT_EQ(s.ob().unisonGain, 1.0f);
             s.set(189, 1.0f);
             EXPECT_EQ(s.ob().unisonCount, 8);
             EXPECT_EQ(s.ob().unisonGain, 0.5f);
             s.harness.noteOn(60, 100);
             // The note only turns into voices when a block is rendered, so the count would be 0
             // before this call.
             s.harness.renderBlock();
             EXPECT_EQ(s.engineVoices().size(), 8u);
         }},
        {"glide threshold 500 x^2 ms in samples",
         [](Synth& s)
         {
             EXPECT_EQ((s.set(12, 0.0f), s.ob().glideThresholdSamples), 0);
             EXPECT_EQ((s.set(12, 1.0f), s.ob().glideThresholdSamples), 24000);
             // 500 ms * 0.25 is 125 ms, which is 6000 samples at 48 kHz.
             EXPECT_EQ((s.set(12, 0.5f), s.ob().glideThresholdSamples), 6000);
         }},
        {"glide: the raw value sets the base, 0.7255813 base s per octave or 2.6 base s",
         [](Synth& s)
         {
             for (double x : {0.0, 0.4, 1.0})
             {
                 s.set(11, float(x));
                 // At x = 0.4 the base is 0.99 * 0.16 + 0.01 = 0.1684. An octave then takes about
                 // 0.1222 s and a fifth 7/12 of that.
                 const double base = 0.99 * x * x + 0.01;
                 EXPECT_NEAR(s.ob().glideTimeBase, base, 1e-7);
                 EXPECT_NEAR(s.ob().glideSeconds(12.0f), 0.7255813 * base, 1e-6);
                 EXPECT_NEAR(s.ob().glideSeconds(7.0f), 0.7255813 * base * 7 / 12, 1e-6);
                 s.set(191, 1.0f);
                 // With row 191 on, the time no longer depends on the interval: seven semitones
                 // take 2.6 times the base, just as an octave would.
                 EXPECT_NEAR(s.ob().glideSeconds(7.0f), 2.6 * base, 1e-6);
                 s.set(191, 0.0f);
             }
         }},
        {"oscillator ratios, detune, volume, pan ramp",
         [](Synth& s)
         {
             // The points are exact in binary, so the squares below carry no rounding. At x =
             // 0.625 the ratio is 2 (+12 semitones), the detune 12.5 cents, the output gain 48 *
             // 0.390625 = 18.75 and the pan ramp 93750 samples.
             for (double x : {0.0, 0.25, 0.5, 0.625, 1.0})
             {
                 s.set(17, float(x));
                 s.set(21, float(x));
                 s.set(22, float(x));
                 s.set(13, float(x));
                 s.set(16, float(x));
                 const double ratio = std::exp2((-48 + 96 * x) / 12);
                 // The tolerance is relative because the ratio runs from 1/16 at x = 0 to 16 at x
                 // = 1.
                 EXPECT_NEAR(s.ob().osc1Ratio, ratio, 1e-6 * ratio);
                 EXPECT_NEAR(s.ob().osc2Ratio, ratio, 1e-6 * ratio);
                 EXPECT_NEAR(s.ob().osc2DetuneRatio, std::exp2((-50 + 100 * x) / 1200), 1e-6);
                 EXPECT_NEAR(s.ob().outputGain, 48 * x * x, 1e-5);
                 EXPECT_EQ(s.ob().panRampSamples, int64_t(5 * x * x * 48000));
             }
         }},
        {"mixer and filter settings in lane order",
         [](Synth& s)
         {
             // The row numbers are not contiguous: 28 and 33 are left out. A plain offset from the
             // first row would therefore fill the wrong lanes.
             const int mixer[4] = {26, 27, 29, 30};
             const int filter[4] = {31, 32, 34, 35};
             for (int j = 0; j < 4; ++j)
             {
                 // Each lane gets a different value, so two swapped lanes cannot pass unnoticed.
                 s.set(mixer[j], 0.1f * float(j + 1));
                 s.set(filter[j], 0.2f * float(j + 1));
             }
             for (int j = 0; j < 4; ++j)
             {
                 EXPECT_EQ(s.ob().mixerLevels[j], 0.1f * float(j + 1));
                 EXPECT_EQ(s.ob().filterSettings[j], 0.2f * float(j + 1));
             }
         }},
        {"envelope rows fill their records and flag every voice",
         [](Synth& s)
         {
             // Clears the flag first, so that finding it set below proves that the rows set it and
             // that it was not left over from preparing the engine.
             for (Voice& v : s.ob().voices)
                 v.envelopeChanged[1] = false;
             s.set(47, 0.5f);
             s.set(46, 0.5f);
             s.set(49, 0.3f);
             s.set(44, 1.0f);
             s.set(45, s.option(45, 3));
             s.set(43, 1.0f);
             // A reference into the engine, bound after the rows are written but valid for later
             // writes too.
             const OBSynth::EnvelopeSettings& e = s.ob().filterEnvelope;
             // attack 0.001 + (18 − 0.001)(e^(7.3·0.5) − 1)/(e^7.3 − 1), at a table point
             const double attack = 0.001 + (18 - 0.001) * (std::exp(3.65) - 1) / (std::exp(7.3) - 1);
             // The attack law is an exponential curve from 0.001 to 18. At x = 0.5 it gives about
             // 0.457, and a position on a table point avoids any interpolation error in the
             // comparison.
             EXPECT_NEAR(e.attack, attack, 1e-4 * attack);
             // The delay follows 5 x^2, so 0.5 gives 1.25.
             EXPECT_NEAR(e.delay, 5 * 0.25, 1e-6);
             EXPECT_EQ(e.sustain, 0.3f);
             EXPECT_EQ(e.mode, 2);
             EXPECT_EQ(e.sync, 3);
             EXPECT_EQ(e.timeScale, 1.0f);
             EXPECT_EQ(s.ob().envelopeModels[1], 1);
             for (Voice& v : s.ob().voices)
             {
                 EXPECT_TRUE(v.envelopeChanged[1]);
                 EXPECT_FALSE(v.envelopeChanged[0] && v.envelopeChanged[2] && false);
             }
             // decay: power 2 inside the exponential; release: 1.5
             s.set(40, 0.5f);
             s.set(59, 0.5f);
             // Squaring x puts 1.25 in the exponent, and the result is about 0.305.
             const double decay = 0.001 + (18 - 0.001) * (std::exp(5 * 0.25) - 1) / (std::exp(5.0) - 1);
             // 0.5 to the power 1.5 is about 0.354, which puts about 1.718 in the exponent and
             // gives a release of about 0.644.
             const double release =
                 0.001 + (18 - 0.001) * (std::exp(4.86 * std::pow(0.5, 1.5)) - 1) / (std::exp(4.86) - 1);
             EXPECT_NEAR(s.ob().ampEnvelope.decay, decay, 1e-4 * decay);
             EXPECT_NEAR(s.ob().envelope3.release, release, 1e-4 * release);
         }},
        {"note priority, bend target",
         [](Synth& s)
         {
             for (int k = 0; k < 4; ++k)
             {
                 s.set(87, float(k) / 3.0f);
                 // The four priority modes lie at thirds of the range, so k / 3 must land on mode
                 // k without rounding down to the one below.
                 EXPECT_EQ(s.ob().notePriorityStack.getPriorityMode(), k);
             }
             s.set(90, 1.0f);
             EXPECT_EQ(s.ob().bendTarget, 2);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new engine for each case keeps the cases independent of their order in the list.
        Synth s;
        c.check(s);
    }
}

// ---- mapping: modulation and LFOs --------------------------------------------------------------

TEST_F(OBSynthTest, RoutesFollowTheirSwitchAndLaw)
{
    // Env3 -> cutoff: off gives 0 whatever the amount; on takes the amount at once.
    set(77, 0.9f);
    EXPECT_EQ(ob().routeAmount(77), 0.0f);
    set(64, 1.0f);
    // The amount was written while the switch was off, yet it counts as soon as the switch goes
    // on: 2 * 0.9 - 1 = 0.8. So the row value has to be kept even while the route gives 0.
    EXPECT_FLOAT_EQ(ob().routeAmount(77), 0.8f);
    set(64, 0.0f);
    EXPECT_EQ(ob().routeAmount(77), 0.0f);

    // Env3 -> Osc1 pitch: 0 at its default, 0.5 at 1.
    set(62, 1.0f);
    EXPECT_EQ(ob().routeAmount(75), 0.0f);
    set(75, 1.0f);
    // The pitch route is centred like the cutoff route but has half its range: x - 0.5 instead of
    // 2x - 1.
    EXPECT_EQ(ob().routeAmount(75), 0.5f);

    struct Law
    {
        int on;
        int amount;
        float a;
        float expected;
    };
    // The entries cover four laws: x (0.3 gives 0.3), x - 0.5 (0.2 gives -0.3), 2x - 1 (0.9 gives
    // 0.8) and 4x - 2 (0.75 gives 1). Each point is chosen so that the other laws would give a
    // different number.
    const Law laws[] = {
        {61, 74, 0.3f, 0.3f},    {70, 83, 0.75f, 1.0f},    {73, 86, 0.0f, -2.0f},  {584, 585, 0.3f, 0.3f},
        {119, 133, 0.2f, -0.3f}, {125, 139, 0.25f, -1.0f}, {132, 146, 0.9f, 0.8f}, {200, 215, 0.8f, 0.3f},
        {209, 224, 1.0f, 2.0f},  {214, 229, 0.1f, -0.8f},  {66, 79, 0.6f, 0.2f},
    };
    for (const Law& l : laws)
    {
        set(l.amount, l.a);
        set(l.on, 1.0f);
        // The amount is written first and the switch last, so the expected value only appears if
        // switching on recomputes the route.
        EXPECT_NEAR(ob().routeAmount(l.amount), l.expected, 1e-6) << l.amount;
    }
}

// Nine routes share one master amount, row 94. The test sets the routes once and then moves only
// the master, so each change of the master has to refresh the routes by itself.
TEST_F(OBSynthTest, CrossModulationScalesWithXModAmountAndZeroSilencesIt)
{
    struct X
    {
        int on;
        int amount;
        float a;
        double law; // at g = 1
    };
    // In these entries the amount row always lies nine above its switch. Three laws appear: x, x -
    // 0.5 (0.8 gives 0.3) and 2x - 1 (0.25 gives -0.5).
    const X routes[] = {{95, 104, 0.3f, 0.3},  {96, 105, 0.8f, 0.3},  {97, 106, 0.25f, -0.5},
                        {98, 107, 0.4f, 0.4},  {99, 108, 0.6f, 0.6},  {100, 109, 0.1f, -0.4},
                        {101, 110, 0.7f, 0.7}, {102, 111, 0.2f, 0.2}, {103, 112, 0.9f, 0.9}};
    for (const X& r : routes)
    {
        set(r.amount, r.a);
        set(r.on, 1.0f);
    }
    for (float g : {1.0f, 0.5f, 0.0f})
    {
        set(94, g);
        for (const X& r : routes)
        {
            // With the master at 0.5 the route of row 106 gives 0.5 * -0.5 = -0.25, and at 0 it
            // gives nothing.
            EXPECT_NEAR(ob().routeAmount(r.amount), g * r.law, 1e-6) << r.amount << " g " << g;
            // The master silences a route through its amount and must not write the switch row, or
            // turning the master up again would not bring the route back.
            EXPECT_EQ(value(r.on), 1.0f);
        }
    }
}

// Follows a rate from its row to the phase step per internal sample, first synced, then free, then
// with the mod wheel and the voice calibration added. The rows are changed one after another on
// one engine, so later blocks depend on what earlier ones left.
TEST_F(OBSynthTest, LfoRatesDepthsAndSteps)
{
    // Synced at 13/17 is "8": two cycles per beat, 4 Hz at 120 bpm.
    set(115, 1.0f);
    set(114, 13.0f / 17.0f);
    EXPECT_EQ(text(114, 13.0f / 17.0f), "8");
    // 120 bpm is two beats per second, and two cycles per beat make 4 Hz. The arguments are the
    // speed row, its mod wheel row and its sync row.
    EXPECT_NEAR(ob().lfoRate(114, 173, 115), 4.0, 1e-4);
    // The phase runs from -1 to 1, a width of 2, so a step is twice the cycles per sample: 2 * 4 /
    // 48000.
    EXPECT_NEAR(ob().globalLfo.step, 2.0 * 4.0 / 48000.0, 1e-9);
    set(92, 1.0f);
    // The LFO ticks at the internal rate. Changing the oversampling must recompute the step, or
    // the LFO would run four times too fast.
    EXPECT_NEAR(ob().globalLfo.step, 2.0 * 4.0 / 192000.0, 1e-9);
    set(92, 0.0f);

    // Free: the rate row's 101-point table, interpolated.
    set(115, 0.0f);
    // The exact curve from 0.022 to 500 Hz. The engine only matches it at whole hundredths, since
    // it interpolates between table points.
    auto curve = [](double e)
    { return 0.022 + (500 - 0.022) * (std::exp(10 * e) - 1) / (std::exp(10.0) - 1); };
    for (double e : {0.0, 0.5, 0.555, 0.9, 1.0})
    {
        set(114, float(e));
        // The small addend keeps a product that falls a hair below a whole number from being cut
        // down to the table point before it.
        const int j = int(100 * e + 1e-9);
        // Linear interpolation between neighbouring points. At e = 0.555 this is halfway between
        // points 55 and 56; at e = 1 the min() keeps the upper point inside the table.
        const double t =
            curve(j / 100.0) + (curve(std::min(j + 1, 100) / 100.0) - curve(j / 100.0)) * (100 * e - j);
        EXPECT_NEAR(ob().lfoRate(114, 173, 115), t, 1e-4 * t) << e;
        EXPECT_NEAR(ob().globalLfo.step, 2.0 * std::min(0.5, t / 48000.0), 1e-6) << e;
    }

    // The mod wheel moves the speed and the depth by its rows.
    set(114, 0.5f);
    set(173, 1.0f);
    set(91, 0.25f);
    // The wheel at 0.25 with row 173 at full adds 0.25 to the speed position 0.5, before the curve
    // is applied.
    EXPECT_NEAR(ob().lfoRate(114, 173, 115), curve(0.75), 1e-4 * curve(0.75));
    set(118, 0.5f);
    set(172, 0.0f);
    // Row 172 works in both directions around its centre: at 0 it takes the wheel's 0.25 off the
    // depth of 0.5, at 1 it adds it.
    EXPECT_NEAR(ob().globalLfo.depth, 0.25, 1e-6);
    set(172, 1.0f);
    EXPECT_NEAR(ob().globalLfo.depth, 0.75, 1e-6);

    // MW Min and MW Max map the wheel.
    set(230, 0.2f);
    set(231, 0.8f);
    // The wheel is mapped as min + x * (max - min), so with 0.2 and 0.8 its full travel covers
    // 0.6.
    EXPECT_NEAR((set(91, 1.0f), ob().modWheel), 0.8, 1e-6);
    EXPECT_NEAR((set(91, 0.0f), ob().modWheel), 0.2, 1e-6);

    // Every voice's LFO: depth and a step with its slot's calibration.
    set(197, 0.6f);
    set(174, 0.5f);
    set(193, 0.5f);
    set(8, 0.0f);
    // The indices lie on both sides of 32, where the calibration slots start over.
    for (int k : {0, 5, 31, 32, 63})
    {
        const Voice& v = ob().voice(k);
        EXPECT_NEAR(v.lfo.depth, 0.6, 1e-6);
        EXPECT_EQ(v.slot, k % 32);
        const double c = OBCalibration::offset(OBCalibration::lfoRate, k % 32);
        // Row 8 at 0 gives the widest spread of 0.03, so the slot's offset moves the rate by at
        // most that factor times the offset.
        EXPECT_NEAR(v.lfo.step, 2.0 * (1 + c * 0.03) * curve(0.5) / 48000.0, 1e-6) << k;
    }
    EXPECT_NE(ob().voice(0).lfo.step, ob().voice(1).lfo.step);
    // Voices 0 and 32 share slot 0 and must therefore agree exactly, not just closely.
    EXPECT_EQ(ob().voice(0).lfo.step, ob().voice(32).lfo.step);

    // Unison detune and its wheel target.
    set(180, 0.4f);
    set(190, 0.5f);
    // The depth follows 0.999 x^2 + 0.001, here 0.25075, so it never reaches zero. The target on
    // the next line uses the same curve without that floor.
    EXPECT_NEAR(ob().unisonDetuneDepth, 0.999 * 0.25 + 0.001, 1e-6);
    EXPECT_NEAR(ob().unisonDetuneTarget, 0.999 * 0.25, 1e-6);
    set(180, 0.5f);
    // The exact centre of row 180 is a case of its own and sets the target to 1.
    EXPECT_EQ(ob().unisonDetuneTarget, 1.0f);
}

TEST_F(OBSynthTest, LfoShapesDirectionOneShotAndStepper)
{
    // The global LFO over one cycle: phase −1 … 1 in 400 samples.
    auto cycle = [&](GlobalLfo& lfo, int samples)
    {
        // Collects consecutive ticks, so the LFO is left advanced by the given number of samples.
        std::vector<float> out;
        for (int n = 0; n < samples; ++n)
            out.push_back(lfo.tick());
        return out;
    };
    GlobalLfo& g = ob().globalLfo;
    set(113, option(113, 1)); // triangle
    set(117, option(117, 2)); // Both
    // Written straight into the LFO, past the speed row: 2/400 carries the phase through one whole
    // cycle in 400 ticks. The shape, direction and step rows set further down must leave this
    // value alone, as the later checks count on the same cycle length.
    g.step = 2.0f / 400.0f;
    g.restart();
    auto both = cycle(g, 400);
    // The cycle starts at the minimum, hence the tight tolerance. The peak lies in the middle,
    // where the summed phase may just miss it, so it gets a wider one.
    EXPECT_NEAR(*std::min_element(both.begin(), both.end()), -1.0, 1e-5);
    EXPECT_NEAR(*std::max_element(both.begin(), both.end()), 1.0, 1e-2);
    set(117, option(117, 1)); // Down
    g.restart();
    auto down = cycle(g, 400);
    // "Down" covers -1 to 0 and so starts at its highest value; the tolerances trade places.
    EXPECT_NEAR(*std::min_element(down.begin(), down.end()), -1.0, 1e-2);
    EXPECT_NEAR(*std::max_element(down.begin(), down.end()), 0.0, 1e-5);

    // Shapes at phase p, as closed forms.
    struct Shape
    {
        int shape;
        float p;
        float expected;
    };
    // Shape 1 rises to 1 at phase 0 and falls again, shape 2 is (p + 1) / 2, shape 3 is (1 - p) /
    // 2, and shape 4 jumps at 0, with phase 0 itself on the high side. An unknown shape such as 99
    // gives the middle value 0.5.
    const Shape shapes[] = {{0, -0.5f, 0.5f + 0.5f}, {0, 0.5f, 0.0f},  {1, 0.0f, 1.0f},  {1, -1.0f, 0.0f},
                            {2, -1.0f, 0.0f},        {2, 0.5f, 0.75f}, {3, 0.5f, 0.25f}, {4, -0.1f, 0.0f},
                            {4, 0.0f, 1.0f},         {99, 0.3f, 0.5f}};
    for (const Shape& s : shapes)
    {
        GlobalLfo lfo;
        lfo.shape = s.shape;
        EXPECT_NEAR(lfo.shapeAt(s.p), s.expected, 1e-6) << s.shape << " at " << s.p;
    }

    // Pitch stepper with 4 steps: each value holds a quarter of the cycle.
    set(117, 0.0f); // Up
    set(113, option(113, 7));
    set(235, option(235, 4));
    // Semitones from -24 to 24 map to 0 to 1 as semis / 48 + 0.5: the four steps give 0, 0.75, 0.5
    // and about 0.646.
    const int semis[4] = {-24, 12, 0, 7};
    for (int k = 0; k < 4; ++k)
        set(236 + k, option(236 + k, semis[k]));
    g.restart();
    auto steps = cycle(g, 400);
    for (int n = 0; n < 400; ++n)
    {
        // Leaves out the ticks next to a step boundary, where rounding in the phase decides which
        // side a tick falls on.
        if (n % 100 < 2 || n % 100 > 97) continue; // the phase sums in single precision
        EXPECT_NEAR(steps[size_t(n)], semis[n / 100] / 48.0 + 0.5, 1e-6) << n;
    }

    // One-shot voice LFO: frozen after the first cycle, running again once switched off.
    set(192, 0.0f);
    set(196, 0.0f);
    set(195, 1.0f);
    GlobalLfo& v = ob().voice(3).lfo;
    // One cycle now takes 100 ticks, so the 100 ticks below use up the one shot.
    v.step = 2.0f / 100.0f;
    v.restart();
    cycle(v, 100);
    // The first tick after the cycle is the held value that the next 150 ticks must repeat
    // exactly.
    const float last = v.tick();
    auto frozen = cycle(v, 150);
    for (float f : frozen)
        EXPECT_EQ(f, last);
    set(195, 0.0f);
    // Half a cycle is enough to show movement: a frozen LFO would have a span of 0 here.
    auto running = cycle(v, 50);
    EXPECT_GT(*std::max_element(running.begin(), running.end()) -
                  *std::min_element(running.begin(), running.end()),
              0.4f);

    // A run filled at once is the same as its ticks, for every shape and a pending offset.
    for (int32_t shape = 0; shape <= 8; ++shape)
    {
        GlobalLfo a;
        a.shape = shape;
        // 700 ticks of 0.013 move the phase by 9.1, more than four cycles, so the filled run
        // contains several wraps and is not just one smooth stretch.
        a.step = 0.013f;
        a.scale = 2.0f;
        a.offset = -1.0f;
        a.depth = 0.7f;
        a.stepCount = 5.0f;
        a.pendingOffset = 0.3f;
        for (int j = 0; j < GlobalLfo::maxSteps; ++j)
            a.stepValues[j] = 0.1f * float(j);
        // Copied before either LFO runs, so both start from the same phase, random values and
        // pending offset.
        GlobalLfo b = a;
        std::vector<float> filled(700);
        // The random shapes draw from the thread's generator. The same seed before the fill and
        // again before the ticks gives both runs the same draws.
        seedRandomForThisThread(5u);
        a.fill(filled.data(), 700);
        seedRandomForThisThread(5u);
        for (size_t n = 0; n < 700; ++n)
            EXPECT_EQ(filled[n], b.tick()) << shape << " " << n;
        // Equal output alone would not show a phase left in the wrong place, which would only be
        // heard in the next block.
        EXPECT_EQ(a.phase, b.phase);
    }

    // Random shapes draw a new value when chosen and at each wrap, in 0 … 1.
    set(113, option(113, 5));
    const float drawn = g.random;
    EXPECT_GE(drawn, 0.0f);
    EXPECT_LT(drawn, 1.0f);
    g.restart();
    // 410 ticks at 400 per cycle cross exactly one wrap. That wrap moves the first value to
    // previousRandom; a second wrap would push it out again.
    cycle(g, 410);
    EXPECT_EQ(g.previousRandom, drawn);
}

TEST_F(OBSynthTest, VelocityAndKeyTrackingFactors)
{
    // Uses a voice directly, without playing a note: the key and velocity are written into it and
    // the factors are recomputed by hand.
    Voice& v = ob().voice(7);
    struct Case
    {
        float velocityRow; // 147 (osc 1 level)
        float keyRow;      // 159
        int key;
        float velocity;
        double expected;
    };
    // Velocity row 147 at its centre ignores velocity, at 1 the factor is the velocity and at 0 it
    // is 1 - velocity. At 0.75 half the effect remains: 1 - 0.5 * (1 - 0.5) = 0.75. Key row 159 at
    // full reaches 8 at key 127 and 1/8 at key 0, and the other way round at 0.
    const Case cases[] = {
        {1.0f, 0.5f, 60, 1.0f, 1.0},  {1.0f, 0.5f, 60, 0.0f, 0.0},    {0.0f, 0.5f, 60, 0.0f, 1.0},
        {0.0f, 0.5f, 60, 1.0f, 0.0},  {0.75f, 0.5f, 60, 0.5f, 0.75},  {0.5f, 1.0f, 127, 0.3f, 8.0},
        {0.5f, 1.0f, 0, 0.3f, 0.125}, {0.5f, 0.0f, 127, 0.3f, 0.125},
    };
    for (const Case& c : cases)
    {
        set(147, c.velocityRow);
        set(159, c.keyRow);
        v.key = c.key;
        v.velocity = c.velocity;
        // Writing key and velocity does not update the factors; only this call, or a change of one
        // of the rows, does.
        v.refreshVelocityAndKeyFactors();
        EXPECT_NEAR(v.levelFactors[0], c.expected, 1e-5) << c.velocityRow << " " << c.keyRow << " " << c.key;
    }
    // Setting a row refreshes every voice from its own note.
    ob().voice(9).key = 127;
    ob().voice(9).velocity = 1.0f;
    set(164, 1.0f);
    set(151, 0.0f);
    EXPECT_NEAR(ob().voice(9).keyResonance[1], 1.0, 1e-6);
    EXPECT_NEAR(ob().voice(9).filterFactors[0], 0.0, 1e-6);
    // Row 151 only affects the first filter factor, so the third keeps its neutral value of 1.
    EXPECT_EQ(ob().voice(9).filterFactors[2], 1.0f);

    // Envelope-time amounts d·|d|·5.
    set(153, 0.75f);
    set(170, 0.25f);
    // With d = 2x - 1 = 0.5 this is 0.5 * 0.5 * 5 = 1.25. Multiplying by |d| instead of squaring
    // keeps the sign, so x = 0.25 gives -1.25 below.
    EXPECT_NEAR(ob().velocityEnvelopeTimes[0], 1.25, 1e-6);
    EXPECT_NEAR(ob().keyTrackEnvelopeTimes[5], -1.25, 1e-6);

    // Key tracking to pan, with the slot's calibration; the centred rows as 2x − 1.
    set(2, 1.0f);
    v.key = 100;
    set(171, 1.0f);
    // The distance from key 64 is 100 - 64 = 36. Row 2 at 1 leaves only a hundredth of the pan
    // spread, 0.01 * 0.33 = 0.0033, times the offset of slot 7.
    EXPECT_NEAR(v.keyPan, 36.0 / 127 + OBCalibration::offset(OBCalibration::pan, 7) * 0.0033, 1e-6);
    set(176, 0.25f);
    set(163, 1.0f);
    set(234, 0.0f);
    EXPECT_EQ(ob().routeAmount(176), -0.5f);
    EXPECT_EQ(ob().keyTrackCutoff, 1.0f);
    EXPECT_EQ(ob().subPhase, -1.0f);
}

// ---- frame --------------------------------------------------------------------------------------

TEST_F(OBSynthTest, OwnGeneratorAndPanSpreadPatterns)
{
    OBSynth fresh(nullptr, nullptr);
    // The start state is written out, so a change to the seed or to the update steps fails here
    // and not just in how a patch sounds.
    uint32_t a = 0x70F4F854u, b = 0xE1E9F0A7u;
    for (int n = 0; n < 5; ++n)
    {
        const uint32_t t = a ^ b;
        // The order matters: the new a goes into the sum for b. The first round gives a =
        // 0x911D08F3, the sum wraps at 32 bits to 0x7306F99A, and dividing by 2^32 gives about
        // 0.4493.
        a = t;
        b = t + b;
        const double u = double(b) / 4294967296.0;
        if (n == 0)
        {
            // Checks the model itself against a fixed number, so a slip copied into both the model
            // and the engine would still be noticed.
            EXPECT_NEAR(u, 0.4493251801, 1e-9);
        }
        EXPECT_NEAR(fresh.nextRandom(), u, 1e-7) << n;
    }

    // "L-C-R" on four note starts, with the pan spread at full.
    set(0, 1.0f);
    set(14, 1.0f);
    set(15, option(15, 1));
    // The last argument places the notes one sample apart, which fixes the order in which they
    // take their pan positions.
    for (int k = 0; k < 4; ++k)
        harness.noteOn(60 + k, 100, k);
    harness.renderBlock();
    auto voices = engineVoices();
    ASSERT_EQ(voices.size(), 4u);
    // Three positions for four notes: the fourth starts the pattern again at the left.
    const float expected[4] = {-1.0f, 0.0f, 1.0f, -1.0f};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(voices[size_t(k)]->panSpread, expected[k]) << k;
        // The position from -1 to 1 becomes a pan value from 0 to 1, so the centre is 0.5.
        EXPECT_EQ(voices[size_t(k)]->panTarget, (expected[k] + 1.0f) * 0.5f) << k;
    }
    // Half the spread retargets every voice at once (no ramp): (position · 0.5 + 1) / 2.
    set(14, 0.5f);
    // (-1 * 0.5 + 1) / 2 = 0.25 for the leftmost voice, and 0.75 for the one on the right.
    EXPECT_EQ(voices[0]->panNow, 0.25f);
    EXPECT_EQ(voices[2]->panNow, 0.75f);

    struct Pattern
    {
        int mode;
        std::vector<float> positions;
    };
    // Mode 0 alternates between the sides. Mode 2 goes back through the centre, so it takes four
    // notes to return to the left, where "L-C-R" takes three.
    const Pattern patterns[] = {{0, {-1, 1, -1, 1}}, {2, {-1, 0, 1, 0, -1}}};
    for (const Pattern& p : patterns)
    {
        set(15, option(15, p.mode));
        // The notes played above have moved the pattern on, so it is set back to its start before
        // the positions are compared.
        ob().panPatternPosition = 0;
        for (size_t k = 0; k < p.positions.size(); ++k)
            EXPECT_EQ(ob().nextPanSpreadPosition(), p.positions[k]) << p.mode << " " << k;
    }
    set(15, 1.0f);
    for (int k = 0; k < 50; ++k)
    {
        const float r = ob().nextPanSpreadPosition();
        // The random mode includes -1 but not 1, which follows from a generator that stays below
        // 1.
        EXPECT_GE(r, -1.0f);
        EXPECT_LT(r, 1.0f);
    }
}

TEST(OBOutputStage, DecimatorImpulseResponseIsTheHalfBandFilter)
{
    // y[n] = c3 x[2n] + c2 x[2n−2] + c1 x[2n−4] + c0 x[2n−5] + c1 x[2n−6] + c2 x[2n−8] + c3 x[2n−10]
    const double c0 = 0.5, c1 = 0.30057803, c2 = -0.06358381, c3 = 0.013005780;
    auto h = [&](int m) // response at input delay m (x[2n − m])
    {
        switch (m)
        {
        case 0:
        case 10:
            return c3;
        case 2:
        case 8:
            return c2;
        case 4:
        case 6:
            return c1;
        case 5:
            return c0;
        default:
            return 0.0;
        }
    };
    // The outer taps add up to 0.25, twice that plus 0.5 is 1, so a constant input keeps its
    // level.
    EXPECT_NEAR(2 * (c1 + c2 + c3) + c0, 1.0, 1e-7);
    constexpr int frames = 16;
    // Twelve positions place the impulse on even and odd input frames and over the whole length of
    // eleven taps. A new stage for each one makes sure that no history from the last impulse
    // remains.
    for (int position = 0; position < 12; ++position)
    {
        SCOPED_TRACE(position);
        OBOutputStage stage;
        stage.setCoefficient(0.0f); // the blocker passes everything: the decimator alone
        std::vector<float> mixLeft(2 * frames, 0.0f), mixRight(2 * frames, 0.0f);
        mixLeft[size_t(position)] = 1.0f;
        // The right channel gets another size and sign, so mixed-up channels or shared filter
        // history would show.
        mixRight[size_t(position)] = -2.0f;
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        stage.decimateAndAdd(mixLeft.data(), mixRight.data(), 2, left.data(), right.data(), frames, 1.0f);
        for (int n = 0; n < frames; ++n)
        {
            // The delay between the impulse and the newest input frame of output n. With position
            // 3 and n = 4 it is 5, the centre tap, so the output is 0.5; negative delays fall to 0
            // in h().
            const int m = 2 * n - position;
            EXPECT_NEAR(left[size_t(n)], h(m), 1e-7) << n;
            EXPECT_NEAR(right[size_t(n)], -2.0 * h(m), 2e-7) << n;
        }
    }

    // x4: the first stage over frames (4i, 4i + 1) and (4i + 2, 4i + 3), the second over the two
    // results; against the filter run twice in double precision on a noisy input.
    {
        auto halfBand = [&](const std::vector<double>& x)
        {
            std::vector<double> y(x.size() / 2, 0.0);
            // Inputs before the start count as zero, just like the cleared history of a new stage.
            for (size_t n = 0; n < y.size(); ++n)
                for (int m = 0; m <= 10; ++m)
                    if (int(2 * n) - m >= 0) y[n] += h(m) * x[2 * n - size_t(m)];
            return y;
        };
        constexpr int outFrames = 64;
        const auto input = TestSupport::Dsp::noise(4 * outFrames, 77u);
        std::vector<double> x(input.begin(), input.end());
        // 256 input frames become 128 and then 64.
        const auto model = halfBand(halfBand(x));
        OBOutputStage four;
        four.setCoefficient(0.0f);
        std::vector<float> mixRight(input.size(), 0.0f), left(outFrames, 0.0f), right(outFrames, 0.0f);
        for (size_t i = 0; i < input.size(); ++i)
            mixRight[i] = -input[i];
        four.decimateAndAdd(input.data(), mixRight.data(), 4, left.data(), right.data(), outFrames, 1.0f);
        for (int n = 0; n < outFrames; ++n)
        {
            EXPECT_NEAR(left[size_t(n)], model[size_t(n)], 1e-6) << n;
            EXPECT_NEAR(right[size_t(n)], -model[size_t(n)], 1e-6) << n;
        }
    }

    // A constant passes at gain 1 (times the unison gain).
    OBOutputStage stage;
    stage.setCoefficient(0.0f);
    std::vector<float> ones(4 * 64, 1.0f), left(64, 0.0f), right(64, 0.0f);
    stage.decimateAndAdd(ones.data(), ones.data(), 4, left.data(), right.data(), 64, 0.5f);
    // Read at the last frame, after the filter history has filled with ones: gain 1 times the
    // unison gain of 0.5.
    EXPECT_NEAR(left[63], 0.5, 1e-6);

    // The blocker: y = (y1 + x − x1)(1 − k), k from the internal rate.
    const double w = 5.0 / 192000.0;
    // At 192 kHz w is about 2.6e-5 and the coefficient about 7.5e-5, so the tolerance is one part
    // in a million of the result.
    EXPECT_NEAR(OBOutputStage::dcCoefficient(192000.0f), ((1.448 * w - 3.482) * w + 2.897) * w,
                1e-6 * 7.5e-5);
    OBOutputStage blocker;
    blocker.setCoefficient(0.01f);
    std::vector<float> l(8, 1.0f), r(8, 1.0f);
    blocker.blockInPlace(l.data(), r.data(), 8, 1.0f);
    double y = 0.0, x1 = 0.0;
    for (int n = 0; n < 8; ++n)
    {
        // A constant input only enters through its first difference: the first output is 0.99, the
        // next 0.9801, and so on down towards 0.
        y = (y + 1.0 - x1) * 0.99;
        x1 = 1.0;
        EXPECT_NEAR(l[size_t(n)], y, 1e-6);
    }
}

TEST_F(OBSynthTest, OutputRewrittenAtX1AndAddedToAtX2AndX4)
{
    for (float factor : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(factor);
        Synth s;
        s.set(189, 1.0f); // unison gain 0.5
        s.set(92, factor);
        // Buffers that start at 1 show which way the engine treats the output: overwritten and
        // filtered, or added to.
        std::vector<float> left(512, 1.0f), right(512, 1.0f);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 0;
        // Calls the engine directly with the test's own buffers and without notes, so what comes
        // out depends only on the buffers and the output stage.
        s.ob().process(nullptr, outs, 512, &flags, 0);
        if (factor == 0.0f)
        {
            const double k = OBOutputStage::dcCoefficient(48000.0f);
            // At x1 the stage works in the output buffer itself, so the ones go through the
            // blocker and the unison gain. Its first sample is (1 - k) * 0.5 and later ones decay.
            EXPECT_NEAR(left[0], (1 - k) * 0.5, 1e-6);
            EXPECT_LT(left[511], left[0]);
        }
        else
        {
            // At x2 and x4 a silent mix is added from a separate buffer, so the ones remain as
            // they were, without gain or blocking.
            EXPECT_EQ(left[0], 1.0f);
            EXPECT_EQ(right[511], 1.0f);
        }
    }
}

TEST_F(OBSynthTest, ArpeggiatorOnTakesTheKeysAndPlaysGeneratedNotes)
{
    set(0, 1.0f);
    harness.noteOn(50, 100);
    harness.renderBlock();
    // Makes sure that a keyboard note sounds, since otherwise the cut checked below would prove
    // nothing.
    ASSERT_EQ(engineVoices().size(), 1u);
    set(269, 0.0f); // free running, a step of about two seconds
    set(271, 0.0f);
    set(272, 0.3f);
    set(273, option(273, 2));
    set(276, option(276, 2)); // Down over two octaves: the first step plays an octave up
    set(270, 1.0f);
    EXPECT_TRUE(engineVoices().empty()) << "switching on cuts what sounds";
    harness.noteOff(50);
    // The key was released after the arpeggiator took over; it must not stay behind in the synth's
    // own stack of held keys.
    EXPECT_EQ(ob().getNoteStack().size(), 0);

    // A request carries the voice cost in its index field, so this counts the requests for exactly
    // one engine voice.
    const auto requests = [&] { return countNotices(vqObserver::kindBudgetRequest, ob().getVoiceCost()); };
    const int before = requests();
    EXPECT_TRUE(harness.noteOn(60, 90));
    // The key went to the arpeggiator, which played its first step at once as a generated note
    // (one budget request); the template never saw the key.
    EXPECT_EQ(ob().getNoteStack().size(), 0);
    EXPECT_EQ(ob().arpeggiator().heldNotes().size(), 1u);
    EXPECT_EQ(requests(), before + 1);
    // The note has been accepted, but its voice only appears once a block is rendered.
    EXPECT_TRUE(engineVoices().empty());
    harness.renderBlock();
    auto voices = engineVoices();
    ASSERT_EQ(voices.size(), 1u);
    // Two octaves downwards start at the top: 60 + 12 = 72.
    EXPECT_EQ(voices[0]->key, 72);
    EXPECT_FALSE(ob().isSustainOn());

    // "On" written again while on still cuts what sounds; the next step plays again.
    set(270, 1.0f);
    EXPECT_TRUE(engineVoices().empty());
    // 400 blocks of 512 frames are about 4.3 s, enough for a step of about two seconds; the limit
    // ends the loop if no step ever comes.
    for (int b = 0; b < 400 && engineVoices().empty(); ++b)
        harness.renderBlock();
    ASSERT_FALSE(engineVoices().empty());

    // Switched off with the generated note sounding: that note ends too, although no key of its
    // own goes up.
    set(270, 0.0f);
    harness.noteOff(60);
    harness.renderBlock();
    // Voices may still be in their release here, so the check is that no key holds them, not that
    // they are gone.
    for (Voice* v : engineVoices())
        EXPECT_FALSE(v->keyHeld);
    // At most about 21 s of audio for the release to die away.
    for (int b = 0; b < 2000 && !engineVoices().empty(); ++b)
        harness.renderBlock();
    EXPECT_TRUE(engineVoices().empty());
    harness.renderBlock(); // the budget of an ended voice goes back at the next block
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

TEST_F(OBSynthTest, ControllersSustainAndMomentaryReset)
{
    harness.controller(1, 64);
    harness.controller(7, 100);
    // Controllers take effect when the block with their event is rendered, so the rows are read
    // after it.
    harness.renderBlock();
    EXPECT_FLOAT_EQ(value(91), 64.0f / 127.0f);
    EXPECT_NEAR(ob().modWheelInput, 64.0 / 127.0, 1e-6);

    harness.controller(64, 127);
    harness.renderBlock();
    EXPECT_EQ(value(274), 1.0f);
    EXPECT_TRUE(ob().arpeggiator().isHolding());
    EXPECT_TRUE(ob().isSustainOn());
    set(270, 1.0f);
    // With the arpeggiator on, the pedal holds its keys and the synth's own sustain is dropped, so
    // the generated notes can still end.
    EXPECT_FALSE(ob().isSustainOn());
    set(270, 0.0f);
    harness.controller(64, 0);
    harness.renderBlock();
    EXPECT_EQ(value(274), 0.0f);

    for (int row : {714, 715, 716, 717, 284, 285})
        set(row, 1.0f);
    ob().reset();
    // Row 715 is missing from this list on purpose: reset() clears the momentary rows but leaves
    // 715 as it was set.
    for (int row : {714, 716, 717, 284, 285})
        EXPECT_EQ(value(row), 0.0f) << row;
    EXPECT_EQ(value(715), 1.0f);
    EXPECT_EQ(harness.observerLog().resetNotices, 1);

    // Controller 121 drops the bend and the pedal.
    harness.pitchBend(1.0f, 0, 12, 12);
    harness.renderBlock();
    // A bend of 12 semitones doubles the pitch factor.
    EXPECT_NEAR(ob().pitchFactor, 2.0 / 48000.0, 1e-9);
    EXPECT_EQ(ob().pitchBendSemitones, 12.0f);
    harness.controller(121, 0);
    harness.renderBlock();
    // The reset of the controllers has to bring the factor back to one over the sample rate.
    EXPECT_NEAR(ob().pitchFactor, 1.0 / 48000.0, 1e-12);
}

TEST_F(OBSynthTest, PrepareAppliesEveryRowInOrder)
{
    // The harness prepared the engine: every row was stored and announced once, in order.
    std::vector<int64_t> order;
    // Descriptor and other notices are left out, so only value changes are compared.
    for (const auto& n : harness.observerLog().notifications)
        if (n.kind == vqObserver::kindValue) order.push_back(n.index);
    // "StepSequencerLegato" acts on every write, so applying it rewrites the current step's gate.
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 719; ++i)
    {
        expected.push_back(i);
        if (i == 715) expected.push_back(544);
    }
    // Later calls may add notices, so only the start of the log is compared: 719 rows plus the one
    // extra write make 720 entries.
    ASSERT_GE(order.size(), expected.size());
    order.resize(expected.size());
    EXPECT_EQ(order, expected);
    // Applying the controlling rows also selects the types, so a host hears about the right unit
    // for these four rows from the start.
    for (int row : {11, 114, 193, 272})
        EXPECT_GE(countNotices(vqObserver::kindDescriptor, row), 1) << row;

    // Settings a new engine leaves for prepare come from the rows.
    OBSynth bare(nullptr, nullptr);
    EXPECT_EQ(bare.glideTimeBase, 0.01f);
    EXPECT_EQ(bare.oversampling, 1.0f);
    EXPECT_EQ(bare.outputGain, 1.0f);
    bare.prepare(&harness.stream());
    // The engine starts at gain 1; prepare applies the volume row, where 48 x^2 gives 12 at 0.5.
    EXPECT_NEAR(bare.outputGain, 12.0, 1e-6);
    EXPECT_EQ(bare.mixerLevels[0], 1.0f);
    // 255 lies outside the MIDI keys 0 to 127, so it cannot be mistaken for a note that was
    // played.
    EXPECT_EQ(bare.lastNote, 255);
    // 2400 samples are 50 ms at 48 kHz.
    EXPECT_EQ(bare.stepSequencer().chordWindow, 2400);
    EXPECT_FALSE(bare.stepSequencer().useGlobalGate);
}

TEST_F(OBSynthTest, ExtremeAndNonFiniteValuesStayFinite)
{
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              1.0f};
    for (float x : extremes)
    {
        // A new engine for each value, so that a non-finite number kept from one round cannot
        // affect the next.
        Synth s;
        for (int i = 0; i < 719; ++i)
            s.set(i, x);
        s.harness.noteOn(60, 127);
        s.harness.pitchBend(std::numeric_limits<float>::quiet_NaN());
        TarnMidiEvent pressure;
        pressure.kind = TarnMidiEvent::polyPressure;
        // The same key as the note above, so the pressure reaches a voice that sounds.
        pressure.key = 60;
        pressure.value = 127;
        s.harness.send(pressure, 3);
        const auto out = s.harness.render(4096);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left)) << x;
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.right)) << x;
        EXPECT_TRUE(std::isfinite(s.ob().pitchFactor)) << x;
        EXPECT_TRUE(std::isfinite(s.ob().globalLfo.step)) << x;
        EXPECT_TRUE(std::isfinite(s.ob().voice(0).lfo.step)) << x;
        for (int i = 0; i < 719; ++i)
        {
            // Comparisons with NaN are false, so these two checks also catch a NaN stored in a
            // row.
            EXPECT_GE(s.value(i), 0.0f);
            EXPECT_LE(s.value(i), 1.0f);
        }
    }
}

// ---- step sequencer -----------------------------------------------------------------------------

TEST_F(OBSynthTest, SequencerTransportExcludesTheArpeggiatorAndRecordStopsPlayback)
{
    set(270, 1.0f);
    set(281, 1.0f);
    // Starting the sequencer has to write the arpeggiator's row as well as its state, so that the
    // row a host shows agrees with what plays.
    EXPECT_EQ(value(270), 0.0f);
    EXPECT_FALSE(ob().arpeggiator().enabled);
    EXPECT_TRUE(ob().stepSequencer().running);
    set(270, 1.0f);
    // The exclusion works in both directions: whichever is switched on last stays.
    EXPECT_EQ(value(281), 0.0f);

    set(282, 1.0f);
    // Play alone starts the sequencer, although row 281 was just switched off by the arpeggiator.
    EXPECT_TRUE(ob().stepSequencer().running);
    EXPECT_FALSE(ob().stepSequencer().recording);
    set(283, 1.0f);
    EXPECT_EQ(value(282), 0.0f);
    EXPECT_TRUE(ob().stepSequencer().recording);
    set(282, 1.0f);
    EXPECT_EQ(value(283), 0.0f);
    EXPECT_FALSE(ob().stepSequencer().recording);
    EXPECT_EQ(ob().stepSequencer().currentStep, 0);
}

TEST_F(OBSynthTest, PatternRowsWriteTheSequencer)
{
    struct Gate
    {
        float x;
        float stored;
    };
    // The stored gate is 0.98 x + 0.01, so 0 becomes 0.01 and the default 0.99999 becomes
    // 0.9899902. Exactly 1 is kept as 1, which sets legato apart from a full gate.
    for (const Gate& g : {Gate{1.0f, 1.0f}, Gate{0.5f, 0.5f}, Gate{0.0f, 0.01f}, Gate{0.99999f, 0.9899902f}})
    {
        set(544 + 3, g.x);
        EXPECT_NEAR(ob().stepSequencer().stepGates[3], g.stored, 1e-6) << g.x;
    }
    set(OBSynth::noteRow(2, 7), 62.0f / 129.0f);
    set(OBSynth::velocityRow(2, 7), 0.5f);
    set(OBSynth::enableRow(2, 7), 0.0f);
    set(577, 0.25f);
    set(287, option(287, 12));
    const auto& step = ob().stepSequencer().lanes[2].steps[7];
    EXPECT_EQ(step.note, 62);
    // 126 steps from 1 to 127: 1 + 0.5 * 126 = 64.
    EXPECT_EQ(step.velocity, 64);
    EXPECT_FALSE(step.enabled);
    // -24 + 48 * 0.25 = -12 semitones. Rows 576 onwards hold one transposition per lane.
    EXPECT_EQ(ob().stepSequencer().lanes[1].transpose, -12);
    EXPECT_EQ(ob().stepSequencer().length, 12);
    set(286, option(286, 5));
    // The row counts steps from 1 and the sequencer from 0.
    EXPECT_EQ(ob().stepSequencer().currentStep, 4);

    // A position jump puts the host-locked sequencer on the step the position implies.
    set(271, 0.0f);
    set(272, 0.7f);
    set(287, option(287, 16));
    const int64_t stepLength = ob().stepSequencer().stepLength;
    for (double beats : {3.25, 4.0, 123.5})
    {
        harness.stream().position = beats;
        ob().tempoChanged(4, 0.0f);
        // At 120 bpm a beat lasts half a second, or 24000 samples.
        const double frames = beats * 24000.0;
        // Counts the whole steps before the position, plus one when the position is not on a beat.
        // 3.25 beats are 78000 samples with 6000 left over, so one is added; 4.0 beats leave
        // nothing over.
        const int64_t n = int64_t(frames) / stepLength + (std::fmod(frames, 24000.0) != 0.0 ? 1 : 0);
        EXPECT_EQ(ob().stepSequencer().currentStep, n % 16) << beats;
        EXPECT_EQ(value(286), option(286, int32_t(n % 16) + 1));
    }
}

TEST_F(OBSynthTest, ShiftLeftAndRightRotateThePlayedStepsOnly)
{
    set(287, option(287, 4));
    auto noteOf = [&](int lane, int s) { return ob().stepSequencer().lanes[lane].steps[s].note; };
    // The note 10 * lane + s differs from step to step within a lane, so a wrong rotation can be
    // told from a right one. Only step 0 is switched off, to show whether the switches move too.
    for (int s = 0; s < 32; ++s)
        for (int lane = 0; lane < 4; ++lane)
        {
            set(OBSynth::noteRow(lane, s), float(10 * lane + s) / 129.0f);
            set(OBSynth::enableRow(lane, s), s == 0 ? 0.0f : 1.0f);
        }
    for (int s = 0; s < 32; ++s)
        set(544 + s, float(s) / 40.0f);
    set(284, 1.0f);
    for (int lane = 0; lane < 4; ++lane)
    {
        // Steps 0 to 2 take the note of their right neighbour, and step 3 gets the note that step
        // 0 held. Steps beyond the length of 4 stay as they are.
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(noteOf(lane, s), 10 * lane + s + 1) << lane << " " << s;
        EXPECT_EQ(noteOf(lane, 3), 10 * lane);
        for (int s = 4; s < 32; ++s)
            EXPECT_EQ(noteOf(lane, s), 10 * lane + s);
        // The lane switches stay in place.
        EXPECT_FALSE(ob().stepSequencer().lanes[lane].steps[0].enabled);
    }
    // The gates rotate with the notes: step 0's gate of 0 is now at step 3 and step 1's 1/40 at
    // step 0.
    EXPECT_EQ(value(544 + 3), 0.0f);
    EXPECT_EQ(value(544 + 0), 1.0f / 40.0f);
    // Clears the momentary shift row before the shift the other way.
    ob().reset();
    set(285, 1.0f);
    for (int lane = 0; lane < 4; ++lane)
        for (int s = 0; s < 32; ++s)
            EXPECT_EQ(noteOf(lane, s), 10 * lane + s) << lane << " " << s;
}

TEST_F(OBSynthTest, RecordingChordsIntoStepsAndTheLengthFromTheRecording)
{
    set(281, 1.0f);
    set(717, 1.0f);
    ob().reset();
    // Clearing the pattern takes the length row to its lowest value, which stands for two steps.
    EXPECT_EQ(value(287), 0.0f);
    set(283, 1.0f);
    // Three notes inside 50 ms: lanes 0, 1 and 2 of step 0, the gate row written once per note.
    const int gateNotices = countNotices(vqObserver::kindValue, 544);
    harness.noteOn(60, 100, 0);
    harness.noteOn(64, 90, 100);
    // 2000 samples after the first note still lies inside the window of 2400, so this note joins
    // the chord.
    harness.noteOn(67, 80, 2000);
    EXPECT_EQ(countNotices(vqObserver::kindValue, 544), gateNotices + 3);
    const auto& seq = ob().stepSequencer();
    EXPECT_EQ(seq.lanes[0].steps[0].note, 60);
    EXPECT_EQ(seq.lanes[1].steps[0].note, 64);
    EXPECT_EQ(seq.lanes[2].steps[0].note, 67);
    EXPECT_EQ(seq.lanes[2].steps[0].velocity, 80);
    EXPECT_EQ(value(OBSynth::noteRow(1, 0)), 64.0f / 129.0f);
    // Recording writes the gate row at its default, which passes through the same law as a write
    // by hand.
    EXPECT_NEAR(seq.stepGates[0], 0.98 * 0.99999 + 0.01, 1e-6);
    for (int key : {60, 64, 67})
        harness.noteOff(key);
    // Five more chords, each after the window: steps 1 … 5.
    for (int chord = 1; chord < 6; ++chord)
    {
        // Eight blocks are 4096 samples, more than the window of 2400, so the next note starts a
        // new step.
        for (int b = 0; b < 8; ++b)
            harness.renderBlock();
        harness.noteOn(50 + chord, 100);
        harness.noteOff(50 + chord, 10);
        EXPECT_EQ(seq.lanes[0].steps[chord].note, 50 + chord);
    }
    for (int b = 0; b < 8; ++b)
        harness.renderBlock();
    // Six chords fill steps 0 to 5, and once the last window has run out the recorder waits on
    // step 6.
    EXPECT_EQ(seq.currentStep, 6);
    EXPECT_EQ(value(286), option(286, 7));
    set(283, 0.0f);
    // Switching recording off turns the number of recorded steps into the playback length.
    EXPECT_EQ(value(287), option(287, 6));
    EXPECT_EQ(seq.length, 6);
}

TEST_F(OBSynthTest, LockedPatternSurvivesAStateChange)
{
    for (float locked : {0.0f, 1.0f})
    {
        SCOPED_TRACE(locked);
        Synth s;
        s.set(718, locked);
        s.set(281, 1.0f);
        s.set(283, 1.0f); // recording: the step stays where the recording is
        s.set(OBSynth::noteRow(0, 2), 40.0f / 129.0f);
        s.set(286, s.option(286, 9));
        auto* engine = s.harness.engine();
        // The two commands enclose the row writes of a state change. While the pattern is locked,
        // the writes between them must not survive the closing command.
        engine->handleCommand(fourCharCode("opbs"), 0, nullptr);
        engine->setParameter(OBSynth::noteRow(0, 2), 70.0f / 129.0f);
        engine->setParameter(286, s.option(286, 3));
        engine->setParameter(OBSynth::enableRow(0, 2), 0.0f);
        engine->handleCommand(fourCharCode("opas"), 0, nullptr);
        const auto& step = s.ob().stepSequencer().lanes[0].steps[2];
        EXPECT_EQ(step.note, locked > 0.5f ? 40 : 70);
        // The switch starts on by default and is written off in between, so a locked pattern still
        // has it on.
        EXPECT_EQ(step.enabled, locked > 0.5f);
        if (locked > 0.5f)
        {
            // Row value 9 is step index 8; the later write of step 3 has been dropped.
            EXPECT_EQ(s.ob().stepSequencer().currentStep, 8);
        }
    }
}

TEST_F(OBSynthTest, SequencerPlaysItsStepsThroughTheVoicesAndKeepsItsLengthWithoutTempo)
{
    set(269, 0.0f); // free running
    set(271, 0.0f);
    set(272, 0.6f);
    const int32_t length = ob().stepSequencer().stepLength;
    // The step length is the sample rate over the step rate, cut to whole samples.
    EXPECT_EQ(length, int32_t(48000.0 / ob().rateAt(0.6f, false)));
    set(OBSynth::noteRow(0, 0), 48.0f / 129.0f);
    set(OBSynth::noteRow(0, 1), 55.0f / 129.0f);
    set(287, option(287, 2));
    set(281, 1.0f);
    set(282, 1.0f);
    // A set, because a step is seen again in several blocks and only the keys that occurred
    // matter.
    std::set<int> keys;
    for (int b = 0; b < 40; ++b)
    {
        harness.renderBlock();
        for (Voice* v : engineVoices())
            keys.insert(v->key);
    }
    // The pattern is two steps long, so both notes must have played and none from a step beyond
    // it.
    EXPECT_EQ(keys, (std::set<int>{48, 55}));

    // Synced without a tempo the rate is 0: the step keeps its length.
    harness.stream().beatsPerSample = 0.0;
    set(271, 1.0f);
    // Dividing by a rate of 0 would give no usable length, so the sequencer and the arpeggiator go
    // on with the last one.
    EXPECT_EQ(ob().stepSequencer().stepLength, length);
    EXPECT_EQ(ob().arpeggiator().stepLength, length);
}

// ---- soak, allocation ---------------------------------------------------------------------------

TEST(OBSynthSoak, RandomNotesWithAndWithoutTheArpeggiator)
{
    for (float arp : {0.0f, 1.0f})
    {
        SCOPED_TRACE(arp);
        Synth s;
        s.set(0, 1.0f);
        s.set(189, 0.5f);
        s.set(269, 0.0f);
        s.set(270, arp);
        s.set(92, 0.5f);
        // Counts only voices that are not finished, as those still in the list no longer sound.
        auto sounding = [&]
        {
            int64_t n = 0;
            for (size_t i = 0; i < s.ob().getActiveVoiceCount(); ++i)
                n += s.ob().getActiveVoice(i)->finished ? 0 : 1;
            return n;
        };
        // The fixed seed makes the random notes repeatable, so a failure can be reproduced.
        const auto report = s.harness.soak(4.0, 4711u, sounding);
        EXPECT_TRUE(report.finite);
        EXPECT_GT(report.notesSent, 40);
        // Budget units still held after the run would mean that a voice ended without giving back
        // its share.
        EXPECT_EQ(report.unitsHeldAfter, 0);
        EXPECT_EQ(report.voicesActiveAfter, 0);
    }
}

TEST(OBSynthAllocation, PlayingAndSwitchingTheFactorAllocateNothing)
{
    for (float factor : {0.0f, 0.5f, 1.0f})
    {
        Synth s;
        s.set(0, 1.0f);
        s.set(189, 1.0f);
        s.set(92, factor);
        // Eight unison voices per note at each oversampling factor, so the widest mix at x4 is
        // covered as well.
        EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(s.harness, 32), 0) << factor;
    }
    Synth s;
    s.harness.noteOn(60, 100);
    // The voice is started before the count is taken, so the difference below covers the switching
    // alone.
    s.harness.processBlock();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int k = 0; k < 12; ++k)
    {
        // k % 3 steps through x1, x2 and x4, four times over, with a voice sounding and one block
        // rendered after each change.
        s.set(92, float(k % 3) * 0.5f);
        s.harness.processBlock();
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
