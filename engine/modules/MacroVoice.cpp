#include "engine/modules/MacroVoice.h"

#include "engine/modules/LayerPlayState.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/dsp/VectorOps.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
namespace
{
// A bypassed module still gets a voice when it has a master plugin; only one that is bypassed and
// has no master is passed over.
bool isEligible(const ReruPlugin* module)
{
    return !module->isBypassed() || module->getMasterPlugin() != nullptr;
}

// frames must not be negative: the cast to an unsigned size would turn -1 into an enormous byte
// count.
void clear(float* channel, std::int32_t frames)
{
    std::memset(channel, 0, sizeof(float) * static_cast<std::size_t>(frames));
}

bool contains(const std::vector<ReruPlugin::ReruVoice*>& voices, const ReruPlugin::ReruVoice* voice)
{
    return std::find(voices.begin(), voices.end(), voice) != voices.end();
}

/** Starts voices of every eligible module of the rack and appends them. A module that runs one
    permanent voice lends it when it cannot start another. */
template <class Rack>
void startRackVoices(Rack* rack, std::vector<ReruPlugin::ReruVoice*>& voices, std::int8_t channel,
                     std::uint8_t note, std::uint8_t velocity, Vuvazi::IVoice* owner, bool lendRunningVoice)
{
    voices.clear();
    if (rack == nullptr) return;
    typename Rack::Reader reader(*rack);
    for (ReruPlugin* module : reader)
    {
        if (module == nullptr || !isEligible(module)) continue;
        Vuvazi::IVoice* started = module->startLinkedVoice(note, velocity, channel, owner);
        ReruPlugin::ReruVoice* voice = module->asModuleVoice(started);
        // Borrowing needs a processing level other than 0. ownsChildVoice tests the same level,
        // which is how a borrowed voice is recognised later.
        if (voice == nullptr && lendRunningVoice && module->getCurrentProcessingLevel() != 0)
        {
            // The permanent voice keeps its own parent: this note only borrows it.
            Vuvazi::InternalSynth::VoiceManagerUse use(*module);
            if (use.manager != nullptr) voice = module->asModuleVoice(use.manager->getLastActiveVoice());
            if (voice != nullptr) voices.push_back(voice);
            continue;
        }
        if (voice == nullptr) continue;
        voices.push_back(voice); // within the room reserveChildLists gave: no allocation

        // A voice started for this note may still name another parent. Without the new parent,
        // ownsChildVoice would take it for a borrowed one when its module's level is not 0, and
        // note-off, unlinking and removal would pass it by.
        if (lendRunningVoice && voice->parentVoice != owner)
        {
            voice->parentVoice = owner;
            if (owner != nullptr) owner->childVoiceAttached(voice);
        }
    }
}

// Links modulators from a rack outside this voice, using the last active voice of each module. The
// targets are still looked up through macro, so a shared modulator reaches the voices of this
// note.
template <class Rack> void connectRackModulators(MacroVoiceBase& macro, Rack& rack)
{
    typename Rack::Reader reader(rack);
    for (ReruPlugin* module : reader)
    {
        if (module == nullptr) continue;
        Vuvazi::InternalSynth::VoiceManagerUse use(*module);
        if (use.manager == nullptr) continue;
        ReruPlugin::ReruVoice* voice = module->asModuleVoice(use.manager->getLastActiveVoice());
        // A voice already listed as this voice's child is connected once only.
        if (voice == nullptr || contains(macro.modulatorVoices, voice)) continue;
        macro.connectVoiceModulations(voice);
    }
}
} // namespace

MacroVoiceBase::~MacroVoiceBase() = default;

// A module adds at most one voice to its list per note, so the number of modules in each rack is
// enough room: 8 effects need 8 places.
void MacroVoiceBase::reserveChildLists(std::size_t oscillators, std::size_t effects, std::size_t modulators)
{
    oscillatorVoices.reserve(oscillators);
    effectVoices.reserve(effects);
    modulatorVoices.reserve(modulators);
}

