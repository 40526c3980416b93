/*
 * Copies the signal that reaches a voice into that voice's one tap point, leaves the outputs
 * untouched, and keeps the module listed with the signal registry of its instrument. It joins on
 * construction, moves when the parent instrument changes and leaves on destruction.
 */
#include "engine/effects/NamedOutputEffect.h"

#include "engine/effects/RoutingSupport.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/NamedSignalRegistry.h"
#include "framework/modules/VoiceManager.h"

namespace Reru
{
NamedOutputEffect::Voice::Voice(Vuvazi::InternalSynth* synth)
    : ReruPlugin::ReruVoice(synth), VoiceTapPoints(static_cast<ReruPlugin*>(synth), 1)
{
}

bool NamedOutputEffect::Voice::render(float** inputs, float**, std::int32_t offset, std::int32_t frames)
{
    if (inputs != nullptr && frames > 0) write(0, inputs[0] + offset, inputs[1] + offset, frames);
    return true;
}

void NamedOutputEffect::Voice::bypassChanged(bool bypassed)
{
    // The tap is emptied before the base hears of the bypass; switching back on needs no clearing,
    // since the next render overwrites it.
    if (bypassed) clear();
    ReruVoice::bypassChanged(bypassed);
}

NamedOutputEffect::NamedOutputEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    joinRegistry(moduleOwner);
}

NamedOutputEffect::~NamedOutputEffect()
{
    // The modules that read this output let go before it goes.
    if (registry != nullptr) registry->removeEndpoint(this);
}

const ReruPluginInfo& NamedOutputEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@NamedOut");
    return info;
}

Vuvazi::IVoiceManager* NamedOutputEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void NamedOutputEffect::setParentInstrument(ReruInstrument* instrument)
{
    ReruEffect::setParentInstrument(instrument);
    joinRegistry(moduleOwner);
}

// Leaves the old registry before joining the new one, so the endpoint is in one registry at most.
// The early return keeps a repeated call from adding it twice; a null owner just takes it out.
void NamedOutputEffect::joinRegistry(ModuleOwner* owner)
{
    NamedSignalRegistry* next = owner != nullptr ? &owner->namedSignals : nullptr;
    if (next == registry) return;
    if (registry != nullptr) registry->removeEndpoint(this);
    registry = next;
    if (registry != nullptr) registry->addEndpoint(this);
}
} // namespace Reru
