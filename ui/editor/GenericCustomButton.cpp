/*
 * Turns clicks on a scripted filmstrip button into frame changes, script callbacks and value
 * notifications. The mouse handlers choose a frame and pass it to setState, which either shows it
 * directly or, inside a radio group, selects this button and releases the others found by
 * collectGroup. frameFromValue and valueFromFrame translate between frames and the control value,
 * with a separate mapping for groups sharing one value. Edits are bracketed by beginEdit and
 * endEdit: a momentary button holds the edit open from press to release, a latching one closes it
 * within the press.
 */
#include "ui/editor/GenericCustomButton.h"

#include "platform/gui/CBitmap.h"
#include "platform/script/Dukglue.h"
#include "platform/script/GuardedHeap.h"

#include <duktape.h>

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
const CustomButtonProperties& CustomButtonProperties::of(const std::string& className, const char* variant)
{
    // Null must be replaced before the key is built, since appending a null char pointer to a
    // std::string is undefined.
    const char* v = variant ? variant : VARIANT_NONE;
    return Named::Registry::get<CustomButtonProperties>(
        className + "." + v + ".button",
        [&]
        {
            auto* record = new CustomButtonProperties;
            record->backgroundBitmap.reset(Named(className).getVariantBitmapOrNone("backgroundBitmap", v));
            return record;
        });
}

namespace
{
/** Calls the item's script method when its script object has one: a group of many buttons calls
    every member's "whenUnset", and most scripts give few of them one, so a missing method is
    found without the cost of a failed call. */
struct Lookup
{
    CustomPanelItem* item;
    const char* method;
    bool present = false;
};

duk_ret_t lookUp(duk_context* ctx, void* data)
{
    auto& lookup = *static_cast<Lookup*>(data);
    dukglue::push(ctx, lookup.item);
    // A getter of the script's may run here, and may throw: the lookup is a protected call.
    lookup.present = duk_get_prop_string(ctx, -1, lookup.method) && duk_is_function(ctx, -1);
    // Pops the property and the item; a missing property still pushes undefined, so there are two
    // values in either case.
    duk_pop_2(ctx);
    return 0;
}

// Works in two steps: a protected lookup that records whether the method is a function, then the
// real call through callScript. A getter that throws leaves present false, so nothing is called.
void callIfPresent(CustomPanelItem& item, const char* method)
{
    duk_context* ctx = item.getJsContext();
    if (!ctx) return;
    Lookup lookup{&item, method};
    bool ok = false;
    {
        // The getter runs script like any callback: it gets the call budget when nothing bounds
        // it already, or a spinning getter would hold the editor.
        const dukglue::GuardedHeap::CallGuard guard(ctx, method);
        ok = duk_safe_call(ctx, lookUp, &lookup, 0, 1) == DUK_EXEC_SUCCESS;
    }
    // duk_safe_call was asked for one result and leaves exactly one value on success and on error,
    // so one pop balances the stack in both cases.
    duk_pop(ctx);
    if (ok && lookup.present) item.callScript(method);
}
} // namespace

template <class W>
void GenericCustomButton<W>::init(const picojson::value& description, const std::string& name,
                                  const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    Platform::CBitmap* bitmap = getBitmap(VARIANT_NONE);
    radioGroup = this->getStringProperty("radioGroup");
    radioDepth = this->getIntProperty("radioDepth", 0);
    radioIndex = this->getIntProperty("radioIndex", 0);
    radioSize = this->getIntProperty("radioSize", 0);
    mouseableInset = this->getPointProperty("mouseableAreaInset", {});
    // A skin giving no frames would size the view by a division by zero: it has one.
    const int frames = std::max(1, this->getIntProperty("numFrames", 2));
    const Platform::CPoint at = this->getPointProperty("position", {});
    const double width = bitmap ? bitmap->getWidth() : 1.0;
    // The strip stacks its frames vertically and the view is one frame high: a 40 by 120 bitmap
    // with 3 frames at (10, 20) gives the rectangle (10, 20, 50, 60). Without a bitmap the view is
    // 1 by 1.
    const double height = bitmap ? bitmap->getHeight() / frames : 1.0;
    const Platform::CRect rect{at.x, at.y, at.x + width, at.y + height};
    this->setViewSize(rect, true);
    // The whole frame is set as clickable here; notifyAttached later replaces this with the view
    // shrunk by mouseableInset.
    this->setMouseableArea(rect);
    this->updateFrames();
    this->setHoverEnabled(this->getBoolProperty("hasHover", true));
    this->setTag(this->getTag());
}

// In a group sharing one value the answer is 1 when the value falls in this button's slot, else 0.
// Otherwise the value is spread evenly over the frames.
template <class W> int GenericCustomButton<W>::frameFromValue(float value) const
{
    if (isValueMapped())
    {
        const double n = radioSize;
        const double i = radioIndex;
        const double v = value;
        // The upper bound is excluded so that neighbours never both light: with size 4, value 0.5
        // belongs to button 2, not to button 1 with its slot [0.25, 0.5).
        if (i / n <= v && v < (i + 1.0) / n) return 1;
        // The half-open test would leave 1.0 to nobody, so the last button, whose slot ends at 1,
        // takes it as well.
        return v == 1.0 && (i + 1.0) / n == 1.0 ? 1 : 0;
    }
    const int frames = this->getFrameCount();
    // The negated comparison also catches NaN, which would otherwise reach the cast to int.
    if (frames < 2 || !(value >= 0.0f)) return 0;
    // Rounds to the nearest frame: with 4 frames, 0.5 gives floor(1.5 + 0.5) = 2. Values above 1
    // show the last frame.
    return static_cast<int>(std::floor(static_cast<double>(frames - 1) * std::min(value, 1.0f) + 0.5));
}

