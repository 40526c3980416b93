#include "modules/modulators/ModulatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruValueDifferentiator.h"

namespace Reru
{
void registerModulatorModules()
{
    registerModule<ReruExtendedEnvelope, ReruModulator>("@ADSRxt");
    registerModule<ReruSmoother, ReruModulator>("@SMO");
    registerModule<ReruValueDifferentiator, ReruModulator>("nDifferentiator");
    registerModule<ReruValuePulse, ReruModulator>("nVPulse");
}
} // namespace Reru
