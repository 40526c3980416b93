// plume-sanitize: address
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/SynthEngineCreators.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/EngineSetup.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Every synth-engine row of the class table, created by name inside a patch, fed the events no
// player sends, and bent both ways.
namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
/** Slots large enough for any engine's voice (the largest, ModernAnalogV2's, is about 118 KiB). */
constexpr size_t roomyVoice = size_t(1) << 17;
/** Far above any engine's loudest note (about +36 dB): what "bounded" means here. */
constexpr double peakBound = 64.0;
/** The least peak of a plain note of any engine (about −40 dBFS): an engine below it is not
    heard in the harness, and its rows here would prove nothing. */
constexpr double soundFloor = 0.01;
/** TestSynth's own loudest output, as its gain law gives it: every voice of the pool at the
    loudest velocity (amplitude 127² × 0.0001), at its default level (gain 4 × 0.5² = 1) and in
    phase at the peak of its wave c − c³, which is 2 / (3√3). */
const double testSynthLoudest =
    double(TarnVoiceManager::maxVoices) * 127.0 * 127.0 * 1e-4 * 1.0 * 2.0 / (3.0 * std::sqrt(3.0));

struct Row
{
    const char* name;
    /** Null when one plain sustained note has a steady period that a bend moves; else why its
        pitch cannot be measured that way. */
    const char* unpitchedBecause;
    /** Whether the engine sounds by processing its input (it hears a tone). */
    bool hearsInput = false;
    /** The peak no block may pass. */
    double bound = peakBound;
    /** The frequency ratio a bend of −1 … 1 gives, for the ranges the patch sends with it; null:
        2^(bend × range / 12) with the range on the bend's side. */
    double (*bendLaw)(double bend, int32_t up, int32_t down) = nullptr;
};

/** The organ bends its whole rotor: up by 2 semitones whatever the ranges, down by as much and
    slowed besides, to 1 % of its speed at a full bend. */
double organBend(double bend, int32_t, int32_t)
{
    return std::exp2(2.0 * bend / 12.0) * (bend < 0.0 ? (bend + 1.0) * 0.99 + 0.01 : 1.0);
}

double rangeBend(double bend, int32_t up, int32_t down)
{
    return std::exp2(bend * (bend > 0.0 ? up : down) / 12.0);
}

const Row rows[] = {
    {"VintageBassline", nullptr},
    {"ElectricPianoModel", nullptr},
    {"DrumSynth", "takes no bend: a hit is tuned by its key alone"},
    {"FMSynth", "takes no bend"},
    {"PhysicalModel", "takes no bend"},
    {"Sampler", "plays each note at the rate its start sets: takes no bend"},
    {"Scratcher", "plays its record at a speed that a scratch pattern sweeps"},
    {"SuperAnalog", nullptr},
    // Its voices add without limit: its bound is its own loudest stack.
    {"TestSynth", "takes no bend", false, testSynthLoudest},
    {"TonewheelOrgan", nullptr, false, peakBound, organBend},
    {"VocalCords", nullptr},
    {"AnaloguePoly", nullptr},
    {"ModernAnalogV2", nullptr},
    {"FMBass", nullptr},
    {"Harmonizer", nullptr, true},
    {"FM6", nullptr},
    {"MiniClone", nullptr},
    {"OBSynth", nullptr},
    {"J106", nullptr},
    {"SH101", nullptr},
    {"GrovoSynthDemo", nullptr},
    {"GranularSynth", "its steady tone is its VA layer, which the bend does not reach; the bend moves only "
                      "its grains, read from scattered places of a sample"},
};

/** An engine created by name inside a patch with a content manager, its content (if it plays
    any) written into a temporary folder and loaded, and a tone at its input if it hears one. */
