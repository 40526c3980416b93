// plume-sanitize: address
// The render cache: the first hit after a change records, later ones replay it; an interrupted
// recording is finished by the pre-render voice.
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthPlayRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
using Voice = DrumSynth::Voice;
constexpr int32_t block = 512;

/** A hit at note with velocity, one block rendered: the new voice's mode (−1 when no voice took it). */
int hitMode(DrumSynthPlayRig& rig, int note, int velocity = 100)
{
    TarnVoice* before = rig.newest();
    rig.noteOn(note, velocity);
    rig.render(block);
    TarnVoice* voice = rig.newest();
    if (voice == nullptr || voice == before) return -1;
    return rig.newestState().mode;
}

/** One hit rendered until every voice and the pre-render voice have ended. */
std::vector<float> wholeHit(DrumSynthPlayRig& rig, int note = 36, int velocity = 100)
{
    rig.noteOn(note, velocity);
    std::vector<float> out;
    while (rig.e().getActiveVoiceCount() > 0 || rig.e().getActivePreRenderVoice() != nullptr)
    {
        const auto b = rig.render(block);
        out.insert(out.end(), b.l.begin(), b.l.end());
        if (out.size() > 20u * 48000u) break;
    }
    return out;
}

/** Grants every voice budget except one cost, and records the costs reported started. */
class RefusingObserver : public vqObserver
{
public:
    explicit RefusingObserver(int32_t refused) : refused(refused) {}
    void resetNotice() override {}
    void notify(vqDSP*, int32_t kind, int64_t index, void* data, int64_t size, float) override
    {
        if (kind == 4 && data != nullptr && size == 4)
        {
            const int32_t answer = index == refused ? 0 : 1;
            std::memcpy(data, &answer, 4);
        }
        if (kind == 5 && data != nullptr) started.push_back(*static_cast<int32_t*>(data));
    }
    int32_t refused;
    std::vector<int32_t> started;
};
} // namespace

// Two identical hits: the first plays and records, the second replays the cache at cost 8 and
// matches the first within one 16-bit step per sounding component, times the amplitude; the
// replay ends exactly at the recorded length.
TEST(DrumSynthCache, TheSecondOfTwoIdenticalHitsReplaysTheFirst)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::kick, DrumSynth::modal1});
    EXPECT_EQ(hitMode(rig, 36), Voice::playAndRecord);
    EXPECT_TRUE(e.isRecording());
    rig.silence();
    rig.log.notifications.clear();

    const auto first = wholeHit(rig);
    rig.render(block);
    EXPECT_FALSE(e.isRecording());
    ASSERT_TRUE(e.isCacheValid());
    const int32_t recorded = e.getCacheWritePosition();
    EXPECT_GT(recorded, 0);
    EXPECT_EQ(int64_t(first.size()), (int64_t(recorded) + block - 1) / block * block);

    rig.log.notifications.clear();
    rig.noteOn(36);
    ASSERT_NE(rig.newest(), nullptr);
    EXPECT_EQ(rig.newestState().mode, Voice::playBack);
    EXPECT_EQ(rig.startedCosts(), std::vector<int32_t>{DrumSynth::playbackVoiceCost});
    std::vector<float> second;
    for (int64_t b = 0; rig.e().getActiveVoiceCount() > 0 && b < 10000; ++b)
    {
        const auto o = rig.render(block);
        second.insert(second.end(), o.l.begin(), o.l.end());
    }
    EXPECT_EQ(second.size(), first.size()) << "the replay ends with the block holding the last frame";
    const double step = 2.0 * double(DrumSynth::cacheUnit) * e.getVolumeGain();
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i)
    {
        worst = std::max(worst, std::fabs(double(first[i]) - double(second[i])));
        peak = std::max(peak, std::fabs(double(first[i])));
    }
    EXPECT_LE(worst, step * 1.001);
    EXPECT_GT(peak, 0.05);
    rig.noteOn(36);
    rig.render(block);
    EXPECT_EQ(rig.newestState().mode, Voice::playBack) << "and so on while nothing changes";
}

