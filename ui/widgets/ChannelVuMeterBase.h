#pragma once

#include "content/VuMetersUpdater.h"

#include <cstdint>
#include <memory>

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

    /** Reads the channel's level from the provider and shows it, times the scale, then marks the
        channel read so that the next reading is the peak since this one. A provider that has
        gone since it was set is forgotten unread. */
    void update() override;
    virtual float getDisplayValue() const = 0;
    virtual void setDisplayValue(float value) = 0;
    virtual void setLevel(float level) = 0;
    virtual void setPeakHold(int milliseconds) {}

    /** Leaves the old provider's listeners (unless it has gone), shows 0, and joins the new one's
        (none: no provider). */
    void setVuMeterProvider(VuMeterProvider* provider);
    /** The provider shown, none when none is set or the one set has gone. */
    VuMeterProvider* getVuMeterProvider() const { return providerAlive.expired() ? nullptr : provider; }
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

private:
    std::weak_ptr<const void> providerAlive;
};
} // namespace Vuvazi