// True when the parent is this note's owner, or when the module's level is 0, since such a module
// never lends. A voice with another parent and a level other than 0 is borrowed.
bool MacroVoiceBase::ownsChildVoice(ReruPlugin::ReruVoice* voice) const
{
    return voice->parentVoice == childOwner || voice->getModule()->getCurrentProcessingLevel() == 0;
}

void MacroVoiceBase::startChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity,
                                      Vuvazi::IVoice* ownerVoice)
{
    // Set before anything else, because ownsChildVoice compares each voice's parent with it until
    // the next start.
    childOwner = ownerVoice;
    startRackVoices(getModulatorsRack(), modulatorVoices, channel, note, velocity, ownerVoice, true);
    startRackVoices(getOscillatorsRack(), oscillatorVoices, channel, note, velocity, ownerVoice, false);
    startRackVoices(getEffectsRack(), effectVoices, channel, note, velocity, ownerVoice, true);
    // Linking waits until all three lists are full, since targets are searched in them: a
    // modulator linked earlier would miss an effect not yet started. The links are then applied to
    // every voice before the first one is started.
    connectChildModulations();
    for (auto* voice : modulatorVoices)
        voice->updateModulations();
    for (auto* voice : oscillatorVoices)
        voice->updateModulations();
    for (auto* voice : effectVoices)
        voice->updateModulations();
    for (auto* voice : modulatorVoices)
        voice->startWithoutParent();
    for (auto* voice : oscillatorVoices)
        voice->startWithoutParent();
    for (auto* voice : effectVoices)
        voice->startWithoutParent();
}

void MacroVoiceBase::noteOffChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    // Sound sources need no ownership test: their rack is started without lending, so none of them
    // is borrowed.
    for (auto* voice : oscillatorVoices)
        voice->noteOff(channel, note, velocity);
    for (auto* voice : modulatorVoices)
        if (ownsChildVoice(voice)) voice->noteOff(channel, note, velocity);
}

void MacroVoiceBase::releaseChildVoices()
{
    // Unlinking comes first, while the lists still name the voices and their parents are as the
    // start left them for ownsChildVoice.
    disconnectChildModulations();
    for (auto* voice : oscillatorVoices)
        voice->remove();
    for (auto* voice : effectVoices)
        if (ownsChildVoice(voice)) voice->remove();
    for (auto* voice : modulatorVoices)
        if (ownsChildVoice(voice)) voice->remove();
    oscillatorVoices.clear();
    effectVoices.clear();
    modulatorVoices.clear();
}

// The qualified call runs ModulationTarget's own removeAllLinks, whatever a voice class declares
// under the same name.
void MacroVoiceBase::disconnectChildModulations()
{
    // A borrowed permanent voice keeps the links other notes and modules gave it.
    for (auto* voice : modulatorVoices)
        if (ownsChildVoice(voice)) voice->Vuvazi::ModulationTarget::removeAllLinks();
    for (auto* voice : oscillatorVoices)
        voice->Vuvazi::ModulationTarget::removeAllLinks();
    for (auto* voice : effectVoices)
        if (ownsChildVoice(voice)) voice->Vuvazi::ModulationTarget::removeAllLinks();
}

void MacroVoiceBase::connectChildModulations()
{
    for (auto* voice : modulatorVoices)
        connectVoiceModulations(voice);
    LayerPlayState* layer = getLayerState();
    // Outside a layer, only the voice's own modulators are linked.
    if (layer == nullptr) return;
    connectRackModulators(*this, layer->getModulatorsRack());
    if (ModuleOwner* instrument = layer->getLayerOwner())
        connectRackModulators(*this, instrument->getModulatorsRack());
}

