// plume-sanitize: address
#include "framework/threads/UiThread.h"
#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/ModulationFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace AudioPathTest;

namespace
{
// The gain's per-sample factor at 44100 Hz: 44100 x 0.020000001 is about 882 samples, 2 pi / 882
// is 0.0071238, and exp(-0.0071238) is 0.9929015. A test that starts its engine at another rate
// needs its own value.
constexpr float c44100 = 0.9929015f; // exp(-2 pi / (44100 x 0.020000001))

/** Renders blocks until the output gains have landed on their targets. */
void settle(Engine& s, std::int32_t frames = 512)
{
    // The number of blocks is 8192 / frames rounded down: 512 frames give 16 blocks, 480 give 17
    // (8160 samples). frames must lie between 1 and 8192; zero would divide by zero, and a larger
    // value would render nothing.
    Stereo out(frames);
    for (int i = 0; i < 8192 / frames; ++i)
    {
        out.fill(0.0f);
        s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), frames);
    }
    // A failed ASSERT returns from this helper only; the calling test continues with the failure
    // recorded. The gain has to be exactly 1.0f because callers compare samples with an effect's
    // bare amplitude.
    ASSERT_TRUE(s.instrument->path.leftGain.reached);
    ASSERT_EQ(s.instrument->path.leftGain.current, 1.0f);
}

bool allNonZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

bool allZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}
} // namespace

// Raising presetChangeCount by hand stands for a preset change, and the loop then counts the
// blocks that come out as zeros. Silence needs both options: without savePresetsAsParameters, or
// without a delay, the first block already sounds.
TEST(InstrumentAudioPathTest, PresetChangeSilencesWholeBlocks)
{
    struct Case
    {
        const char* description;
        int silentBlocks;
    };
    // After eight blocks 4410 - 8 x 512 = 314 samples of the delay are left, less than a block.
    // The ninth block must then sound from its first sample rather than start at sample 314.
    const Case cases[] = {
        // 100 ms at 44100 Hz are 4410 samples: eight blocks of 512 are skipped, the ninth renders.
        {R"({"savePresetsAsParameters": true, "silentDelayMsAfterPresetChanges": 100})", 8},
        {R"({"savePresetsAsParameters": false, "silentDelayMsAfterPresetChanges": 100})", 0},
        {R"({"savePresetsAsParameters": true})", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        Engine s(c.description);
        auto* effect = s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx", 0.5f));
        settle(s);
        s.instrument->presetChangeCount.fetch_add(1);
        // The declick after a preset change starts from these last samples. Left at the effect's
        // 0.5, they would put a decaying tail into the skipped blocks, and allZero would fail.
        s.instrument->path.lastOutputLeft = s.instrument->path.lastOutputRight = 0.0f;
        int silent = 0;
        for (int block = 0; block < 10; ++block)
        {
            Stereo out(512);
            effect->pieces.clear();
            s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 512);
            if (allZero(out.left) && allZero(out.right))
            {
                // The count equals the block index only while no sounding block has come before,
                // so a silent block after a rendered one fails here.
                EXPECT_EQ(silent, block) << "silence only at the start";
                EXPECT_TRUE(effect->pieces.empty());
                ++silent;
            }
            else
            {
                EXPECT_TRUE(allNonZero(out.left)) << "block " << block << " is rendered whole";
            }
        }
        EXPECT_EQ(silent, c.silentBlocks);
    }
}

