#pragma once

#include "platform/gui/CViewContainer.h"
#include "ui/editor/CustomPanelItemControl.h"
#include "ui/widgets/BitmapButton.h"

#include <string>
#include <type_traits>
#include <vector>

namespace Vuvazi
{
/** The per-class look of a scripted button: the variant's "backgroundBitmap" (key.variant for a
    variant other than "default", no bitmap by default). */
struct CustomButtonProperties : SkinRecord
{
    Platform::SharedPointer<Platform::CBitmap> backgroundBitmap;
    static const CustomButtonProperties& of(const std::string& className, const char* variant);
};

/** A scripted filmstrip button over the button widget W. Its skin ("radioGroup", "radioDepth",
    "radioIndex", "radioSize", "mouseableAreaInset", "numFrames", "position", "hasHover") is read
    under its class name at init. A button in a radio group latches: selecting it releases the
    other buttons of its group found in the group's container ("radioDepth" levels above its
    parent) and it is never released by its own click. With "radioSize" n the group shares one
    value: button i holds the slot [i/n, (i+1)/n). Below two frames every value shows frame 0 and
    every frame means 0. Message thread only. */
template <class W> class GenericCustomButton : public CustomPanelItemControl<W>
{
public:
    using Item = CustomPanelItemControl<W>;

    explicit GenericCustomButton(std::string name)
        : Item(std::move(name), NamedObject<CustomClassName>::read("numFrames", 1), nullptr, -1)
    {
    }

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;

    // The item's variant answers the widget's question.
    using CustomPanelItem::getVariant;
    const char* getVariant() const override
    {
        return const_cast<GenericCustomButton*>(this)->Item::getVariant();
    }
    const char* getOwnVariant() override
    {
        return this->isHoverEnabled() && this->isHovered() ? VARIANT_HOVER : VARIANT_NONE;
    }

    /** The clickable area becomes the view shrunk by the inset, then the item attaches. */
    bool notifyAttached(Platform::CView* parent) override
    {
        Platform::CRect area = this->getViewSize();
        area.inset(mouseableInset.x, mouseableInset.y);
        this->setMouseableArea(area);
        return Item::notifyAttached(parent);
    }

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseCancel() override
    {
        Platform::CPoint nowhere;
        return onMouseUp(nowhere, {});
    }

    /** The per-class bitmap of the variant. */
    Platform::CBitmap* getBitmap(const char* variant) override
    {
        return CustomButtonProperties::of(this->getItemClassName(), variant).backgroundBitmap.get();
    }
    int frameFromValue(float value) const override;
    float valueFromFrame(int frame) const override;
    /** Shows frame with the script callbacks; a radio button selected releases its group. */
    virtual void setState(int frame);
    /** The widget's own frame choice goes through the selection change. */
    void setPressed(int frame) override { setState(frame); }

    /** The group shares one value: a group name and a size. */
    bool isValueMapped() const { return radioSize != 0 && !radioGroup.empty(); }
    /** The other buttons of this one's kind in the group's container, in child order. */
    std::vector<GenericCustomButton*> collectGroup();

    std::string radioGroup;
    int radioDepth = 0;
    int radioIndex = 0;
    int radioSize = 0;
    Platform::CPoint mouseableInset;

private:
    /** The momentary widget presses while held; the latching one steps its frames per click. */
    static constexpr bool momentary = std::is_base_of_v<BitmapKickButton<CustomClassName>, W>;
};

/** "KickButton": momentary outside a radio group (frame 1 while held), latching inside one. */
class CustomKickButton : public GenericCustomButton<BitmapKickButton<CustomClassName>>
{
public:
    using GenericCustomButton::GenericCustomButton;
    PLUME_GUI_CLASS(CustomKickButton, BitmapKickButton<CustomClassName>)
};

/** "Button": each click shows the next frame (after the last, the first). */
class CustomButton : public GenericCustomButton<BitmapButton<CustomClassName>>
{
public:
    using GenericCustomButton::GenericCustomButton;
    PLUME_GUI_CLASS(CustomButton, BitmapButton<CustomClassName>)
};

extern template class GenericCustomButton<BitmapKickButton<CustomClassName>>;
extern template class GenericCustomButton<BitmapButton<CustomClassName>>;
} // namespace Vuvazi
