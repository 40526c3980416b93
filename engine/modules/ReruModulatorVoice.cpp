#include "engine/modules/ReruModulatorVoice.h"

#include "engine/modules/ModulationLinkHost.h"

#include <cmath>

namespace Reru
{
namespace
{
Vuvazi::ModulationLinkPool* linkPoolOf(ReruModulator* owner)
{
    // The instrument passes its pool down as the modulator's link host: the voice never reaches up
    // to the instrument itself.
    ModulationLinkHost* host = owner != nullptr ? owner->getLinkHost() : nullptr;
    return host != nullptr ? &host->getLinkPool() : nullptr;
}
} // namespace

ReruModulator::ModulatorVoice::ModulatorVoice(ReruModulator* owner)
    : ReruPlugin::ReruVoice(owner), Vuvazi::ModulationSource(linkPoolOf(owner)), modulator(owner)
{
    // The depth is one of the voice's own slots: a write of any of them is a change of the source.
    Vuvazi::ModulationTarget::slotWrites = &(Vuvazi::ModulationSource::changeCount);
    Vuvazi::ModulationTarget::slotWritesPool = Vuvazi::ModulationSource::pool;
    markUpdatesOnlyLinks();
    isModulatorVoice = true;
    countUnmodulatedWith(module->getParameterWriteCounter());
}

// Only a modulator's manager builds these voices.
ReruModulator::ModulatorVoice::ModulatorVoice(Vuvazi::InternalSynth* synth)
    : ModulatorVoice(static_cast<ReruModulator*>(synth))
{
}

ReruModulator::ModulatorVoice::~ModulatorVoice() = default;

void ReruModulator::ModulatorVoice::controlUpdate()
{
    if (!prepareOutputUpdate()) return;
    computeOutput();
    if (hasNonFiniteOutput()) holdForNonFinite();
}

void ReruModulator::ModulatorVoice::holdForNonFinite()
{
    // A value that is not finite would spoil every parameter it is linked to, and through them
    // the sound: the links stop applying until the module is reset.
    setEnabled(false);
    heldForNonFinite = true;
    module->stopForNonFinite();
}

bool ReruModulator::ModulatorVoice::hasNonFiniteOutput()
{
    const std::int32_t outputs = modulator != nullptr ? modulator->getNumModulatorOutputs() : 1;
    for (std::int32_t i = 0; i < outputs; ++i)
        if (!std::isfinite(getOutput(i))) return true;
    return false;
}

void ReruModulator::ModulatorVoice::markAllocated()
{
    setEnabled(!module->isBypassed());
    ReruPlugin::ReruVoice::markAllocated();
}

void ReruModulator::ModulatorVoice::detachOwner()
{
    Vuvazi::ModulationSource::removeAllLinks();
    ReruPlugin::ReruVoice::detachOwner();
}

void ReruModulator::ModulatorVoice::bypassChanged(bool bypassed)
{
    ReruPlugin::ReruVoice::bypassChanged(bypassed);
    setEnabled(!bypassed);
    // The depth follows the bypass state.
    noteChange();
}

std::int32_t ReruModulator::ModulatorVoice::getBipolar()
{
    return modulator != nullptr ? modulator->bipolar : 0;
}

float ReruModulator::ModulatorVoice::getDepth()
{
    if (module->isBypassed()) return getBipolar() != 0 ? 0.5f : 0.0f;
    return modulations.size() > static_cast<std::size_t>(modAmountParameter) ? modulations[modAmountParameter]
                                                                             : 0.0f;
}

std::int32_t ReruModulator::ModulatorVoice::getPolarity()
{
    return getBipolar();
}
} // namespace Reru
