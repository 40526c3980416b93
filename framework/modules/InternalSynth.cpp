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

InternalSynth::~InternalSynth()
{
    setVoiceManager(nullptr);
}

void InternalSynth::setVoiceManager(IVoiceManager* manager)
{
    IVoiceManager* old = voiceManager.exchange(manager);
    while (voiceManagerUsers.load() != 0)
        pause();
    delete old;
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
