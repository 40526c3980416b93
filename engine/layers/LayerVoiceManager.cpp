#include "engine/layers/LayerVoiceManager.h"

#include "engine/layers/LayerVoice.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Reru
{
namespace
{
constexpr std::size_t legatoCapacity = 128;
// Child lists are reserved for at least this many modules, so adding a module rarely makes a
// note allocate on the audio thread.
constexpr std::size_t minimumChildCapacity = 16;
// From this many active voices on, the render walk asks for what the coming voices read ahead
// of their turns. Below it the voices of a walk mostly stay in the nearer caches from one
// control period to the next, and the asking costs more than it saves: at 32 and 48 voices it
// cost, at 64 it broke even, at 256 it saved.
constexpr std::int64_t renderPrefetchingVoices = 64;
} // namespace

ReruLayer::LayerVoiceManager::LayerVoiceManager(ReruLayer* layer, std::int32_t numChannels,
                                                std::int64_t poolSize)
    : Vuvazi::IVoiceManager(numChannels, poolSize), voiceLimit(getCapacity())
{
    const std::size_t oscs = std::max(layer->oscillators.size(), minimumChildCapacity);
    const std::size_t fxs = std::max(layer->voiceEffects.size(), minimumChildCapacity);
    const std::size_t mods = std::max(layer->polyModulators.size(), minimumChildCapacity);
    pool.setOwnsItems(false);
    storage.reserve(getCapacity());
    try
    {
        for (std::int64_t i = 0; i < getCapacity(); ++i)
        {
            auto* voice = new (storage.slot(i)) LayerVoice(layer);
            voice->owningManager = this;
            addPoolVoice(voice);
            voice->reserveChildLists(oscs, fxs, mods);
        }
    }
    catch (...)
    {
        destroyVoices();
        throw;
    }
    // The polyphony never exceeds the pool, so neither do the suspended voices.
    suspendedVoices.reserve(static_cast<std::size_t>(std::max<std::int64_t>(getCapacity(), 1)));
    legatoNotes.reserve(legatoCapacity);
    setPolyphony(layer->layerSettings.polyphony);
    setMonoOptions(layer->layerSettings.monoBehavior, layer->layerSettings.trueLegato);
}

ReruLayer::LayerVoiceManager::~LayerVoiceManager()
{
    // Suspended voices are neither active nor pooled: without this they and their children
    // would never be given back.
    dropSuspendedVoices();
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        returnToPool(static_cast<LayerVoice*>(active[i]));
        active[i] = nullptr;
    }
    activeCount = 0;
    monoVoice = nullptr;
    destroyVoices();
}

void ReruLayer::LayerVoiceManager::destroyVoices()
{
    returnActiveVoices();
    for (std::int64_t i = 0; i < pool.getNumItems(); ++i)
        static_cast<LayerVoice*>(pool.getItem(i))->~LayerVoice();
    pool.forgetItems();
    storage.release();
}

void ReruLayer::LayerVoiceManager::returnToPool(LayerVoice* voice)
{
    voice->reset();
    Vuvazi::IVoiceManager::releaseVoice(voice);
}

void ReruLayer::LayerVoiceManager::dropSuspendedVoices()
{
    for (LayerVoice* voice : suspendedVoices)
        returnToPool(voice);
    suspendedVoices.clear();
}

void ReruLayer::LayerVoiceManager::clearMonoState()
{
    if (trueLegato)
        legatoNotes.clear();
    else
        dropSuspendedVoices();
}

void ReruLayer::LayerVoiceManager::setPolyphony(std::int64_t n)
{
    if (n == voiceLimit) return;
    // A negative polyphony steals like 0 does; nothing above the pool can sound.
    voiceLimit = std::clamp<std::int64_t>(n, 0, getCapacity());
    if (voiceLimit != 1)
    {
        if (trueLegato)
            legatoNotes.clear();
        else
            dropSuspendedVoices();
    }
}

void ReruLayer::LayerVoiceManager::setMonoOptions(bool restore, bool legato)
{
    restoreHeldVoices = restore;
    if (legato != trueLegato)
    {
        if (trueLegato)
            legatoNotes.clear();
        else
            dropSuspendedVoices();
    }
    trueLegato = legato;
}

