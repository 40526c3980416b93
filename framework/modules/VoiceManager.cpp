#include "framework/modules/VoiceManager.h"

#include "framework/modules/QuietTickEpochs.h"

#include <algorithm>
#include <cstring>

namespace Vuvazi
{
namespace
{
std::int64_t atLeastOne(std::int64_t n)
{
    // The list array gets one element even for a capacity of zero or less.
    return n > 0 ? n : 1;
}

bool onChannel(const IVoice* voice, std::int8_t channel)
{
    return static_cast<std::int8_t>(voice->channel) == channel;
}
} // namespace

IVoiceManager::IVoiceManager(std::int32_t numChannels, std::int64_t capacity)
    : numChannels(std::max<std::int32_t>(numChannels, 0)),
      active(new IVoice*[static_cast<std::size_t>(atLeastOne(capacity))]()),
      pool(std::max<std::int64_t>(capacity, 0))
{
}

IVoiceManager::~IVoiceManager()
{
    returnActiveVoices();
}

void IVoiceManager::returnActiveVoices()
{
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        active[i]->detachOwner();
        pool.give(active[i]);
    }
    activeCount = 0;
}

bool IVoiceManager::isSustainDown(std::int8_t channel) const
{
    // The range test guards the array index; channel -1, used for all channels, counts as pedal
    // up.
    return channel >= 0 && channel < 16 && sustain[channel] != 0;
}

void IVoiceManager::removeActiveAt(std::int64_t position)
{
    // With A, B, C, D in the list, removing position 1 leaves A, D, C. The caller must have read
    // the voice from this position already, since its entry is overwritten here.
    active[position] = active[activeCount - 1];
    active[position]->activeSlot = position;
    active[activeCount - 1] = nullptr;
    --activeCount;
}

void IVoiceManager::appendActive(IVoice* voice)
{
    if (activeCount >= pool.getCapacity()) return;
    voice->activeSlot = activeCount;
    active[activeCount++] = voice;
}

bool IVoiceManager::processReplacing(float** inputs, float** outputs, std::int32_t offset,
                                     std::int32_t frames)
{
    // Voices add into the outputs, so the block has to be zeroed before they render.
    if (frames > 0)
        for (std::int32_t c = 0; c < numChannels; ++c)
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    return renderVoices(inputs, outputs, offset, frames);
}

bool IVoiceManager::renderVoices(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    std::int64_t n = activeCount;
    if (n <= 0)
    {
        fadingVoices = 0;
        return false;
    }
    std::int64_t fading = 0;
    std::int32_t channelsWritten = 0;
    std::int64_t position = 0;
    while (position < n)
    {
        IVoice* voice = active[position];
        // Asked before render, so a voice whose fade ends within this block is still counted.
        if (voice->isFadingOut()) ++fading;
        channelsWritten = voice->getNumChannels();
        // A voice with a stop request is dropped without rendering this block.
        if (voice->stopRequested || !voice->render(inputs, outputs, offset, frames))
        {
            releaseVoice(voice);
            removeActiveAt(position);
            n = activeCount;
            continue;
        }
        ++position;
    }
    return finishRender(outputs, offset, frames, channelsWritten, fading);
}

void IVoiceManager::copyWrittenChannels(float** outputs, std::int32_t offset, std::int32_t frames,
                                        std::int32_t channelsWritten)
{
    // The written channels are repeated in turn over the rest: with 2 written of 5, channels 2, 3
    // and 4 copy 0, 1 and 0.
    std::int32_t source = 0;
    for (std::int32_t c = channelsWritten; c < numChannels; ++c)
    {
        std::memcpy(outputs[c] + offset, outputs[source] + offset,
                    sizeof(float) * static_cast<std::size_t>(frames));
        source = source + 1 < channelsWritten ? source + 1 : 0;
    }
}

std::int32_t IVoiceManager::getVoiceLimit()
{
    const std::int64_t capacity = pool.getCapacity();
    // Half the capacity, rounded down: 64 gives 32 and 3 gives 1. A capacity of 1 is set apart
    // because half of it would be a limit of 0.
    return capacity == 1 ? 1 : static_cast<std::int32_t>(capacity / 2);
}

void IVoiceManager::resetVoices()
{
    for (std::int64_t i = 0; i < activeCount; ++i)
        active[i]->reset();
    for (std::int64_t i = 0; i < pool.getNumFree(); ++i)
        pool.getItem(i)->reset();
}

void IVoiceManager::setVoicesParameter(std::int32_t index, float value)
{
    for (std::int64_t i = 0; i < activeCount; ++i)
        active[i]->setParameter(index, value);
}

IVoice* IVoiceManager::noteOn(std::uint8_t note, std::uint8_t velocity, std::int8_t channel, IVoice* parent)
{
    IVoice* voice = pool.take();
    if (voice == nullptr) voice = acquireVoice(note, velocity, channel, parent);
    if (voice == nullptr) return nullptr;
    // The voice the next note takes has mostly left the caches since its last note: its first
    // lines are asked for now, so that they arrive while this note starts.
    if (IVoice* next = pool.getItem(pool.getNumFree() - 1))
    {
        const char* lines = reinterpret_cast<const char*>(next);
        for (int line = 0; line < 8; ++line)
            __builtin_prefetch(lines + 64 * line, 1);
    }
    lentVoices.store(true, std::memory_order_relaxed);
    voice->parentVoice = parent;
    if (parent != nullptr) parent->childVoiceAttached(voice);
    voice->note = note;
    voice->velocity = velocity;
    voice->channel = static_cast<std::uint8_t>(channel);
    voice->markAllocated();
    const auto signedVelocity = static_cast<std::int8_t>(velocity);
    if (signedVelocity >= 1)
        voice->noteOn(channel, note, velocity);
    else
        voice->noteOff(channel, note, static_cast<std::uint8_t>(-static_cast<std::int32_t>(signedVelocity)));
    if (getNumActiveVoices() >= getVoiceLimit()) onVoiceLimitReached(voice);
    appendActive(voice);
    QuietTickEpochs::bump(QuietTickEpochs::voiceActivated);
    return voice;
}

