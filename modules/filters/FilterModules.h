#pragma once

namespace Reru
{
/** Registers the creators of the filter modules under their type keys. Called by the
    composition root, and by the tests that use the filters through the engine. */
void registerFilterModules();
} // namespace Reru