struct Created
{
    explicit Created(const Row& row, size_t voiceSize = roomyVoice)
        : setup(TestSupport::Dsp::engineSetupFor(row.name, folder.path())),
          harness((registerSynthEngineCreators(), row.name), SynthEngineHarness::InPatch{voiceSize, &manager})
    {
        if (harness.engine() == nullptr) return;
        setup.applyTo(*harness.engine());
        // The housekeeping a patch runs between blocks, where loads a parameter asked for are
        // done (DrumSynth's model).
        harness.engine()->reset();
        if (row.hearsInput) harness.setInputTone(220.0, 0.5f);
    }
    explicit Created(const char* name, size_t voiceSize = roomyVoice) : Created(Row{name, nullptr}, voiceSize)
    {
    }
    TestSupport::TempFolder folder;
    content manager;
    TestSupport::Dsp::EngineSetup setup;
    SynthEngineHarness harness;
};

/** One block, checked: finite and bounded. */
void renderChecked(SynthEngineHarness& h, const std::string& what, double bound = peakBound,
                   int32_t frames = 512)
{
    const TestSupport::StereoRender out = h.renderBlock(frames);
    ASSERT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right)) << what;
    ASSERT_LE(std::max(TestSupport::Dsp::peakOf(out.left), TestSupport::Dsp::peakOf(out.right)), bound)
        << what;
}

/** The semitones of a full bend up and down as the patch sends them with every bend: its
    "BendRangeUp" and "BendRangeDown", which an engine with a bend range of its own sets. */
std::pair<int32_t, int32_t> patchBendRanges(TarnPatch& patch)
{
    auto range = [&](const char* id)
    {
        const int64_t i = patch.findParameter(id, 0);
        return patch.getParameterDescriptor(i)->type->normalisedToIndex(patch.getParameter(i));
    };
    return {range("BendRangeUp"), range("BendRangeDown")};
}

TarnMidiEvent pitchEvent(float bend, int32_t up, int32_t down, float offset)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::pitchBend;
    e.key = uint8_t(up);
    e.value = uint8_t(down);
    e.bend = bend;
    e.semitoneOffset = offset;
    return e;
}
} // namespace

TEST(SynthEngineEvents, EveryEngineSoundsAPlainNoteInTheHarness)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Created c(row);
        ASSERT_NE(c.harness.engine(), nullptr);
        c.harness.noteOn(60, 100);
        c.harness.noteOnTransposed(67, 100, 0, 0.0f);
        double peak = 0.0;
        for (int b = 0; b < 8; ++b)
        {
            const TestSupport::StereoRender out = c.harness.renderBlock(512);
            peak = std::max({peak, TestSupport::Dsp::peakOf(out.left), TestSupport::Dsp::peakOf(out.right)});
        }
        EXPECT_GT(peak, soundFloor);
    }
}

TEST(SynthEngineEvents, OddEventsLeaveEveryEngineFiniteBoundedAndItsVoicesFree)
{
    const float odd[] = {notANumber, inf, -inf, 1e30f, -1e30f, 3e38f};
    const int32_t transposes[] = {
        1536, -1536, 1476, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Created c(row);
        SynthEngineHarness& h = c.harness;
        ASSERT_NE(h.engine(), nullptr);
        // A note that sounds, then every odd pitch event while it plays.
        h.noteOn(60, 100);
        renderChecked(h, "plain note", row.bound);
        for (float x : odd)
        {
            h.send(pitchEvent(x, 2, 2, 0.0f), 0);
            renderChecked(h, "bend " + std::to_string(x), row.bound);
            h.send(pitchEvent(0.5f, 255, 255, x), 0);
            renderChecked(h, "fine offset " + std::to_string(x), row.bound);
            h.send(pitchEvent(x, 255, 255, x), 0);
            renderChecked(h, "both " + std::to_string(x), row.bound);
        }
        // After the last odd event, a plain one: nothing odd stays in the pitch.
        h.pitchBend(0.25f);
        for (int b = 0; b < 4; ++b)
            renderChecked(h, "after the odd bends", row.bound);
        // Odd notes: keys and velocities beyond MIDI's, huge transposes, odd fine offsets.
        for (int32_t key : {0, 127, 128, 255})
            for (int32_t velocity : {0, 1, 127, 128, 255})
                h.noteOn(key, velocity);
        renderChecked(h, "odd keys and velocities", row.bound);
        for (int32_t t : transposes)
        {
            h.noteOnTransposed(60, 100, t, 0.0f);
            renderChecked(h, "transpose " + std::to_string(t), row.bound);
        }
        for (float x : odd)
        {
            h.noteOnTransposed(64, 100, 0, x);
            renderChecked(h, "note fine offset " + std::to_string(x), row.bound);
            h.noteOnTransposed(200, 255, 1536, x);
            renderChecked(h, "everything at once " + std::to_string(x), row.bound);
        }
        for (int b = 0; b < 20; ++b)
            renderChecked(h, "odd notes playing", row.bound);
        // All notes off and all sound off, then the longest release the engines keep.
        // Engines without all-notes-off hear a note-off for every key they were sent.
        h.controller(64, 0);
        h.controller(123, 0);
        h.controller(120, 0);
        for (int32_t key = 0; key < 256; ++key)
            h.noteOff(key);
        for (int b = 0; b < 300; ++b)
            renderChecked(h, "releasing", row.bound);
        if (auto* managed = h.voiceManaged()) managed->serviceVoices(512);
        EXPECT_EQ(h.voicePool()->getActiveVoiceCount(), 0);
        EXPECT_EQ(h.observerLog().heldBudgetUnits, 0);
    }
}

