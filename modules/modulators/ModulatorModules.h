#pragma once

namespace Reru
{
/** Registers the creators of the modulator modules under their type keys. Called by the
    composition root, and by the tests that use the modulators through the engine. */
void registerModulatorModules();
} // namespace Reru
