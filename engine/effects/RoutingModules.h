#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Registers the creators of the routing effects that live in the engine: bus send ("@BusSend"),
    named output and inputs ("@NamedOut", "@NamedIn", "@NamedInMixer"), parallel chain
    ("@ParallelChain") and effects bus ("@FxBus"). Called by the composition root, and by the
    tests that use those effects. */
void registerRoutingModules();

/** Declares the parallel effect chain a script subclass of the effect ("ParallelEffectChain"),
    then gives it its own method "getModuleByName" (name): the first effect, then modulator, of
    that instance name, as its script object; null when none. */
void registerParallelEffectChainScriptClass(duk_context* context);

/** Declares the named input a script subclass of the effect ("NamedInput"), then gives it its own
    method "setSource" (uid): the module it reads, at tap 0. */
void registerNamedInputScriptClass(duk_context* context);
} // namespace Reru
