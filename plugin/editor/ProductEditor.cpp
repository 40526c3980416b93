#include "plugin/editor/ProductEditor.h"

#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/editor/EngineEditor.h"
#include "ui/controls/ScriptItemClasses.h"
#include "ui/editor/ScriptPanelClasses.h"

namespace Reru
{
namespace
{
void registerClasses(duk_context* context, EngineVst&)
{
    Vuvazi::registerScriptPanelClasses(context);
    // The instrument's own items build on the generic prototypes, so they come after them.
    registerScriptItemClasses(context);
}

AEffEditor* createEditor(EngineVst& plugin)
{
    try
    {
        return new EngineEditor(&plugin);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

void installProductEditor()
{
    EditorHooks hooks;
    hooks.registerScriptClasses = &registerClasses;
    hooks.createEditor = &createEditor;
    installEditorHooks(hooks);
}
} // namespace Reru
