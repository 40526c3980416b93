/*
 * Feeds a lamp and a meter drawn from filmstrip bitmaps with level providers owned elsewhere. The
 * lamp takes the plug-in's output meter whenever it is attached. The meter resolves a name to the
 * plug-in's input, its output or a module, and looks it up again on attachment and in
 * presetChanged. Both hold a bare provider pointer, so it is cleared on removal from the panel,
 * and the meter also clears it when a preset load starts or its module goes.
 */
#include "ui/controls/CustomVuItems.h"

#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ReruPlugin.h"
#include "framework/modules/VuMeterProviderInterface.h"
#include "framework/shell/VstPlugin.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/GenericCustomButton.h"
#include "ui/widgets/SkinValues.h"

#include <algorithm>

namespace Reru
{
namespace
{
/** View and mouse area at "position", one frame of the bitmap high (1 by 1 without a bitmap). */
template <class Item> void placeFilmstrip(Item& item, int frames)
{
    // A bitmap 40 high with 2 frames gives a view 20 high.
    Platform::CBitmap* bitmap = item.getBitmap(Vuvazi::VARIANT_NONE);
    // No frame count gives a view of the whole bitmap: frame 0 alone.
    frames = std::max(1, frames);
    const Platform::CPoint at = item.getPointProperty("position", {});
    const double width = bitmap ? bitmap->getWidth() : 1.0;
    const double height = bitmap ? bitmap->getHeight() / frames : 1.0;
    const Platform::CRect rect{at.x, at.y, at.x + width, at.y + height};
    item.setViewSize(rect, true);
    item.setMouseableArea(rect);
    item.updateFrames();
    item.setHoverEnabled(item.getBoolProperty("hasHover", false));
    item.setChannel(item.getIntProperty("channel", 0));
}

/** The item's own bitmap of a variant once it has joined a UI, the class-level one before. */
template <class Item, class Widget> Platform::CBitmap* itemBitmap(Item& item, const char* variant)
{
    // The qualified call bypasses the virtual getBitmap, which would come straight back here and
    // recurse without end.
    if (item.getItemClassName().empty()) return item.Widget::getBitmap(variant);
    return Vuvazi::CustomButtonProperties::of(item.getItemClassName(), variant).backgroundBitmap.get();
}

const char* itemVariant(Vuvazi::CustomPanelItem& item, bool hovered)
{
    // A variant set on the item wins over hovering. The returned pointer is into that string, so
    // it is good only until variant changes.
    if (!item.variant.empty()) return item.variant.c_str();
    return hovered ? Vuvazi::VARIANT_HOVER : Vuvazi::VARIANT_NONE;
}

constexpr const char* pluginInput = "plugin.input";
constexpr const char* pluginOutput = "plugin.output";
} // namespace

// ---- lamp

void CustomChannelVuLed::init(const picojson::value& description, const std::string& name,
                              const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    Vuvazi::CustomPanelItem::init(description, name, itemClassName, ownerUI);
    placeFilmstrip(*this, getIntProperty("numFrames", 2));
}

bool CustomChannelVuLed::notifyAttached(Platform::CView* parent)
{
    Vuvazi::VstPlugin* plugin = getOwner() ? getOwner()->getPlugin() : nullptr;
    // Without an owner or a plug-in the lamp gets a null provider.
    setVuMeterProvider(plugin ? plugin->getOutputVuMeter() : nullptr);
    return Item::notifyAttached(parent);
}

bool CustomChannelVuLed::notifyRemoved(Platform::CView* parent)
{
    setVuMeterProvider(nullptr);
    return Item::notifyRemoved(parent);
}

Platform::CBitmap* CustomChannelVuLed::getBitmap(const char* variant)
{
    return itemBitmap<CustomChannelVuLed, Vuvazi::ChannelVuLed<Vuvazi::CustomClassName>>(*this, variant);
}

const char* CustomChannelVuLed::getVariant() const
{
    // The cast only suits itemVariant's non-const parameter; nothing is modified through it.
    auto& self = const_cast<CustomChannelVuLed&>(*this);
    return itemVariant(self, isHoverEnabled() && isHovered());
}

// ---- meter

CustomChannelVuMeter::~CustomChannelVuMeter()
{
    disconnectAll();
}

void CustomChannelVuMeter::init(const picojson::value& description, const std::string& name,
                                const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    Vuvazi::CustomPanelItem::init(description, name, itemClassName, ownerUI);
    if (PluginEvents* events = pluginEventsOf(ownerUI)) watch(*events);
    placeFilmstrip(*this, 2);
    peakColor = getColorProperty("peakColor", Vuvazi::SkinValues::noColour);
    peakBitmap.reset(getBitmapProperty("peakBitmap"));
}

void CustomChannelVuMeter::watch(PluginEvents& events)
{
    Base::watch(events);
    // Ahead of the instrument, which destroys the module while this notice runs.
    events.moduleRemoved.connectScoped(
        *this, [this](const std::string& uid) { moduleRemoved(uid); }, true);
}

void CustomChannelVuMeter::presetChanged()
{
    // Looks the name up afresh, since the provider was dropped in presetLoadStarting and the
    // module behind the name may be a different object now.
    if (!providerName.empty()) setProvider(providerName);
}

void CustomChannelVuMeter::presetLoadStarting()
{
    // providerName is kept, which is what lets presetChanged find the provider again.
    setVuMeterProvider(nullptr);
}

void CustomChannelVuMeter::moduleRemoved(const std::string& uid)
{
    // moduleUid is set only when the provider came from a module, so a meter on the plug-in's
    // input or output ignores these notices.
    if (moduleUid.empty() || uid != moduleUid) return;
    moduleUid.clear();
    // With the name gone too, neither a preset change nor a new attachment looks for the removed
    // module.
    providerName.clear();
    setVuMeterProvider(nullptr);
}

bool CustomChannelVuMeter::notifyAttached(Platform::CView* parent)
{
    const bool done = Base::notifyAttached(parent);
    // Comes after the base call because setProvider merely stores the name while isAttached is
    // false.
    setProvider(providerName);
    return done;
}

bool CustomChannelVuMeter::notifyRemoved(Platform::CView* parent)
{
    // The name survives, so attaching the meter again restores its source.
    setVuMeterProvider(nullptr);
    return Base::notifyRemoved(parent);
}

Platform::CBitmap* CustomChannelVuMeter::getBitmap(const char* variant)
{
    return itemBitmap<CustomChannelVuMeter, Vuvazi::ChannelVuMeter<Vuvazi::CustomClassName>>(*this, variant);
}

const char* CustomChannelVuMeter::getVariant() const
{
    auto& self = const_cast<CustomChannelVuMeter&>(*this);
    return itemVariant(self, isHoverEnabled() && isHovered());
}

void CustomChannelVuMeter::setProvider(const std::string& name)
{
    // Off a panel the name is only remembered, and no provider pointer is taken until
    // notifyAttached.
    if (!isAttached())
    {
        providerName = name;
        return;
    }
    Vuvazi::VuMeterProvider* found = nullptr;
    bool ofModule = false;
    Vuvazi::VstPlugin* plugin = getOwner() ? getOwner()->getPlugin() : nullptr;
    if (name == pluginInput)
        found = plugin ? plugin->getInputVuMeter() : nullptr;
    else if (name == pluginOutput)
        found = plugin ? plugin->getOutputVuMeter() : nullptr;
    else if (PluginEvents* events = pluginEventsOf(getOwner()); events && !name.empty())
    {
        ReruInstrument* instrument = nullptr;
        // The listener fills in the pointer by reference; it stays null if nobody answers, and the
        // casts below pass null along.
        events->getInstrument.fire(instrument);
        auto* module = instrument ? dynamic_cast<ReruPlugin*>(instrument->findModule(name)) : nullptr;
        if (auto* meters = dynamic_cast<Vuvazi::VuMeterProviderInterface*>(module))
        {
            found = meters->getVuMeterProvider();
            ofModule = found != nullptr;
        }
    }
    // A name that finds nothing is forgotten, so presetChanged does not retry it. The argument may
    // be providerName itself, as in presetChanged, but the next line reads it only when ofModule
    // is true, and then found was set and the text is unchanged.
    providerName = found ? name : std::string();
    moduleUid = ofModule ? name : std::string();
    setVuMeterProvider(found);
}
} // namespace Reru
