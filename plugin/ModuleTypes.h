#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Fills the module-type registry of the product: the records of every type, then the creators
    of each module folder (the engine's routing effects, the sampler). Called whenever an engine
    plug-in is made, since a teardown of the process-wide objects empties the registry; calling it
    again changes nothing. Message thread. */
void registerModuleTypes();

/** Declares the module classes that extend a module kind in scripts, each followed by its own
    script interface, in this order: the sampler, the parallel effect chain, the named input, the
    macro control, then the DSP-library adapters. Called when
    the script context gets its "plugin" global, after the module kinds' classes. */
void registerModuleScriptClasses(duk_context* context);
} // namespace Reru