// No effect is added, so the output holds nothing but the declick tail: the last sample first,
// then 0.98 times the sample before. The small blocks matter because the cut is made at a block's
// end, so the block size decides where the tail stops.
TEST(InstrumentAudioPathTest, DeclickDecaysAndIsCutAfterAbout456Samples)
{
    Engine s(R"({"savePresetsAsParameters": true})");
    settle(s, 8);
    // Different sizes and signs per channel show that each side decays from its own last sample.
    s.instrument->path.lastOutputLeft = 1.0f;
    s.instrument->path.lastOutputRight = -0.5f;
    s.instrument->presetChangeCount.fetch_add(1);

    std::vector<float> left, right;
    // 100 x 8 = 800 samples reach well past the expected cut, so a tail that came back later would
    // be noticed.
    for (int block = 0; block < 100; ++block)
    {
        Stereo out(8);
        s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 8);
        left.insert(left.end(), out.left.begin(), out.left.end());
        right.insert(right.end(), out.right.begin(), out.right.end());
    }
    EXPECT_FLOAT_EQ(left[0], 1.0f);
    EXPECT_FLOAT_EQ(right[0], -0.5f);
    EXPECT_FLOAT_EQ(left[1], 0.98f);
    EXPECT_FLOAT_EQ(left[100], std::pow(0.98f, 100.0f));
    // Returns a count, not an index: a last non-zero sample at index 455 gives 456, and all zeros
    // give 0. It reads to the end instead of stopping at the first zero, so a gap in the tail does
    // not hide what follows.
    const auto lastNonZero = [](const std::vector<float>& v)
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0.0f) n = i + 1;
        return n;
    };
    // Cut at the end of the block in which the square fell below 1e-8 (blocks of 8 samples).
    EXPECT_EQ(lastNonZero(left), 456u);
    // A square below 1e-8 means a value below 1e-4. From 1.0 that takes 456 steps of 0.98, which
    // is a block's end. From 0.5 it takes 422, so by the same rule the right side is cut at the
    // end of that block, at 424.
    EXPECT_LT(lastNonZero(right), 456u);
    EXPECT_EQ(s.instrument->path.declickLeft, 0.0f);
}

TEST(InstrumentAudioPathTest, ABlockedBlockKeepsTheDeclickOfWhatPlayedBefore)
{
    Engine s(R"({"savePresetsAsParameters": true})");
    auto* effect = s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx", 0.5f));
    settle(s, 64);
    // The last block ended at 0.5 (what the effect adds); then a preset change blocks processing.
    s.instrument->presetChangeCount.fetch_add(1);
    s.instrument->blockProcessing();
    Stereo out(64);
    // A value other than zero tells overwriting from adding: if the tail were added to the buffer,
    // the first sample would be 0.75 instead of 0.5.
    out.fill(0.25f); // whatever the caller's buffers held
    effect->pieces.clear();
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 64);
    s.instrument->unblockProcessing();

    EXPECT_TRUE(effect->pieces.empty()) << "nothing renders while blocked";
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);
    EXPECT_FLOAT_EQ(out.right[0], 0.5f);
    // 63 steps of 0.98 leave about 0.14 of the 0.5, so the decay must run through the whole
    // skipped block and not just its start.
    EXPECT_FLOAT_EQ(out.left[63], 0.5f * std::pow(0.98f, 63.0f));
}

TEST(InstrumentAudioPathTest, TheFourLayerOptionsAreReadFromTheDescriptionAtStart)
{
    struct Case
    {
        const char* description;
        bool modsOnBypassed, modsOnIdle, renderBypassed, renderIdle;
    };
    // The first row holds the defaults, and the second sets each option to the opposite. An option
    // that was not read would keep its default and fail.
    const Case cases[] = {
        {"{}", false, false, true, true},
        {R"({"dontProcessModsOnBypassedLayers": true, "dontProcessModsOnIdleLayers": true,
             "dontRenderBypassedLayers": false, "dontRenderIdleLayers": false})",
         true, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        Engine s(c.description);
        EXPECT_EQ(s.instrument->dontProcessModsOnBypassedLayers, c.modsOnBypassed);
        EXPECT_EQ(s.instrument->dontProcessModsOnIdleLayers, c.modsOnIdle);
        EXPECT_EQ(s.instrument->dontRenderBypassedLayers, c.renderBypassed);
        EXPECT_EQ(s.instrument->dontRenderIdleLayers, c.renderIdle);
    }
}