template <class W> float GenericCustomButton<W>::valueFromFrame(int frame) const
{
    if (isValueMapped())
    {
        const double n = radioSize;
        const double i = radioIndex;
        // Frame 1 stands for the middle of the slot, so frameFromValue maps it back to 1: button 1
        // of 4 gives (0.25 + 0.5) / 2 = 0.375. The first and last buttons use 0 and 1 instead, so
        // the group spans the full range.
        double slot = (i / n + (i + 1.0) / n) / 2.0;
        if (radioIndex == 0)
            slot = 0.0;
        else if (radioIndex + 1 == radioSize)
            slot = 1.0;
        return static_cast<float>(frame == 1 ? slot : 1.0 - slot);
    }
    const int frames = this->getFrameCount();
    if (frames < 2) return 0.0f;
    return static_cast<float>(frame) / static_cast<float>(frames - 1);
}

// At depth 0 only the parent's direct children are candidates. At depth 1 the search starts at the
// grandparent and takes its children and their children, so buttons in sibling containers are
// found. Running out of parents gives an empty list. The group name is not compared here; setState
// does that.
template <class W> std::vector<GenericCustomButton<W>*> GenericCustomButton<W>::collectGroup()
{
    std::vector<GenericCustomButton*> found;
    Platform::CView* container = this->getParentView();
    for (int level = 0; container && level < radioDepth; ++level)
        container = container->getParentView();
    Platform::CViewContainer* group = container ? container->asViewContainer() : nullptr;
    if (!group) return found;
    auto take = [&](Platform::CView* view)
    {
        // The cast is to this same template instance, so momentary and latching buttons never join
        // one group.
        if (auto* button = dynamic_cast<GenericCustomButton*>(view); button && button != this)
            found.push_back(button);
    };
    for (Platform::CView* child : group->getChildren())
    {
        take(child);
        if (radioDepth < 1) continue;
        if (Platform::CViewContainer* inner = child->asViewContainer())
            for (Platform::CView* grandChild : inner->getChildren())
                take(grandChild);
    }
    return found;
}

template <class W> void GenericCustomButton<W>::setState(int frame)
{
    if (radioGroup.empty())
    {
        this->setFrame(frame);
        callIfPresent(*this, frame == 1 ? "whenSet" : "whenUnset");
        callIfPresent(*this, "whenChanged");
        return;
    }
    // Ignoring other frames is what makes a grouped button latch: the setState(0) sent on mouse
    // up, or a second click, cannot release it.
    if (frame != 1) return;
    callIfPresent(*this, "whenSet");
    this->setFrame(1);
    Platform::SharedPointer<Platform::CView> self(this);
    const bool shared = radioSize != 0;
    for (GenericCustomButton* other : collectGroup())
    {
        if (other->radioGroup != radioGroup) continue;
        // Holds the member while its value changes and its script runs, since either may drop
        // other references to it.
        Platform::SharedPointer<Platform::CView> keep(other);
        // With a shared value each member takes the new value and frameFromValue decides its
        // frame: 0.375 lies outside [0.5, 0.75), so button 2 of 4 gets frame 0.
        if (shared)
            other->setValue(this->getValue());
        else
            other->setFrame(0);
        callIfPresent(*other, "whenUnset");
    }
}

template <class W>
Platform::CMouseEventResult GenericCustomButton<W>::onMouseDown(Platform::CPoint& where,
                                                                const Platform::CButtonState& buttons)
{
    // The callbacks below may remove this view, so a reference is held until the handler returns.
    Platform::SharedPointer<Platform::CView> self(this);
    this->handleMouseDown(this->local(where), buttons);
    if (buttons.getButtonState() != Platform::kLButton) return Platform::kMouseEventNotHandled;
    this->beginEdit();
    if constexpr (momentary)
    {
        setState(1);
        this->invalid();
        this->valueChanged();
        return Platform::kMouseEventHandled;
    }
    else
    {
        const int before = this->getCurrentFrame();
        // Steps with wrap-around: 3 frames go 0, 1, 2, 0. On a selected two-frame radio button
        // this gives 0, which setState ignores.
        const int next = before + 1 >= this->getFrameCount() ? 0 : before + 1;
        setState(next);
        // The frame is read again because setState may have refused the step; the value is
        // reported only if the frame really moved.
        if (this->getCurrentFrame() != before && this->getListener()) this->valueChanged();
        if (this->isEditing()) this->endEdit();
        return Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
}

template <class W>
Platform::CMouseEventResult GenericCustomButton<W>::onMouseMoved(Platform::CPoint& where,
                                                                 const Platform::CButtonState& buttons)
{
    this->handleMouseMoved(this->local(where), buttons);
    if constexpr (momentary)
        return Platform::kMouseEventHandled;
    else
        return W::onMouseMoved(where, buttons);
}

// The button state is not checked, because onMouseCancel also comes through here with an empty
// state and must still release the button and end the edit.
template <class W>
Platform::CMouseEventResult GenericCustomButton<W>::onMouseUp(Platform::CPoint& where,
                                                              const Platform::CButtonState& buttons)
{
    Platform::SharedPointer<Platform::CView> self(this);
    this->handleMouseUp(this->local(where), buttons);
    if constexpr (momentary)
    {
        setState(0);
        this->invalid();
        this->valueChanged();
        if (this->isEditing()) this->endEdit();
        return Platform::kMouseEventHandled;
    }
    else
        return Platform::CView::onMouseUp(where, buttons);
}

// The member bodies are visible only here, and the header declares these two instances extern; a
// further widget type needs its own line in both places to link.
template class GenericCustomButton<BitmapKickButton<CustomClassName>>;
template class GenericCustomButton<BitmapButton<CustomClassName>>;
} // namespace Vuvazi