void MacroVoiceBase::connectVoiceModulations(ReruPlugin::ReruVoice* voice)
{
    // Only a modulator voice says it is one, and every one does.
    auto* source = voice != nullptr && voice->isModulatorVoice ? static_cast<ReruModulator::ModulatorVoice*>(voice)
                                                               : nullptr;
    if (source == nullptr || source->getModulator() == nullptr) return;
    const Vuvazi::ModulationLinksModel& links = source->getModulator()->linksModel;
    for (std::size_t i = 0; i < links.size(); ++i)
    {
        const auto serial = static_cast<std::int64_t>(links.getLinkUserData(i));
        ReruPlugin::ReruVoice* target = findLinkTarget(serial);
        if (target == nullptr) continue;
        const auto parameter = static_cast<std::int32_t>(links.getLinkTargetParameter(i));
        Vuvazi::ModulationTarget* slot = target->getModule()->getParameterModulationTarget(parameter);
        if (slot == nullptr) slot = target;
        // An empty pool would have to allocate to answer: the link is skipped instead.
        if (source->pool == nullptr || source->pool->getNumFree() == 0) continue;
        Vuvazi::ModulationLink* link = source->pool->acquire();
        link->attach(source, slot, links, i);
    }
}

void MacroVoiceBase::connectModulationsOfModule(ReruPlugin* module)
{
    if (module == nullptr) return;
    Vuvazi::InternalSynth::VoiceManagerUse use(*module);
    if (use.manager == nullptr) return;
    if (auto* voice = dynamic_cast<ReruPlugin::ReruVoice*>(use.manager->getLastActiveVoice()))
        connectVoiceModulations(voice);
}

void MacroVoiceBase::updateChildModulations()
{
    for (auto* voice : modulatorVoices)
        voice->updateModulations();
    for (auto* voice : oscillatorVoices)
        voice->updateModulations();
    for (auto* voice : effectVoices)
        voice->updateModulations();
}

// Each voice is asked instead of having its serial compared, so a child can answer with a voice it
// holds, such as its linked one. The first answer wins, modulators before sources before effects.
Vuvazi::IVoice* MacroVoiceBase::findChildVoiceOfModule(std::int64_t serialNumber)
{
    for (auto* voice : modulatorVoices)
        if (Vuvazi::IVoice* found = voice->findVoiceOfModule(serialNumber)) return found;
    for (auto* voice : oscillatorVoices)
        if (Vuvazi::IVoice* found = voice->findVoiceOfModule(serialNumber)) return found;
    for (auto* voice : effectVoices)
        if (Vuvazi::IVoice* found = voice->findVoiceOfModule(serialNumber)) return found;
    return nullptr;
}

ReruPlugin::ReruVoice* MacroVoiceBase::findLinkTarget(std::int64_t serialNumber)
{
    // findChildVoiceOfModule's walk: a child that answers itself is the module voice the cast
    // would find, without the cast's walk over the voice's classes.
    for (const auto* list : {&modulatorVoices, &oscillatorVoices, &effectVoices})
        for (ReruPlugin::ReruVoice* voice : *list)
            if (Vuvazi::IVoice* found = voice->findVoiceOfModule(serialNumber))
                return found == static_cast<Vuvazi::IVoice*>(voice)
                           ? voice
                           : dynamic_cast<ReruPlugin::ReruVoice*>(found);
    return dynamic_cast<ReruPlugin::ReruVoice*>(findVoiceOfModule(serialNumber));
}

Vuvazi::IVoice* MacroVoiceBase::findVoiceOfModule(std::int64_t serialNumber)
{
    Vuvazi::IVoice* own = findOwnVoiceOfModule(serialNumber);
    auto* voice = dynamic_cast<ReruPlugin::ReruVoice*>(own);
    // The serial is checked again because findOwnVoiceOfModule may return a voice of a different
    // module; that, or no voice, gives null.
    return voice != nullptr && voice->getModule()->getSerialNumber() == serialNumber ? own : nullptr;
}

