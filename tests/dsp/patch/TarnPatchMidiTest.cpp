// MIDI input: the note-event records, the channel filter and ranges, MPE zones, the delivery
// rules over mute, solo and groups, and the accounting of the voices the parts start.
#include "tests/dsp/patch/PatchRig.h"

#include "dsp/patch/voices/TarnVoiceUser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// Raw MIDI bytes go into the patch, and test parts record the note events they receive, so a test
// can compare both the contents of the last record and how many arrived. The voice tests below
// work without MIDI: they allocate voices through a voice user, set steal priorities by hand and
// check which voices the patch has released. Mute and solo here are the pseudo parameter indexes a
// part answers to.
constexpr int32_t mute = TarnAssignment::parameterMute;
constexpr int32_t solo = TarnAssignment::parameterSolo;

// The result says whether the patch accepted the message, which is not the same as a part
// receiving it. No length is passed, so the bytes must form a complete message for their status.
bool send(TarnPatch& patch, std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> message(bytes);
    return patch.handleMidiMessage(message.data(), 0);
}

/** One recording instrument. */
struct OnePart : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(load(rig.patch, partsDocument({"TestInstrument"})));
        rig.patch.prepare(rig.stream.get());
        part = testPart(rig.patch, 0);
    }
    // Needs at least one recorded event; with a count of zero it would index before the array.
    const TarnNoteEvent& last() const { return part->received[part->receivedCount - 1]; }

    PatchRig rig;
    TestPart* part = nullptr;
};

TEST_F(OnePart, PitchBendReachesOneAtTheTopAndMinusOneAtTheBottom)
{
    struct Case
    {
        uint8_t low, high;
        double bend;
    };
    // The 14-bit value is low + 128 * high, with its centre at 8192. Upward it is divided by 8064
    // and held at 1, downward by 8192: 8193 gives 1/8064, 8191 gives -1/8192, and 16257, at 8065
    // above the centre, is cut to 1.
    const Case cases[] = {
        {0x7F, 0x7F, 1.0},           {0x01, 0x7F, 1.0}, // 16257: the top step already gives 1
        {0x00, 0x7F, 8064.0 / 8064}, {0x00, 0x40, 0.0},  {0x01, 0x40, 1.0 / 8064},
        {0x7F, 0x3F, -1.0 / 8192},   {0x00, 0x00, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.low) + 128 * int(c.high));
        ASSERT_TRUE(send(rig.patch, {0xE0, c.low, c.high}));
        EXPECT_EQ(last().kind, TarnNoteEvent::globalBend);
        EXPECT_FLOAT_EQ(last().floatWord1(), float(c.bend));
    }
}

TEST_F(OnePart, TheNoteIdPrefixLandsBehindTheRangesAndTheDelayStaysZero)
{
    // The 0x70 prefix wraps a normal note-on, and the two bytes behind it form the id: 2 * 128 +
    // 44 = 300.
    ASSERT_TRUE(send(rig.patch, {0x70, 0x90, 60, 100, 2, 44}));
    ASSERT_EQ(part->receivedCount, 1);
    const uint8_t* bytes = last().bytes();
    int32_t delay = -1, id = -1;
    // Read from the raw bytes, because the positions are what matters: the delay at byte 4 and the
    // id at byte 24 must not be mixed up.
    std::memcpy(&delay, bytes + 4, 4);
    std::memcpy(&id, bytes + 24, 4);
    EXPECT_EQ(delay, 0) << "a note must not wait its id in samples";
    EXPECT_EQ(id, 2 * 128 + 44);
    EXPECT_EQ(last().kind, TarnNoteEvent::noteOn);
    EXPECT_EQ(last().data1, 60);
    EXPECT_EQ(last().data2, 100);
    EXPECT_FLOAT_EQ(last().word3, 1.0f);

    ASSERT_TRUE(send(rig.patch, {0x80, 60, 0}));
    EXPECT_EQ(last().kind, TarnNoteEvent::noteOff);
    // The id belongs to the one prefixed message and must not carry over to the next plain one.
    EXPECT_EQ(last().noteId, 0);
}

