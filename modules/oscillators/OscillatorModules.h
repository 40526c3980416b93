#pragma once

namespace Reru
{
/** Registers the oscillator modules with the engine: the wavetable oscillator ("@WTOSC").
    Called by the composition root, and by the tests that use the oscillators through the
    engine. */
void registerOscillatorModules();
} // namespace Reru
