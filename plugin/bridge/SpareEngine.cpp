/*
 * Keeps at most one engine in a slot that the whole process shares. Engines move in and out under
 * the slot's mutex, and one that has to go is first carried out of the locked scope, then closed
 * under JUCE's message lock. A count of allowances decides whether an engine offered to the slot
 * stays or is closed at once.
 */
#include "plugin/bridge/SpareEngine.h"

#include "plugin/bridge/PromptMessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace Reru
{
namespace
{
struct Kept
{
    std::mutex mutex;
    // The allowKeeping calls not yet ended: after two of them and one endKeeping, keep still
    // stores engines.
    int allowances = 0;
    std::unique_ptr<juce::AudioPluginInstance> engine;
    SpareEngine::Origin origin;
};

Kept& kept()
{
    static Kept slot;
    return slot;
}

/** Closes an engine the way an instance closes its own: as the message thread, outside the
    slot's lock (a host call may hold the message lock while it waits for the slot). */
void close(std::unique_ptr<juce::AudioPluginInstance> engine)
{
    if (engine == nullptr) return;
    const PromptMessageManagerLock call;
    engine.reset();
}
} // namespace

void SpareEngine::keep(std::unique_ptr<juce::AudioPluginInstance> engine, Origin origin)
{
    std::unique_ptr<juce::AudioPluginInstance> gone;
    {
        const std::lock_guard<std::mutex> lock(kept().mutex);
        if (kept().allowances > 0)
        {
            // An earlier engine leaves the slot here but closes only after the mutex is free.
            gone = std::move(kept().engine);
            kept().engine = std::move(engine);
            kept().origin = std::move(origin);
        }
        else
            gone = std::move(engine);
    }
    close(std::move(gone));
}

std::unique_ptr<juce::AudioPluginInstance> SpareEngine::take(const Origin& origin)
{
    std::unique_ptr<juce::AudioPluginInstance> taken;
    bool madeSo = false;
    {
        const std::lock_guard<std::mutex> lock(kept().mutex);
        // The slot is emptied before the origins are compared, so a mismatch costs the kept engine
        // too.
        taken = std::move(kept().engine);
        madeSo = kept().origin == origin;
    }
    if (taken != nullptr && madeSo) return taken;
    close(std::move(taken));
    return nullptr;
}

void SpareEngine::allowKeeping()
{
    const std::lock_guard<std::mutex> lock(kept().mutex);
    ++kept().allowances;
}

void SpareEngine::endKeeping()
{
    std::unique_ptr<juce::AudioPluginInstance> gone;
    {
        const std::lock_guard<std::mutex> lock(kept().mutex);
        // Stops at zero, so a surplus endKeeping does not cancel a later allowKeeping.
        if (kept().allowances > 0) --kept().allowances;
        gone = std::move(kept().engine);
    }
    close(std::move(gone));
}

bool SpareEngine::isKeeping()
{
    const std::lock_guard<std::mutex> lock(kept().mutex);
    return kept().engine != nullptr;
}
} // namespace Reru
