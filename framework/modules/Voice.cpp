/*
 * Keeps the note state of a voice and the fade that can end it. Order stamps and removal go
 * through the synth's voice manager, and both cope with a missing synth or manager. A parent voice
 * hears of a child's leaving either from detachOwner or from the destructor, not from both,
 * because detachOwner clears the pointer.
 */
#include "framework/modules/Voice.h"

#include "framework/modules/InternalSynth.h"
#include "framework/modules/VoiceManager.h"

namespace Vuvazi
{
IVoice::IVoice(InternalSynth* synth) : synth(synth) {}

IVoice::~IVoice()
{
    if (parentVoice != nullptr) parentVoice->childVoiceDestroyed(this);
}

std::int32_t IVoice::nextOrderStamp(std::int32_t current)
{
    if (synth == nullptr) return current;
    InternalSynth::VoiceManagerUse use(*synth);
    if (use.manager == nullptr) return current;
    return use.manager->nextOrderStamp();
}

void IVoice::markAllocated()
{
    startOrder = nextOrderStamp(startOrder);
    stopRequested = false;
}

void IVoice::remove()
{
    if (synth == nullptr) return;
    InternalSynth::VoiceManagerUse use(*synth);
    if (use.manager != nullptr) use.manager->removeVoice(this);
}

void IVoice::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    pendingReleaseVelocity = 0;
    held = true;
    note = newNote;
    velocity = newVelocity;
    channel = static_cast<std::uint8_t>(newChannel);
}

void IVoice::noteOff(std::int8_t, std::uint8_t, std::uint8_t)
{
    held = false;
    pendingReleaseVelocity = 0;
    releaseOrder = nextOrderStamp(releaseOrder);
}

void IVoice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity)
{
    note = newNote;
    velocity = newVelocity;
}

void IVoice::deferNoteOff(std::uint8_t releaseVelocity)
{
    held = false;
    // Zero means that no release is waiting, so a release velocity of 0 is kept as 1; otherwise
    // lifting the pedal would pass over this voice.
    pendingReleaseVelocity = releaseVelocity != 0 ? releaseVelocity : 1;
}

void IVoice::detachOwner()
{
    if (parentVoice != nullptr) parentVoice->childVoiceDetached(this);
    parentVoice = nullptr;
}

void IVoiceWithFadeout::startFadeOut(float step)
{
    if (step == 0.0f)
    {
        fadedOut = true;
        fadeGain = 0.0f;
        fadeStep = 0.0f;
        return;
    }
    // The fade starts from the present gain. From 1 with a step of 1/128, the 128th call of
    // nextFadeGain reaches 0 and the 129th goes below it and sets fadedOut.
    fadeStep = step;
}

void IVoiceWithFadeout::startFadeIn(float step)
{
    fadeGain = 0.0f;
    // nextFadeGain subtracts the step, so a negative one makes the gain rise.
    fadeStep = -step;
}

void IVoiceWithFadeout::resetFade()
{
    fadedOut = false;
    fadeGain = 1.0f;
    fadeStep = 0.0f;
}

void IVoiceWithFadeout::markAllocated()
{
    // A pooled voice may still be faded out from its last note and would count as finished at
    // once.
    resetFade();
    IVoice::markAllocated();
}

void IVoiceWithFadeout::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    IVoice::noteOn(newChannel, newNote, newVelocity);
}
} // namespace Vuvazi
