#include "modules/oscillators/OscillatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/oscillators/WavetableOsc.h"

namespace Reru
{
void registerOscillatorModules()
{
    registerModule<Osc::WavetableOsc, ReruOsc>("@WTOSC");
}
} // namespace Reru