void ReruLayer::LayerVoiceManager::requestPolyphony(std::int64_t n)
{
    requestedPolyphony.store(std::max<std::int64_t>(n, noRequest + 1));
}

void ReruLayer::LayerVoiceManager::requestMonoOptions(bool restore, bool legato)
{
    requestedMonoOptions.store((restore ? 1 : 0) | (legato ? 2 : 0));
}

void ReruLayer::LayerVoiceManager::applyRequests()
{
    // Mostly nothing was asked: a plain look comes before the exchange, a locked instruction.
    const std::int32_t options =
        requestedMonoOptions.load(std::memory_order_relaxed) >= 0 ? requestedMonoOptions.exchange(-1) : -1;
    if (options >= 0) setMonoOptions((options & 1) != 0, (options & 2) != 0);
    const std::int64_t polyphony = requestedPolyphony.load(std::memory_order_relaxed) != noRequest
                                       ? requestedPolyphony.exchange(noRequest)
                                       : noRequest;
    if (polyphony != noRequest)
    {
        setPolyphony(polyphony);
        if (voiceLimit == 1) fadeOutActiveVoices();
    }
}

void ReruLayer::LayerVoiceManager::fadeOutActiveVoices()
{
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        auto* voice = static_cast<LayerVoice*>(active[i]);
        if (!voice->isFadingOut()) voice->startFadeOut(voice->defaultFadeStep);
    }
}

void ReruLayer::LayerVoiceManager::onVoiceLimitReached(Vuvazi::IVoice* newVoice)
{
    if (activeCount == 0) return;
    const auto pick = [&](bool releasedOnly) -> LayerVoice*
    {
        LayerVoice* chosen = nullptr;
        std::int64_t best = 0;
        for (std::int64_t i = 0; i < activeCount; ++i)
        {
            auto* voice = static_cast<LayerVoice*>(active[i]);
            if (voice == newVoice || voice->isFadingOut() || voice->isFinished()) continue;
            if (releasedOnly && (voice->held || voice->pendingReleaseVelocity != 0)) continue;
            const std::int64_t score =
                voice->note == newVoice->note ? 1 : (releasedOnly ? voice->releaseOrder : voice->startOrder);
            if (chosen == nullptr || score < best)
            {
                chosen = voice;
                best = score;
            }
        }
        return chosen;
    };
    LayerVoice* victim = pick(true);
    if (victim == nullptr) victim = pick(false);
    if (victim != nullptr) victim->startFadeOut(victim->defaultFadeStep);
}

Vuvazi::IVoice* ReruLayer::LayerVoiceManager::noteOn(std::uint8_t note, std::uint8_t velocity,
                                                     std::int8_t channel, Vuvazi::IVoice* owner)
{
    applyRequests();
    removeFinishedVoicesIfAny();
    if (!isMono()) return Vuvazi::IVoiceManager::noteOn(note, velocity, channel, owner);
    LayerVoice* current = monoVoice;
    const bool notHeld = current == nullptr || !current->held;
    if (trueLegato)
    {
        legatoNotes.push_back(static_cast<std::uint16_t>(note | (velocity << 8)));
        if (!notHeld)
        {
            current->setNoteAndVelocity(note, velocity, false);
            return current;
        }
    }
    fadeOutActiveVoices();
    monoVoice = static_cast<LayerVoice*>(Vuvazi::IVoiceManager::noteOn(note, velocity, channel, owner));
    return monoVoice;
}

void ReruLayer::LayerVoiceManager::removeFinishedVoicesIfAny()
{
    if (!finishedVoicesPossible) return;
    // Cleared first: a voice that finishes during the look tells again.
    finishedVoicesPossible = false;
    removeFinishedVoices();
}