TEST(SynthEngineEvents, AnEngineThatClearsThePatchsBuffersAddsNothingThatWasThere)
{
    // Buffers the patch has not cleared yet may hold anything: every engine sounds the same into
    // them as into cleared ones, its random draws replayed from one seed. One that sounded has
    // taken the clearing over, or the next part would clear its sound away.
    auto play = [](const Row& row, float garbage)
    {
        Duzar::Ruzave::seedRandomForThisThread(157);
        Created c(Row{row.name, row.unpitchedBecause});
        c.harness.startBlocksUncleared(garbage);
        c.harness.noteOn(60, 100);
        c.harness.noteOnTransposed(67, 100, 0, 0.0f);
        TestSupport::StereoRender all;
        for (int b = 0; b < 8; ++b)
        {
            // Every other block in two calls, as a patch splits a block at a part's events.
            const TestSupport::StereoRender out = c.harness.renderBlock(b % 2 == 0 ? 512 : 200);
            const int64_t flags = c.harness.lastFlags();
            EXPECT_FALSE((flags & vqDSP::flagOutputSilent) == 0 && (flags & vqDSP::flagClearOutputs) != 0)
                << "block " << b;
            all.left.insert(all.left.end(), out.left.begin(), out.left.end());
            all.right.insert(all.right.end(), out.right.begin(), out.right.end());
        }
        return all;
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const TestSupport::StereoRender cleared = play(row, 0.0f);
        const TestSupport::StereoRender uncleared = play(row, 0.37f);
        ASSERT_EQ(cleared.frames(), uncleared.frames());
        size_t differing = 0;
        for (size_t j = 0; j < cleared.frames(); ++j)
            differing +=
                cleared.left[j] != uncleared.left[j] || cleared.right[j] != uncleared.right[j] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
        // The engine that sounds by processing its input hears silence here.
        if (!row.hearsInput)
        {
            EXPECT_GT(
                std::max(TestSupport::Dsp::peakOf(cleared.left), TestSupport::Dsp::peakOf(cleared.right)),
                soundFloor);
        }
    }
}