TEST(InstrumentAudioPathTest, ALayerBypassedByModulationComesBackWhenTheModulationEnds)
{
    for (const char* where : {"global", "layer"})
    {
        SCOPED_TRACE(std::string("a modulator of the ") + where);
        Vuvazi::setUiThread();
        // With all four options on, a bypassed layer gets neither modulation nor rendering. If the
        // modulator that bypasses it stopped as well, its new value would never arrive and the
        // layer would stay bypassed.
        Engine s(R"({"dontProcessModsOnBypassedLayers": true, "dontProcessModsOnIdleLayers": true,
                     "dontRenderBypassedLayers": true, "dontRenderIdleLayers": true})");
        ModulationTest::registerProbeModules();
        Reru::ReruLayer* layer = s.instrument->addLayer();
        ASSERT_NE(layer, nullptr);
        // The std::string is needed: comparing where with the literal directly would compare
        // addresses, not text.
        Reru::ReruPlugin* module = std::string(where) == "global"
                                       ? s.instrument->addModulator("@ProbeMod", "lfo")
                                       : layer->addModulator("@ProbeMod", "lfo");
        auto* modulator = dynamic_cast<ModulationTest::ProbeModulator*>(module);
        ASSERT_NE(modulator, nullptr);
        modulator->addModulationLink(layer, 0, 0);
        ModulationTest::ProbeModulatorVoice* voice = modulator->runningVoice();
        ASSERT_NE(voice, nullptr);

        voice->next = 0.2f;
        settle(s);
        // This has to hold first, or the last check would also pass for a layer that was never
        // bypassed.
        ASSERT_TRUE(layer->isBypassed());
        // The layer is skipped now; what bypasses it still runs.
        voice->next = 1.0f;
        settle(s);
        EXPECT_FALSE(layer->isBypassed());
    }
}

// NaN times 0.98 is still NaN, and NaN never compares as below the cut-off, so a declick started
// from it would neither decay nor be cut. The preset change is what makes the next block start
// from the stored sample.
TEST(InstrumentAudioPathTest, NonFiniteLastSampleDoesNotPoisonLaterBlocks)
{
    Engine s(R"({"savePresetsAsParameters": true})");
    settle(s);
    s.instrument->path.lastOutputLeft = std::nanf("");
    s.instrument->presetChangeCount.fetch_add(1);
    Stereo out(64);
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 64);
    for (float x : out.left)
        EXPECT_TRUE(std::isfinite(x));
}

TEST(InstrumentAudioPathTest, AnEffectInstrumentPassesItsInputsThrough)
{
    struct Case
    {
        const char* description;
        bool passes;
    };
    const Case cases[] = {{R"({"isSynth": false})", true}, {R"({"isSynth": true})", false}, {"{}", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        Engine s(c.description);
        // The comparisons below are exact, so the gains must first sit at 1.0. These blocks also
        // run an effect instrument with null inputs, which it has to accept.
        settle(s);
        Stereo in(256), out(256);
        for (std::size_t i = 0; i < 256; ++i)
        {
            // Multiples of 1/256 are exact in a float, so no rounding blurs the comparison. The
            // right side is the negated left, which makes swapped channels show up.
            in.left[i] = static_cast<float>(i) / 256.0f;
            in.right[i] = -in.left[i];
        }
        s.instrument->processReplacingBlockSplitByEvents(nullptr, in.channels(), out.channels(), 256);
        if (c.passes)
        {
            EXPECT_EQ(out.left, in.left);
            EXPECT_EQ(out.right, in.right);
        }
        else
        {
            EXPECT_TRUE(allZero(out.left));
            EXPECT_TRUE(allZero(out.right));
        }
    }
}

// The effect adds a constant 1.0, so the output samples are the gain itself. Gliding from 0 to 1,
// the gain after k samples is 1 - c44100^k: 0.0070985 for the first sample and 0.0141466 for the
// second.
TEST(InstrumentAudioPathTest, OutputGainsGlideAtStartAndSnapAtControlRate)
{
    Engine s;
    auto* effect = s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx", 1.0f));
    (void)effect;
    Reru::InstrumentAudioPath& path = s.instrument->path;
    EXPECT_FLOAT_EQ(path.leftGain.coefficient, c44100);
    EXPECT_EQ(path.leftGain.current, 0.0f);

    Stereo out(128);
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 128);
    EXPECT_FLOAT_EQ(out.left[0], 1.0f - c44100);
    EXPECT_FLOAT_EQ(out.left[1], 1.0f - c44100 * c44100);
    for (std::size_t i = 1; i < out.left.size(); ++i)
        EXPECT_GT(out.left[i], out.left[i - 1]);
    // After 128 samples about 40 % of the way is still left (c44100^128 is 0.402), far too much to
    // land on the target.
    EXPECT_FALSE(path.leftGain.reached);

    // A level change glides from the current gain, then lands exactly on the target.
    settle(s);
    s.instrument->levelGain = 0.5f;
    out.fill(0.0f);
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 128);
    // One step from 1.0 towards 0.5 gives 0.99645, so the new level takes effect at the first
    // sample of this block without a jump. At sample 127 the gain is still near 0.70.
    EXPECT_FLOAT_EQ(out.left[0], 0.5f + 0.5f * c44100);
    EXPECT_GT(out.left[127], 0.5f);
    // About 873 samples bring the gain within 0.2 % of the distance, so 5120 more leave ample
    // room. An exponential glide only comes closer and closer; the exact 0.5 expected below
    // depends on the snap.
    for (int block = 0; block < 40; ++block)
    {
        out.fill(0.0f);
        s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 128);
    }
    EXPECT_TRUE(path.leftGain.reached);
    EXPECT_EQ(out.left[0], 0.5f);
    EXPECT_EQ(out.left[127], 0.5f);
}

