#include "dsp/synthengines/template/TemplateSynthEngines.h"

#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/J106.h"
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
}
} // namespace Duzar::Ruzave
