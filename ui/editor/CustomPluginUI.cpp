/*
 * Keeps two multimaps for the editor root: items by class name, and controls by host-parameter
 * tag. Items register as they are initialised; buildFromDescription and updateControlTag then fill
 * the tag map. User edits come in through valueChanged and parameter changes through
 * setControlsValue, and both walk one tag's range to bring its controls into step. A separate
 * list, shared by all UIs, holds items that scripts created but have not placed, each paired with
 * its context. The destructor depends on its order: drag state, child views, leftover items,
 * unplaced items, then the root's script object.
 */
#include "ui/editor/CustomPluginUI.h"

#include "framework/shell/VstPlugin.h"
#include "platform/gui/CFrame.h"
#include "ui/editor/CustomMouseObserver.h"
#include "ui/editor/FileTypeRecords.h"
#include "ui/widgets/FileSelector.h"

#include <picojson.h>

#include <algorithm>
#include <utility>

namespace Vuvazi
{
namespace UnplacedItems
{
namespace
{
// One list serves every UI and context, so release must filter by context. The pointers are plain:
// dropping an entry destroys nothing.
std::vector<std::pair<CustomPanelItem*, duk_context*>>& held()
{
    static std::vector<std::pair<CustomPanelItem*, duk_context*>> items;
    return items;
}
} // namespace

void add(CustomPanelItem* item, duk_context* context)
{
    held().emplace_back(item, context);
}

// Drops every entry of the item and does nothing when it was never held, so callers need not check
// first.
void remove(CustomPanelItem* item)
{
    auto& items = held();
    items.erase(
        std::remove_if(items.begin(), items.end(), [item](const auto& entry) { return entry.first == item; }),
        items.end());
}

// Entries whose view already has a parent are only dropped from the list, since the parent answers
// for them; the others are let go through their view.
void release(duk_context* context, bool contextClosing)
{
    auto& items = held();
    // The search restarts from the beginning on every pass because destroying one item can change
    // the list, which would leave a kept iterator dangling. The entry is erased before the view is
    // forgotten for the same reason.
    for (;;)
    {
        auto it = std::find_if(items.begin(), items.end(),
                               [context](const auto& entry) { return entry.second == context; });
        if (it == items.end()) return;
        CustomPanelItem* item = it->first;
        items.erase(it);
        // A heap being torn down takes no more calls; its script objects go with it.
        if (contextClosing) item->setCreatorContext(nullptr);
        if (Platform::CView* view = item->getView())
        {
            if (view->getParentView()) continue;
            view->forget();
        }
    }
}

std::size_t count()
{
    return held().size();
}
} // namespace UnplacedItems

CustomPluginUI::CustomPluginUI(Platform::CControlListener* listener, VstPlugin* plugin, MainTimer* timer)
    : CustomContainer(std::string()), DropTargetTracker(this), plugin(plugin), timer(timer),
      listener(listener)
{
    // The root is its own owner from the start, so that items scripts add to it join it.
    attachOwner(this);
}

CustomPluginUI::~CustomPluginUI()
{
    destroying = true;
    // Observers a script never forgot must not reach this UI or its frame once it is gone.
    CustomMouseObserver::detachObserversOf(this);
    // A drag target the tracker still holds would outlive its deletion below.
    if (getTarget()) dragLeave(&dragPackage);
    // Cleared before any item is destroyed, so the package never points at a deleted item or view.
    dragPackage.payload = nullptr;
    dragPackage.source = nullptr;
    // Destroys the view tree first. What remains in the registry is used below, so an item
    // destroyed here must have unregistered itself by then.
    removeAll(true);
    // If the root were still registered, the loop below would delete it from inside its own
    // destructor.
    unregisterItem(this);
    // Leftover items may be nested in one another. Emptying each container without destroying its
    // children leaves every item to be deleted once, by the loop that follows.
    for (const auto& [name, item] : items)
        if (Platform::CView* view = item->getView())
            if (Platform::CViewContainer* container = view->asViewContainer()) container->removeAll(false);
    while (!items.empty())
    {
        CustomPanelItem* item = items.begin()->second;
        // The entry goes before the delete, so a destructor that searches the registry finds no
        // half-destroyed item, and the loop advances even when an item has no view.
        items.erase(items.begin());
        delete item->getView();
    }
    controls.clear();
    if (scriptContext) UnplacedItems::release(scriptContext);
    // The root's own script object stops reaching it while the UI's context is still known.
    releaseScriptObject();
    detachOwner();
}

// Setting the same context again keeps its unplaced items. On a change the old context's items are
// released without the closing flag, so that context must still be usable at this point.
void CustomPluginUI::setScriptContext(duk_context* context)
{
    if (scriptContext && scriptContext != context) UnplacedItems::release(scriptContext);
    scriptContext = context;
}

int CustomPluginUI::getParameterTag(const picojson::value& description)
{
    // The type is tested first because a member can only be looked up on an object; a missing
    // "parameter" then reads as null and ends in -1.
    if (!description.is<picojson::object>()) return -1;
    const picojson::value& parameter = description.get("parameter");
    if (parameter.is<std::int64_t>()) return static_cast<int>(parameter.get<std::int64_t>());
    // A fractional number is cut towards zero, so 3.7 gives tag 3.
    if (parameter.is<double>()) return static_cast<int>(parameter.get<double>());
    return -1;
}

// The frame follows the root's size, so a resize from a script or a description also resizes the
// window area. Before the root is in a frame only the root itself changes.
void CustomPluginUI::setViewSize(const Platform::CRect& rect, bool invalidate)
{
    CustomContainer::setViewSize(rect, invalidate);
    if (Platform::CFrame* frame = getFrame())
    {
        frame->setSize(rect.getWidth(), rect.getHeight());
        frame->setViewSize(rect, true);
    }
}

int CustomPluginUI::getNumParameters()
{
    return plugin ? plugin->getAeffect()->numParams : 0;
}

float CustomPluginUI::getPluginParameter(int tag)
{
    // Valid tags run from 0 to the parameter count minus one: with 8 parameters, 7 is read and 8
    // gives 0.
    if (!plugin || tag < 0 || tag >= getNumParameters()) return 0.0f;
    return plugin->getParameter(tag);
}

void CustomPluginUI::refreshControls()
{
    const int count = getNumParameters();
    // The map is searched afresh for each index, because scripts notified by setControlsValue may
    // rebind controls between steps. The plug-in is not asked about parameters without a control.
    for (int index = 0; index < count; ++index)
        if (controls.find(index) != controls.end()) setControlsValue(index, getPluginParameter(index));
}

void CustomPluginUI::setControlsValue(int tag, float value)
{
    auto [first, last] = controls.equal_range(tag);
    if (first == last) return;
    // A script told of the change may take controls out of the map or destroy them: each control
    // is looked up again before it is touched.
    Platform::CControl* bound[16];
    std::vector<Platform::CControl*> more;
    std::size_t count = 0;
    // Takes a snapshot of the range before any script runs. The first 16 controls fit in the array
    // without allocating; with 18 bound, indices 16 and 17 land in more[0] and more[1].
    for (auto it = first; it != last; ++it, ++count)
        if (count < std::size(bound))
            bound[count] = it->second;
        else
            more.push_back(it->second);
    const auto stillBound = [this, tag](Platform::CControl* control)
    {
        auto [from, to] = controls.equal_range(tag);
        return std::any_of(from, to, [control](const auto& entry) { return entry.second == control; });
    };
    for (std::size_t i = 0; i < count; ++i)
    {
        Platform::CControl* control = i < std::size(bound) ? bound[i] : more[i - std::size(bound)];
        // The first control needs no check, as no script has run since the lookup. A later one
        // that has left the tag is skipped without being dereferenced, since it may be destroyed.
        if (i > 0 && !stillBound(control)) continue;
        control->setValue(value);
        control->invalid();
        auto* item = dynamic_cast<CustomPanelItem*>(control);
        if (item && item->wantAutomationNotifications && item->getJsContext())
            item->callScript("whenAutomated", static_cast<double>(value));
    }
}

// Returns a copy, so a caller may add or remove items while going through the result.
std::vector<CustomPanelItem*> CustomPluginUI::getControls(const std::string& name) const
{
    std::vector<CustomPanelItem*> found;
    auto [first, last] = items.equal_range(name);
    for (auto it = first; it != last; ++it)
        found.push_back(it->second);
    return found;
}

// Only the registry entries go: the items stay alive, and their controls stay in the tag map.
bool CustomPluginUI::unregisterItems(const std::string& name)
{
    return items.erase(name) > 0;
}

void CustomPluginUI::registerItem(const std::string& className, CustomPanelItem* item)
{
    // The upper bound as hint puts the new entry after those of equal name, which keeps
    // registration order within a name.
    items.emplace_hint(items.upper_bound(className), className, item);
}

bool CustomPluginUI::unregisterItem(CustomPanelItem* item)
{
    // An item that goes mid-drag ends the drag: scripts must never be handed it.
    if (dragPackage.payload == item)
    {
        dragPackage.payload = nullptr;
        dragPackage.source = nullptr;
    }
    // Searches by pointer through all names, as the caller does not give the name the item was
    // registered under.
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->second == item)
        {
            items.erase(it);
            return true;
        }
    return false;
}

