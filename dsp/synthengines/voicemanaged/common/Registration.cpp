/*
 * Enters the voice-managed engines in the class registry, pairing a class name with a factory and
 * the instrument kind. AnaloguePoly and FM6 do this through registration functions of their own,
 * so their entries are changed there.
 */
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

namespace Duzar::Ruzave
{
void registerVoiceManagedSynthEngines()
{
    TarnClassRegistry::registerClass("VintageBassline", &createTarnObject<VintageBassline>, kindInstrument);
    // MiniClone is the one entry here built by the aligned factory; the plain one would not state
    // that need.
    TarnClassRegistry::registerClass("MiniClone", &createAlignedTarnObject<MiniClone::MiniClone>,
                                     kindInstrument);
    registerAnaloguePoly();
    TarnClassRegistry::registerClass("ElectricPianoModel", &createTarnObject<ElectricPianoModel>,
                                     kindInstrument);
    FM6::registerFM6();
    TarnClassRegistry::registerClass("DrumSynth", &createTarnObject<DrumSynth>, kindInstrument);
}
} // namespace Duzar::Ruzave
