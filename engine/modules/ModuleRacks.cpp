/*
 * Stores the effects rack's state and moves MIDI events through the chain of players. An effects
 * state is the base rack's own state wrapped in an object under "a", and reading unwraps it again.
 * A new event enters the chain through dispatchMidiEvent, where any player may consume it. Events
 * waiting in the players' schedulers leave through nextScheduledEvent, one per call and earliest
 * first, and then pass through the players behind the one that held them. Bypassed players are
 * skipped on both paths, and what they have queued stays where it is.
 */
#include "engine/modules/ModuleRacks.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

namespace Reru
{
void EffectsStack::getState(picojson::value& state)
{
    picojson::value modules;
    FactoryRack::getState(modules);
    picojson::object object;
    object["a"] = std::move(modules);
    state = picojson::value(std::move(object));
}

bool EffectsStack::setState(picojson::value& state)
{
    // A plain array is already in the form the base rack reads, so it goes on without unwrapping.
    if (state.is<picojson::array>()) return FactoryRack::setState(state);
    // A default picojson value is null, and it stays null until the fallback below hands it on.
    picojson::value modules;
    if (state.is<picojson::object>())
    {
        auto& object = state.get<picojson::object>();
        const auto found = object.find("a");
        if (found != object.end()) return FactoryRack::setState(found->second);
    }
    // Reached by an object without "a" and by a state that is neither object nor array. The base
    // rack gets the null value, and its answer is the result.
    return FactoryRack::setState(modules);
}

ReruEffect* EffectsStack::addPluginToFront(const std::string& key, const std::string& uid)
{
    // makePlugin also starts the module and sets its processing level, so the module is running
    // before it enters the list. An unknown key returns here with the list untouched.
    ReruEffect* module = makePlugin(key, uid);
    if (module == nullptr) return nullptr;
    module->setInstanceName(module->getPluginName());
    // Inserting at begin() moves each module already in the rack back by one place. The change
    // notice follows the edit, so whoever it reaches finds the new order.
    modifyPlugins([module](List* list) { list->insert(list->begin(), module); });
    onPluginsChanged();
    return module;
}

bool ReruMidiPlayersStack::dispatchMidiEvent(VstMidiEvent* event, std::int32_t first, bool* hasPending)
{
    Reader players(*this);
    const auto count = static_cast<std::int32_t>(players.size());
    if (first < 0) first = 0;
    // True for an empty rack, and for a caller resuming after the last player: with 3 players,
    // first = 3 leaves nobody to consume the event, so it counts as passed.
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
        // A second pass, run after the handling, so it also sees what the players queued for this
        // very event. It covers the players behind one that consumed the event, but not those
        // before first.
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
    // Stays -1 when nothing is due, so a caller can tell that apart from an event a later player
    // consumed: both return false, but the second leaves the index of the player it came from.
    index = -1;
    Reader players(*this);
    const auto count = static_cast<std::int32_t>(players.size());
    for (std::int32_t i = 0; i < count; ++i)
    {
        ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
        if (player->isBypassed()) continue;
        VstMidiEvent* pending = nullptr;
        // limit shrinks to the best time found so far, and the strict comparison keeps the front
        // player on a tie. With limit 64 and pending times 30, 10 and 10, limit goes to 30, then
        // 10, and index ends at 1. An event at or past the caller's limit stays queued.
        if (player->getScheduler().peekEvent(pending) && pending != nullptr && pending->deltaFrames < limit)
        {
            // Copied out, because pending refers to the scheduler's event and popEvent below takes
            // that one off the queue.
            event = *pending;
            index = i;
            limit = pending->deltaFrames;
        }
    }
    if (index < 0) return false;
    players[static_cast<std::size_t>(index)]->getScheduler().popEvent();
    // Starts behind the player that held the event, so a player never gets its own output back.
    for (std::int32_t i = index + 1; i < count; ++i)
    {
        ReruMidiPlayer* player = players[static_cast<std::size_t>(i)];
        if (player->isBypassed()) continue;
        if (!player->handleMidiEvent(&event)) return false;
    }
    return true;
}
} // namespace Reru
