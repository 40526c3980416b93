#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Registers what the sampler brings to the engine: the creator of the sampler oscillator
    ("@Sampler"), the keeper of the decoded samples across a state change, and the background
    sample loader that a content's description may ask for. Called by the composition root, and
    by the tests that use the sampler through the engine. */
void registerSamplerModules();

/** Declares the sampler a script subclass of the oscillator ("Sampler"): a sampler's script object
    answers every member of the oscillator and the module through its prototype. The sampler adds
    no script member of its own. */
void registerSamplerScriptClass(duk_context* context);
} // namespace Reru
