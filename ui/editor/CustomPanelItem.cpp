/*
 * Gives a panel widget its script side: it binds the item to a UI and a plug-in parameter, and
 * turns mouse, idle and timer events into calls on the item's script object. An item starts alone,
 * with its creator's context, and init ties it to an owner, after which that owner supplies
 * context, parameter values, timer and drag state. Mouse handlers answer true when the event is
 * used up, which keeps it from the widget. Value and parameter setters act through getControl, so
 * they must cope with an item that has none.
 */
#include "ui/editor/CustomPanelItem.h"

#include "platform/gui/CControl.h"
#include "platform/script/Dukglue.h"
#include "ui/editor/CustomPluginUI.h"

#include <picojson.h>

#include <stdexcept>

namespace Vuvazi
{
CustomPanelItem::CustomPanelItem(std::string name) : Named(name), className(std::move(name)) {}

CustomPanelItem::~CustomPanelItem()
{
    // The timer goes first so that no tick can reach an item being torn down. The script object is
    // released while owner is still set, since the context comes from it.
    timerCall.cancel();
    UnplacedItems::remove(this);
    releaseScriptObject();
    if (owner)
    {
        owner->unregisterItem(this);
        // The stored pointer is needed here: in a destructor a virtual getControl no longer
        // reaches the derived class and would answer null.
        if (boundControl) owner->unbindControl(boundControl);
    }
}

void CustomPanelItem::releaseScriptObject()
{
    if (scriptReleased) return;
    // Set before the script runs, so a nested or second release does nothing.
    scriptReleased = true;
    if (duk_context* ctx = getJsContext())
    {
        // The script object outlives the item when a script keeps it: it stops reaching the item
        // before "whenDeleted" runs, so nothing the method does touches a half-destroyed item.
        dukglue::push(ctx, this);
        dukglue::invalidate(ctx, this);
        dukglue::callMethodAt<void>(ctx, -1, "whenDeleted");
        duk_pop(ctx);
    }
}

void CustomPanelItem::init(const picojson::value& description, const std::string& name,
                           const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    className = itemClassName;
    setName(itemClassName);
    owner = ownerUI;
    boundControl = getControl();
    if (!owner) return;
    UnplacedItems::remove(this);
    // A tag given before the item joined is kept. Otherwise the description decides: a found tag
    // of 8 with an offset of 2 gives 10, while a negative result becomes -1, meaning no parameter.
    if (tag == -1)
    {
        const int found = owner->getParameterTag(description);
        parameterBase = found;
        setTagField(found < 0 ? -1 : found + parameterOffset);
    }
    owner->registerItem(className, this);
    if (tag >= 0)
        if (Platform::CControl* control = getControl())
        {
            control->setListener(owner);
            control->setValue(owner->getPluginParameter(tag));
            control->invalid();
        }
    // Overwrites whatever was set before joining; a script that wants another setting has to apply
    // it after init.
    wantChangesNotifications = owner->defaultWantChangesNotifications;
}

duk_context* CustomPanelItem::getJsContext() const
{
    // With an owner only its context counts, even when that is null; the creator's serves an item
    // without an owner.
    if (owner) return owner->getScriptContext();
    return creatorContext;
}

CustomPanelItem* CustomPanelItem::getDropData() const
{
    return owner ? owner->getDragPackage().payload : nullptr;
}

void CustomPanelItem::refresh()
{
    if (Platform::CView* view = getView()) view->setDirty(true);
}

void CustomPanelItem::setTagField(int value)
{
    tag = value;
    if (Platform::CControl* control = getControl()) control->setTag(value);
}

bool CustomPanelItem::dragInProgress() const
{
    // The drag state belongs to the UI and is shared by its items, so the payload is compared to
    // tell this item's drag from another's.
    return owner && owner->getDragPackage().source != nullptr && owner->getDragPackage().payload == this;
}

bool CustomPanelItem::handleMouseDown(const Platform::CPoint& where, const Platform::CButtonState& buttons)
{
    // Tested before the buttons, so a double click with the right button runs "whenDoubleClick"
    // and not "whenRightClick".
    if (buttons.isDoubleClick()) return callScriptForAnswer("whenDoubleClick", where.x, where.y);
    if (buttons.isRightButton()) return callScriptForAnswer("whenRightClick", where.x, where.y);
    return callScriptForAnswer("whenClick", where.x, where.y);
}

bool CustomPanelItem::handleMouseMoved(const Platform::CPoint& where, const Platform::CButtonState& buttons)
{
    if (!buttons.isLeftButton()) return false;
    if (dragInProgress())
    {
        Platform::CView* view = getView();
        // The position is inside the item, so the item's origin is added to get parent
        // coordinates, which localToFrame then converts: 5 inside an item whose left is 40 becomes
        // 45. The frame point is then converted for the owner's view.
        Platform::CPoint inRoot{where.x + view->getViewSize().left, where.y + view->getViewSize().top};
        view->localToFrame(inRoot);
        owner->getView()->frameToLocal(inRoot);
        owner->dragMove(&owner->getDragPackage(), inRoot);
        return true;
    }
    return callScriptForAnswer("whenDrag", where.x, where.y);
}

bool CustomPanelItem::handleMouseUp(const Platform::CPoint& where, const Platform::CButtonState& buttons)
{
    if (dragInProgress())
    {
        Platform::CView* view = getView();
        Platform::CPoint inRoot{where.x + view->getViewSize().left, where.y + view->getViewSize().top};
        view->localToFrame(inRoot);
        owner->getView()->frameToLocal(inRoot);
        // Kept in a local because the drop runs scripts that may destroy this item; nothing after
        // it reads a member. The payload is cleared only after the drop, since getDropData hands
        // it to the target's script.
        CustomPluginUI* ui = owner;
        ui->DropTargetTracker::drop(&ui->getDragPackage(), inRoot);
        ui->getDragPackage().payload = nullptr;
        ui->getDragPackage().source = nullptr;
        return true;
    }
    if (buttons.isRightButton()) return callScriptForAnswer("whenRightRelease", where.x, where.y);
    return callScriptForAnswer("whenRelease", where.x, where.y);
}

void CustomPanelItem::notifyIdle()
{
    callScript("whenIdle");
}

bool CustomPanelItem::callScript(const char* method)
{
    duk_context* ctx = getJsContext();
    return ctx && dukglue::callMethod<void>(ctx, this, method).ok;
}

bool CustomPanelItem::callScript(const char* method, double value)
{
    duk_context* ctx = getJsContext();
    return ctx && dukglue::callMethod<void>(ctx, this, method, value).ok;
}

bool CustomPanelItem::callScript(const char* method, double x, double y)
{
    duk_context* ctx = getJsContext();
    return ctx && dukglue::callMethod<void>(ctx, this, method, x, y).ok;
}

bool CustomPanelItem::callScript(const char* method, const std::string& text)
{
    duk_context* ctx = getJsContext();
    return ctx && dukglue::callMethod<void>(ctx, this, method, text).ok;
}

bool CustomPanelItem::callScript(const char* method, CustomPanelItem* item)
{
    duk_context* ctx = getJsContext();
    return ctx && dukglue::callMethod<void>(ctx, this, method, item).ok;
}

bool CustomPanelItem::callScriptForAnswer(const char* method, double x, double y)
{
    duk_context* ctx = getJsContext();
    if (!ctx) return false;
    const auto answer = dukglue::callMethod<bool>(ctx, this, method, x, y);
    // A missing context, a failed call and an answer of false all count as not handled, so the
    // widget still gets the event.
    return answer.ok && answer.value;
}

double CustomPanelItem::scriptGetValue()
{
    Platform::CControl* control = getControl();
    return control ? control->getValue() : 0.0;
}

void CustomPanelItem::scriptSetValue(double value)
{
    if (Platform::CControl* control = getControl())
    {
        control->setValue(static_cast<float>(value));
        control->invalid();
    }
}

void CustomPanelItem::scriptSetValueAutomated(double value)
{
    Platform::CControl* control = getControl();
    if (!control) return;
    control->setValue(static_cast<float>(value));
    control->invalid();
    // The one difference from scriptSetValue: the listener is told, as it would be of a user's
    // change.
    if (Platform::CControlListener* listener = control->getListener()) listener->valueChanged(control);
}

void CustomPanelItem::scriptSetParameter(std::int32_t value)
{
    // The old tag is saved because setTagField overwrites both the field and the control's tag,
    // and the owner needs both numbers to move the control.
    const int old = tag;
    parameterBase = value;
    setTagField(value < 0 ? -1 : value + parameterOffset);
    if (Platform::CControl* control = getControl())
    {
        boundControl = control;
        CustomPluginUI::updateControlTag(owner, control, old, tag);
    }
}

void CustomPanelItem::scriptSetParameterOffset(std::int32_t value)
{
    const int old = tag;
    parameterOffset = value;
    // Computed from the stored base, not the current tag, so offsets do not add up: with base 12,
    // offset 3 gives 15 and a later offset 5 gives 17. A negative base stays at -1 whatever the
    // offset.
    setTagField(parameterBase < 0 ? -1 : parameterBase + parameterOffset);
    if (Platform::CControl* control = getControl())
    {
        boundControl = control;
        CustomPluginUI::updateControlTag(owner, control, old, tag);
    }
}

bool CustomPanelItem::scriptGetWantIdle() const
{
    return const_cast<CustomPanelItem*>(this)->getView()->wantsIdle();
}

void CustomPanelItem::scriptSetWantIdle(bool state)
{
    getView()->setWantsIdle(state);
}

void CustomPanelItem::scriptStartDrag()
{
    if (!owner) throw std::runtime_error("the item is on no panel");
    // Only marks the item as dragged; the drag advances with later moves while the left button is
    // held, and handleMouseUp drops it and clears both fields.
    owner->getDragPackage().payload = this;
    owner->getDragPackage().source = getView();
}

void CustomPanelItem::scriptStartTimer(std::int32_t ms)
{
    if (!owner || !owner->getTimer()) throw std::runtime_error("the item is on no panel with a timer");
    // The interval is at least 1 ms: 0 or -20 becomes 1, which also keeps a negative number from
    // turning into a huge unsigned one.
    timerCall =
        owner->getTimer()->scheduleCall(this, &CustomPanelItem::timerTick,
                                        static_cast<std::uint32_t>(ms < 1 ? 1 : ms), "panel item", nullptr);
}

void CustomPanelItem::scriptStopTimer()
{
    timerCall.cancel();
}

bool CustomPanelItem::timerTick(void*&)
{
    callScript("whenTimer");
    // The result of the script call is ignored, so an item without a "whenTimer" method gives the
    // timer the same answer.
    return true;
}

bool CustomPanelItem::scriptGetVisible()
{
    return getView()->isVisible();
}

void CustomPanelItem::scriptSetVisible(bool state)
{
    getView()->setVisible(state);
}
} // namespace Vuvazi
