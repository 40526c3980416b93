#pragma once

#include "framework/threads/MainTimer.h"
#include "platform/gui/GuiTypes.h"
#include "ui/editor/Named.h"
#include "ui/widgets/IDropable.h"

#include <cstdint>
#include <string>

typedef struct duk_hthread duk_context;

namespace picojson
{
class value;
}

namespace Platform
{
class CControl;
class CView;
} // namespace Platform

namespace Vuvazi
{
class CustomPluginUI;

/** The script-facing half of every scripted panel item: its names, owner UI, parameter tag,
    notification flags, script-set variant and timer, the generic mouse scripts and item drags.
    Script callbacks go through the owner UI's script context (or, before the item joins a UI,
    the context of the script that created it) and are skipped while there is none; a missing
    method or a script error is dropped. Message thread only. */
class CustomPanelItem : public Named, public IDropable
{
public:
    explicit CustomPanelItem(std::string name);
    /** "whenDeleted", then the item leaves its UI's registry and tag map, its script object stops
        reaching it (later calls raise a script error) and its timer ends. */
    ~CustomPanelItem() override;
    CustomPanelItem(const CustomPanelItem&) = delete;
    CustomPanelItem& operator=(const CustomPanelItem&) = delete;

    /** Joins the UI: stores the class name and the owner, asks the owner for the tag while it is
        -1, registers under the class name, binds a control with a tag to the owner and the
        plug-in's current value, and copies the owner's defaultWantChangesNotifications. */
    virtual void init(const picojson::value& description, const std::string& name,
                      const std::string& className, CustomPluginUI* owner);
    /** The item's view (the item itself). */
    virtual Platform::CView* getView() = 0;
    /** The item as a control, or none for an item that has no value. */
    virtual Platform::CControl* getControl() { return nullptr; }
    /** The visual variant now: the script-set one when not empty, else the kind's own rule. */
    virtual const char* getVariant() { return variant.empty() ? "default" : variant.c_str(); }

    /** The mouse scripts, with the position inside the item; each answers whether the script
        handled the event (its method returned true), which keeps it from the widget. A moved
        event with the button held carries an item drag started by "startDrag". */
    virtual bool handleMouseDown(const Platform::CPoint& where, const Platform::CButtonState& buttons);
    virtual bool handleMouseMoved(const Platform::CPoint& where, const Platform::CButtonState& buttons);
    virtual bool handleMouseUp(const Platform::CPoint& where, const Platform::CButtonState& buttons);
    /** "whenIdle". */
    virtual void notifyIdle();

    duk_context* getJsContext() const;
    /** The item being dragged in the owner UI, or none. */
    CustomPanelItem* getDropData() const;
    /** Marks the view dirty. */
    virtual void refresh();

    // IDropable
    bool acceptsDrop(Platform::IDataPackage* drag) override { return acceptDrop; }
    bool drop(Platform::IDataPackage* drag, const Platform::CPoint& where) override { return false; }

    // Script calls on the item's script object; true when the method ran without error.
    bool callScript(const char* method);
    bool callScript(const char* method, double value);
    bool callScript(const char* method, double x, double y);
    bool callScript(const char* method, const std::string& text);
    bool callScript(const char* method, CustomPanelItem* item);
    /** The method's answer when it ran and returned a boolean, else false. */
    bool callScriptForAnswer(const char* method, double x, double y);

    CustomPluginUI* getOwner() const { return owner; }
    const std::string& getItemClassName() const { return className; }
    /** The context of the script that created the item, used until it joins a UI. */
    void setCreatorContext(duk_context* context) { creatorContext = context; }
    int getTag() const { return tag; }
    /** Sets the tag field (and the control's tag) without moving the item in any tag map. */
    void setTagField(int value);

    bool wantAutomationNotifications = false;
    bool wantChangesNotifications = true;
    bool acceptDrop = false;
    std::string variant;

    // Script members shared by every item.
    std::string scriptName() const { return getName(); }
    double scriptGetValue();
    void scriptSetValue(double value);
    void scriptSetValueAutomated(double value);
    std::int32_t scriptGetParameter() const { return tag; }
    void scriptSetParameter(std::int32_t value);
    std::int32_t scriptGetParameterOffset() const { return parameterOffset; }
    void scriptSetParameterOffset(std::int32_t value);
    bool scriptGetWantIdle() const;
    void scriptSetWantIdle(bool state);
    void scriptStartDrag();
    void scriptStartTimer(std::int32_t ms);
    void scriptStopTimer();
    bool scriptGetVisible();
    void scriptSetVisible(bool state);

protected:
    /** The owner UI goes first: the item forgets it (and its context). */
    friend class CustomPluginUI;
    void detachOwner() { owner = nullptr; }
    void attachOwner(CustomPluginUI* ui) { owner = ui; }
    /** The script object stops reaching the item, then its "whenDeleted" runs; once. */
    void releaseScriptObject();

private:
    bool timerTick(void*& userData);
    bool dragInProgress() const;

    std::string className;
    CustomPluginUI* owner = nullptr;
    duk_context* creatorContext = nullptr;
    /** The item's control as it was bound, kept so the item can leave the tag map once its
        control part is already gone. */
    Platform::CControl* boundControl = nullptr;
    int tag = -1;
    int parameterBase = -1;
    int parameterOffset = 0;
    MainTimer::CallID timerCall;
    bool scriptReleased = false;
};
} // namespace Vuvazi
