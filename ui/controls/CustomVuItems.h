#pragma once

#include "ui/controls/ReruItems.h"
#include "ui/editor/CustomPanelItemControl.h"
#include "ui/widgets/NamedObject.h"
#include "ui/widgets/VuMeters.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
class VstPlugin;
}

namespace Reru
{
/** A panel item control that lets every press, drag and release pass: a level display is read,
    not played, so its script's mouse callbacks never run (entering and leaving still switch the
    hover look). */
template <typename Control> class IgnoringPresses : public Control
{
public:
    using Control::Control;

    Platform::CMouseEventResult onMouseDown(Platform::CPoint&, const Platform::CButtonState&) override
    {
        return Platform::kMouseEventNotHandled;
    }
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint&, const Platform::CButtonState&) override
    {
        return Platform::kMouseEventNotHandled;
    }
    Platform::CMouseEventResult onMouseUp(Platform::CPoint&, const Platform::CButtonState&) override
    {
        return Platform::kMouseEventNotHandled;
    }
};

/** "VuLed": a lamp glowing with one channel ("channel", 0) of the plug-in's output while it is on
    a panel. Its skin: "backgroundBitmap" ("backgroundBitmap.hover" while hovered with
    "hasHover"), "numFrames" (2: below two frames it shows frame 0), "position". The mouse does
    nothing but switch the hover look. */
class CustomChannelVuLed
    : public IgnoringPresses<Vuvazi::CustomPanelItemControl<Vuvazi::ChannelVuLed<Vuvazi::CustomClassName>>>
{
public:
    using Item =
        IgnoringPresses<Vuvazi::CustomPanelItemControl<Vuvazi::ChannelVuLed<Vuvazi::CustomClassName>>>;

    explicit CustomChannelVuLed(std::string name) : Item(std::move(name)) {}
    PLUME_GUI_CLASS(CustomChannelVuLed, CControl)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    bool notifyAttached(Platform::CView* parent) override;
    bool notifyRemoved(Platform::CView* parent) override;
    Platform::CBitmap* getBitmap(const char* variant) override;

    using Vuvazi::CustomPanelItem::getVariant;
    const char* getVariant() const override;
};

/** "VuMeter": a bar meter with a held peak on a level source chosen by name ("provider"):
    "plugin.input", "plugin.output" or the uid of a module that offers a level meter. The name
    is kept while the meter is off its panel and resolved when it is attached; a name nothing
    answers reads back empty. It lets go of the source before a preset load and finds it again
    after the instrument applied a state; a module removed while shown is forgotten (from the
    hub's notice, or unread when the module went unannounced, as with a host chunk). */
class CustomChannelVuMeter
    : public CustomReruItemWithStateWatch<
          IgnoringPresses<Vuvazi::CustomPanelItemControl<Vuvazi::ChannelVuMeter<Vuvazi::CustomClassName>>>>
{
public:
    using Base = CustomReruItemWithStateWatch<
        IgnoringPresses<Vuvazi::CustomPanelItemControl<Vuvazi::ChannelVuMeter<Vuvazi::CustomClassName>>>>;

    explicit CustomChannelVuMeter(std::string name) : Base(std::move(name)) {}
    ~CustomChannelVuMeter() override;
    PLUME_GUI_CLASS(CustomChannelVuMeter, CControl)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    /** Hears the hub's preset and module-removal notices (init does it with the owner's). */
    void watch(PluginEvents& events);

    void presetChanged() override;
    void presetLoadStarting() override;
    bool notifyAttached(Platform::CView* parent) override;
    bool notifyRemoved(Platform::CView* parent) override;
    Platform::CBitmap* getBitmap(const char* variant) override;

    using Vuvazi::CustomPanelItem::getVariant;
    const char* getVariant() const override;

    /** Selects the source of that name (stored only while the meter is off its panel). */
    void setProvider(const std::string& name);
    const std::string& getProviderName() const { return providerName; }

    // Script members
    std::string scriptGetProvider() const { return providerName; }
    void scriptSetProvider(std::string name) { setProvider(name); }
    std::int32_t scriptGetChannel() const { return getChannel(); }
    void scriptSetChannel(std::int32_t value) { setChannel(value); }
    double scriptGetPeak() const { return getRawLevel(); }
    double scriptGetPeakDb() const { return Vuvazi::levelToDb(getRawLevel()); }
    double scriptGetPeakHold() const { return getHeldPeak(); }
    double scriptGetPeakHoldDb() const { return Vuvazi::levelToDb(getHeldPeak()); }
    std::int32_t scriptGetPeakHoldTime() const { return getPeakHoldTime(); }
    void scriptSetPeakHoldTime(std::int32_t ms) { setPeakHoldTime(ms); }

private:
    void moduleRemoved(const std::string& uid);

    std::string providerName;
    /** The uid of the module whose meter is shown, empty for the plug-in's own meters. */
    std::string moduleUid;
};
} // namespace Reru
