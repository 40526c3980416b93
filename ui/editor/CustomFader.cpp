/*
 * Joins a slider widget to a scripted panel item. Construction gives it a provisional state; init
 * then reads its settings and parameter from the owner UI, and from that point looks and geometry
 * are looked up under the item's class name. Mouse presses and moves pass through the base class,
 * scripts first and widget second, and the value before and after is compared to decide whether a
 * script hears of a change.
 */
#include "ui/editor/CustomFader.h"

#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/ItemSkinRecords.h"

namespace Vuvazi
{
CustomFader::CustomFader(std::string name)
    : CustomPanelItemControl(std::move(name), NamedObject<CustomClassName>::getOwnRect(), nullptr, -1, 0)
{
}

void CustomFader::init(const picojson::value& description, const std::string& name,
                       const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    // Must follow the base init, which stores the class name that getLook and getGeometry use once
    // this flag is set.
    initialised = true;
    setHoverEnabled(getBoolProperty("hasHover", true));
    setBipolar(getBoolProperty("bipolar", false));
    // The current step count is the fallback, so a description without the property leaves it
    // alone.
    setNumSteps(getIntProperty("numSteps", getNumSteps()));
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
    // The tag is settled by the base init; an item without a parameter stays at -1 and keeps the
    // widget's own default.
    if (ownerUI && getTag() >= 0) setDefaultValue(ownerUI->getParameterDefaultValue(getTag()));
}

const AbstractSlider::Look& CustomFader::getLook(const char* widgetVariant) const
{
    const char* chosen = variant.empty() ? widgetVariant : variant.c_str();
    if (!initialised)
    {
        const SliderProperties* own = getCustomSliderProperties(chosen);
        return own ? *own : *getCustomSliderProperties(VARIANT_NONE);
    }
    return getSliderProperties(getItemClassName(), chosen);
}

const AbstractSlider::Geometry& CustomFader::getGeometry() const
{
    if (!initialised) return getCustomSliderGlobalProperties();
    return getSliderGlobalProperties(getItemClassName());
}

void CustomFader::tellScriptOfChange(float before)
{
    // A press that takes the value from 0.25 to 0.5 calls the script with 0.5; one that leaves it
    // at 0.25 calls nothing.
    if (value != before && wantChangesNotifications) callScript("whenChanged", static_cast<double>(value));
}

Platform::CMouseEventResult CustomFader::onMouseDown(Platform::CPoint& where,
                                                     const Platform::CButtonState& buttons)
{
    const float before = value;
    // Scripts run inside the base handler and may let go of the fader; this reference keeps it
    // alive until value has been read again.
    Platform::SharedPointer<Platform::CControl> self(this);
    const auto result = CustomPanelItemControl::onMouseDown(where, buttons);
    tellScriptOfChange(before);
    return result;
}

Platform::CMouseEventResult CustomFader::onMouseMoved(Platform::CPoint& where,
                                                      const Platform::CButtonState& buttons)
{
    const float before = value;
    Platform::SharedPointer<Platform::CControl> self(this);
    const auto result = CustomPanelItemControl::onMouseMoved(where, buttons);
    tellScriptOfChange(before);
    return result;
}
} // namespace Vuvazi
