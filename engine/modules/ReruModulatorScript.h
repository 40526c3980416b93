#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Registers the modulator members (outputs and modulation links) on the script class of
    modulators in a script context. */
void registerModulatorScriptInterface(duk_context* context);
} // namespace Reru
