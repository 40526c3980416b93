#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/IDataPackage.h"
#include "ui/editor/CustomContainer.h"
#include "ui/widgets/DropTargetTracker.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vuvazi
{
class MainTimer;
class VstPlugin;

/** The root view of a scripted editor: itself a "Panel", it keeps every item initialised under it
    by class name, binds controls to host-parameter tags (an edit reaches the outer listener once
    and moves every other control of the tag; a parameter change moves them all), holds the item
    drag in progress, loads a skin and builds itself from a description. Message thread only. */
class CustomPluginUI : public CustomContainer, public Platform::CControlListener, public DropTargetTracker
{
public:
    /** The payload of an item drag: the dragged item, and the dragged view while a drag runs. */
    class PanelItemDataPackage : public Platform::IDataPackage
    {
    public:
        PLUME_GUI_CLASS(PanelItemDataPackage, IDataPackage)
        std::uint32_t getCount() const override { return 1; }
        std::uint32_t getDataSize(std::uint32_t index) const override { return sizeof(void*); }
        Type getDataType(std::uint32_t index) const override { return kBinary; }
        /** The buffer is the dragged item itself; the type is left as it was. */
        std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const override
        {
            buffer = payload;
            return sizeof(void*);
        }

        CustomPanelItem* payload = nullptr;
        Platform::CView* source = nullptr;
    };

    /** One multimap entry per item, in registration order within a name. */
    using ItemRegistry = std::multimap<std::string, CustomPanelItem*>;

    /** listener, plugin and timer are not owned; plugin and timer may be none. */
    CustomPluginUI(Platform::CControlListener* listener, VstPlugin* plugin, MainTimer* timer);
    ~CustomPluginUI() override;
    PLUME_GUI_CLASS(CustomPluginUI, CustomContainer)

    /** The integer "parameter" of the item's description; -1 without one. */
    virtual int getParameterTag(const picojson::value& description);
    virtual void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;
    /** The value a bound knob returns to when reset. */
    virtual float getParameterDefaultValue(int tag) { return 0.0f; }
    /** Every parameter's current value to its controls, in ascending order. */
    virtual void refreshControls();
    virtual int getNumParameters();
    /** false for the stem "pc" only. */
    virtual bool acceptsPropertiesFile(const std::string& stem) { return stem != "pc"; }
    /** Builds the root from an object description, binds every registered control with a tag and
        keeps the size reached. */
    virtual void buildFromDescription(const std::string& name, const picojson::value& description);
    void valueChanged(Platform::CControl* control) override;
    void controlBeginEdit(Platform::CControl* control) override;
    void controlEndEdit(Platform::CControl* control) override;

    /** Loads the skin at path (a folder or a ".zip"), then builds with no description. */
    void load(const std::string& path);
    /** Sets the value on every control of the tag without telling the listener; items that want
        automation notifications get "whenAutomated" with it. */
    void setControlsValue(int tag, float value);
    /** The items registered under name, in registration order. */
    std::vector<CustomPanelItem*> getControls(const std::string& name) const;
    /** fileTypes: (description, extension) pairs flattened; an odd last string is ignored. */
    std::vector<std::string> showFileSelector(const std::string& title, const std::string& initialPath,
                                              std::int32_t style, const std::vector<std::string>& fileTypes,
                                              bool allowMultiple);
    bool unregisterItems(const std::string& name);

    // Registry and tag map (the items' side)
    void registerItem(const std::string& className, CustomPanelItem* item);
    bool unregisterItem(CustomPanelItem* item);
    /** Moves control from oldTag to newTag in the tag map (negative: none); with a new tag the
        control takes the plug-in's value and this UI as its listener. */
    static void updateControlTag(CustomPluginUI* owner, Platform::CControl* control, int oldTag, int newTag);
    /** Takes every entry of control out of the tag map. */
    void unbindControl(Platform::CControl* control);
    const ItemRegistry& getItems() const { return items; }
    const std::multimap<int, Platform::CControl*>& getBoundControls() const { return controls; }
    /** The plug-in's current value of a parameter, 0 without a plug-in or for a bad tag. */
    float getPluginParameter(int tag);

    duk_context* getScriptContext() const { return scriptContext; }
    /** The product editor sets the context; items created by scripts of the context and never
        placed are released when it changes or the UI goes. */
    void setScriptContext(duk_context* context);
    VstPlugin* getPlugin() const { return plugin; }
    MainTimer* getTimer() const { return timer; }
    PanelItemDataPackage& getDragPackage() { return dragPackage; }
    Platform::CControlListener* getListener() const { return listener; }
    void setListener(Platform::CControlListener* value) { listener = value; }
    const Platform::CRect& getInitialSize() const { return initialSize; }

    bool defaultWantChangesNotifications = true;

    // Script members
    void scriptRefreshControls() { refreshControls(); }
    std::vector<CustomPanelItem*> scriptGetControls(std::string name) { return getControls(name); }
    std::vector<std::string> scriptShowFileSelector(std::string title, std::string initialPath,
                                                    std::int32_t style, std::vector<std::string> fileTypes,
                                                    bool allowMultiple)
    {
        return showFileSelector(title, initialPath, style, fileTypes, allowMultiple);
    }
    bool scriptGetDefaultWantChangesNotifications() { return defaultWantChangesNotifications; }
    void scriptSetDefaultWantChangesNotifications(bool state) { defaultWantChangesNotifications = state; }
    std::int32_t scriptInitialWidth() { return static_cast<std::int32_t>(initialSize.getWidth()); }
    std::int32_t scriptInitialHeight() { return static_cast<std::int32_t>(initialSize.getHeight()); }

private:
    VstPlugin* plugin;
    MainTimer* timer;
    ItemRegistry items;
    std::multimap<int, Platform::CControl*> controls;
    Platform::CControlListener* listener;
    duk_context* scriptContext = nullptr;
    Platform::CRect initialSize;
    PanelItemDataPackage dragPackage;
    bool destroying = false;
};

/** The items scripts create with "new" before a panel takes them. They belong to the context that
    made them until then, and go with it. */
namespace UnplacedItems
{
void add(CustomPanelItem* item, duk_context* context);
/** The item was placed (or is going): it is no longer held here. */
void remove(CustomPanelItem* item);
/** Destroys the unplaced items the context made; with contextClosing, without touching it. */
void release(duk_context* context, bool contextClosing = false);
std::size_t count();
} // namespace UnplacedItems
} // namespace Vuvazi
