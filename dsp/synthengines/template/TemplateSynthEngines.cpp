/*
 * Adds six synth engines to the class registry as instruments, each as a name paired with the
 * factory function that builds it, so that an engine can be made from its name alone.
 */
#include "dsp/synthengines/template/TemplateSynthEngines.h"

#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/J106.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"

namespace Duzar::Ruzave
{
void registerTemplateSynthEngines()
{
    TarnClassRegistry::registerClass("GrovoSynthDemo", &createTarnObject<TarnGrovoSynthDemo>, kindInstrument);
    TarnClassRegistry::registerClass("FMBass", &createTarnObject<FMBass>, kindInstrument);
    TarnClassRegistry::registerClass("J106", &createTarnObject<J106>, kindInstrument);
    TarnClassRegistry::registerClass("GranularSynth", &createAlignedTarnObject<Granular::GranularSynth>,
                                     kindInstrument);
    // The string is the registered name and need not match the C++ type: "SH101" builds
    // SH101::Sh101.
    TarnClassRegistry::registerClass("SH101", &createTarnObject<SH101::Sh101>, kindInstrument);
    TarnClassRegistry::registerClass("OBSynth", &createAlignedTarnObject<OBSynth>, kindInstrument);
}
} // namespace Duzar::Ruzave
