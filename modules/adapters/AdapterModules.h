#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Gives each wrapped DSP-library effect's key ("@Tarn..." in the effect family) the creator of
    its adapter module. Called by the composition root, and by the tests that use the adapters. */
void registerAdapterModules();

/** Registers the script class of the adapter modules ("TarnEffect", a subclass of "Effect") in a
    script context; the effect and module classes must be registered first. */
void registerAdapterScriptClass(duk_context* context);
} // namespace Reru
