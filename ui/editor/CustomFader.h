#pragma once

#include "ui/editor/CustomPanelItemControl.h"
#include "ui/widgets/Slider.h"

namespace Vuvazi
{
/** "Fader": a slider whose looks and geometry are read under its class name. A variant without a
    record of its own (one a script set) draws with the default look. A user's move calls
    "whenChanged" when change notifications are wanted. */
class CustomFader : public CustomPanelItemControl<Slider<CustomClassName>>
{
public:
    explicit CustomFader(std::string name);
    PLUME_GUI_CLASS(CustomFader, Slider<CustomClassName>)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;

    const char* getOwnVariant() override { return AbstractSlider::getVariant(); }
    const Look& getLook(const char* variant) const override;
    const Geometry& getGeometry() const override;

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;

private:
    void tellScriptOfChange(float before);
    bool initialised = false;
};
} // namespace Vuvazi