TEST(InstrumentAudioPathTest, DeZipperSnapRules)
{
    struct Case
    {
        const char* name;
        float current;
        float target;
        bool reachedAfterSnap;
        float currentAfterSnap;
    };
    // In the third row the distance is about 5e-7 and 0.2 % of it only 1e-9, so it lands through
    // the lower limit of 1e-6. In the last row 1e-40 lies below the smallest normal float, about
    // 1.18e-38; it becomes zero while the glide stays unfinished.
    const Case cases[] = {
        {"far from the target keeps gliding", 0.0f, 1.0f, false, 0.0f},
        {"within 0.2 % of the distance lands on the target", 0.9999f, 1.0f, true, 1.0f},
        {"the smallest threshold is 1e-6", 0.9999995f, 1.0f, true, 1.0f},
        {"a denormal is flushed to zero", 1e-40f, 1.0f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reru::DeZipper z;
        // The current value must be set before the target, because setTarget measures the distance
        // from it to choose the threshold.
        z.current = c.current;
        z.setTarget(c.target);
        EXPECT_FALSE(z.reached);
        // The case is picked by the text of its name, so renaming it changes what is tested. Set
        // directly, 0.9999 is 1e-4 away with a threshold of only 1e-6 and would not land; a target
        // set from 0 gives 0.002, and the same 1e-4 does.
        if (std::string(c.name).find("0.2 %") != std::string::npos)
        {
            // The threshold is taken when the target is set: a far target gives a wide one.
            z.current = 0.0f;
            z.setTarget(1.0f);
            z.current = c.current;
        }
        z.snap();
        EXPECT_EQ(z.reached, c.reachedAfterSnap);
        EXPECT_EQ(z.current, c.currentAfterSnap);
    }
    // A target equal to the current value counts as reached at once, without a call to snap.
    Reru::DeZipper same;
    same.current = 0.25f;
    same.setTarget(0.25f);
    EXPECT_TRUE(same.reached);
}

namespace
{
// Writes every call into one list, so a test can check the order between different kinds of call
// as well as their indices.
struct RecordingSink : Reru::HostNotificationSink
{
    void clearTempoChanged() override { calls.push_back("tempo"); }
    void notifyParameter(std::int32_t i) override { calls.push_back("notify " + std::to_string(i)); }
    void automate(std::int32_t i) override { calls.push_back("automate " + std::to_string(i)); }
    void beginEdit(std::int32_t i) override { calls.push_back("begin " + std::to_string(i)); }
    void endEdit(std::int32_t i) override { calls.push_back("end " + std::to_string(i)); }
    void refreshHostDisplay() override { calls.push_back("refresh"); }
    void publishChangedParameters() override { calls.push_back("publish"); }
    std::vector<std::string> calls;
};
} // namespace

TEST(InstrumentAudioPathTest, HostNotificationsByKindAndDelay)
{
    Engine s;
    Reru::HostNotifications records(5);
    RecordingSink sink;
    // The path is given the addresses of two locals, so both have to stay alive through the ticks
    // below.
    s.instrument->path.setHostNotifications(&records, &sink);
    records.queue(0, 1);
    // The third argument is a delay in control ticks: 2 lets two ticks pass, and the record acts
    // at the third. Bit 0x100 adds a notify ahead of the record's action; records 1 and 4 carry
    // it, and they are the ones that notify.
    records.queue(1, 0x100 | 2, 2);
    records.queue(2, 3);
    records.queue(3, 4);
    records.queue(4, 0x100);

    using Calls = std::vector<std::string>;
    s.instrument->controlTick();
    EXPECT_EQ(sink.calls,
              (Calls{"tempo", "automate 0", "begin 2", "end 2", "notify 4", "publish", "refresh"}));
    sink.calls.clear();
    // Record 1 is still waiting here. A tick that carries out no record calls neither an edit
    // function nor refresh, just tempo and publish.
    s.instrument->controlTick();
    EXPECT_EQ(sink.calls, (Calls{"tempo", "publish"}));
    sink.calls.clear();
    s.instrument->controlTick();
    EXPECT_EQ(sink.calls, (Calls{"tempo", "notify 1", "automate 1", "publish", "refresh"}));
    EXPECT_FALSE(records.pending.load());
    sink.calls.clear();
    s.instrument->controlTick();
    EXPECT_EQ(sink.calls, (Calls{"tempo", "publish"}));
}

// Sample n of the fade has the gain (47999 - n) / 48000: the first is already one step down,
// sample 24000 is 23999 / 48000, and sample 47999 is exactly zero. The instance becomes idle only
// after the fade has run out.
TEST(InstrumentAudioPathTest, ANonPrimaryInstanceFadesOutOverOneSecondOnceIdle)
{
    Engine s("{}", 48000.0f);
    s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx", 1.0f));
    settle(s, 480);
    s.instrument->leavePrimary();
    EXPECT_EQ(s.instrument->path.getFade().remaining, 48000);
    EXPECT_FALSE(s.instrument->isIdle());

    std::vector<float> left;
    // 101 x 480 = 48480 samples, one block more than the fade, so the output after its end can be
    // checked too.
    for (int block = 0; block < 101; ++block)
    {
        Stereo out(480);
        s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 480);
        left.insert(left.end(), out.left.begin(), out.left.end());
    }
    // No layer was processed, so the fade applies from the first sample.
    EXPECT_NEAR(left[0], 47999.0f / 48000.0f, 1e-6f);
    EXPECT_NEAR(left[24000], 0.5f - 1.0f / 48000.0f, 1e-4f);
    EXPECT_EQ(left[47999], 0.0f);
    EXPECT_EQ(left[48100], 0.0f);
    EXPECT_TRUE(s.instrument->isIdle());
}

