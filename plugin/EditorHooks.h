#pragma once

typedef struct duk_hthread duk_context;
class AEffEditor;

namespace Reru
{
class EngineVst;

/** What lives above the engine plug-in and joins it at run time: the bundle, the tools and the
    tests install these, so that the plug-in offers the editor's script classes and the editor
    without depending on them. Process-wide; installed on the message thread before any plug-in
    is made. */
struct EditorHooks
{
    /** Registers further script classes in a new context, after the engine's own. */
    void (*registerScriptClasses)(duk_context* context, EngineVst& plugin) = nullptr;
    /** Makes the plug-in's editor (the plug-in owns it), or none. */
    AEffEditor* (*createEditor)(EngineVst& plugin) = nullptr;
};

void installEditorHooks(const EditorHooks& hooks);
const EditorHooks& getEditorHooks();
} // namespace Reru
