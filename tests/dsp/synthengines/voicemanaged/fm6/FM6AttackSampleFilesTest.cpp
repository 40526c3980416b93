// plume-sanitize: address
// Attack samples from their files: a loop in a "smpl" chunk turns "Sample Looped" on, the
// display of "Sample Decay/Release" follows it, and names that are not plain file names, missing
// files and damaged files load nothing and say why.
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6ContentRig.h"

#include "dsp/patch/content/Sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace FM6Testing;
using Status = Duzar::Ruzave::FM6::AttackSampleSlot::Status;

// The tests here work on one folder of files and one option list, both written before the root is
// sent. Each test picks an entry through the "Sample" row and reads what the engine then shows:
// status, descriptors, voice cost or the voice's player. The list is shared by the process, so the
// tests all write the same one and can run in any order.
constexpr int rowSampleLooped = 437, kindDescriptor = 3;
// The NUL is added as a char because a literal holding it would be cut there. Entry 8 shows as
// Tail, yet picking it gives unsafeName although Tail.wav exists.
const std::string listText =
    std::string("None|Loop|Plain|../x|Missing|Damaged|a\\b|Cl\x01ck|Tail") + '\0' + "Hidden|Ignored";
constexpr int optionsInList = 9; // the option list ends at the NUL

float entry(int index)
{
    return option(index, optionsInList - 1);
}

std::vector<int16_t> ramp(int n)
{
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(int16_t(100 * (i % 50) + 1000));
    return v;
}

// Entries 3, 6, 7 and 8 get real files, so only their names can stop them from loading. Missing
// gets none.
void writeContent(FM6ContentRig& rig)
{
    rig.writeList(listText);
    // Frames 100 to 299 count both ends, so the loop is 299 - 100 + 1 = 200 frames long and ends
    // before index 300.
    rig.writeLoopedWav("Loop", ramp(400), 100, 299);
    rig.writeWav("Plain", 16, std::vector<float>(300, 0.25f));
    const std::vector<float> decoy(100, 0.5f);
    rig.writeWav("../x", 16, decoy); // beside "Attacks": reached only by climbing out
    rig.writeWav("a\\b", 16, decoy);
    rig.writeWav("Cl\x01ck", 16, decoy);
    rig.writeWav("Tail", 16, decoy);
    rig.writeFile("Attacks/Damaged.wav", "RIFF\x10\x00\x00\x00WAVEfmt \xff\xff\xff\x7fjunk");
}

// Asks the engine's descriptor anew on each call, since the text for the same value changes with
// the loop state.
std::string decayText(Engine& e, float x)
{
    char text[32] = {};
    e.getParameterDescriptor(Row::sampleDecay)->type->valueToText(text, sizeof text, x);
    return text;
}

struct FilesRig : FM6ContentRig
{
    FilesRig()
    {
        // The files must exist before the root is sent, because that is when the list is read.
        writeContent(*this);
        sendRoot();
    }
};

TEST(FM6AttackSampleFiles, TheListEndsAtANulAndKeepsItsTexts)
{
    FilesRig rig;
    int32_t count = 0;
    const char* const* options = rig.fm().getParameterDescriptor(Row::sample)->type->getOptions(&count);
    ASSERT_EQ(count, optionsInList);
    EXPECT_STREQ(options[3], "../x");
    EXPECT_STREQ(options[8], "Tail");
}

