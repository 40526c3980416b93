#pragma once

#include "platform/gui/CBitmap.h"
#include "ui/widgets/BitmapBox.h"
#include "ui/widgets/ChannelVuMeterBase.h"
#include "ui/widgets/SkinValues.h"

#include <chrono>
#include <functional>

namespace Vuvazi
{
/** The displayed level after a refresh at level: rises show at once, falls move a quarter of the
    way, so a fall decays by 0.75 per refresh toward the level. */
inline float fallingLevel(float level, float current)
{
    return level < current ? 0.25f * level + 0.75f * current : level;
}

/** Linear level in decibels, -1000 for anything below 1e-5 (silence has no finite value). */
float levelToDb(float level);

/** The drawing of a bar meter: the unlit frame 0 over the view, the lit part of frame 1 (from
    the bottom when the bitmap is taller than wide, else from the left), then the held-peak
    marker (from the peak bitmap, else outlined in the peak colour; neither: none). */
struct VuMeterLook
{
    Platform::CBitmap* bitmap = nullptr;
    Platform::CBitmap* peakBitmap = nullptr;
    Platform::CColor peakColor;
    Platform::CRect view;
    float value = 0.0f;
    float peak = 0.0f;

    bool isVertical() const { return !bitmap || bitmap->getHeight() > bitmap->getWidth(); }
    void draw(Platform::CDrawContext& context) const;
};

/** A two-frame lamp of skin class Name whose lit frame fades in with its value. */
template <const char* Name> class GenericVuLed : public BitmapBox<Name>
{
public:
    GenericVuLed() : BitmapBox<Name>(2) { this->setPartialFrames(true); }
};

/** A bar meter of skin class Name: "backgroundBitmap" holds two frames stacked (unlit, lit);
    "peakColor" and "peakBitmap" draw the held peak, which stays "peak hold time" ms (1000) at
    most before it drops to the level shown. The clock is the steady clock unless set. */
template <const char* Name> class GenericVuMeter : public BitmapBox<Name>
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    GenericVuMeter() : BitmapBox<Name>(2)
    {
        peakColor = NamedObject<Name>::getColorProperty("peakColor", SkinValues::noColour);
        peakBitmap.reset(NamedObject<Name>::getBitmapProperty("peakBitmap"));
        peakTime = now();
    }

    /** The clock the hold time is measured on; the peak time restarts on it. */
    void setClock(Clock source)
    {
        clock = std::move(source);
        peakTime = now();
    }

    /** Clamped to at most 1; a value above the held peak raises it (its time unchanged). */
    void setValue(float value) override
    {
        if (value > 1.0f) value = 1.0f;
        BitmapBox<Name>::setValue(value);
        if (value > heldPeak) heldPeak = value;
    }

    /** Shows the level (falls decay) and moves the held peak: once the hold time has passed since
        the peak time it drops to the value shown. */
    void showLevel(float level)
    {
        const float next = fallingLevel(level, this->getValue());
        setValue(next);
        const auto at = now();
        if (next > heldPeak)
        {
            heldPeak = next;
            peakTime = at;
            return;
        }
        // Whole milliseconds, truncated in integers: seconds times 1000 in floating point would
        // read 1001 ms as 1000.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - peakTime).count();
        if (static_cast<decltype(elapsed)>(peakHoldTime) >= elapsed) return;
        heldPeak = next;
        peakTime = at;
    }

    void holdPeak(float value)
    {
        heldPeak = value;
        peakTime = now();
    }

    float getHeldPeak() const { return heldPeak; }
    int getPeakHoldTime() const { return peakHoldTime; }
    void setPeakHoldTime(int ms) { peakHoldTime = ms; }

    void draw(Platform::CDrawContext* context) override
    {
        Platform::CBitmap* shown = this->getBitmap(this->getVariant());
        if (!shown) shown = this->getBitmap(VARIANT_NONE);
        if (!context || !shown || this->getFrameCount() != 2)
        {
            BitmapBox<Name>::draw(context);
            return;
        }
        VuMeterLook look{shown, peakBitmap.get(), peakColor, this->getViewSize(), this->getValue(), heldPeak};
        look.draw(*context);
        this->setDirty(false);
    }

protected:
    std::chrono::steady_clock::time_point now() const
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }

    float heldPeak = 0.0f;
    Platform::CColor peakColor;
    Platform::SharedPointer<Platform::CBitmap> peakBitmap;
    std::chrono::steady_clock::time_point peakTime;
    int peakHoldTime = 1000;
    Clock clock;
};

/** A lamp showing one channel of a provider. Without a provider it falls toward 0. */
template <const char* Name> class ChannelVuLed : public GenericVuLed<Name>, public ChannelVuMeterBase
{
public:
    void update() override
    {
        if (getVuMeterProvider()) return ChannelVuMeterBase::update();
        rawLevel = 0.0f;
        setLevel(0.0f);
    }
    float getDisplayValue() const override { return this->getValue(); }
    void setDisplayValue(float value) override { this->setValue(value); }
    void setLevel(float level) override { this->setValue(fallingLevel(level, this->getValue())); }
};

/** A bar meter showing one channel of a provider, redrawn at every refresh. */
template <const char* Name> class ChannelVuMeter : public GenericVuMeter<Name>, public ChannelVuMeterBase
{
public:
    void update() override
    {
        if (getVuMeterProvider())
            ChannelVuMeterBase::update();
        else
        {
            rawLevel = 0.0f;
            setLevel(0.0f);
        }
        this->invalid();
    }
    float getDisplayValue() const override { return this->getValue(); }
    void setDisplayValue(float value) override { this->setValue(value); }
    void setLevel(float level) override { this->showLevel(level); }
};
} // namespace Vuvazi
