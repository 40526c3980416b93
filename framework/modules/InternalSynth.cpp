#include "framework/modules/InternalSynth.h"

#include "framework/modules/VoiceManager.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vuvazi
{
namespace
{
void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}
} // namespace

#if !(defined(__x86_64__) && defined(__linux__) && defined(__GNUC__))
namespace
{
thread_local char threadToken = 0;
} // namespace

const void* currentThreadToken()
{
    return &threadToken;
}
#endif

VoiceManagerGate::Hold::Hold(VoiceManagerGate* held)
{
    if (held == nullptr || held->heldByThisThread()) return;
    gate = held;
    // Counted before the token is shown: a manager replaced from now on waits for this hold.
    gate->users.fetch_add(1);
    gate->holder.store(currentThreadToken(), std::memory_order_relaxed);
}

VoiceManagerGate::Hold::~Hold()
{
    if (gate == nullptr) return;
    const void* mine = currentThreadToken();
    gate->holder.compare_exchange_strong(mine, nullptr, std::memory_order_relaxed);
    gate->users.fetch_sub(1);
}

InternalSynth::~InternalSynth()
{
    setVoiceManager(nullptr);
}

void InternalSynth::setVoiceManager(IVoiceManager* manager)
{
    IVoiceManager* old = voiceManager.exchange(manager);
    while (voiceManagerUsers.load() != 0)
        pause();
    waitForGateHolds();
    delete old;
}

void InternalSynth::waitForGateHolds() const
{
    // Uses inside another thread's hold took no count: they end with the hold. The calling
    // thread's own hold has no use running beside this call.
    if (gate != nullptr)
        while (gate->users.load() != 0 && !gate->heldByThisThread())
            pause();
}

IVoice* InternalSynth::startLinkedVoice(std::uint8_t note, std::uint8_t velocity, std::int8_t channel,
                                        IVoice* parent)
{
    VoiceManagerUse use(*this);
    return use.manager != nullptr ? use.manager->noteOn(note, velocity, channel, parent) : nullptr;
}

void InternalSynth::stopLinkedVoice(IVoice* voice)
{
    if (voice == nullptr) return;
    VoiceManagerUse use(*this);
    if (use.manager != nullptr)
        use.manager->noteOff(voice->note, 0, static_cast<std::int8_t>(voice->channel));
}

IVoice* InternalSynth::takePoolVoice()
{
    VoiceManagerUse use(*this);
    return use.manager != nullptr ? use.manager->takePoolVoice() : nullptr;
}
} // namespace Vuvazi
