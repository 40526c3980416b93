/*
 * Checks what MIDI players and utilities get from their base classes: parameters, channels,
 * processing level, event scheduling and the decision whether an event passes. Events given to a
 * player go on to its running voice, whose answer decides whether they continue to the instrument.
 * The test voice holds back one note, so both outcomes show in a direct call as well as in the
 * instrument's held notes.
 */
#include "engine/modules/ReruMidiPlayer.h"
#include "engine/modules/ReruUtility.h"
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

using namespace AudioPathTest;

namespace
{
const Reru::ReruPluginInfo playerInfo{"@TestPlayer", "Test Player", "Filtering", 0x16, 0, 0.1f};

/** A player whose running voice consumes note 61 and lets everything else pass. */
class FilteringPlayer : public Reru::ReruMidiPlayer
{
public:
    class Voice : public PlayerVoice
    {
    public:
        using PlayerVoice::PlayerVoice;
        // True lets the event go on, false consumes it.
        bool handleMidiEvent(VstMidiEvent* event) override
        {
            ++seen;
            return static_cast<std::uint8_t>(event->midiData[1]) != 61;
        }
        int seen = 0;
    };

    using ReruMidiPlayer::ReruMidiPlayer;
    const Reru::ReruPluginInfo& getPluginInfo() override { return playerInfo; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

// Borrows the player's type information and voice, since only what the utility base class provides
// is examined.
class PlainUtility : public Reru::ReruUtility
{
public:
    using ReruUtility::ReruUtility;
    const Reru::ReruPluginInfo& getPluginInfo() override { return playerInfo; }
    Vuvazi::IVoiceManager* createVoiceManager() override
    {
        return new Vuvazi::VoiceManager<FilteringPlayer::Voice>(this);
    }
};

VstMidiEvent noteOn(std::uint8_t note)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    // 0x90 is a note-on for the first MIDI channel. It lies above the range of a signed char,
    // hence the cast.
    e.midiData[0] = static_cast<char>(0x90);
    e.midiData[1] = static_cast<char>(note);
    e.midiData[2] = 100;
    return e;
}
} // namespace

TEST(ReruMidiPlayerTest, APlayerHasNoAudioAndTwoUnusedParameters)
{
    Engine e;
    auto* player = e.add(e.instrument->midiPlayers, new FilteringPlayer(e.instrument.get(), "player"));
    EXPECT_EQ(player->getNumInputs(), 0);
    EXPECT_EQ(player->getNumOutputs(), 0);
    EXPECT_EQ(player->getNumParameters(), 5);
    EXPECT_EQ(player->getCurrentProcessingLevel(), 1);
    EXPECT_EQ(player->getScheduler().getCapacity(), 64u);
    struct Case
    {
        std::int32_t index;
        const char* name;
    };
    const Case names[] = {{0, "Bypass"}, {1, "Tempo sync"}, {2, "Contextual"}, {3, "unused"}, {4, "unused"}};
    for (const Case& c : names)
        EXPECT_EQ(player->getParameterName(c.index), c.name) << c.index;
    EXPECT_EQ(player->getParameterDefault(3), 0.0f);
    EXPECT_EQ(player->getParameterDisplay(4, 0.25f), "25 %");

    Stereo out(64, 0.5f);
    player->processReplacing(out.channels(), out.channels(), 0, 64);
    // With no outputs the player must leave the buffers alone, so the 0.5 it was given is still
    // there.
    EXPECT_EQ(out.left, std::vector<float>(64, 0.5f));
}

TEST(ReruMidiPlayerTest, SwitchingBackOnDropsScheduledEventsBypassingKeepsThem)
{
    Engine e;
    auto* player = e.add(e.instrument->midiPlayers, new FilteringPlayer(e.instrument.get(), "player"));
    // Two events are queued, a note-on and its matching note-off, and nothing is rendered that
    // could send them out.
    player->getScheduler().send(0x90, 60, 100, 0, 10);
    player->getScheduler().send(0x80, 60, 0, 0, 20);
    player->setBypassed(true);
    EXPECT_EQ(player->getScheduler().getCount(), 2u);
    // The queue is emptied on the way back on, so notes scheduled before the pause do not sound
    // late.
    player->setBypassed(false);
    EXPECT_EQ(player->getScheduler().getCount(), 0u);
    EXPECT_FALSE(player->getScheduler().hasPendingEvents());
}

TEST(ReruMidiPlayerTest, TheRunningVoiceDecidesWhatPasses)
{
    Engine e;
    auto* player = e.add(e.instrument->midiPlayers, new FilteringPlayer(e.instrument.get(), "player"));
    // Without a running voice both events below would pass and the test would say nothing about
    // filtering.
    ASSERT_EQ(player->getNumActiveVoices(), 1);
    VstMidiEvent pass = noteOn(60), stop = noteOn(61);
    EXPECT_TRUE(player->handleMidiEvent(&pass));
    EXPECT_FALSE(player->handleMidiEvent(&stop));

    // Routed through the instrument, the consumed note never reaches it.
    const std::uint8_t on61[4] = {0x90, 61, 100, 0}, on62[4] = {0x90, 62, 100, 0};
    e.instrument->processMidiMessage(on61);
    e.instrument->processMidiMessage(on62);
    EXPECT_FALSE(e.instrument->isNoteHeld(61));
    // Note 62 shows that the route works, so the missing 61 is due to the filter.
    EXPECT_TRUE(e.instrument->isNoteHeld(62));
}

TEST(ReruMidiPlayerTest, WithoutARunningVoiceEventsPass)
{
    Engine e;
    // Never added to the instrument's players, so it has no running voice. Note 61, which the
    // voice would consume, therefore passes.
    FilteringPlayer player(e.instrument.get(), "loose");
    VstMidiEvent stop = noteOn(61);
    EXPECT_TRUE(player.handleMidiEvent(&stop));
}

TEST(ReruMidiPlayerTest, AUtilityHasTheBaseParametersAndNoAudio)
{
    Engine e;
    auto* utility = e.add(e.instrument->utilities, new PlainUtility(e.instrument.get(), "utility"));
    // Just the three shared parameters, where a player has two unused ones after them.
    EXPECT_EQ(utility->getNumParameters(), 3);
    EXPECT_EQ(utility->getNumInputs(), 0);
    EXPECT_EQ(utility->getNumOutputs(), 0);
    EXPECT_EQ(utility->getCurrentProcessingLevel(), 1);
}
