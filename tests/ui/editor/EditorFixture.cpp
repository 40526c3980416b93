/*
 * Builds the surroundings the editor tests run in and takes them down again. A scripted root pairs
 * a frame and a UI with a bare script heap, while the engine root opens a real plug-in on the demo
 * content and puts the UI over its context and timer. Both show the UI to scripts as "window" and
 * run code through the same evaluate function, which turns script errors into text. The skin is
 * shared by the whole process, so it is emptied before and after use. In both, the views go before
 * the heap or plug-in they point into.
 */
#include "EditorFixture.h"

#include "platform/script/Dukglue.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "ui/controls/ScriptItemClasses.h"
#include "ui/editor/ScriptPanelClasses.h"
#include "ui/widgets/PropertiesLoader.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <duktape.h>

namespace EditorTesting
{
void ListenerLog::valueChanged(CControl* control)
{
    std::string value = std::to_string(control->getValue());
    // Cuts rather than rounds: 0.999 becomes "0.99".
    value.resize(4);
    log += "value " + std::to_string(control->getTag()) + " " + value + "|";
}

SkinStore::SkinStore()
{
    skin().clear();
    Vuvazi::GuiProperties::setScaling("", 1.0);
}

SkinStore::~SkinStore()
{
    skin().clear();
}

void SkinStore::merge(const std::string& text)
{
    Vuvazi::PropertiesLoader loader;
    loader.load(text);
    skin().mergeLoader(loader);
}

std::string evaluate(duk_context* ctx, const std::string& code)
{
    if (duk_peval_lstring(ctx, code.data(), code.size()) != 0)
    {
        // Both branches copy the text before the pop, since it belongs to the value on the stack,
        // and leave the stack as it was.
        std::string message = std::string("error: ") + duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return message;
    }
    std::string result = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return result;
}

ScriptedRoot::ScriptedRoot(bool guardedHeap)
    : guarded(guardedHeap ? std::make_unique<dukglue::GuardedHeap>() : nullptr),
      ctx(guarded ? guarded->getContext() : duk_create_heap_default()),
      frame(new CFrame(CRect{0, 0, 400, 300}), true)
{
    frame->open();
    Vuvazi::registerScriptPanelClasses(ctx);
    root = new Vuvazi::CustomPluginUI(&listener, nullptr, nullptr);
    root->setScriptContext(ctx);
    dukglue::registerGlobal(ctx, root, "window");
    frame->addView(root);
    root->setViewSize({0, 0, 400, 300});
}

ScriptedRoot::~ScriptedRoot()
{
    // The items can still reach the script context while they are deleted, so the heap goes last.
    frame->removeAll(true);
    frame->close();
    frame = {};
    // A guarded heap owns its context, so destroying it here as well would free it twice.
    if (guarded)
        guarded.reset();
    else
        duk_destroy_heap(ctx);
}

std::string ScriptedRoot::eval(const std::string& code)
{
    return evaluate(ctx, code);
}

namespace
{
void registerPanelClasses(duk_context* context, Reru::EngineVst&)
{
    Vuvazi::registerScriptPanelClasses(context);
    Reru::registerScriptItemClasses(context);
}

VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}
} // namespace

// Each early return leaves the root unset.
EngineRoot::EngineRoot() : frame(new CFrame(CRect{0, 0, 400, 300}), true)
{
    frame->open();
    if (std::string(PLUME_DEMO_CONTENT).empty()) return;
    content = std::make_unique<TestSupport::InstalledContent>(PLUME_DEMO_CONTENT);
    if (!content->isInstalled()) return;
    Reru::EditorHooks hooks;
    hooks.registerScriptClasses = &registerPanelClasses;
    // Installed before the plug-in is made, so the panel classes are known when its context is set
    // up.
    Reru::installEditorHooks(hooks);
    effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    if (!effect) return;
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effect, effSetBlockSize, 0, 256);
    dispatch(effect, effOpen);
    if (!engine().getContext()) return;
    root = new Vuvazi::CustomPluginUI(&listener, &engine(), &engine().getTimer());
    root->setScriptContext(engine().getContext());
    dukglue::registerGlobal(engine().getContext(), root, "window");
    frame->addView(root);
}

EngineRoot::~EngineRoot()
{
    frame->removeAll(true);
    frame->close();
    frame = {};
    // The effect is null when the constructor stopped early.
    if (effect) dispatch(effect, effClose);
    Reru::installEditorHooks({});
}

Reru::EngineVst& EngineRoot::engine()
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}

std::string EngineRoot::eval(const std::string& code)
{
    return evaluate(engine().getContext(), code);
}
} // namespace EditorTesting
