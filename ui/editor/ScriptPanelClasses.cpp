/*
 * Publishes the panel item classes to a Duktape context so that scripts can create and drive them.
 * For a kind that scripts may create, registerKind joins a global constructor to the class
 * prototype, and setBaseClass then links it to its parent so that shared members are registered
 * just once. Items made by scripts are entered in UnplacedItems, and a finalizer in the heap stash
 * releases those still there when the heap ends. Classes without a constructor, such as the canvas
 * drawing or the bitmap, reach scripts only as objects pushed by native code.
 */
#include "ui/editor/ScriptPanelClasses.h"

#include "framework/shell/SystemAlerts.h"
#include "platform/gui/CBitmap.h"
#include "platform/script/Dukglue.h"
#include "ui/editor/CustomCanvas.h"
#include "ui/editor/CustomEditableVectorBox.h"
#include "ui/editor/CustomFader.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomMouseObserver.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/CustomScrollList.h"
#include "ui/editor/CustomScrollingContainer.h"
#include "ui/editor/CustomTabContainer.h"
#include "ui/editor/GenericCustomButton.h"
#include "ui/editor/PanelScriptNames.h"

namespace dukglue::detail
{
/** Lists of items cross as arrays of their script objects. */
template <> struct Value<std::vector<Vuvazi::CustomPanelItem*>>
{
    // Leaves just the array on the stack: duk_put_prop_index pops the item it stores, so the
    // array's index stays valid through the loop. An empty list gives an empty array, not null or
    // undefined.
    static void push(duk_context* ctx, const std::vector<Vuvazi::CustomPanelItem*>& items)
    {
        const duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            dukglue::push(ctx, items[i]);
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
    }
};
} // namespace dukglue::detail

namespace Vuvazi
{
namespace
{
// The native function behind "new Knob(name)" and its like, instantiated once per kind. The object
// it pushes is the script object of the native item, not the one Duktape prepared for the call.
template <class Kind> duk_ret_t constructItem(duk_context* ctx)
{
    // A plain call without new ends here, since duk_error does not return.
    if (!duk_is_constructor_call(ctx))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "a panel item is made with new");
    // Throws a script error for anything but a string, including a missing argument. That happens
    // before the item is allocated, so nothing is left behind.
    const std::string name = duk_require_string(ctx, 0);
    Kind* item = new Kind(name);
    item->setCreatorContext(ctx);
    // Recorded before the item is handed to the script, so one that no panel ever takes can still
    // be found when the heap ends.
    UnplacedItems::add(item, ctx);
    dukglue::push(ctx, item);
    // Returning an object from a constructor call makes it the result of new, in place of the
    // default instance.
    return 1;
}

// Runs as a Duktape finalizer; the object being finalized arrives as the argument and is not
// needed, as the context alone selects the items to release.
duk_ret_t releaseUnplacedItems(duk_context* ctx)
{
    Vuvazi::UnplacedItems::release(ctx, true);
    return 0;
}

/** An object of the heap stash whose finalizer, run as the heap goes, frees the items its scripts
    made and no panel took. */
void watchHeapEnd(duk_context* ctx)
{
    // The heap stash can be reached only from native code, so a script cannot drop the watcher and
    // start its finalizer early.
    duk_push_heap_stash(ctx);
    // Registered again, the heap keeps its one watcher: a replaced one would run while the
    // heap lives on.
    if (duk_has_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("unplacedItems")))
    {
        // Takes the stash off again, so this path leaves the stack as balanced as the one below.
        duk_pop(ctx);
        return;
    }
    duk_push_object(ctx);
    duk_push_c_function(ctx, releaseUnplacedItems, 1);
    // Pops the function and leaves the object on top. The next call pops the object into the stash
    // and the last one pops the stash, so the stack ends where it began.
    duk_set_finalizer(ctx, -2);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("unplacedItems"));
    duk_pop(ctx);
}

