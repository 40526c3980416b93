#include "modules/modulators/ModulatorModules.h"

#include "engine/modules/ModuleRegistration.h"

namespace Reru
{
void registerModulatorModules()
{
    // The modulator types of this folder join here as they arrive.
}
} // namespace Reru
