#pragma once

namespace Reru
{
/** Registers the creators of the routing effects that live in the engine: bus send ("@BusSend"),
    named output and inputs ("@NamedOut", "@NamedIn", "@NamedInMixer"), parallel chain
    ("@ParallelChain") and effects bus ("@FxBus"). Called by the composition root, and by the
    tests that use those effects. */
void registerRoutingModules();
} // namespace Reru
