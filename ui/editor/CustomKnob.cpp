/*
 * Joins a vector knob to a scripted panel item and decides when a turn is reported. Values from
 * the user arrive in setKnobValue, which redraws at once but holds back the reports in
 * end-edit-only mode; endEdit then makes the script call when the outermost gesture closes.
 */
#include "ui/editor/CustomKnob.h"

#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/ItemSkinRecords.h"

namespace Vuvazi
{
CustomKnob::CustomKnob(std::string name) : CustomPanelItemControl(std::move(name), nullptr, -1) {}

void CustomKnob::init(const picojson::value& description, const std::string& name,
                      const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    const Platform::CPoint inset = getLook(VARIANT_NONE).mouseableAreaInset;
    // The inset shrinks each side: a frame from 0 to 60 with an inset of 5 takes the mouse from 5
    // to 55.
    setMouseableArea(
        {frame.left + inset.x, frame.top + inset.y, frame.right - inset.x, frame.bottom - inset.y});
    setHoverEnabled(getBoolProperty("hasHover", true));
    if (ownerUI && getTag() >= 0) setDefaultValue(ownerUI->getParameterDefaultValue(getTag()));
    // Taken last, so it starts from the value the base init may have read from the plug-in.
    lastValue = value;
}

const char* CustomKnob::getOwnVariant()
{
    return isHoverEnabled() && isHovered() ? VARIANT_HOVER : VARIANT_NONE;
}

const VectorKnobBase::Look& CustomKnob::getLook(const char* widgetVariant) const
{
    // The widget asks with its own variant; a variant a script set wins.
    const char* chosen = variant.empty() ? widgetVariant : variant.c_str();
    return getKnobLook(getItemClassName(), chosen);
}

void CustomKnob::setKnobValue(float newValue)
{
    if (newValue == value) return;
    // The listener and the script may both drop the knob, so a reference is held until the end.
    Platform::SharedPointer<Platform::CControl> self(this);
    setValue(newValue);
    invalid();
    if (!endEditOnly && listener) listener->valueChanged(this);
    // Set after the listener call: a listener that asks for getLastValue still gets the value
    // before this turn.
    lastValue = newValue;
    if (wantChangesNotifications && !endEditOnly) callScript("whenChanged", static_cast<double>(newValue));
}

void CustomKnob::endEdit()
{
    // Read before the base call, which closes the edit. A count of 1 means this is the outermost
    // gesture; at 2 an outer one is still open and the script is not called.
    const bool last = getEditCount() == 1;
    Platform::SharedPointer<Platform::CControl> self(this);
    VectorKnobBase::endEdit();
    if (last && endEditOnly && wantChangesNotifications)
        callScript("whenChanged", static_cast<double>(value));
}

void CustomKnob::setEndEditOnly(bool state)
{
    endEditOnly = state;
    setNotifyOnEndEdit(state);
}
} // namespace Vuvazi
