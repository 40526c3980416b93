/*
 * Carries levels from a provider to a display on each updater pass. The provider is held as a raw
 * pointer beside a weak lifetime token, and the token is checked before the pointer is used.
 */
#include "ui/widgets/ChannelVuMeterBase.h"

#include "framework/modules/VuMeter.h"

#include <cmath>

namespace Vuvazi
{
ChannelVuMeterBase::ChannelVuMeterBase()
{
    VuMetersUpdater::get().addClient(this);
}

ChannelVuMeterBase::~ChannelVuMeterBase()
{
    if (provider && !providerAlive.expired()) provider->removeClient();
    provider = nullptr;
    VuMetersUpdater::get().removeClient(this);
}

void ChannelVuMeterBase::update()
{
    if (provider && providerAlive.expired()) provider = nullptr;
    if (!provider) return;
    float raw = rawLevel;
    const float level = provider->getLevel(channel, raw);
    rawLevel = raw;
    provider->markRead(channel);
    const float shown = level * scale;
    // A level that is infinite or not a number is shown as 0.
    setLevel(std::isfinite(shown) ? shown : 0.0f);
}

void ChannelVuMeterBase::setVuMeterProvider(VuMeterProvider* next)
{
    // The old provider is left before the pointer and its token are replaced together.
    if (provider && !providerAlive.expired()) provider->removeClient();
    setDisplayValue(0.0f);
    provider = next;
    providerAlive = provider ? provider->getLifetime() : std::weak_ptr<const void>();
    if (provider) provider->addClient();
}
} // namespace Vuvazi