// The constructor function stays on the stack while its prototype property is set, and storing it
// as a global then pops it. Sharing the class prototype is what makes instanceof work for items,
// whether a script or native code made them.
template <class Kind> void registerKind(duk_context* ctx, const char* name)
{
    dukglue::registerClass<Kind>(ctx, name);
    // One declared argument: Duktape fills a missing one with undefined, which constructItem then
    // rejects, and drops extra ones.
    duk_push_c_function(ctx, constructItem<Kind>, 1);
    dukglue::detail::pushPrototype(ctx, typeid(Kind));
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, name);
}

// Registers what all panel items share on the base class. A kind gets these members through its
// setBaseClass link, so a member added here appears on the kinds without further changes.
void registerItemMembers(duk_context* ctx)
{
    using Item = CustomPanelItem;
    dukglue::registerClass<Item>(ctx, "PanelItem");
    // Given a getter and no setter, so scripts can read the name but not assign it.
    dukglue::registerProperty<&Item::scriptName>(ctx, "name");
    dukglue::registerProperty<&Item::scriptGetValue, &Item::scriptSetValue>(ctx, "value");
    // The same function as the setter of "value", so "item.value = x" and "item.setValue(x)" do
    // the same.
    dukglue::registerMethod<&Item::scriptSetValue>(ctx, "setValue");
    dukglue::registerMethod<&Item::scriptSetValueAutomated>(ctx, "setValueAutomated");
    // The variant decides which skin values are read, so assigning it also refreshes the item; the
    // flags below are only stored. The unary plus turns each captureless lambda into a plain
    // function pointer.
    dukglue::registerProperty(
        ctx, +[](Item* item) { return item->variant; },
        +[](Item* item, std::string value)
        {
            item->variant = std::move(value);
            item->refresh();
        },
        "variant");
    dukglue::registerProperty(
        ctx, +[](Item* item) { return item->wantAutomationNotifications; },
        +[](Item* item, bool state) { item->wantAutomationNotifications = state; },
        "wantAutomationNotifications");
    dukglue::registerProperty(
        ctx, +[](Item* item) { return item->wantChangesNotifications; },
        +[](Item* item, bool state) { item->wantChangesNotifications = state; }, "wantChangesNotifications");
    dukglue::registerProperty(
        ctx, +[](Item* item) { return item->acceptDrop; },
        +[](Item* item, bool state) { item->acceptDrop = state; }, "acceptDrop");
    dukglue::registerProperty<&Item::scriptGetWantIdle, &Item::scriptSetWantIdle>(ctx, "wantIdle");
    dukglue::registerProperty<&Item::scriptGetParameter, &Item::scriptSetParameter>(ctx, "vstParameter");
    dukglue::registerProperty<&Item::scriptGetParameterOffset, &Item::scriptSetParameterOffset>(
        ctx, "vstParameterOffset");
    dukglue::registerProperty<&Item::scriptGetVisible, &Item::scriptSetVisible>(ctx, "visible");
    dukglue::registerMethod<&Item::refresh>(ctx, "refresh");
    dukglue::registerMethod<&Item::scriptStartDrag>(ctx, PanelScriptNames::startDrag);
    dukglue::registerMethod<&Item::scriptStartTimer>(ctx, PanelScriptNames::startTimer);
    dukglue::registerMethod<&Item::scriptStopTimer>(ctx, PanelScriptNames::stopTimer);
    // The item is ignored: the method hangs on panel items only so that scripts can call it from
    // any of them.
    dukglue::registerMethod(
        ctx, +[](Item*, std::string path) { openWithSystem(path); }, PanelScriptNames::openFile);
}
} // namespace