TEST(SynthEngineEvents, BendUpShortensAndBendDownLengthensThePeriodByTheEnginesRange)
{
    // One held A3 (220 Hz, a period of about 218 samples), bent half way up or down once it
    // sounds (a full bend down all but stops the organ); the period is measured by
    // autocorrelation once the bend has settled.
    constexpr int32_t key = 57;
    constexpr int64_t before = 4800;
    constexpr size_t settle = 12000, window = 4096;
    const double bends[3] = {0.0, 0.5, -0.5};
    for (const Row& row : rows)
    {
        if (row.unpitchedBecause != nullptr) continue;
        SCOPED_TRACE(row.name);
        const auto law = row.bendLaw != nullptr ? row.bendLaw : rangeBend;
        // Each bent period over the unbent one.
        double period[3] = {}, expected[3] = {};
        for (int k = 0; k < 3; ++k)
        {
            Created c(row);
            const auto [up, down] = patchBendRanges(*c.harness.patch());
            ASSERT_GT(up, 0);
            ASSERT_GT(down, 0);
            for (int j = 0; j < 3; ++j)
                expected[j] = 1.0 / law(bends[j], up, down);
            c.harness.noteOn(key, 100);
            c.harness.render(before);
            c.harness.pitchBend(float(bends[k]), 0, up, down);
            const TestSupport::StereoRender out = c.harness.render(int64_t(settle + window) + 4000);
            // Unbent, any period of 40 to 1500 samples; bent, one between a semitone beyond
            // the shorter and the longer of the two expected, so that no octave is taken instead.
            const double shortest = std::min(expected[1], expected[2]) * std::exp2(-1.0 / 12.0);
            const double longest = std::max(expected[1], expected[2]) * std::exp2(1.0 / 12.0);
            const int minLag = k == 0 ? 40 : int(period[0] * shortest);
            const int maxLag = k == 0 ? 1500 : int(period[0] * longest) + 1;
            period[k] = TestSupport::Dsp::periodOf(out.left, settle, window, minLag, maxLag, 0.9);
        }
        ASSERT_GT(period[0], 0.0);
        ASSERT_GT(period[1], 0.0) << "bent up";
        ASSERT_GT(period[2], 0.0) << "bent down";
        EXPECT_LT(period[1], period[0]);
        EXPECT_GT(period[2], period[0]);
        EXPECT_NEAR(period[1] / period[0], expected[1], 0.02 * expected[1]) << "bent up";
        EXPECT_NEAR(period[2] / period[0], expected[2], 0.02 * expected[2]) << "bent down";
    }
}

TEST(SynthEngineEvents, AVelocityAboveMidisPlaysAsTheLoudest)
{
    auto play = [](const Row& row, int32_t velocity)
    {
        Duzar::Ruzave::seedRandomForThisThread(127);
        Created c(row);
        c.harness.noteOn(60, velocity);
        return c.harness.render(4 * 512);
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const TestSupport::StereoRender loudest = play(row, 127);
        for (int32_t velocity : {128, 200, 255})
        {
            const TestSupport::StereoRender out = play(row, velocity);
            EXPECT_TRUE(out.left == loudest.left && out.right == loudest.right) << velocity;
        }
    }
}

TEST(SynthEngineEvents, EnginesStartNoVoiceInASlotTooSmallForIt)
{
    struct Case
    {
        const char* name;
        size_t voiceSize;
    };
    const Case cases[] = {
        {"MiniClone", MiniClone::MiniClone::voiceSize},
        {"AnaloguePoly", AnaloguePoly::voiceSize()},
        {"FM6", FM6::FM6::voiceSize},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // The pool rounds slots up to 32 bytes: one step below the voice's own rounding.
        const size_t small = (k.voiceSize + 31) / 32 * 32 - 32;
        Created tight(k.name, small);
        ASSERT_LT(tight.harness.voicePool()->getVoiceSize(), k.voiceSize);
        for (int32_t key = 48; key < 56; ++key)
            tight.harness.noteOn(key, 100);
        renderChecked(tight.harness, "small slots");
        EXPECT_EQ(tight.harness.voicePool()->getActiveVoiceCount(), 0);
        // The same notes in slots of the voice's size do sound.
        Created fitting(k.name, k.voiceSize);
        for (int32_t key = 48; key < 56; ++key)
            fitting.harness.noteOn(key, 100);
        renderChecked(fitting.harness, "fitting slots");
        EXPECT_GT(fitting.harness.voicePool()->getActiveVoiceCount(), 0);
    }
}
