/*
 * Splits a stereo signal into bands, runs each band through its own ParallelEffectChain and sums
 * the results, blended with the dry input. The module owns the chains through bandRack and reaches
 * them by band through bandProcessors; it passes its lifecycle, parameter and state calls on to
 * them. Its voice starts child voices from the same rack, sorts them by band into bandVoices, and
 * renders in three steps over the module's bandBuffers: split, process, mix. start() sizes those
 * buffers, and the voices must give back their child voices before the chains are destroyed.
 */
#include "modules/effects/BandSplitEffect.h"

#include "engine/PluginEvents.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/effects/RoutingSupport.h"
#include "modules/effects/NativeEffectSupport.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
namespace
{
void copyChannel(const float* from, float* to, std::int32_t n)
{
    // In-place rendering passes the same pointer twice and needs no copy; memmove also copes with
    // buffers that partly overlap.
    if (from != to) std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(n));
}

/** Restores the flag's value when the scope ends, also when an exception passes. */
class FlagRestorer
{
public:
    // The old value is saved before the new one is written, so nested scopes unwind correctly: a
    // flag that was already true stays true after the inner scope ends.
    FlagRestorer(bool& flag, bool value) : flag(flag), previous(flag) { flag = value; }
    ~FlagRestorer() { flag = previous; }
    FlagRestorer(const FlagRestorer&) = delete;
    FlagRestorer& operator=(const FlagRestorer&) = delete;

private:
    bool& flag;
    bool previous;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Voice

BandSplitEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : MacroVoice<ReruPlugin::ReruVoice>(synth)
{
    // Room for every band's voice, so that starting a note allocates nothing.
    reserveChildLists(0, maxBands, 0);
}

BandSplitEffect* BandSplitEffect::Voice::getBandSplit() const
{
    return static_cast<BandSplitEffect*>(module);
}

LayerPlayState* BandSplitEffect::Voice::getLayerState()
{
    return getBandSplit()->getLayerState();
}

EffectsStack* BandSplitEffect::Voice::getEffectsRack()
{
    return &getBandSplit()->bandRack;
}

void BandSplitEffect::Voice::startChildVoices(std::int8_t channel, std::uint8_t newNote,
                                              std::uint8_t newVelocity, Vuvazi::IVoice* ownerVoice)
{
    // Cleared first, so that a band whose chain supplies no voice stays null and does not keep a
    // pointer from the previous note.
    std::fill(std::begin(bandVoices), std::end(bandVoices), nullptr);
    MacroVoiceBase::startChildVoices(channel, newNote, newVelocity, ownerVoice);
    BandSplitEffect* owner = getBandSplit();
    for (ReruPlugin::ReruVoice* child : effectVoices)
    {
        // Children are matched to bands by their module's serial number, not by list position: if
        // the first chain gave no voice, the first child in the list still lands in the second
        // band.
        const std::int64_t serial = child->getModule()->getSerialNumber();
        for (std::int32_t b = 0; b < owner->numBands; ++b)
            if (owner->bandProcessors[b] != nullptr && owner->bandProcessors[b]->getSerialNumber() == serial)
                bandVoices[b] = child;
    }
}

void BandSplitEffect::Voice::noteOn(std::int8_t channel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    MacroVoice::noteOn(channel, newNote, newVelocity);
    startChildren(channel, newNote, newVelocity);
}

void BandSplitEffect::Voice::noteOff(std::int8_t channel, std::uint8_t releasedNote,
                                     std::uint8_t releaseVelocity)
{
    MacroVoice::noteOff(channel, releasedNote, releaseVelocity);
    noteOffChildren(channel, releasedNote, releaseVelocity);
}

void BandSplitEffect::Voice::releaseChildren()
{
    // The children tell this voice as they leave; the lists are emptied once all have gone.
    releasing = true;
    MacroVoiceBase::releaseChildren();
    std::fill(std::begin(bandVoices), std::end(bandVoices), nullptr);
    releasing = false;
}

void BandSplitEffect::Voice::detachOwner()
{
    releaseChildren();
    MacroVoice::detachOwner();
}

void BandSplitEffect::Voice::reset()
{
    releaseChildren();
    MacroVoice::reset();
}

// Drops each reference this voice holds to a child. A voice that is no longer listed changes
// nothing, so a detached notice followed by a destroyed notice for the same child does no harm
// here.
void BandSplitEffect::Voice::forgetChild(Vuvazi::IVoice* voice)
{
    // A band's pointer goes first, so that no render can reach a voice that is leaving.
    for (auto& band : bandVoices)
        if (band == voice) band = nullptr;
    // While releaseChildren() runs, the list keeps its length: erasing here would change
    // effectVoices under the release in progress.
    if (releasing) return;
    effectVoices.erase(std::remove(effectVoices.begin(), effectVoices.end(), voice), effectVoices.end());
}

void BandSplitEffect::Voice::childVoiceDestroyed(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    MacroVoice::childVoiceDestroyed(voice);
}

void BandSplitEffect::Voice::childVoiceDetached(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    MacroVoice::childVoiceDetached(voice);
}

void BandSplitEffect::Voice::updateModulations()
{
    MacroVoice::updateModulations();
    updateChildModulations();
}

bool BandSplitEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    if (frames <= 0) return true;
    applyPendingSplit();
    // Read once per call, like the pending split above, so that all pieces of one block use the
    // same blend.
    const float wet = storedParameter(*this, dryWetParameter);
    // This is the longest piece the band buffers can take: with room for 64, a call of 150 frames
    // is rendered as 64, 64 and 22.
    const std::int32_t room = getBandSplit()->bandBuffers.blockSize;
    if (room <= 0)
    {
        // Not started: no band buffers to split into; the signal passes.
        for (int c = 0; c < 2; ++c)
            copyChannel(inputs[c] + offset, outputs[c] + offset, frames);
        return true;
    }
    // A block longer than the buffers is taken a buffer's length at a time.
    for (std::int32_t done = 0; done < frames; done += room)
        renderPiece(inputs, outputs, offset + done, std::min(room, frames - done), wet);
    return true;
}

