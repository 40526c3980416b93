#pragma once

#include "content/VuMetersUpdater.h"

#include <cstdint>

namespace Vuvazi
{
class VuMeterProvider;

/** A display of one channel's level, refreshed by the VU-meter updater from its provider. While
    it shows a provider it counts as one of that provider's listeners, which keeps it measuring. */
class ChannelVuMeterBase : public VuMetersUpdater::Client
{
public:
    /** Registers with the updater. */
    ChannelVuMeterBase();
    /** Stops listening to the provider and leaves the updater (without touching the display,
        which is gone by then). */
    ~ChannelVuMeterBase() override;
    ChannelVuMeterBase(const ChannelVuMeterBase&) = delete;
    ChannelVuMeterBase& operator=(const ChannelVuMeterBase&) = delete;

    /** Reads the channel's level from the provider and shows it, times the scale. */
    void update() override;
    virtual float getDisplayValue() const = 0;
    virtual void setDisplayValue(float value) = 0;
    virtual void setLevel(float level) = 0;
    virtual void setPeakHold(int milliseconds) {}

    /** Leaves the old provider's listeners, shows 0, and joins the new one's (none: no provider). */
    void setVuMeterProvider(VuMeterProvider* provider);
    VuMeterProvider* getVuMeterProvider() const { return provider; }
    void setChannel(int value) { channel = value; }
    int getChannel() const { return channel; }
    void setScale(float value) { scale = value; }
    float getScale() const { return scale; }
    float getRawLevel() const { return rawLevel; }

protected:
    float rawLevel = 0.0f;
    float scale = 1.0f;
    int channel = 0;
    VuMeterProvider* provider = nullptr;
};
} // namespace Vuvazi
