#pragma once

namespace Reru
{
/** Registers the oscillator modules with the engine: the wavetable oscillator ("@WTOSC"), the
    analogue-model oscillators ("@Zuvar", "@DuviZIda") and their script classes.
    Called by the composition root, and by the tests that use the oscillators through the
    engine. */
void registerOscillatorModules();
} // namespace Reru