void ReruLayer::LayerVoiceManager::noteOff(std::uint8_t note, std::uint8_t velocity, std::int8_t channel)
{
    applyRequests();
    // A released voice may end in its next render or through its own fade-out; a restored one
    // comes back into the list. Either way the next note-on looks.
    finishedVoicesPossible = true;
    const auto plays = [&](LayerVoice* voice) {
        return voice != nullptr && voice->note == note && static_cast<std::int8_t>(voice->channel) == channel;
    };
    if (isMono() && trueLegato)
    {
        legatoNotes.erase(std::remove_if(legatoNotes.begin(), legatoNotes.end(),
                                         [note](std::uint16_t entry) { return (entry & 0xff) == note; }),
                          legatoNotes.end());
        if (!plays(monoVoice)) return;
        if (!legatoNotes.empty())
        {
            const std::uint16_t last = legatoNotes.back();
            monoVoice->setNoteAndVelocity(static_cast<std::uint8_t>(last & 0xff),
                                          static_cast<std::uint8_t>(last >> 8), true);
            return;
        }
        monoVoice = nullptr;
        Vuvazi::IVoiceManager::noteOff(note, velocity, channel);
        return;
    }
    Vuvazi::IVoiceManager::noteOff(note, velocity, channel);
    if (!isMono()) return;
    for (std::size_t i = 0; i < suspendedVoices.size();)
    {
        if (plays(suspendedVoices[i]))
        {
            returnToPool(suspendedVoices[i]);
            suspendedVoices.erase(suspendedVoices.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    if (!plays(monoVoice)) return;
    if (suspendedVoices.empty())
    {
        monoVoice = nullptr;
        return;
    }
    LayerVoice* restored = suspendedVoices.back();
    suspendedVoices.pop_back();
    restored->restore();
    addActiveVoice(restored, false);
    monoVoice->startFadeOut(restored->isFadingIn() ? -restored->fadeStep : 0.0f);
    monoVoice = restored;
}

void ReruLayer::LayerVoiceManager::allNotesOff(std::int8_t channel)
{
    applyRequests();
    finishedVoicesPossible = true;
    Vuvazi::IVoiceManager::allNotesOff(channel);
    clearMonoState();
}

void ReruLayer::LayerVoiceManager::stopAllVoices(bool soft)
{
    applyRequests();
    finishedVoicesPossible = true;
    if (soft)
    {
        fadeOutActiveVoices();
    }
    else
    {
        for (std::int64_t i = 0; i < activeCount; ++i)
        {
            returnToPool(static_cast<LayerVoice*>(active[i]));
            active[i] = nullptr;
        }
        activeCount = 0;
        monoVoice = nullptr;
    }
    clearMonoState();
}

void ReruLayer::LayerVoiceManager::killVoices()
{
    stopAllVoices(false);
    legatoNotes.clear();
    dropSuspendedVoices();
}

void ReruLayer::LayerVoiceManager::refreshActiveVoices()
{
    finishedVoicesPossible = true;
    Vuvazi::IVoiceManager::refreshActiveVoices();
    for (LayerVoice* voice : suspendedVoices)
        voice->refresh();
}

void ReruLayer::LayerVoiceManager::releaseSustainedNotes(std::int8_t channel)
{
    finishedVoicesPossible = true;
    Vuvazi::IVoiceManager::releaseSustainedNotes(channel);
    if (trueLegato) return;
    for (std::size_t i = 0; i < suspendedVoices.size();)
    {
        LayerVoice* voice = suspendedVoices[i];
        if (static_cast<std::int8_t>(voice->channel) == channel && voice->pendingReleaseVelocity != 0)
        {
            returnToPool(voice);
            suspendedVoices.erase(suspendedVoices.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

void ReruLayer::LayerVoiceManager::releaseVoice(Vuvazi::IVoice* voice)
{
    if (voice == nullptr) return;
    auto* layerVoice = static_cast<LayerVoice*>(voice);
    if (isMono() && !trueLegato && layerVoice->isFinished() && layerVoice->held && restoreHeldVoices &&
        suspendedVoices.size() < suspendedVoices.capacity())
    {
        suspendedVoices.push_back(layerVoice);
        if (monoVoice == layerVoice) monoVoice = nullptr;
        return;
    }
    returnToPool(layerVoice);
    if (monoVoice == layerVoice) monoVoice = nullptr;
}

bool ReruLayer::LayerVoiceManager::renderVoices(float** inputs, float** outputs, std::int32_t offset,
                                                std::int32_t frames)
{
    applyRequests();
    // A render may finish voices (their fades, their main envelopes' ends) and keep them.
    finishedVoicesPossible = true;
    std::int64_t n = activeCount;
    if (n <= 0)
    {
        fadingVoices = 0;
        return false;
    }
    // The manager's voices are all layer voices: they are rendered without a virtual call. A
    // voice was last touched a block ago and has mostly left the first-level cache since: what
    // the coming voices read is asked for ahead, a step of the chain at a time (the voice three
    // turns ahead, the list of sources of the one two ahead, the first source of the next one),
    // so that the loads overlap the current voice's rendering instead of each voice waiting.
    const auto voiceAt = [this](std::int64_t i) { return static_cast<const LayerVoice*>(active[i]); };
    const bool fetchAhead = n >= renderPrefetchingVoices;
    const auto fetchVoice = [&](std::int64_t i) __attribute__((always_inline))
    {
        if (!fetchAhead || i >= n) return;
        const LayerVoice* voice = voiceAt(i);
        __builtin_prefetch(voice);
        __builtin_prefetch(&voice->oscillatorVoices);
        __builtin_prefetch(&voice->envelopeLevel);
    };
    // A voice that keeps its only source has that source's lines asked for a step earlier,
    // without a look at its list of sources: the walk then reads neither the list nor the
    // source's flags.
    const auto fetchSourceLines = [](const ReruPlugin::ReruVoice* source) __attribute__((always_inline))
    {
        const char* lines = reinterpret_cast<const char*>(source);
        for (int line = 0; line < 9; ++line)
            __builtin_prefetch(lines + 64 * line);
    };
    const auto fetchSources = [&](std::int64_t i) __attribute__((always_inline))
    {
        if (!fetchAhead || i >= n) return;
        const LayerVoice* voice = voiceAt(i);
        if (const ReruPlugin::ReruVoice* kept = voice->onlySource)
            fetchSourceLines(kept);
        else
            __builtin_prefetch(voice->oscillatorVoices.data());
    };
    const auto fetchFirstSource = [&](std::int64_t i) __attribute__((always_inline))
    {
        if (!fetchAhead || i >= n) return;
        const LayerVoice* voice = voiceAt(i);
        if (voice->onlySource != nullptr || voice->oscillatorVoices.empty()) return;
        fetchSourceLines(voice->oscillatorVoices.front());
    };
    for (std::int64_t i = 0; i < 3; ++i)
        fetchVoice(i);
    fetchSources(0);
    fetchSources(1);
    fetchFirstSource(0);
    // What the voices write into, looked up once.
    float* const left = outputs[0] + offset;
    float* const right = outputs[1] + offset;
    std::int64_t fading = 0;
    std::int64_t position = 0;
    // A run of voices in a row whose one source renders itself, all from one module, is handed
    // to that module in one call: the voices render in their order, as one call each would.
    constexpr std::int32_t runLength = 16;
    ReruPlugin::ReruVoice::OnlySourceJob jobs[runLength];
    while (position < n)
    {
        fetchVoice(position + 3);
        fetchSources(position + 2);
        fetchFirstSource(position + 1);
        auto* voice = static_cast<LayerVoice*>(active[position]);
        if (voice->isFadingOut()) ++fading;
        ReruPlugin::ReruVoice* first = nullptr;
        if (voice->stopRequested || !voice->renderUnlessOnlySource(outputs, offset, frames, first))
        {
            releaseVoice(voice);
            removeActiveAt(position);
            n = activeCount;
            continue;
        }
        if (first == nullptr)
        {
            ++position;
            continue;
        }
        // The voices of a run are settled, so none is fading out.
        const ReruPlugin* module = voice->onlySourceModuleInLoop();
        jobs[0] = voice->startOnlySourceJob(first);
        std::int32_t count = 1;
        while (count < runLength && position + count < n)
        {
            fetchVoice(position + count + 3);
            fetchSources(position + count + 2);
            fetchFirstSource(position + count + 1);
            auto* next = static_cast<LayerVoice*>(active[position + count]);
            ReruPlugin::ReruVoice* source = next->stopRequested ? nullptr : next->onlySourceInLoop(frames);
            if (source == nullptr || next->onlySourceModuleInLoop() != module) break;
            jobs[count++] = next->startOnlySourceJob(source);
        }
        const std::int32_t kept = first->renderRunAsOnlySources(jobs, count, left, right, frames);
        position += kept;
        if (kept < count)
        {
            auto* dropped = static_cast<LayerVoice*>(active[position]);
            dropped->dropOnlySource();
            releaseVoice(dropped);
            removeActiveAt(position);
            n = activeCount;
        }
    }
    // A layer voice writes both of its two channels.
    return finishRender(outputs, offset, frames, 2, fading);
}
} // namespace Reru
