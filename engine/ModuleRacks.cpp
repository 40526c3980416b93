/*
 * Runs MIDI events through a chain of players in list order, skipping bypassed ones.
 * dispatchMidiEvent feeds in an incoming event, while nextScheduledEvent takes the earliest event
 * a player has queued and feeds it to the players after it. In both, a player that returns false
 * from handleMidiEvent ends the event's journey.
 */
#include "engine/ModuleRacks.h"

#include "engine/ReruInstrument.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

namespace Reru
{
Vuvazi::LocalEvents* engineOf(ReruInstrument* instrument)
{
    return instrument != nullptr ? instrument->getOwner() : nullptr;
}

bool ReruMidiPlayersStack::dispatchMidiEvent(VstMidiEvent* event, std::int32_t first, bool* hasPending)
{
    Reader players(*this);
    const auto count = static_cast<std::int32_t>(players.size());
    if (first < 0) first = 0;
    if (first >= count)
    {
        if (hasPending != nullptr) *hasPending = false;
        return true;
    }
    bool passed = true;
    for (std::int32_t i = first; i < count; ++i)
    {
        ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
        if (player->isBypassed()) continue;
        if (!player->handleMidiEvent(event))
        {
            passed = false;
            break;
        }
    }
    if (hasPending != nullptr)
    {
        *hasPending = false;
        // This scan also covers players behind the one that stopped the event, as they may still
        // hold queued events.
        for (std::int32_t i = first; i < count; ++i)
        {
            ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
            if (!player->isBypassed() && player->getScheduler().hasPendingEvents())
            {
                *hasPending = true;
                break;
            }
        }
    }
    return passed;
}

bool ReruMidiPlayersStack::nextScheduledEvent(VstMidiEvent& event, std::int32_t& index, std::int32_t limit)
{
    index = -1;
    Reader players(*this);
    const auto count = static_cast<std::int32_t>(players.size());
    for (std::int32_t i = 0; i < count; ++i)
    {
        ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
        if (player->isBypassed()) continue;
        VstMidiEvent* pending = nullptr;
        // Lowering limit at each hit finds the earliest event, and the strict < lets the earlier
        // player win a tie. With limit 64 and offsets 40, 10, 10, index becomes 1.
        if (player->getScheduler().peekEvent(pending) && pending != nullptr && pending->deltaFrames < limit)
        {
            event = *pending;
            index = i;
            limit = pending->deltaFrames;
        }
    }
    if (index < 0) return false;
    // The event was copied out above, so popping cannot affect what the later players receive.
    players[static_cast<std::size_t>(index)]->getScheduler().popEvent();
    for (std::int32_t i = index + 1; i < count; ++i)
    {
        ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
        if (player->isBypassed()) continue;
        // The event is already popped here, so false with index at 0 or above means it was
        // consumed; false with index -1 means none was due.
        if (!player->handleMidiEvent(&event)) return false;
    }
    return true;
}
} // namespace Reru
