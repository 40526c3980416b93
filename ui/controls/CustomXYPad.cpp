/*
 * Turns drags on a panel into two 0..1 values and those values back into a hotspot position.
 * Presses and moves reach dragTo, which stores both values in the FakeControls, tells their
 * listeners and then reads each tagged parameter back. FakeControl::setValue, called by that
 * read-back or by a script, ends in placeHotspot, which moves one axis of the hotspot's view.
 * Drawing takes the corner blend from the values and the mask offset from the view.
 */
#include "ui/controls/CustomXYPad.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/GuiProperties.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Reru
{
using namespace Platform;

namespace
{
double snap(double x)
{
    return std::floor(x + 0.5);
}

float clampUnit(float value)
{
    if (!(value >= 0.0f)) return 0.0f; // NaN too
    return std::min(value, 1.0f);
}

/** The share of span at offset; an empty span gives 0 rather than a NaN for the host. */
float share(double offset, double span)
{
    if (!(span != 0.0)) return 0.0f;
    return clampUnit(static_cast<float>(offset / span));
}
} // namespace

CustomXYPad::FakeControl::FakeControl(CustomXYPad& owner, Axis which, int tag)
    : CControl(CRect{0.0, 0.0, 0.0, 0.0}, nullptr, tag), pad(owner), axis(which)
{
}

void CustomXYPad::FakeControl::setValue(float value)
{
    storeValue(value);
    pad.placeHotspot(axis);
}

void CustomXYPad::FakeControl::storeValue(float value)
{
    // Names the base explicitly: a plain setValue would call the override, which calls this method
    // again without end.
    CControl::setValue(clampUnit(value));
}

// Any negative tag becomes -1, an axis without a parameter: dragTo then keeps the value it stored
// and asks the UI for nothing.
CustomXYPad::CustomXYPad(std::string name, int tagX, int tagY)
    : CustomReruItem(std::move(name)), controlX(*this, horizontal, tagX < 0 ? -1 : tagX),
      controlY(*this, vertical, tagY < 0 ? -1 : tagY)
{
}

CustomXYPad::~CustomXYPad()
{
    // The UI was given the addresses of these two members in init, so they are unbound before they
    // die with the pad.
    if (Vuvazi::CustomPluginUI* ui = getOwner())
    {
        ui->unbindControl(&controlX);
        ui->unbindControl(&controlY);
    }
    hotspot = nullptr;
}

void CustomXYPad::init(const picojson::value& description, const std::string& name,
                       const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    CustomContainer::init(description, name, itemClassName, ownerUI);
    activeRectangle = getRectProperty("activeRectangle", CRect{0.0, 0.0, 1.0, 1.0});
    // A negative size would leave no rectangle to clamp into: its corners are ordered.
    if (activeRectangle.right < activeRectangle.left) std::swap(activeRectangle.left, activeRectangle.right);
    if (activeRectangle.bottom < activeRectangle.top) std::swap(activeRectangle.top, activeRectangle.bottom);
    flipY = getBoolProperty("flipY", false);
    mask.reset(getBitmapProperty("hotSpotMask"));
    maskAlpha = getFloatProperty("hotSpotMaskAlpha", 1.0f);
    for (FakeControl* fake : {&controlX, &controlY})
        Vuvazi::CustomPluginUI::updateControlTag(ownerUI, fake, -1, fake->getTag());
}

bool CustomXYPad::isLeftAlone(const CButtonState& buttons)
{
    return buttons.getButtonState() == kLButton;
}

// Moves one axis and leaves the other where it is. With left 10, width 200 and value 0.25, x is
// 60, so a view 20 wide spans 50 to 70.
void CustomXYPad::placeHotspot(Axis axis)
{
    if (!hotspot || !hotspotView) return;
    CView& view = *hotspotView;
    CRect rect = view.getViewSize();
    if (axis == horizontal)
    {
        const double x = activeRectangle.left + controlX.getValue() * activeRectangle.getWidth();
        const double half = rect.getWidth() / 2.0;
        rect.left = x - half;
        rect.right = x + half;
    }
    else
    {
        const float v = flipY ? 1.0f - controlY.getValue() : controlY.getValue();
        const double y = activeRectangle.top + activeRectangle.getHeight() * v;
        const double half = rect.getHeight() / 2.0;
        rect.top = y - half;
        rect.bottom = y + half;
    }
    rect = {snap(rect.left), snap(rect.top), snap(rect.right), snap(rect.bottom)};
    view.setViewSize(rect, true);
    view.setMouseableArea(rect);
    view.invalid();
    setDirty(true);
}

// Measures between values, not pixels. At (0.25, 0) corner 0 gets 1 - 0.0625 = 0.9375, corner 2
// gets 1 - 0.5625 = 0.4375, and corners 1 and 3 get 0.
float CustomXYPad::cornerOpacity(int index) const
{
    static constexpr float cornerX[] = {0.0f, 0.0f, 1.0f, 1.0f};
    static constexpr float cornerY[] = {0.0f, 1.0f, 0.0f, 1.0f};
    if (index < 0 || index > 3) return 0.0f;
    const float dx = controlX.getValue() - cornerX[index];
    const float dy = controlY.getValue() - cornerY[index];
    return 1.0f - std::min(dx * dx + dy * dy, 1.0f);
}

CBitmap* CustomXYPad::getCorner(int index) const
{
    return index >= 0 && index < 4 ? corners[static_cast<std::size_t>(index)].get() : nullptr;
}

void CustomXYPad::drawBackgroundRect(CDrawContext* context, const CRect&)
{
    if (!context) return;
    const CRect& area = getViewSize();
    for (int i = 0; i < 4; ++i)
        if (CBitmap* corner = getCorner(i)) corner->draw(*context, area, {0.0, 0.0}, cornerOpacity(i));
    if (mask && hotspotView)
    {
        const CRect spot = hotspotView->getViewSize();
        const CPoint centre{(spot.left + spot.right) / 2.0, (spot.top + spot.bottom) / 2.0};
        // A mask 400 wide with the hotspot centred at 100 starts at column 100, so its middle
        // column 200 lands 100 pixels into the pad.
        const CPoint from{mask->getWidth() / 2.0 - centre.x, mask->getHeight() / 2.0 - centre.y};
        mask->draw(*context, area, from, maskAlpha);
    }
}

CMouseEventResult CustomXYPad::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!isLeftAlone(buttons) || !hotspot) return kMouseEventNotHandled;
    // A second press before the release must not open the edit twice, since onMouseUp closes it
    // once.
    if (!editing)
    {
        editing = true;
        controlX.beginEdit();
        controlY.beginEdit();
    }
    dragTo(where);
    return kMouseEventHandled;
}

