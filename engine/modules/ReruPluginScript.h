#pragma once

#include <string>
#include <vector>

typedef struct duk_hthread duk_context;

namespace Reru
{
class ReruPlugin;

/** Registers the script class of engine modules ("Module") and its members in a script context. */
void registerModuleScriptInterface(duk_context* context);
/** Makes the effect, modulator, oscillator, MIDI-player and utility classes script subclasses of
    the module class, so that their objects answer every module member. */
void registerModuleKindClasses(duk_context* context);
/** Registers a module folder's script classes: every context that registerModuleKindClasses
    sets up afterwards runs it after the kind classes. Registering it again changes nothing.
    Message thread, at start-up (the module folders' registration functions call it). */
using ModuleScriptClasses = void (*)(duk_context* context);
void registerModuleScriptClasses(ModuleScriptClasses classes);
/** Forgets the script object bound to the module in its engine's script context: scripts that
    still hold it get a script error instead of reaching the module. Nothing when none is bound. */
void forgetScriptObject(ReruPlugin& module);
/** The uids, in registry order, of the modules whose master is module and, when name is not
    empty, whose instance name is name. */
std::vector<std::string> getChildModules(ReruPlugin& module, const std::string& name);
} // namespace Reru