// Renders at most one buffer's length. The offset applies to the inputs and outputs alone; band
// buffers are filled from index 0 for each piece. The inputs are left untouched until mix(), which
// needs them as the dry signal.
void BandSplitEffect::Voice::renderPiece(float** inputs, float** outputs, std::int32_t offset, std::int32_t n,
                                         float wet)
{
    BandSplitEffect* owner = getBandSplit();
    float* const* channels = owner->bandBuffers.channels.data();
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    split(left, right, channels, n);
    for (std::int32_t b = 0; b < owner->numBands; ++b)
    {
        // Band buffers lie in stereo pairs: band 2 has its left channel at index 4 and its right
        // at 5.
        float* band[2] = {channels[2 * b], channels[2 * b + 1]};
        // soloedBand counts from 1, with 0 for no solo: a value of 2 keeps b == 1 and silences the
        // others. Silenced bands are not rendered either, but the dry signal in mix() still
        // carries the full input when wet is below 1.
        if (soloedBand != 0 && soloedBand != b + 1)
        {
            std::fill(band[0], band[0] + n, 0.0f);
            std::fill(band[1], band[1] + n, 0.0f);
            continue;
        }
        ReruPlugin::ReruVoice* child = bandVoices[b];
        ParallelEffectChain* processor = owner->bandProcessors[b];
        // Without a voice or a chain the band keeps its split signal, so it is still heard in the
        // sum, unprocessed. The same holds for a bypassed chain that does not process when
        // bypassed.
        if (child == nullptr || processor == nullptr) continue;
        if (!processor->isBypassed())
            child->render(band, band, 0, n);
        else if (processor->processesWhenBypassed())
            child->processBypassed(band, 0, n);
    }
    mix(left, right, channels, outputs[0] + offset, outputs[1] + offset, n, wet);
}

// Sums the bands and moves from dry towards that sum by wet: a dry sample of 1.0, a band sum of
// 0.5 and wet at 0.5 give 0.75. At 0 the output is the dry signal, though the bands have still
// been rendered.
void BandSplitEffect::Voice::mix(const float* left, const float* right, float* const* bands, float* outLeft,
                                 float* outRight, std::int32_t n, float wet)
{
    const std::int32_t count = getBandSplit()->numBands;
    for (std::int32_t i = 0; i < n; ++i)
    {
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (std::int32_t b = 0; b < count; ++b)
        {
            sumLeft += bands[2 * b][i];
            sumRight += bands[2 * b + 1][i];
        }
        // Both dry samples are read before either output is written, since the outputs may be the
        // input buffers themselves.
        const float dryLeft = left[i];
        const float dryRight = right[i];
        outLeft[i] = dryLeft + (sumLeft - dryLeft) * wet;
        outRight[i] = dryRight + (sumRight - dryRight) * wet;
    }
}

// ---------------------------------------------------------------------------------------------
// Module