TEST_F(OnePart, TheChannelFilterPassesItsChannelAndSystemMessages)
{
    // Step 3 selects MIDI channel 3, which is 2 in the low half of the status byte.
    rig.patch.setParameter(20, patchStep(rig.patch, 20, 3));
    struct Case
    {
        uint8_t status;
        bool taken;
        int delivered;
    };
    // 0xF8 carries no channel, so it is accepted under the filter although no part records it.
    const Case cases[] = {
        {0x92, true, 1}, {0x93, false, 0}, {0xF8, true, 0}, {0xB2, true, 1}, {0xB0, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.status));
        const int before = part->receivedCount;
        EXPECT_EQ(send(rig.patch, {c.status, 60, 100}), c.taken);
        EXPECT_EQ(part->receivedCount - before, c.delivered);
    }
}

TEST_F(OnePart, NotesOutsideTheVelocityRangeAreDropped)
{
    // This sets the lower velocity limit to 20, and the limit itself still passes. A dropped note
    // is nevertheless reported as handled.
    rig.patch.setParameter(32, patchStep(rig.patch, 32, 20));
    EXPECT_TRUE(send(rig.patch, {0x90, 60, 10}));
    EXPECT_EQ(part->receivedCount, 0);
    EXPECT_TRUE(send(rig.patch, {0x90, 60, 20}));
    EXPECT_EQ(part->receivedCount, 1);
}

TEST_F(OnePart, MemberChannelExpressionBecomesPerNoteAndTheMasterStaysPlain)
{
    // With seven members, channel index 0 is the master, 1 to 7 are members and 8 lies outside the
    // zone.
    rig.patch.setMpeZone(false, 7);
    ASSERT_TRUE(rig.patch.isMasterChannel(0));
    ASSERT_FALSE(rig.patch.isMemberChannel(0));
    ASSERT_TRUE(rig.patch.isMemberChannel(7));
    ASSERT_FALSE(rig.patch.isZoneChannel(8));

    send(rig.patch, {0x90, 50, 100}); // master channel 1
    // This note gives the member channel something to apply its expression to; without it the
    // per-note rows below would be dropped.
    send(rig.patch, {0x92, 64, 100}); // member channel 3
    const int notes = part->receivedCount;
    ASSERT_EQ(notes, 2);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> message;
        uint8_t kind;
        uint8_t data1;
        uint8_t data2;
    };
    // In the member rows 64 is the key held on channel 3, not a value: expression carries its type
    // in data1 (1 timbre, 0 pressure) and the key in data2, while a note bend has the key in
    // data1. On the master, 64 is the controller value that was sent.
    const Case cases[] = {
        {"timbre on the master", {0xB0, 74, 64}, TarnNoteEvent::controller, 74, 64},
        {"timbre on a member", {0xB2, 74, 127}, TarnNoteEvent::noteExpression, 1, 64},
        {"pressure on a member", {0xD2, 127}, TarnNoteEvent::noteExpression, 0, 64},
        {"pressure on the master", {0xD0, 90}, TarnNoteEvent::channelPressure, 90, 0},
        {"bend on a member", {0xE2, 0x00, 0x00}, TarnNoteEvent::noteBend, 64, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = part->receivedCount;
        EXPECT_TRUE(rig.patch.handleMidiMessage(c.message.data(), 0));
        ASSERT_EQ(part->receivedCount, before + 1);
        EXPECT_EQ(last().kind, c.kind);
        EXPECT_EQ(last().data1, c.data1);
        EXPECT_EQ(last().data2, c.data2);
    }
    // Moving the count back is harmless to the checks that follow, which use only the newest
    // record and differences in the count.
    part->receivedCount -= 3;
    send(rig.patch, {0xB2, 74, 127});
    EXPECT_FLOAT_EQ(last().floatWord1(), 1.0f);
    send(rig.patch, {0xE2, 0x00, 0x00});
    EXPECT_FLOAT_EQ(last().word3, -1.0f);
    EXPECT_EQ(last().rangeUp, 48);
    EXPECT_EQ(last().rangeDown, 48);

    // A member channel with no note sounding drops its expression; a note-off ends the note.
    const int before = part->receivedCount;
    send(rig.patch, {0xD3, 100});
    send(rig.patch, {0x82, 64, 0});
    send(rig.patch, {0xE2, 0x00, 0x40});
    // Only the note-off counts: channel 4 has no note for its pressure, and the bend on channel 3
    // comes after its note has ended.
    EXPECT_EQ(part->receivedCount, before + 1);
}

