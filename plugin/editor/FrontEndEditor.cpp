/*
 * Attaching the container builds the product UI inside it and takes on the UI's size; removing it
 * deletes the UI. The UI is published as the script global "window" before its skins load and its
 * scripts run, and "window" goes back to null once the views are gone. In between, the listener
 * handed to the UI turns control edits into parameter writes and edit gestures into script calls
 * on the same engine.
 */
#include "plugin/editor/FrontEndEditor.h"

#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "framework/state/PluginDescription.h"
#include "platform/script/Dukglue.h"
#include "platform/script/GuardedHeap.h"
#include "plugin/EngineVst.h"
#include "plugin/editor/ReruFrontEndPluginUI.h"
#include "ui/devices/IoPopupButton.h"

#include <duktape.h>

#include <utility>

namespace Reru
{
using namespace Platform;

void CustomPluginUiListener::valueChanged(CControl* control)
{
    // A negative tag marks a control without a parameter (getParameterTag gives -1 then), so its
    // edits stop here.
    const int tag = control->getTag();
    if (tag < 0 || !engine) return;
    engine->setParameterAutomated(tag, control->getValue());
}

void CustomPluginUiListener::controlBeginEdit(CControl* control)
{
    if (!engine) return;
    engine->evaluate("beginEdit(" + std::to_string(control->getTag()) + ")");
    // The gesture goes on to the engine's beginEdit, which would tell the script again.
    engine->markScriptToldOfBeginEdit(control->getTag());
}

void CustomPluginUiListener::controlEndEdit(CControl* control)
{
    if (!engine) return;
    engine->markScriptToldOfBeginEdit(-1);
    engine->evaluate("endEdit(" + std::to_string(control->getTag()) + ")");
}

FrontEndEditor::FrontEndEditor(EngineVst* engine) : listener(engine), enginePlugin(engine)
{
    setScrollbarWidth(0);
}

FrontEndEditor::~FrontEndEditor() = default;

bool FrontEndEditor::attached(CView* parent)
{
    const bool result = ScrollingContainer::attached(parent);
    frontEndView = createFrontEndPluginUI(enginePlugin, this, &listener, "main();");
    if (!frontEndView) return result;
    // Kept because setViewSize below replaces it. Content counts as the view's own rectangle in
    // either form: for a view at 10,10,110,60 that is 0,0,100,50 or 10,10,110,60.
    const CRect oldSize = getViewSize();
    const CRect rect = frontEndView->getViewSize();
    // Content that was the view's own rectangle follows it.
    if (getContainerSize() == CRect{0.0, 0.0, oldSize.getWidth(), oldSize.getHeight()} ||
        getContainerSize() == oldSize)
        setContainerSize({0.0, 0.0, rect.right, rect.bottom});
    setViewSize(rect, true);
    setMouseableArea(rect);
    // Asked once per opening: a host that owns the devices gets their settings button on top.
    if (enginePlugin && enginePlugin->canHostDo("isReruHost") != 0)
    {
        devicesButton = new IoPopupButton(enginePlugin);
        addView(devicesButton);
    }
    return result;
}

bool FrontEndEditor::removed(CView* parent)
{
    if (frontEndView)
    {
        removeView(frontEndView, true);
        frontEndView = nullptr;
    }
    // The member is null before the view is deleted, so getDevicesButton cannot hand out a dead
    // pointer.
    if (devicesButton) removeView(std::exchange(devicesButton, nullptr), true);
    const bool result = ScrollingContainer::removed(parent);
    if (duk_context* context = enginePlugin ? enginePlugin->getContext() : nullptr)
        publishWindowObject(context, nullptr);
    return result;
}

CView* createFrontEndPluginUI(EngineVst* engine, CViewContainer* container, CControlListener* listener,
                              const std::string& mainCall)
{
    ReruProject* project = engine ? engine->getProject() : nullptr;
    if (!project) return nullptr;
    auto* ui = new ReruFrontEndPluginUI(listener, engine, mainCall);
    const Vuvazi::PluginDescription* description = engine->getPluginDescription();
    if (description && description->hasJavascriptSupport() && engine->getContext())
        publishWindowObject(engine->getContext(), ui);
    if (ReruExpansion* install = project->getUserContent())
        ui->loadFromFileSystem(install->getFileSystem(), "ui");
    for (const auto& expansion : project->getExpansions())
        if (expansion && expansion->getFileSystem()) ui->loadFromFileSystem(expansion->getFileSystem(), "ui");
    // This runs the scripts, so it follows the publishing and the skin loads above; the view joins
    // the container only afterwards.
    ui->buildFromDescription("ui", picojson::value());
    if (container) container->addView(ui);
    return ui;
}

void publishWindowObject(duk_context* context, CView* ui)
{
    if (!context) return;
    dukglue::GuardedHeap::collectGarbage(context, "A finalizer run by the editor");
    // Null and a view that is not a CustomPluginUI both end as a script null. The put below pops
    // the pushed value, so the script stack is left as it was found.
    auto* root = dynamic_cast<Vuvazi::CustomPluginUI*>(ui);
    if (root)
        dukglue::push(context, root);
    else
        duk_push_null(context);
    duk_put_global_string(context, "window");
}
} // namespace Reru