BandSplitEffect::BandSplitEffect(ReruInstrument* owner, const std::string& uid, const BandDescription* bands,
                                 std::int32_t numBands)
    : ReruEffect(owner, uid), bandRack(getOwner(), owner, this), bandBuffers(2 * numBands, 0), bands(bands),
      numBands(std::clamp(numBands, 0, maxBands))
{
    // this->numBands is the clamped member; the plain name here is the constructor's argument,
    // which may exceed maxBands and so overrun bandProcessors.
    for (std::int32_t b = 0; b < this->numBands; ++b)
    {
        // The name as given, also when it is empty and this module got a generated uid.
        auto* processor = new ParallelEffectChain(owner, uid + bands[b].suffix);
        processor->masterPlugin = this;
        processor->setInstanceName(bands[b].instanceName);
        bandRack.addPlugin(processor);
        bandProcessors[b] = processor;
    }
}

BandSplitEffect::~BandSplitEffect()
{
    // Never deleted through onBeforeDelete: the voices give the band voices back first.
    setVoiceManager(nullptr);
    // Relies on takeAllPlugins() leaving the rack empty: after onBeforeDelete() this loop must
    // find nothing, or the chains would be destroyed twice.
    for (ReruEffect* processor : bandRack.takeAllPlugins())
        processor->destroy();
}

// Null for an index out of range, and for every band once onBeforeDelete() has run.
ParallelEffectChain* BandSplitEffect::getBandProcessor(std::int32_t band) const
{
    return band >= 0 && band < numBands ? bandProcessors[band] : nullptr;
}

void BandSplitEffect::onBeforeDelete()
{
    // The voices hold voices of the band processors: they give them back before the bands go.
    setVoiceManager(nullptr);
    // The pointers go before the chains they point to, so that later calls find null and not a
    // destroyed chain.
    std::fill(std::begin(bandProcessors), std::end(bandProcessors), nullptr);
    for (ReruEffect* processor : bandRack.takeAllPlugins())
        processor->destroy();
    ReruEffect::onBeforeDelete();
}

void BandSplitEffect::start()
{
    // The base's restart would stop the bands after they started: stop everything first.
    if (isStarted()) stop();
    const std::int32_t length = routingBufferLength(getControlPeriod());
    // Resizing changes memory the voice renders into, so it happens under a processing pause; an
    // unchanged length avoids the pause. Until the first start the length is 0 and render() passes
    // the signal through.
    if (bandBuffers.blockSize != length)
    {
        ProcessingPause pause(moduleOwner);
        bandBuffers.setBlockSize(length);
    }
    // The chains start before the module itself, and one without a voice manager gets its voices
    // now, so that they are there for the module's voice to take.
    bandRack.forEach(
        [](ReruEffect* processor)
        {
            processor->start();
            if (processor->voiceManager.load() == nullptr) processor->rebuildVoices(false, false);
        });
    ReruEffect::start();
}

void BandSplitEffect::stop()
{
    ReruEffect::stop();
    bandRack.forEach([](ReruEffect* processor) { processor->stop(); });
}

void BandSplitEffect::onSuspend()
{
    ReruEffect::onSuspend();
    bandRack.forEach([](ReruEffect* processor) { processor->onSuspend(); });
}

void BandSplitEffect::onResume()
{
    ReruEffect::onResume();
    bandRack.forEach([](ReruEffect* processor) { processor->onResume(); });
}

void BandSplitEffect::controlTick()
{
    bandRack.forEach([](ReruEffect* processor) { processor->controlTick(); });
    ReruEffect::controlTick();
}

void BandSplitEffect::setParentLayer(ReruLayer* layer)
{
    ReruEffect::setParentLayer(layer);
    bandRack.forEach([layer](ReruEffect* processor) { processor->setParentLayer(layer); });
}

void BandSplitEffect::setParentInstrument(ReruInstrument* instrument)
{
    bandRack.forEach([instrument](ReruEffect* processor) { processor->setParentInstrument(instrument); });
    ReruEffect::setParentInstrument(instrument);
}

void BandSplitEffect::setProcessingLevel(std::uint8_t level)
{
    bandRack.forEach([level](ReruEffect* processor) { processor->setProcessingLevel(level); });
    ReruEffect::setProcessingLevel(level);
}

void BandSplitEffect::setCollapsed(bool collapsed)
{
    ReruEffect::setCollapsed(collapsed);
    bandRack.forEach([collapsed](ReruEffect* processor) { processor->setCollapsed(collapsed); });
}

