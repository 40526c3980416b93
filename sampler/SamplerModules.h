#pragma once

namespace Reru
{
/** Registers what the sampler brings to the engine: the creator of the sampler oscillator
    ("@Sampler"), the keeper of the decoded samples across a state change, and the background
    sample loader that a content's description may ask for. Called by the composition root, and
    by the tests that use the sampler through the engine. */
void registerSamplerModules();
} // namespace Reru
