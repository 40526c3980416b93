/*
 * Gives a layer an oscillator module whose voices only hold pitch values. A change to one of those
 * values makes the owning LayerVoice refresh its oscillator voices, which get the combined pitch
 * from the layer voice. The module takes its ranges from the layer's settings and its uid from the
 * layer's uid, following renames between start and stop.
 */
#include "engine/layers/LayerGlobalOscParameters.h"

#include "engine/PluginEvents.h"
#include "engine/layers/LayerVoice.h"
#include "engine/modules/OscSettings.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <typeinfo>

namespace Reru
{
namespace
{
const ReruPluginInfo globalOscInfo{"@LayerGlobalOscParameters", "GlobalOsc", "", 10, 0, 0.0f};
} // namespace

// The value is not passed on: LayerVoice reads it back from this voice's modulations through
// globalValue. Slots 5 and 6 call transposeChanged on the layer voice's oscillators, while slot 7
// only marks their pitch as changed.
void ReruLayer::LayerGlobalOscParameters::LayerGlobalOscVoice::setParameter(std::int32_t index, float value)
{
    if (index < 5 || index > 7) return;
    LayerVoice* owner = LayerVoice::of(parentVoice);
    if (owner == nullptr) return;
    if (index == 5 || index == 6)
        owner->recomputeChildPitch();
    else if (index == 7)
        owner->updateChildPitch();
}

ReruLayer::LayerGlobalOscParameters::LayerGlobalOscParameters(ReruInstrument* instrument, ReruLayer* layer)
    : ReruOsc(instrument, layer->getUid() + uidSuffix), layer(layer)
{
    setParentLayer(layer);
    applyRanges();
    // At level 0 poolIsAsNew expects a pool of getVoicePoolSize() voices; at another level it
    // expects a single one.
    setProcessingLevel(0);
}

// The settings are copied, so this must run again after a range changes. A globalTransposeRange of
// 12 gives -12..12, the span LayerVoice::getGlobalTranspose covers: a value of 0.75 is +6.
void ReruLayer::LayerGlobalOscParameters::applyRanges()
{
    const LayerSettings& settings = layer->layerSettings;
    OscSettings& ranges = getOscSettings();
    ranges.transposeMin = -settings.globalTransposeRange;
    ranges.transposeMax = settings.globalTransposeRange;
    ranges.pitchMin = -settings.globalPitchShiftRange;
    ranges.pitchMax = settings.globalPitchShiftRange;
}

void ReruLayer::LayerGlobalOscParameters::start()
{
    ReruOsc::start();
    if (PluginEvents* events = getEvents())
        events->moduleUidChanged.connectScoped(*this,
                                               [this](const std::string& oldUid, const std::string& newUid)
                                               { followLayerUid(oldUid, newUid); });
}

// The rename must be announced while the layer still reports its old uid, or the first test
// rejects it. Renaming "A" to "B" turns "A.oscGlobalParameters" into "B.oscGlobalParameters". The
// event fired at the end names this module's uid, not the layer's, so that same test stops it from
// recursing here.
void ReruLayer::LayerGlobalOscParameters::followLayerUid(const std::string& oldUid, const std::string& newUid)
{
    if (oldUid != layer->getUid() || oldUid == newUid) return;
    const std::string previous = getUid();
    const std::string next = newUid + uidSuffix;
    if (next == previous) return;
    changeUid(next);
    if (PluginEvents* events = getEvents()) events->moduleUidChanged.fire(previous, next);
}

void ReruLayer::LayerGlobalOscParameters::stop()
{
    disconnectAll();
    ReruOsc::stop();
}

std::string ReruLayer::LayerGlobalOscParameters::getParameterDisplay(std::int32_t index, float value)
{
    if (index == 6)
    {
        // This matches getGlobalFineTune in hundredths of a semitone: 0.75 shows 25 in the narrow
        // range and 50 in the wide one. Fractions are cut toward zero.
        const float range = layer->layerSettings.fineTuneRange50 ? 50.0f : 100.0f;
        return std::to_string(static_cast<std::int32_t>(std::trunc((2.0f * value - 1.0f) * range)));
    }
    return ReruOsc::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* ReruLayer::LayerGlobalOscParameters::createVoiceManager()
{
    return new Vuvazi::VoiceManager<LayerGlobalOscVoice>(this);
}

void ReruLayer::LayerGlobalOscParameters::recreateVoiceManager()
{
    if (poolIsAsNew()) return;
    ReruOsc::recreateVoiceManager();
}

// Slots are compared by their bits because -0.0f equals 0.0f in a float comparison, yet differs
// from what a new voice holds.
bool ReruLayer::LayerGlobalOscParameters::poolIsAsNew()
{
    VoiceManagerUse use(*this);
    Vuvazi::IVoiceManager* manager = use.manager;
    // Only a manager this module built holds voices of the one type alone.
    if (manager == nullptr || manager->hasLentVoices() ||
        typeid(*manager) != typeid(Vuvazi::VoiceManager<LayerGlobalOscVoice>))
        return false;
    const std::int64_t capacity = getProcessingLevel() != 0 ? 1 : getVoicePoolSize();
    if (manager->getNumChannels() != std::max<std::int32_t>(getNumOutputs(), 0) ||
        manager->getCapacity() != std::max<std::int64_t>(capacity, 0) ||
        manager->getNumFreeVoices() != manager->getCapacity())
        return false;
    const auto slots = static_cast<std::size_t>(std::max<std::int32_t>(getNumParameters(), 0));
    for (std::int64_t i = 0; i < manager->getCapacity(); ++i)
    {
        const auto* voice = static_cast<const LayerGlobalOscVoice*>(manager->getPoolVoice(i));
        if (voice == nullptr || voice->links != nullptr || voice->linkedVoice != nullptr ||
            voice->parentVoice != nullptr || voice->modulations.size() != slots)
            return false;
        // A new voice's slots are all +0.
        for (const float value : voice->modulations)
            if (std::bit_cast<std::uint32_t>(value) != 0u) return false;
    }
    return true;
}

const ReruPluginInfo& ReruLayer::LayerGlobalOscParameters::getPluginInfo()
{
    return globalOscInfo;
}
} // namespace Reru