// What makes the next hit record again, and what forbids recording.
TEST(DrumSynthCache, WhatReRecordsAndWhatNeverRecords)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::kick});
    auto settle = [&]
    {
        rig.renderUntilSilent();
        rig.render(block);
    };
    // A parameter change.
    wholeHit(rig);
    settle();
    EXPECT_EQ(hitMode(rig, 36), Voice::playBack);
    settle();
    e.setParameter(27, 0.4f);
    EXPECT_EQ(hitMode(rig, 36), Voice::playAndRecord);
    settle();

    // Chromatic with the Kick: steps 12 and 14 differ, 84 and 96 both give step 24.
    struct Step
    {
        int note;
        int mode;
    };
    for (const Step s :
         {Step{48, Voice::playAndRecord}, Step{48, Voice::playBack}, Step{50, Voice::playAndRecord},
          Step{84, Voice::playAndRecord}, Step{96, Voice::playBack}, Step{12, Voice::playAndRecord},
          Step{11, Voice::playBack}})
    {
        EXPECT_EQ(hitMode(rig, s.note), s.mode) << s.note;
        settle();
    }

    // With "Velocity 2 Target" set, a new velocity records again.
    e.setParameter(DrumSynth::rowVelocity2Target, DrumSynthPlayRig::option(DrumSynth::rowVelocity2Target, 2));
    e.addMacroTarget(1, 27, 0, "Punch", false, 0.0f, 1.0f, 0.5f);
    EXPECT_EQ(hitMode(rig, 12, 100), Voice::playAndRecord);
    settle();
    EXPECT_EQ(hitMode(rig, 12, 100), Voice::playBack);
    settle();
    EXPECT_FALSE(e.areParametersDirty()) << "the velocity's macro write does not dirty the cache";
    EXPECT_EQ(hitMode(rig, 12, 90), Voice::playAndRecord);
    settle();

    // Kick 9, or a grain noise drawing its seed per hit, never records.
    e.setParameter(DrumSynth::rowVelocity2Target, 0.0f);
    e.setParameter(DrumSynth::rowChromatic, 0.0f);
    rig.only({DrumSynth::kick9});
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(hitMode(rig, 36), Voice::play);
        EXPECT_FALSE(e.isRecording());
        settle();
    }
    rig.only({DrumSynth::grain2});
    e.setParameter(109 + DrumSynth::secondGroupOffset, DrumSynthPlayRig::option(174, 1));
    EXPECT_EQ(hitMode(rig, 36), Voice::play);
    settle();
    EXPECT_EQ(hitMode(rig, 36), Voice::play);
    settle();
    e.setParameter(109 + DrumSynth::secondGroupOffset, DrumSynthPlayRig::option(174, 2));
    EXPECT_EQ(hitMode(rig, 36), Voice::playAndRecord) << "\"Env\" records";
}

// All sound off or all notes off during a live recording abandons it; so does a recording voice
// the pool hands to another user: the next hit records again instead of replaying a cut hit.
TEST(DrumSynthCache, AnAbandonedRecordingIsNotReplayed)
{
    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE(way);
        DrumSynthPlayRig rig;
        DrumSynth& e = rig.e();
        rig.only({DrumSynth::modal1});
        e.setParameter(49, 0.9f); // a long hit
        EXPECT_EQ(hitMode(rig, 36), Voice::playAndRecord);
        rig.render(4 * block);
        if (way == 0) rig.controller(120);
        if (way == 1) rig.controller(123);
        if (way == 2) rig.pool.stealVoice(false);
        if (way < 2)
        {
            EXPECT_FALSE(e.isRecording());
            EXPECT_FALSE(e.isCacheValid());
        }
        rig.renderUntilSilent();
        rig.render(block);
        EXPECT_FALSE(e.isCacheValid());
        EXPECT_EQ(hitMode(rig, 36), Voice::playAndRecord);
    }
}

