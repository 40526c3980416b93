/*
 * Keeps the voice count and buffer sizes of effects with long delay lines within bounds.
 * setParentLayer subscribes to polyphony changes, whose handler rebuilds the voices when their
 * number no longer matches getVoicePoolSize, until stop ends the subscription. During a rate
 * change, failed resizes set a shared flag that becomes a single message.
 */
#include "modules/effects/DelayLineEffect.h"

#include "engine/PluginEvents.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/ReruPluginInfo.h"
#include "framework/shell/SystemAlerts.h"
#include "platform/os/MessageBox.h"

#include <algorithm>
#include <cmath>

namespace Reru
{
void DelayLineEffect::setSampleRate(float rate)
{
    resizeFailed = false;
    ReruEffect::setSampleRate(rate);
    if (resizeFailed)
        reportBufferFailure("there is not enough memory for its buffers at the new sample rate; it keeps "
                            "those of the previous rate");
    resizeFailed = false;
}

float DelayLineEffect::sizingRate() const
{
    const float rate = getSampleRate();
    // The negated test catches a NaN too: with rate < 1 it would go on to fmin, which answers the
    // other operand, and the buffers would be sized for 3.84 MHz.
    if (!(rate >= 1.0f)) return 1.0f;
    return std::fmin(rate, 3840000.0f);
}

std::int64_t DelayLineEffect::getVoicePoolSize()
{
    // Held to at least 1 because clamp needs its lower bound at or under the upper. With a pool of
    // 64, polyphonies of 0, 8 and 100 give 1, 8 and 64.
    const std::int64_t pool = std::max<std::int64_t>(ReruEffect::getVoicePoolSize(), 1);
    ReruLayer* layer = getParentLayer();
    if (layer == nullptr) return pool;
    return std::clamp<std::int64_t>(layer->getPolyphony(), 1, pool);
}

void DelayLineEffect::setParentLayer(ReruLayer* layer)
{
    ReruEffect::setParentLayer(layer);
    PluginEvents* events = getEvents();
    // One connection serves later layers as well, since the handler compares the layer it is told
    // of with the current parent.
    if (layer == nullptr || events == nullptr || followsLayer) return;
    followsLayer = true;
    events->layerPolyphonyChanged.connectScoped(*this, [this](ReruLayer* changed)
                                                { layerPolyphonyChanged(changed); });
}

void DelayLineEffect::stop()
{
    ReruEffect::stop(); // ends every subscription of the module
    // Left set, this would keep the next setParentLayer from subscribing again.
    followsLayer = false;
}

void DelayLineEffect::layerPolyphonyChanged(ReruLayer* layer)
{
    // Fired on the message thread after the layer asked its manager for the new polyphony; only
    // per-note voices depend on it, and a manager already of the right size is kept.
    if (layer == nullptr || layer != getParentLayer() || getCurrentProcessingLevel() != 0) return;
    Vuvazi::IVoiceManager* manager = voiceManager.load();
    // A null manager goes on to the rebuild, so voices that did not fit in memory get another try
    // at the new polyphony.
    if (manager != nullptr && manager->getCapacity() == getVoicePoolSize()) return;
    rebuildVoices(true, false);
}

void DelayLineEffect::reportBufferFailure(const std::string& what)
{
    Vuvazi::showContentAlert("delay buffer", Platform::MessageBoxTitle::error,
                             getPluginInfo().displayName + std::string(": ") + what, 1);
}
} // namespace Reru