// Neither the module nor its chains may restart a voice during the rebuild, hence the false passed
// to both: a voice started halfway would take child voices from chains about to replace theirs.
// The restart follows once all have been rebuilt.
void BandSplitEffect::rebuildVoices(bool notifyAfter, bool restartVoice)
{
    ReruEffect::rebuildVoices(notifyAfter, false);
    bandRack.forEach([notifyAfter](ReruEffect* processor) { processor->rebuildVoices(notifyAfter, false); });
    if (restartVoice) triggerMonoVoice();
}

void BandSplitEffect::triggerMonoVoice()
{
    // A module with a master does not start its own voice here, but the call still goes on to its
    // chains.
    if (masterPlugin == nullptr) startProcessingVoice();
    bandRack.forEach(
        [](ReruEffect* processor)
        {
            if (auto* chain = dynamic_cast<ParallelEffectChain*>(processor)) chain->triggerMonoVoice();
        });
}

void BandSplitEffect::stopAllVoices(bool soft)
{
    ReruEffect::stopAllVoices(soft);
    bandRack.forEach([soft](ReruEffect* processor) { processor->stopAllVoices(soft); });
}

void BandSplitEffect::refreshParameterCache(bool keepBypass)
{
    bandRack.forEach([keepBypass](ReruEffect* processor) { processor->refreshParameterCache(keepBypass); });
    ReruEffect::refreshParameterCache(keepBypass);
}

void BandSplitEffect::processMidiMessage(const std::uint8_t* message)
{
    bandRack.forEach([message](ReruEffect* processor) { processor->processMidiMessage(message); });
    ReruEffect::processMidiMessage(message);
}

// Each band's state is stored beside the module's own, under the stateKey of its description.
// restore() looks it up by the same key, so changing a key loses that band's saved state.
void BandSplitEffect::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    for (std::int32_t b = 0; b < numBands; ++b)
    {
        if (bandProcessors[b] == nullptr) continue;
        picojson::value state{picojson::object()};
        bandProcessors[b]->writeState(state);
        program[bands[b].stateKey] = std::move(state);
    }
}

bool BandSplitEffect::setProgramState(picojson::value& program, bool keepUids)
{
    if (keepUids) return restore(program, true);
    // The uids are rewritten in a copy, which leaves the caller's program as it was.
    picojson::value copy = program;
    updateUids(copy, "");
    const bool ok = restore(copy, false);
    refreshParameterCache(false);
    refreshParameterCache(true);
    return ok;
}

bool BandSplitEffect::restore(picojson::value& program, bool keepUids)
{
    // Both guards last until the function returns, so the final voice rebuild still runs with the
    // loading flag set and processing paused.
    FlagRestorer loading(loadingState, true);
    ProcessingPause pause(moduleOwner);
    // Listeners are told before any state is read, while the chains still carry the uids they were
    // known by.
    if (PluginEvents* events = getEvents())
        for (std::int32_t b = 0; b < numBands; ++b)
            if (bandProcessors[b] != nullptr) events->moduleRemoved.fire(bandProcessors[b]->getUid());

    bool ok = true;
    const picojson::object* object =
        program.is<picojson::object>() ? &program.get<picojson::object>() : nullptr;
    for (std::int32_t b = 0; b < numBands; ++b)
    {
        ParallelEffectChain* processor = bandProcessors[b];
        if (processor == nullptr) continue;
        // Without an object the iterator is only a placeholder that must not be compared or
        // dereferenced; the condition below therefore tests object first.
        const auto found =
            object != nullptr ? object->find(bands[b].stateKey) : picojson::object::const_iterator();
        // A missing or malformed band state leaves the band as it is; the restore goes on.
        if (object != nullptr && found != object->end() && found->second.is<picojson::object>())
        {
            picojson::value state = found->second;
            // readState() stands to the left of &&, so that a band is still read after an earlier
            // one failed. The base's restore further down is ordered the same way.
            ok = processor->readState(state) && ok;
        }
        else
        {
            ok = false;
        }
        // The links are set again for each band, whether or not its state could be read.
        processor->masterPlugin = this;
        processor->setParentLayer(parentLayer);
        processor->setParentInstrument(ownerInstrument);
    }
    ok = ReruEffect::setProgramState(program, keepUids) && ok;
    // New voices for the restored bands, also when no band state could be read.
    ReruPlugin* root = this;
    // Climbs to the outermost master, because voices higher up may hold voices from below and must
    // be rebuilt with them. The limit of 64 steps ends the climb even if the links form a loop.
    for (int depth = 0; depth < 64 && root->getMasterPlugin() != nullptr; ++depth)
        root = root->getMasterPlugin();
    root->rebuildVoices(false, true);
    return ok;
}
} // namespace Reru