// Expected once per heap; a null context is ignored. The heap watcher is set up before any
// constructor exists, so no script item can be made without it.
void registerScriptPanelClasses(duk_context* ctx)
{
    if (!ctx) return;
    watchHeapEnd(ctx);
    registerItemMembers(ctx);

    // The pattern for the kinds below: constructor and prototype first, then the link to the
    // parent, then the members the kind adds.
    registerKind<CustomContainer>(ctx, "Panel");
    dukglue::setBaseClass<CustomPanelItem, CustomContainer>(ctx);
    dukglue::registerMethod<&CustomContainer::scriptAddItem>(ctx, PanelScriptNames::addItem);
    dukglue::registerMethod<&CustomContainer::scriptRemoveItem>(ctx, PanelScriptNames::removeItem);

    registerKind<CustomKnob>(ctx, "Knob");
    dukglue::setBaseClass<CustomPanelItem, CustomKnob>(ctx);
    dukglue::registerProperty(
        ctx, +[](CustomKnob* knob) { return knob->isEndEditOnly(); },
        +[](CustomKnob* knob, bool state) { knob->setEndEditOnly(state); }, PanelScriptNames::endEditOnly);

    registerKind<CustomFader>(ctx, "Fader");
    dukglue::setBaseClass<CustomPanelItem, CustomFader>(ctx);

    using TextBox = CustomEditableVectorBox;
    registerKind<TextBox>(ctx, "TextBox");
    dukglue::setBaseClass<CustomPanelItem, TextBox>(ctx);
    dukglue::registerProperty<&TextBox::scriptGetText, &TextBox::scriptSetText>(ctx, PanelScriptNames::text);
    dukglue::registerProperty<&TextBox::scriptGetRightTrim, &TextBox::scriptSetRightTrim>(
        ctx, PanelScriptNames::rightTrim);

    // Based on the text box and not directly on the panel item, so it also answers "text" and
    // "rightTrim". The drop-down and the canvas are linked the same way.
    registerKind<CustomParameterDisplayer>(ctx, "ParameterDisplayer");
    dukglue::setBaseClass<TextBox, CustomParameterDisplayer>(ctx);

    using DropDown = CustomDropDownMenu;
    registerKind<DropDown>(ctx, "DropDown");
    dukglue::setBaseClass<TextBox, DropDown>(ctx);
    dukglue::registerProperty<&DropDown::scriptGetPrefix, &DropDown::scriptSetPrefix>(
        ctx, PanelScriptNames::prefix);
    dukglue::registerMethod<&DropDown::scriptAddEntry>(ctx, PanelScriptNames::addEntry);
    dukglue::registerMethod<&DropDown::scriptClearEntries>(ctx, PanelScriptNames::clearEntries);
    // Getter only: the entry text follows from the current entry and cannot be assigned.
    dukglue::registerProperty<&DropDown::scriptEntryText>(ctx, PanelScriptNames::entryText);

    // The two button kinds add no members of their own; scripts work with them through those of
    // the panel item.
    registerKind<CustomButton>(ctx, "Button");
    dukglue::setBaseClass<CustomPanelItem, CustomButton>(ctx);
    registerKind<CustomKickButton>(ctx, "KickButton");
    dukglue::setBaseClass<CustomPanelItem, CustomKickButton>(ctx);

    registerKind<CustomTabContainer>(ctx, "TabbedPanel");
    dukglue::setBaseClass<CustomPanelItem, CustomTabContainer>(ctx);
    dukglue::registerMethod<&CustomTabContainer::scriptAddTab>(ctx, PanelScriptNames::addTab);
    dukglue::registerMethod<&CustomTabContainer::scriptSelectTab>(ctx, PanelScriptNames::selectTab);
    dukglue::registerProperty<&CustomTabContainer::scriptGetCurrentTab>(ctx, PanelScriptNames::currentTab);
    dukglue::registerProperty<&CustomTabContainer::scriptGetLayoutMode,
                              &CustomTabContainer::scriptSetLayoutMode>(ctx, PanelScriptNames::layoutMode);

    using Scrolling = CustomScrollingContainer;
    // Its parent is the panel item, not "Panel", so adding and removing items is registered again
    // here. The script names are the same, which lets a script fill either kind of container
    // alike.
    registerKind<Scrolling>(ctx, "ScrollingPanel");
    dukglue::setBaseClass<CustomPanelItem, Scrolling>(ctx);
    dukglue::registerMethod<&Scrolling::scriptAddItem>(ctx, PanelScriptNames::addItem);
    dukglue::registerMethod<&Scrolling::scriptRemoveItem>(ctx, PanelScriptNames::removeItem);

    // No constructor: a scroll list is made by native kinds built on it; pushed to scripts, it
    // answers the members of every panel item.
    dukglue::registerClass<CustomScrollList>(ctx, "ScrollList");
    dukglue::setBaseClass<CustomPanelItem, CustomScrollList>(ctx);

    registerKind<CustomCanvas>(ctx, "Canvas");
    dukglue::setBaseClass<TextBox, CustomCanvas>(ctx);
    dukglue::registerMethod<&CustomCanvas::scriptUpdate>(ctx, PanelScriptNames::update);
    dukglue::registerProperty<&CustomCanvas::scriptGetPersistenceAmount,
                              &CustomCanvas::scriptSetPersistenceAmount>(ctx,
                                                                         PanelScriptNames::persistenceAmount);
    // Has neither constructor nor parent: a script meets it as the argument of "whenDraw". Width
    // and height have getters only.
    dukglue::registerClass<CanvasDrawing>(ctx, "CanvasDrawing");
    dukglue::registerMethod<&CanvasDrawing::setColor>(ctx, "setColor");
    dukglue::registerMethod<&CanvasDrawing::setLineWidth>(ctx, "setLineWidth");
    dukglue::registerMethod<&CanvasDrawing::setFont>(ctx, "setFont");
    dukglue::registerMethod<&CanvasDrawing::drawLine>(ctx, "drawLine");
    dukglue::registerMethod<&CanvasDrawing::drawRect>(ctx, "drawRect");
    dukglue::registerMethod<&CanvasDrawing::fillRect>(ctx, "fillRect");
    dukglue::registerMethod<&CanvasDrawing::drawEllipse>(ctx, "drawEllipse");
    dukglue::registerMethod<&CanvasDrawing::fillEllipse>(ctx, "fillEllipse");
    dukglue::registerMethod<&CanvasDrawing::drawText>(ctx, "drawText");
    dukglue::registerMethod<&CanvasDrawing::drawBitmap>(ctx, "drawBitmap");
    dukglue::registerProperty<&CanvasDrawing::getWidth>(ctx, "width");
    dukglue::registerProperty<&CanvasDrawing::getHeight>(ctx, "height");

    // Joined by hand instead of through registerKind, because its constructor takes two arguments
    // and it is not linked to the panel item. The steps are otherwise the same, and the prototype
    // must be set before the global takes the function off the stack.
    dukglue::registerClass<CustomMouseObserver>(ctx, "MouseObserver");
    dukglue::registerMethod<&CustomMouseObserver::scriptForget>(ctx, PanelScriptNames::forget);
    duk_push_c_function(ctx, &CustomMouseObserver::construct, 2);
    dukglue::detail::pushPrototype(ctx, typeid(CustomMouseObserver));
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, "MouseObserver");

    using UI = CustomPluginUI;
    // No global constructor, so scripts cannot make one. Through "Panel" it inherits addItem and
    // removeItem as well as the members of the panel item.
    dukglue::registerClass<UI>(ctx, "CustomPluginUI");
    dukglue::setBaseClass<CustomContainer, UI>(ctx);
    dukglue::registerMethod<&UI::scriptRefreshControls>(ctx, "refreshControls");
    dukglue::registerMethod<&UI::scriptGetControls>(ctx, "getControls");
    dukglue::registerMethod<&UI::scriptShowFileSelector>(ctx, "showFileSelector");
    dukglue::registerProperty<&UI::scriptGetDefaultWantChangesNotifications,
                              &UI::scriptSetDefaultWantChangesNotifications>(
        ctx, "defaultWantChangesNotifications");
    dukglue::registerProperty<&UI::scriptInitialWidth>(ctx, "initialWidth");
    dukglue::registerProperty<&UI::scriptInitialHeight>(ctx, "initialHeight");

    dukglue::registerClass<Platform::CBitmap>(ctx, "Bitmap");
    // The null setter makes the size read-only for scripts.
    dukglue::registerProperty(
        ctx, +[](Platform::CBitmap* bitmap) { return bitmap->getWidth(); }, nullptr, "width");
    dukglue::registerProperty(
        ctx, +[](Platform::CBitmap* bitmap) { return bitmap->getHeight(); }, nullptr, "height");
}
} // namespace Vuvazi