void IVoiceManager::noteOff(std::uint8_t note, std::uint8_t velocity, std::int8_t channel)
{
    if (isSustainDown(channel))
    {
        // With the pedal down each matching voice is deferred, held or not, and a repeated key-up
        // replaces the waiting release velocity.
        for (std::int64_t i = 0; i < activeCount; ++i)
            if (onChannel(active[i], channel) && active[i]->note == note) active[i]->deferNoteOff(velocity);
        return;
    }
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        IVoice* voice = active[i];
        // Voices already released are passed over, so a second key-up does not stamp a new release
        // order.
        if (voice->held && onChannel(voice, channel) && voice->note == note)
            voice->noteOff(channel, note, velocity);
    }
}

// Channel -1 reaches every active voice. Neither the held flag nor the pedal is looked at, so
// notes kept by the pedal are released too.
void IVoiceManager::allNotesOff(std::int8_t channel)
{
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        IVoice* voice = active[i];
        if (channel == -1)
            voice->noteOff(-1, voice->note, 127);
        else if (onChannel(voice, channel))
            voice->noteOff(channel, voice->note, 127);
    }
}

void IVoiceManager::pitchBend(std::int8_t channel, float value)
{
    for (std::int64_t i = 0; i < activeCount; ++i)
        if (onChannel(active[i], channel)) active[i]->pitchBend(channel, value);
}

void IVoiceManager::setSustain(std::int8_t channel, bool down)
{
    // Only the sixteen MIDI channels have a pedal.
    if (channel < 0 || channel >= 16) return;
    const std::uint8_t state = down ? 1 : 0;
    // A repeated pedal message ends here, so notes are released only when the pedal goes from down
    // to up.
    if (sustain[channel] == state) return;
    sustain[channel] = state;
    if (!down) releaseSustainedNotes(channel);
}

void IVoiceManager::stopAllVoices(bool deferred)
{
    // A deferred stop only marks the voices; the next renderVoices takes them out and returns them
    // to the pool.
    if (deferred)
    {
        for (std::int64_t i = 0; i < activeCount; ++i)
            active[i]->stopRequested = true;
        return;
    }
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        active[i]->detachOwner();
        pool.give(active[i]);
        active[i] = nullptr;
    }
    activeCount = 0;
}

void IVoiceManager::killAllVoices(bool immediate)
{
    stopAllVoices(!immediate);
}

void IVoiceManager::refreshActiveVoices()
{
    for (std::int64_t i = 0; i < activeCount; ++i)
        active[i]->refresh();
}

void IVoiceManager::notifyActiveVoices()
{
    for (std::int64_t i = 0; i < activeCount; ++i)
        active[i]->notify();
}

void IVoiceManager::releaseSustainedNotes(std::int8_t channel)
{
    for (std::int64_t i = 0; i < activeCount; ++i)
    {
        IVoice* voice = active[i];
        // A nonzero pending velocity marks a key lifted under the pedal; keys still down have 0
        // and go on sounding.
        if (onChannel(voice, channel) && voice->pendingReleaseVelocity != 0)
            voice->noteOff(channel, voice->note, voice->pendingReleaseVelocity);
    }
}

// Leaves the active list alone: a caller must also take the voice's entry out, or the list would
// keep a voice the pool can lend again.
void IVoiceManager::releaseVoice(IVoice* voice)
{
    if (voice == nullptr) return;
    voice->detachOwner();
    pool.give(voice);
}

void IVoiceManager::removeFinishedVoices()
{
    std::int64_t position = 0;
    while (position < activeCount)
    {
        IVoice* voice = active[position];
        if (voice->isFinished())
        {
            releaseVoice(voice);
            removeActiveAt(position);
            // The former last voice now sits at this position, so it is tested before moving on.
            continue;
        }
        ++position;
    }
}

void IVoiceManager::addActiveVoice(IVoice* voice, bool checkLimit)
{
    if (checkLimit && getNumActiveVoices() >= getVoiceLimit()) onVoiceLimitReached(voice);
    appendActive(voice);
    QuietTickEpochs::bump(QuietTickEpochs::voiceActivated);
}

void IVoiceManager::removeVoice(IVoice* voice)
{
    // Every voice of the list sits at its kept place (the list moves voices only by appending
    // and removeActiveAt, which keep it): a voice found elsewhere is not in the list.
    if (voice == nullptr) return;
    const std::int64_t i = voice->activeSlot;
    // A second call for a voice already removed finds an index past the end or another voice
    // there, and so does not give it to the pool twice.
    if (i < 0 || i >= activeCount || active[i] != voice) return;
    voice->detachOwner();
    pool.give(voice);
    removeActiveAt(i);
}
} // namespace Vuvazi