// Effects are not told of the new note. Only oscillator and modulator voices receive the restored
// flag; other sound sources get the plain note and velocity.
void MacroVoiceBase::changeChildNotes(std::uint8_t note, std::uint8_t velocity, bool restored)
{
    for (auto* voice : oscillatorVoices)
    {
        if (auto* osc = dynamic_cast<ReruOsc::OscVoice*>(voice))
            osc->setNoteAndVelocity(note, velocity, restored);
        else
            voice->setNoteAndVelocity(note, velocity);
    }
    // Modulators that restart on a legato change (envelopes) tell a new key from a return.
    for (auto* voice : modulatorVoices)
        if (auto* modulatorVoice = dynamic_cast<ReruModulator::ModulatorVoice*>(voice))
            modulatorVoice->setNoteAndVelocity(note, velocity, restored);
}

void MacroVoiceBase::renderChildVoices(std::int32_t frames, ChildBuffers& buffers)
{
    // One call makes at most capacity frames: 512 asked for with room for 256 yields 256.
    const std::int32_t n = std::min(frames, buffers.capacity);
    if (n <= 0) return;
    float* mix[2] = {buffers.channels[0], buffers.channels[1]};
    // The sources add to the mix, so it has to start from silence or the previous block would
    // sound again.
    clear(mix[0], n);
    clear(mix[1], n);
    addSoundSources(mix, n, buffers);
    for (auto* voice : effectVoices)
    {
        // A module stopped for output that was not finite is passed by until its reset.
        ReruPlugin* module = voice->getModule();
        if (module->isStoppedForNonFinite()) continue;
        // Each effect reads and overwrites the same mix, so the order of the list is the order of
        // the chain.
        voice->render(mix, mix, 0, n);
        module->checkFiniteOutput(mix, 2, 0, n);
    }
}

void MacroVoiceBase::addSoundSources(float** target, std::int32_t n, ChildBuffers& buffers)
{
    if (n <= 0) return;
    std::size_t i = 0;
    while (i < oscillatorVoices.size())
    {
        ReruPlugin::ReruVoice* voice = oscillatorVoices[i];
        if (addSoundSource(voice, target, n, buffers))
        {
            ++i;
            continue;
        }
        // The last voice takes the finished one's place and is examined next.
        oscillatorVoices[i] = oscillatorVoices.back();
        oscillatorVoices.pop_back();
        voice->remove();
    }
}

bool MacroVoiceBase::addThroughFeedbackVoice(ReruPlugin::ReruVoice* voice, float** target, std::int32_t n,
                                             ChildBuffers& buffers)
{
    auto* linked = dynamic_cast<ReruPlugin::ReruVoice*>(voice->linkedVoice);
    // Without a usable feedback voice the source is still heard, added straight into target.
    if (linked == nullptr || linked->getModule()->isBypassed() ||
        linked->getModule()->isStoppedForNonFinite())
        return addPlainSource(voice, target, n);
    // The feedback voice processes what its source adds, in the scratch half of the buffers.
    float* scratch[2] = {buffers.channels[2], buffers.channels[3]};
    bool running = true;
    for (std::int32_t done = 0; done < n && running;)
    {
        // n may exceed the scratch room: 600 frames with a capacity of 256 run as 256, 256 and 88.
        // The capacity must be above 0, or done would not advance.
        const std::int32_t piece = std::min(n - done, buffers.capacity);
        clear(scratch[0], piece);
        clear(scratch[1], piece);
        running = voice->render(scratch, scratch, 0, piece);
        // The check comes before the feedback voice and the mix, so a spoilt piece reaches
        // neither; pieces added earlier stay in target.
        if (!voice->getModule()->checkFiniteOutput(scratch, 2, 0, piece))
        {
            running = false;
            break;
        }
        linked->render(scratch, scratch, 0, piece);
        // The result is not used: a bad sample from the feedback voice does not end the source's
        // note.
        linked->getModule()->checkFiniteOutput(scratch, 2, 0, piece);
        Vuvazi::Dsp::add(target[0] + done, scratch[0], piece);
        Vuvazi::Dsp::add(target[1] + done, scratch[1], piece);
        done += piece;
    }
    // A source that finishes within a piece still has that piece processed and added before false
    // tells the caller to drop it.
    return running;
}
} // namespace Reru
