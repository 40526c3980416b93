#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Registers the creators of the modulator modules, and of the folder's MIDI players and
    utilities, under their type keys. Called by the
    composition root, and by the tests that use the modulators through the engine. */
void registerModulatorModules();

/** Declares the macro control's script class: the modulator class with "controlTypes" (read and
    write) and "controlSteps" (read only). The composition root calls it in its place among the
    module script classes. */
void registerMacroControlScriptClass(duk_context* context);
} // namespace Reru