TEST(FM6AttackSampleFiles, ALoopedSampleTurnsSampleLoopedOnAndDecayBecomesARelease)
{
    FilesRig rig;
    Engine& e = rig.fm();
    EXPECT_EQ(decayText(e, 1.0f), "OFF");
    const int looped3 = rig.kindCount(kindDescriptor, rowSampleLooped);
    const int decay3 = rig.kindCount(kindDescriptor, Row::sampleDecay);
    rig.set(Row::sample, entry(1));
    ASSERT_EQ(e.attackSample().lastStatus(), Status::loaded);
    EXPECT_EQ(e.getParameter(rowSampleLooped), 1.0f);
    EXPECT_EQ(rig.kindCount(kindDescriptor, rowSampleLooped), looped3 + 1);
    EXPECT_EQ(rig.kindCount(kindDescriptor, Row::sampleDecay), decay3 + 1);
    // At full the release is 10 + 4990 * 1 * 1 = 5000 ms; without a loop the same value reads
    // "OFF".
    EXPECT_EQ(decayText(e, 1.0f), "5000.00");

    rig.set(Row::sample, entry(2));
    EXPECT_EQ(e.getParameter(rowSampleLooped), 0.0f);
    EXPECT_EQ(decayText(e, 1.0f), "OFF");
    EXPECT_EQ(rig.kindCount(kindDescriptor, rowSampleLooped), looped3 + 2);
    EXPECT_EQ(rig.kindCount(kindDescriptor, Row::sampleDecay), decay3 + 2);
}

TEST(FM6AttackSampleFiles, LoopsPlayOnAndFadeOverTheReleaseTime)
{
    FilesRig rig;
    Engine& e = rig.fm();
    rig.set(Row::sample, entry(1));
    rig.set(Row::sampleDecay, 0.0f); // 10 ms release
    rig.harness.noteOn(60, 127);
    rig.harness.render(4000); // far past the 400 frames
    const TarnVoice* voice = e.getFirstVoice();
    ASSERT_NE(voice, nullptr);
    const auto& player = FM6Voice::of(const_cast<TarnVoice*>(voice)).attack.player;
    EXPECT_EQ(player.loopLength, 200);
    EXPECT_EQ(player.endIndex, 300);
    EXPECT_GE(player.index, 100);
    EXPECT_LT(player.index, 300);
    EXPECT_NE(player.effectiveIncrement, 0.0f);

    // Forced on for a sample without a loop: the whole of it loops.
    rig.set(Row::sample, entry(2));
    // Must follow the load, which sets this row to 0 for a sample without a loop.
    rig.set(rowSampleLooped, 1.0f);
    rig.harness.noteOn(62, 127);
    rig.harness.render(64);
    const auto& forced = FM6Voice::of(e.getFirstVoice()).attack;
    EXPECT_EQ(forced.player.loopLength, 300);
    EXPECT_EQ(forced.player.endIndex, 300);

    rig.harness.noteOff(62);
    rig.harness.render(64);
    EXPECT_EQ(forced.target, 0.0f);
    EXPECT_LE(forced.countdown, int64_t(48000 * 0.010));
    // The release is at most 480 samples, so 64 + 960 is enough for the fade to end and the player
    // to drop its sample.
    rig.harness.render(960);
    EXPECT_EQ(forced.player.sample, nullptr) << "faded out and let go";
}

TEST(FM6AttackSampleFiles, NamesThatAreNoPlainFileNamesAndBadFilesLoadNothing)
{
    struct Case
    {
        int index;
        Status status;
    };
    const Case cases[] = {
        {3, Status::unsafeName}, {6, Status::unsafeName},  {7, Status::unsafeName},
        {8, Status::unsafeName}, {4, Status::missingFile}, {5, Status::damaged},
    };
    FilesRig rig;
    Engine& e = rig.fm();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Plain is loaded first in each round, so a refused entry has to unload it and bring the
        // cost back to 8.
        rig.set(Row::sample, entry(2));
        ASSERT_TRUE(e.attackSample().hasSample());
        rig.set(Row::sample, entry(c.index));
        // The index still moves to the refused entry; the status and hasSample() tell that nothing
        // loaded.
        EXPECT_EQ(e.getLoadedAttackIndex(), c.index);
        EXPECT_EQ(e.attackSample().lastStatus(), c.status);
        EXPECT_FALSE(e.attackSample().hasSample());
        EXPECT_EQ(e.voiceCost, 8);
    }
}
} // namespace