void CustomPluginUI::unbindControl(Platform::CControl* control)
{
    // The whole map is walked rather than one tag's range, so an entry is found even if the
    // control's current tag differs from the one it was bound under.
    for (auto it = controls.begin(); it != controls.end();)
        it = it->second == control ? controls.erase(it) : std::next(it);
}

void CustomPluginUI::updateControlTag(CustomPluginUI* owner, Platform::CControl* control, int oldTag,
                                      int newTag)
{
    if (!owner || !control) return;
    if (oldTag >= 0)
    {
        auto [first, last] = owner->controls.equal_range(oldTag);
        for (auto it = first; it != last; ++it)
            if (it->second == control)
            {
                // Erasing invalidates the iterator, so the loop must stop here; one entry per call
                // is removed.
                owner->controls.erase(it);
                break;
            }
    }
    if (newTag < 0) return;
    // Goes behind the controls already on the tag. Moving from -1 to 3 skips the removal above,
    // then binds the control to 3 and shows parameter 3's value.
    owner->controls.emplace_hint(owner->controls.upper_bound(newTag), newTag, control);
    control->setValue(owner->getPluginParameter(newTag));
    control->invalid();
    control->setListener(owner);
}

void CustomPluginUI::buildFromDescription(const std::string& name, const picojson::value& description)
{
    if (description.is<picojson::object>())
    {
        // Without a string "class" the name doubles as the class name.
        const picojson::value& skinClass = description.get("class");
        const std::string className = skinClass.is<std::string>() ? skinClass.get<std::string>() : name;
        init(description, name, className, this);
    }
    for (const auto& [className, item] : items)
    {
        Platform::CControl* control = item->getControl();
        const int tag = item->getTag();
        if (!control || tag < 0) continue;
        control->setListener(this);
        auto [first, last] = controls.equal_range(tag);
        // A control may already have been bound through updateControlTag. A second entry would
        // make every change of the tag reach it twice.
        if (std::none_of(first, last, [control](const auto& entry) { return entry.second == control; }))
            controls.emplace_hint(last, tag, control);
    }
    initialSize = getViewSize();
}

