#pragma once

// The walk over a module's active voices that its tick makes, for the modules whose own tick
// calls a known class of voice's update directly through it.
#include "engine/modules/ReruPlugin.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"

#include <cstdint>

namespace Reru
{
template <class F> void ReruPlugin::forEachActiveVoiceOf(Vuvazi::IVoiceManager* manager, F&& function)
{
    if (manager == nullptr) return;
    const std::int32_t count = manager->getNumActiveVoices();
    const bool moduleVoices = voicesAreModuleVoices.load(std::memory_order_relaxed);
    // A voice was last touched a block or a tick ago and has mostly left the first-level cache
    // since: the first lines of the next few voices are asked for ahead of their turns, so that
    // their loads overlap instead of each voice waiting for its own.
    constexpr std::int32_t ahead = 8;
    const auto prefetch = [manager](std::int32_t i) __attribute__((always_inline))
    {
        if (auto* voice = static_cast<ReruVoice*>(manager->getActiveVoice(i)))
        {
            __builtin_prefetch(static_cast<Vuvazi::IVoice*>(voice));
            __builtin_prefetch(static_cast<Vuvazi::ModulationTarget*>(voice));
            __builtin_prefetch(&voice->linkedVoice);
        }
    };
    const bool fetchAhead = moduleVoices && count >= Vuvazi::IVoiceManager::prefetchingVoices;
    if (fetchAhead)
        for (std::int32_t i = 0; i < ahead && i < count; ++i)
            prefetch(i);
    // Halfway there, the voice's first lines have mostly arrived: the first of its incoming
    // links, which its update reads next, is asked for then (both of its lines).
    constexpr std::int32_t linksAhead = ahead / 2;
    const auto prefetchLinks = [manager](std::int32_t i) __attribute__((always_inline))
    {
        if (auto* voice = static_cast<ReruVoice*>(manager->getActiveVoice(i)))
            if (const Vuvazi::ModulationLink* link = voice->links)
            {
                __builtin_prefetch(link);
                __builtin_prefetch(reinterpret_cast<const char*>(link) + 64);
            }
    };
    for (std::int32_t i = 0; i < count; ++i)
    {
        if (fetchAhead && i + ahead < count) prefetch(i + ahead);
        if (fetchAhead && i + linksAhead < count) prefetchLinks(i + linksAhead);
        Vuvazi::IVoice* voice = manager->getActiveVoice(i);
        // The audio path avoids a type check per voice when the manager holds only module voices.
        auto* moduleVoice = moduleVoices ? static_cast<ReruVoice*>(voice) : dynamic_cast<ReruVoice*>(voice);
        if (moduleVoice != nullptr) function(moduleVoice);
    }
}
} // namespace Reru
