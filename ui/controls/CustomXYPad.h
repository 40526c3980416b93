#pragma once

#include "platform/gui/CControl.h"
#include "ui/controls/ReruItems.h"
#include "ui/editor/CustomContainer.h"

#include <array>
#include <cstdint>
#include <string>

namespace Reru
{
/** "XYPad": a panel whose hotspot, dragged inside the "activeRectangle", edits two host
    parameters at once (the horizontal position one, the vertical the other; "flipY" puts 0 at
    the bottom) and follows their automation. It draws four corner pictures blended by the
    position and a spotlight ("hotSpotMask", "hotSpotMaskAlpha") centred on the hotspot; its
    children draw on top but take no presses. "whenChanged" hears (x, y) after every drag step.
    An axis of an empty width or height gives 0. */
class CustomXYPad : public CustomReruItem<Vuvazi::CustomContainer>
{
public:
    enum Axis
    {
        horizontal,
        vertical
    };

    /** The invisible control of one axis, bound to the axis's parameter in the UI's tag map: a
        value set on it places the hotspot. */
    class FakeControl : public Platform::CControl
    {
    public:
        FakeControl(CustomXYPad& pad, Axis axis, int tag);
        PLUME_GUI_CLASS(FakeControl, CControl)
        /** Clamped to 0..1 (NaN: 0); places the hotspot on the axis. */
        void setValue(float value) override;
        /** Stores the value, clamped, without placing the hotspot. */
        void storeValue(float value);
        void draw(Platform::CDrawContext*) override {}
        Platform::CBaseObject* newCopy() const override { return nullptr; }

    private:
        CustomXYPad& pad;
        Axis axis;
    };

    CustomXYPad(std::string name, int tagX, int tagY);
    ~CustomXYPad() override;
    PLUME_GUI_CLASS(CustomXYPad, Vuvazi::CustomContainer)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    void drawBackgroundRect(Platform::CDrawContext* context, const Platform::CRect& updateRect) override;

    /** Centres the hotspot on the axis's value (nothing without a hotspot). */
    void placeHotspot(Axis axis);
    /** The opacity of corner bitmap index at the current values: 1 - min(d², 1). */
    float cornerOpacity(int index) const;

    FakeControl& control(Axis axis) { return axis == horizontal ? controlX : controlY; }
    Vuvazi::CustomPanelItem* getHotspot() const { return hotspot; }
    const Platform::CRect& getActiveRectangle() const { return activeRectangle; }
    Platform::CBitmap* getCorner(int index) const;

    // Script members
    Vuvazi::CustomPanelItem* scriptGetHotspot() const { return hotspot; }
    void scriptSetHotspot(Vuvazi::CustomPanelItem* item);
    double scriptGetValueX() const { return controlX.getValue(); }
    void scriptSetValueX(double value) { controlX.setValue(static_cast<float>(value)); }
    double scriptGetValueY() const { return controlY.getValue(); }
    void scriptSetValueY(double value) { controlY.setValue(static_cast<float>(value)); }
    void scriptAddVertex(Vuvazi::CustomPanelItem* item);
    void scriptRemoveVertex(Vuvazi::CustomPanelItem* item);
    void scriptSetBitmap(std::int32_t index, std::string key);

private:
    static bool isLeftAlone(const Platform::CButtonState& buttons);
    void dragTo(const Platform::CPoint& where);
    /** The item's view as a child of the pad (initialised with the pad's owner); none for null
        or an item without a view. */
    Platform::CView* adopt(Vuvazi::CustomPanelItem* item);

    Platform::CRect activeRectangle{0.0, 0.0, 1.0, 1.0};
    bool flipY = false;
    FakeControl controlX;
    FakeControl controlY;
    Vuvazi::CustomPanelItem* hotspot = nullptr;
    /** Held so a hotspot taken off the pad by other means is never placed after it was freed. */
    Platform::SharedPointer<Platform::CView> hotspotView;
    std::array<Platform::SharedPointer<Platform::CBitmap>, 4> corners;
    Platform::SharedPointer<Platform::CBitmap> mask;
    float maskAlpha = 1.0f;
    bool editing = false;
};
} // namespace Reru