// An unresolved path leaves the UI as it was. Otherwise the null description makes
// buildFromDescription skip init, so only the binding and the recording of the size take place.
void CustomPluginUI::load(const std::string& path)
{
    attachOwner(this);
    GuiProperties& skin = GuiProperties::get();
    const std::string folder = skin.resolveSkinPath(path);
    if (folder.empty()) return;
    skin.loadFonts(folder);
    skin.mergeProperties(folder, true,
                         [this](const std::string& stem) { return acceptsPropertiesFile(stem); });
    buildFromDescription(folder, picojson::value());
}

void CustomPluginUI::valueChanged(Platform::CControl* control)
{
    if (listener) listener->valueChanged(control);
    // Tag and value are read after the listener has run, so an adjustment it makes to the control
    // is what the others receive. Negative tags are never put in the map, so such a control has no
    // others to update.
    const int tag = control->getTag();
    const float value = control->getValue();
    auto [first, last] = controls.equal_range(tag);
    for (auto it = first; it != last; ++it)
        if (it->second != control)
        {
            it->second->setValue(value);
            it->second->invalid();
        }
}

void CustomPluginUI::controlBeginEdit(Platform::CControl* control)
{
    if (listener) listener->controlBeginEdit(control);
    // A control in no view (an XY pad's hidden axis) has no frame of its own to reach the host
    // through; without the gesture the host would record its automation without a touch.
    if (control && !control->getFrame())
        if (Platform::CFrame* frame = getFrame()) frame->beginEdit(control->getTag());
}

// Uses the same frame test as controlBeginEdit, so that each gesture opened on the root's frame is
// also closed there.
void CustomPluginUI::controlEndEdit(Platform::CControl* control)
{
    if (listener) listener->controlEndEdit(control);
    if (control && !control->getFrame())
        if (Platform::CFrame* frame = getFrame()) frame->endEdit(control->getTag());
}

std::vector<std::string> CustomPluginUI::showFileSelector(const std::string& title,
                                                          const std::string& initialPath, std::int32_t style,
                                                          const std::vector<std::string>& fileTypes,
                                                          bool allowMultiple)
{
    const std::vector<VstFileTypeRecord> records = makeFileTypeRecords(fileTypes);
    std::vector<FileSelector::FileType> types;
    types.reserve(records.size());
    for (const VstFileTypeRecord& record : records)
        types.emplace_back(record.name, record.unixType);
    // Any style other than 1 or 2 opens a file, so 0 and 7 act alike.
    FileSelector::Style mode = FileSelector::Style::openFile;
    if (style == 1) mode = FileSelector::Style::saveFile;
    if (style == 2) mode = FileSelector::Style::selectFolder;
    try
    {
        FileSelector selector(getFrame(), mode, std::move(types), allowMultiple);
        // Cancelling and an exception both end in an empty list, so the caller cannot tell them
        // apart.
        if (selector.run(title, initialPath)) return selector.getSelectedPaths();
    }
    catch (...)
    {
    }
    return {};
}
} // namespace Vuvazi