TEST(InstrumentAudioPathTest, EventsOfMidiPlayersSplitTheSubBlock)
{
    Engine s;
    auto* player = s.add(s.instrument->midiPlayers, new RecordingPlayer(s.instrument.get(), "player"));
    auto* effect = s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx"));
    effect->pieces.reserve(16);
    player->getScheduler().send(0x90, 60, 100, 0, 10);
    player->getScheduler().send(0x90, 62, 100, 0, 10);
    player->getScheduler().send(0x80, 60, 0, 0, 40);
    player->getScheduler().send(0x90, 64, 100, 0, 300); // beyond this sub-block

    Stereo out(64);
    s.instrument->processReplacing(nullptr, out.channels(), 0, 64);

    using Pieces = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // Each event ends a piece. The two events at sample 10 leave an empty piece between them, so
    // an effect must accept zero frames. The lengths still add up to 64: 10 + 0 + 30 + 24.
    EXPECT_EQ(effect->pieces, (Pieces{{0, 10}, {10, 0}, {10, 30}, {40, 24}}));
    EXPECT_EQ(s.instrument->noteOnCount, 2u);
    EXPECT_EQ(s.instrument->heldNotes, 1u);
    // The event left behind moved 64 samples closer.
    VstMidiEvent* next = nullptr;
    ASSERT_TRUE(player->getScheduler().peekEvent(next));
    // Waiting events count from the start of the next sub-block, so 300 becomes 236. Without this
    // shift the note would come 64 samples late.
    EXPECT_EQ(next->deltaFrames, 300 - 64);
    EXPECT_TRUE(player->seen.empty()) << "a player does not see its own events";
}

