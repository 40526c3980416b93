/*
 * Starts a fade on the voices of the zone's other layers. LayerVoice::noteOn calls it after its
 * children have started, and only for a layer in a zone whose voice has oscillators.
 */
#include "engine/layers/LayerExclusiveZones.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ModuleOwner.h"
#include "framework/modules/Voice.h"
#include "framework/modules/VoiceManager.h"

namespace Reru
{
void releaseExclusiveZone(const ModuleOwner& instrument, ReruLayer* layer)
{
    if (layer == nullptr) return;
    const std::int32_t zone = layer->layerSettings.exclusiveZone;
    // Zone 0 means the layer belongs to no zone: it never cuts the other unzoned layers.
    if (zone == 0) return;
    instrument.getLayersRack().forEach(
        [&](ReruLayer* other)
        {
            if (other == layer || other->layerSettings.exclusiveZone != zone) return;
            Vuvazi::InternalSynth::VoiceManagerUse use(*other);
            if (use.manager == nullptr) return;
            const std::int32_t count = use.manager->getNumActiveVoices();
            for (std::int32_t i = 0; i < count; ++i)
            {
                // The cast gives null for an empty slot and for a voice type without fades alike,
                // so one test passes over both.
                auto* voice = dynamic_cast<Vuvazi::IVoiceWithFadeout*>(use.manager->getActiveVoice(i));
                if (voice != nullptr && !voice->isFadingOut()) voice->startFadeOut(voice->defaultFadeStep);
            }
        });
}
} // namespace Reru
