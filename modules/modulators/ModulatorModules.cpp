#include "modules/modulators/ModulatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/modulators/ReruExtendedEnvelope.h"

namespace Reru
{
void registerModulatorModules()
{
    registerModule<ReruExtendedEnvelope, ReruModulator>("@ADSRxt");
}
} // namespace Reru