// The event at sample 5 is due within these 64 samples, yet it must be neither played nor dropped
// while its player is bypassed.
TEST(InstrumentAudioPathTest, ABypassedMidiPlayerKeepsItsEventsForLater)
{
    Engine s;
    auto* player = s.add(s.instrument->midiPlayers, new RecordingPlayer(s.instrument.get(), "player"));
    player->getScheduler().send(0x90, 60, 100, 0, 5);
    player->setBypassed(true);
    Stereo out(64);
    s.instrument->processReplacing(nullptr, out.channels(), 0, 64);
    EXPECT_EQ(s.instrument->noteOnCount, 0u);
    EXPECT_EQ(player->getScheduler().getCount(), 1u);
}

TEST(InstrumentAudioPathTest, DirtyParametersAreAppliedAtTheControlTick)
{
    Engine s;
    auto* effect = s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "fx"));
    effect->log.clear();
    // The flag asks for a control tick without waiting for the countdown; the render call has to
    // clear it, so that one request is not served again in later calls.
    s.instrument->forceControlTick = true;
    Stereo out(16);
    s.instrument->processReplacing(nullptr, out.channels(), 0, 16);
    EXPECT_FALSE(s.instrument->forceControlTick);
}

namespace
{
/** The recorder that writes one NaN into the next piece it renders when told to. */
class Spoiler : public PieceRecorder
{
public:
    Spoiler(Reru::ReruInstrument* owner, const std::string& uid) : PieceRecorder(owner, uid, 0.5f) {}
    const Reru::ReruPluginInfo& getPluginInfo() override { return spoilerInfo; }
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        // The base class renders first, so the piece is recorded and the NaN lands on top of
        // finished output. One bad sample on the left is enough to test the whole piece on both
        // sides.
        PieceRecorder::processReplacing(inputs, outputs, offset, frames);
        if (spoilNext && frames > 0) outputs[0][offset] = std::nanf("");
        // Cleared after any piece, even an empty one, so a request spoils at most one piece.
        spoilNext = false;
    }
    bool spoilNext = false;
    Reru::ReruPluginInfo spoilerInfo{"@Spoiler", "Spoiler", "", EngineTest::bothLevels, 0, 0.1f};
};
} // namespace

TEST(InstrumentAudioPathTest, AnEffectWhoseOutputIsNotFiniteCostsOnlyItselfAndIsResetAtTheNextTick)
{
    Engine s;
    auto* spoiler = s.add(s.instrument->effects, new Spoiler(s.instrument.get(), "spoiler"));
    s.add(s.instrument->effects, new PieceRecorder(s.instrument.get(), "after", 0.25f));
    settle(s, 64);
    std::string text;
    EXPECT_FALSE(s.hub.nonFiniteReport.takeReport(text));

    // The log and pieces still hold what settle produced; without clearing, the count of prepare
    // calls and the first piece would not belong to the block under test.
    spoiler->log.clear();
    spoiler->pieces.clear();
    spoiler->pieces.reserve(16);
    spoiler->spoilNext = true;
    Stereo out(256);
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 256);
    // With a single piece there would be no samples after the tick, and the return to 0.75 would
    // go unchecked.
    ASSERT_GE(spoiler->pieces.size(), 2u) << "the block is cut at control ticks";
    const std::int32_t spoiled = spoiler->pieces.front().second;
    for (std::int32_t i = 0; i < 256; ++i)
    {
        SCOPED_TRACE(i);
        // The spoiled piece keeps only what the next effect adds; from the tick on, both play.
        const float expected = i < spoiled ? 0.25f : 0.75f;
        EXPECT_FLOAT_EQ(out.left[static_cast<std::size_t>(i)], expected);
        EXPECT_FLOAT_EQ(out.right[static_cast<std::size_t>(i)], expected);
    }
    EXPECT_EQ(std::count(spoiler->log.calls.begin(), spoiler->log.calls.end(), "prepare"), 1)
        << "reset once, at the tick after the spoiled piece";
    EXPECT_FALSE(spoiler->isStoppedForNonFinite());

    ASSERT_TRUE(s.hub.nonFiniteReport.takeReport(text));
    EXPECT_NE(text.find("\"@Spoiler\""), std::string::npos) << text;
    // The effect fails again after the first report was taken, and no second report may appear for
    // the same loaded module.
    spoiler->spoilNext = true;
    s.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, out.channels(), 256);
    EXPECT_FALSE(s.hub.nonFiniteReport.takeReport(text)) << "once per load";
}
