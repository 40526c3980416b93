#pragma once

#include "ui/editor/CustomPanelItemControl.h"
#include "ui/widgets/VectorKnob.h"

namespace Vuvazi
{
/** "Knob": a vector knob whose looks are read under its class name. A user's turn tells the
    listener and calls "whenChanged" at once, or, in end-edit-only mode, both once when the
    gesture ends. */
class CustomKnob : public CustomPanelItemControl<VectorKnob<CustomClassName>>
{
public:
    explicit CustomKnob(std::string name);
    PLUME_GUI_CLASS(CustomKnob, VectorKnob<CustomClassName>)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;

    const char* getOwnVariant() override;
    const Look& getLook(const char* variant) const override;
    /** The value-from-user setter. */
    void setValueFromUser(float newValue) override { setKnobValue(newValue); }
    void setKnobValue(float newValue);
    void endEdit() override;

    bool isEndEditOnly() const { return endEditOnly; }
    void setEndEditOnly(bool state);
    float getLastValue() const { return lastValue; }

private:
    bool endEditOnly = false;
    float lastValue = 0.0f;
};
} // namespace Vuvazi