TEST(TarnPatchMidi, DeliveryFollowsTheRulesForNotesPlainMessagesAndExpression)
{
    // 0 soloed instrument, 1 instrument, 2 muted instrument, 3 group, 4 effect,
    // 5 muted note-event part with 6 its child instrument.
    PatchRig rig;
    ASSERT_TRUE(load(
        rig.patch,
        patchDocument(partElement("Type=\"TestInstrument\"") + partElement("Type=\"TestInstrument\"") +
                      partElement("Type=\"TestInstrument\" Mute=\"On\"") + partElement("Type=\"TestGroup\"") +
                      partElement("Type=\"TestEffect\"") + partElement("Type=\"TestMidiPart\" Mute=\"On\"") +
                      partElement("Type=\"TestInstrument\""))));
    rig.patch.prepare(rig.stream.get());
    rig.patch.setPartParameterByIndex(0, solo, 1.0f);
    // The block finds the soloed instrument: from then on solo is active.
    std::vector<float> l(64), r(64);
    float* channels[] = {l.data(), r.data()};
    rig.patch.process(nullptr, channels, 64, nullptr, 0);

    struct Case
    {
        const char* rule;
        std::vector<uint8_t> message;
        bool reaches[7];
    };
    // With solo active, a note-on skips the plain instrument but reaches the soloed one, the group
    // and the child of the muted note-event part. A note-off and a controller ignore solo, so a
    // note begun before the solo can still end, but they stop at muted parts. A bend reaches even
    // muted parts and the effect; only the child is left out.
    const Case cases[] = {
        {"N note on", {0x90, 60, 100}, {true, false, false, true, false, false, true}},
        {"P note off", {0x80, 60, 0}, {true, true, false, true, false, false, false}},
        {"P controller", {0xB0, 1, 64}, {true, true, false, true, false, false, false}},
        {"A bend", {0xE0, 0, 64}, {true, true, true, true, true, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rule);
        int before[7];
        // Counts add up over the rows, so each row compares with its own starting point.
        for (int i = 0; i < 7; ++i)
            before[i] = testPart(rig.patch, i)->receivedCount;
        rig.patch.handleMidiMessage(c.message.data(), 0);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(testPart(rig.patch, i)->receivedCount - before[i], c.reaches[i] ? 1 : 0)
                << "part " << i;
    }
}

TEST(TarnPatchMidi, ANoteEventPartForwardsToItsChildrenThroughThePatch)
{
    // 0 router over 1 instrument, 2 effect, 3 muted instrument, 4 muted note-event part over
    // 5 instrument.
    PatchRig rig;
    ASSERT_TRUE(
        load(rig.patch,
             patchDocument(
                 partElement("Type=\"TestRouter\"") + partElement("Type=\"TestInstrument\"") +
                 partElement("Type=\"TestEffect\"") + partElement("Type=\"TestInstrument\" Mute=\"On\"") +
                 partElement("Type=\"TestMidiPart\" Mute=\"On\"") + partElement("Type=\"TestInstrument\""))));
    rig.patch.prepare(rig.stream.get());
    // Everything behind the router is its child, including the nested note-event part with its own
    // instrument.
    ASSERT_EQ(rig.patch.getPartChildCount(0), 5);
    ASSERT_EQ(rig.patch.getPartChildCount(4), 1);
    rig.patch.process(nullptr, nullptr, 0, nullptr, 0);
    const uint8_t on[3] = {0x90, 60, 100};
    rig.patch.handleMidiMessage(on, 0);
    // Instrument 1 must get the note once, from the router, and not a second time from the patch.
    // The muted note-event part records nothing itself, yet its child still gets the note.
    const int expected[6] = {1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(testPart(rig.patch, i)->receivedCount, expected[i]) << "part " << i;
    EXPECT_EQ(testPart(rig.patch, 5)->received[0].data1, 60);
}

/** A voice user whose voices the tests hold by hand. */
struct Voices : ::testing::Test
{
    void SetUp() override
    {
        user.attachToPatch(&rig.patch);
        rig.patch.prepare(rig.stream.get());
    }
    // The priority is set only after allocation, so whatever the allocation releases is chosen by
    // the priorities of the voices already there. A null voice is returned as it is.
    TarnVoice* start(int32_t group, float stealPriority)
    {
        TarnVoice* v = user.allocateVoice(group, nullptr);
        if (v != nullptr) v->stealPriority = stealPriority;
        return v;
    }
    bool held(const TarnVoice* v) const
    {
        // Only addresses are compared and v is not read, so the question may be asked about a
        // voice already released.
        for (TarnVoice* w = user.getFirstVoice(); w != nullptr; w = w->nextInUser)
            if (w == v) return true;
        return false;
    }

    // Declared before the voice user, so the user is destroyed first, while the patch it is
    // attached to still exists.
    StreamPatchRig rig;
    TarnVoiceUser user;
};

TEST_F(Voices, AMuteGroupReleasesItsOlderVoicesOnceTheyAreNoLongerFresh)
{
    TarnVoice* first = start(1, TarnVoiceManager::freshStealPriority);
    TarnVoice* second = start(1, TarnVoiceManager::freshStealPriority);
    EXPECT_TRUE(held(first)) << "a voice at its fresh priority is never cut for its group";
    EXPECT_EQ(rig.patch.getActiveVoiceCount(), 2);

    // Both older voices go in the one walk: each release unlinks the voice being walked.
    first->stealPriority = 999999.8f;
    second->stealPriority = 5.0f;
    // Even 999999.8 no longer counts as fresh, so this start releases both older voices of group 1
    // and only the new one remains.
    TarnVoice* third = start(1, TarnVoiceManager::freshStealPriority);
    EXPECT_FALSE(held(first));
    EXPECT_FALSE(held(second));
    EXPECT_TRUE(held(third));
    EXPECT_EQ(rig.patch.getActiveVoiceCount(), 1);
    // Patch and pool must agree, or a released voice would still be counted in one of them.
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 1);

    third->stealPriority = 5.0f;
    TarnVoice* other = start(2, TarnVoiceManager::freshStealPriority);
    EXPECT_TRUE(held(third)) << "another group's voice leaves it alone";
    EXPECT_TRUE(held(other));
    EXPECT_EQ(rig.patch.getActiveVoiceCount(), 2);
}

TEST_F(Voices, AGroupOfPolyphonyTwoKeepsTheNewestOlderVoice)
{
    // This allows group 1 two voices, the starting one included: b still fits beside a, and c
    // pushes out a, the oldest.
    rig.patch.setParameter(93, patchStep(rig.patch, 93, 2));
    TarnVoice* a = start(1, 10.0f);
    TarnVoice* b = start(1, 10.0f);
    TarnVoice* c = start(1, 10.0f);
    EXPECT_FALSE(held(a));
    EXPECT_TRUE(held(b));
    EXPECT_TRUE(held(c));
}

TEST_F(Voices, MaximumPolyphonyStealsByTheAgeWeightedRule)
{
    struct Case
    {
        float older, newer;
        bool olderStolen;
    };
    // The newer voice is the list's head; the older one counts with a bonus of 1, and a tie goes
    // to the older.
    const Case cases[] = {{5.0f, 4.5f, false}, {3.0f, 4.5f, true}, {3.5f, 4.5f, true}, {3.75f, 4.5f, false}};
    // The lower figure loses once 1 is added to the older voice: 5 + 1 = 6 against 4.5 takes the
    // newer, 3 + 1 = 4 the older, 3.5 + 1 = 4.5 is the tie, and 3.75 + 1 = 4.75 takes the newer
    // again.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.older);
        // Voices left from the previous case would fill the limit of two before this case has
        // begun.
        user.releaseAllVoices();
        rig.patch.setParameter(39, patchStep(rig.patch, 39, 2));
        TarnVoice* older = start(0, c.older);
        TarnVoice* newer = start(0, c.newer);
        // Its priority of 1 is the lowest of the three but is set after the stealing is over, so
        // the new voice is not a candidate itself.
        TarnVoice* third = start(0, 1.0f);
        EXPECT_EQ(held(older), !c.olderStolen);
        EXPECT_EQ(held(newer), c.olderStolen);
        EXPECT_TRUE(held(third));
        EXPECT_EQ(rig.patch.getActiveVoiceCount(), 2);
    }
    user.releaseAllVoices();
    EXPECT_EQ(rig.patch.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.patch.getFirstActiveVoice(), nullptr);
}
} // namespace