// A hit that interrupts a recording hands it to the pre-render voice (charged half the voice
// cost), which finishes it in half-block steps: the cache then equals an uninterrupted recording
// rendered in the same steps, sample for sample.
TEST(DrumSynthCache, ThePreRenderVoiceFinishesAnInterruptedRecording)
{
    auto setUp = [](DrumSynthPlayRig& rig)
    {
        rig.only({DrumSynth::modal1, DrumSynth::kick});
        rig.e().setParameter(49, 0.75f);
    };
    DrumSynthPlayRig reference;
    setUp(reference);
    reference.noteOn(36);
    reference.render(4 * block);
    ASSERT_GE(reference.renderUntilSilent(20000, block / 2), 0);
    reference.render(block);
    ASSERT_TRUE(reference.e().isCacheValid());

    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    setUp(rig);
    rig.noteOn(36);
    rig.render(4 * block);
    rig.log.notifications.clear();
    rig.noteOn(36);
    ASSERT_NE(e.getActivePreRenderVoice(), nullptr);
    EXPECT_EQ(rig.startedCosts(), (std::vector<int32_t>{e.voiceCost / 2, e.voiceCost}));
    EXPECT_EQ(e.getActivePreRenderVoice()->fields.mode, Voice::recordOnly);
    rig.render(block);
    EXPECT_EQ(rig.newestState().mode, Voice::play) << "the new hit does not record over it";
    EXPECT_EQ(rig.older()->state, 1) << "the interrupted hit is released";
    int64_t blocks = 0;
    while (e.getActivePreRenderVoice() != nullptr && blocks < 20000)
    {
        rig.render(block);
        ++blocks;
    }
    rig.renderUntilSilent();
    rig.render(block);
    EXPECT_TRUE(e.isCacheValid());
    int64_t ended = 0;
    for (const auto& n : rig.log.notifications)
        if (n.kind == 6 && n.data == e.voiceCost / 2) ++ended;
    EXPECT_EQ(ended, 1) << "the pre-render voice's cost ends";
    ASSERT_EQ(e.getCacheWritePosition(), reference.e().getCacheWritePosition());
    const int32_t n = e.getCacheWritePosition();
    EXPECT_TRUE(std::equal(e.getCacheLeft(), e.getCacheLeft() + n, reference.e().getCacheLeft()));
    EXPECT_TRUE(std::equal(e.getCacheRight(), e.getCacheRight() + n, reference.e().getCacheRight()));
    EXPECT_EQ(hitMode(rig, 36), Voice::playBack);
}

// When the observer refuses the hand-off the recording is dropped: nothing takes it over and the
// interrupting hit records itself.
TEST(DrumSynthCache, ARefusedHandOffLeavesTheCacheInvalid)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1, DrumSynth::kick});
    auto* observer = new RefusingObserver(e.voiceCost / 2);
    e.setObserver(observer);
    rig.noteOn(36);
    rig.render(4 * block);
    rig.noteOn(36);
    EXPECT_EQ(e.getActivePreRenderVoice(), nullptr);
    EXPECT_EQ(observer->started, (std::vector<int32_t>{e.voiceCost, e.voiceCost}));
    EXPECT_FALSE(e.isCacheValid());
    rig.render(block);
    EXPECT_EQ(rig.newestState().mode, Voice::playAndRecord);
}

// A recording that outlasts the cache ends its voice one block before the cache would fill, and
// the replay stops at the same length.
TEST(DrumSynthCache, ARecordingEndsBeforeTheCacheFillsAndTheReplayStopsThere)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    e.setParameter(49, 1.0f); // the slowest decay: about 12 s to the floor
    rig.noteOn(36);
    const int64_t blocks = rig.renderUntilSilent(2000);
    rig.render(block);
    const int32_t length = e.getCacheLength();
    EXPECT_EQ(length, 480000);
    // The first block that would reach the end is not recorded: 937 blocks are.
    EXPECT_EQ(e.getCacheWritePosition(), 937 * block);
    EXPECT_EQ(blocks, 938);
    ASSERT_TRUE(e.isCacheValid());
    rig.noteOn(36);
    rig.render(936 * block);
    ASSERT_NE(rig.newest(), nullptr);
    EXPECT_EQ(rig.newestState().mode, Voice::playBack);
    rig.render(block);
    EXPECT_EQ(rig.newest(), nullptr) << "ends with the last recorded frame";
}

// A replay near the end of a full cache, choked by a hit that starts a new recording, fades on
// through its own frames (the new recording is far behind it) but stops at the cache's end.
TEST(DrumSynthCache, AReplayOutlivingANewRecordingStopsAtTheCachesEnd)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    e.setParameter(49, 1.0f);
    rig.noteOn(36);
    rig.renderUntilSilent(2000);
    rig.render(block);
    ASSERT_EQ(e.getCacheWritePosition(), 937 * block);
    rig.noteOn(36);
    rig.render(930 * block); // 3840 frames before the cache's end
    TarnVoice* replay = rig.newest();
    ASSERT_EQ(rig.newestState().mode, Voice::playBack);
    e.setParameter(27, 0.3f);
    rig.noteOn(36, 100, 0);
    ASSERT_EQ(replay->state, 1) << "choked";
    const auto out = rig.render(block);
    EXPECT_EQ(rig.older(), replay) << "still fading after the new recording began";
    EXPECT_GT(Voice::of(*replay).playbackPosition, e.getCacheWritePosition())
        << "past the new recording's end";
    rig.render(7 * block);
    EXPECT_NE(rig.older(), replay);
    EXPECT_EQ(Voice::of(*replay).playbackPosition, e.getCacheLength()) << "it stopped at the cache's end";
    for (float x : out.l)
        ASSERT_TRUE(std::isfinite(x));
}