CMouseEventResult CustomXYPad::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (isLeftAlone(buttons) && hotspot) dragTo(where);
    return kMouseEventHandled;
}

CMouseEventResult CustomXYPad::onMouseUp(CPoint&, const CButtonState&)
{
    if (editing)
    {
        editing = false;
        controlX.endEdit();
        controlY.endEdit();
    }
    return kMouseEventHandled;
}

void CustomXYPad::dragTo(const CPoint& where)
{
    const CRect& area = getViewSize();
    // std::clamp needs ordered bounds, which the swaps in init provide.
    const double x = std::clamp(where.x - area.left, activeRectangle.left, activeRectangle.right);
    const double y = std::clamp(where.y - area.top, activeRectangle.top, activeRectangle.bottom);
    const float valueX = share(x - activeRectangle.left, activeRectangle.getWidth());
    float valueY = share(y - activeRectangle.top, activeRectangle.getHeight());
    // With a height of 100, a press 25 below the top gives 0.25, flipped to 0.75; placeHotspot
    // flips it back to 25. An empty height stays 0 instead of becoming 1.
    if (flipY && activeRectangle.getHeight() != 0.0) valueY = 1.0f - valueY;
    // Both axes are stored before either listener runs, so a listener that reads the other axis
    // finds the new pair.
    controlX.storeValue(valueX);
    controlY.storeValue(valueY);
    for (FakeControl* fake : {&controlX, &controlY})
        if (CControlListener* listener = fake->getListener()) listener->valueChanged(fake);
    Vuvazi::CustomPluginUI* ui = getOwner();
    // A tagged axis ends on what its parameter holds, not on what the mouse asked for; this also
    // places the hotspot, and whenChanged hears the resulting pair.
    for (FakeControl* fake : {&controlX, &controlY})
        if (fake->getTag() >= 0 && ui) fake->setValue(ui->getPluginParameter(fake->getTag()));
    callScript("whenChanged", controlX.getValue(), controlY.getValue());
    invalid();
}

CView* CustomXYPad::adopt(Vuvazi::CustomPanelItem* item)
{
    if (!item) return nullptr;
    CView* view = item->getView();
    if (!view) return nullptr;
    // A view already in the pad is not added twice, so a vertex can later become the hotspot.
    if (view->getParentView() == this) return view;
    return addItem(item);
}

void CustomXYPad::scriptSetHotspot(Vuvazi::CustomPanelItem* item)
{
    CView* view = adopt(item);
    if (!view) return;
    hotspot = item;
    hotspotView.reset(view);
}

void CustomXYPad::scriptAddVertex(Vuvazi::CustomPanelItem* item)
{
    adopt(item);
}

void CustomXYPad::scriptRemoveVertex(Vuvazi::CustomPanelItem* item)
{
    if (!item || !item->getView()) return;
    // Forgotten before the removal, so no later value moves a view that has left the pad.
    if (item == hotspot)
    {
        hotspot = nullptr;
        hotspotView.reset();
    }
    removeItem(item);
}

void CustomXYPad::scriptSetBitmap(std::int32_t index, std::string key)
{
    // Only four corners exist.
    if (index < 0 || index > 3) return;
    corners[static_cast<std::size_t>(index)].reset(Vuvazi::GuiProperties::get().lookupBitmap(key));
    invalid();
}
} // namespace Reru
