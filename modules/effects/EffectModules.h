#pragma once

namespace Reru
{
/** Registers the engine's own effects: the creators of their types ("@Gain", "@Mono",
    "@Bitcrush", "@Decimator", "@SampleAndHoldFX", "@Compressor", the limiter "@AMBLMT" (also
    made under "@AMBMT"), "@ENVFL", "@RMSEST", "@ZCEXT", "@FXVU", "@MBEQ") and their script classes. Called by
   the composition root, and by the tests that use these effects. */
void registerEffectModules();
} // namespace Reru
