#pragma once

#include "platform/gui/CControl.h"
#include "ui/editor/ScrollingContainer.h"

#include <string>

typedef struct duk_hthread duk_context;

namespace Reru
{
class EngineVst;

/** The class name of the front-end editor's skin keys. */
inline constexpr char frontEndEditorClassName[] = "frontEndEditor";

/** Turns control edits into automated host parameter writes, and edit gestures into the script
    calls "beginEdit(tag)" and "endEdit(tag)". */
class CustomPluginUiListener : public Platform::CControlListener
{
public:
    explicit CustomPluginUiListener(EngineVst* engine) : engine(engine) {}
    void valueChanged(Platform::CControl* control) override;
    void controlBeginEdit(Platform::CControl* control) override;
    void controlEndEdit(Platform::CControl* control) override;

private:
    EngineVst* engine;
};

/** The skinned scroll container of the editor frame that carries the product UI: attaching it
    builds the UI (published to the scripts as "window"), removing it tears the UI down and sets
    "window" to null. */
class FrontEndEditor : public Vuvazi::ScrollingContainer<frontEndEditorClassName>
{
public:
    explicit FrontEndEditor(EngineVst* engine);
    ~FrontEndEditor() override;
    PLUME_GUI_CLASS(FrontEndEditor, IScrollingContainer)

    bool attached(Platform::CView* parent) override;
    bool removed(Platform::CView* parent) override;

    Platform::CView* getFrontEndView() const { return frontEndView; }
    Platform::CView* getDevicesButton() const { return devicesButton; }
    CustomPluginUiListener& getListener() { return listener; }

private:
    CustomPluginUiListener listener;
    Platform::CView* frontEndView = nullptr;
    /** The device settings button of a host that owns the devices, while attached. */
    Platform::CView* devicesButton = nullptr;
    EngineVst* enginePlugin;
};

/** Builds the product UI for engine: null without a project. Loads the install folder's "ui"
    folder, then every content container's, runs the UI scripts and mainCall, and adds the UI's
    view to container when one is given. */
Platform::CView* createFrontEndPluginUI(EngineVst* engine, Platform::CViewContainer* container,
                                        Platform::CControlListener* listener, const std::string& mainCall);

/** Makes ui (or null) the script global "window". */
void publishWindowObject(duk_context* context, Platform::CView* ui);
} // namespace Reru
