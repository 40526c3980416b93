#pragma once

namespace Reru
{
/** Fills the module-type registry of the product: the records of every type, then the creators
    of each module folder (the engine's routing effects, the sampler). Called whenever an engine
    plug-in is made, since a teardown of the process-wide objects empties the registry; calling it
    again changes nothing. Message thread. */
void registerModuleTypes();
} // namespace Reru
