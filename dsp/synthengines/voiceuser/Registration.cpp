/*
 * Binds class-name strings to factory functions and a kind in TarnClassRegistry, so that an engine
 * is registered by an explicit call and not by a static initialiser.
 */
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/synthengines/voiceuser/Harmonizer.h"
#include "dsp/synthengines/voiceuser/PhysicalModel.h"
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

namespace Duzar::Ruzave
{
// Only the address of each createTarnObject instantiation is passed, so no engine is constructed
// here.
void registerVoiceUserSynthEngines()
{
    // The string and the template argument are paired by hand: the compiler accepts a mismatch,
    // and renaming the class leaves the registered name unchanged.
    TarnClassRegistry::registerClass("Sampler", &createTarnObject<Sampler>, kindInstrument);
    // Content players without voices.
    TarnClassRegistry::registerClass("Scratcher", &createTarnObject<Scratcher>, kindInstrument);
    TarnClassRegistry::registerClass("TonewheelOrgan", &createTarnObject<TonewheelOrgan>, kindInstrument);
    TarnClassRegistry::registerClass("FMSynth", &createTarnObject<FMSynth>, kindInstrument);
    TarnClassRegistry::registerClass("VocalCords", &createTarnObject<VocalCords>, kindInstrument);
    TarnClassRegistry::registerClass("TestSynth", &createTarnObject<TestSynth>, kindInstrument);
    TarnClassRegistry::registerClass("SuperAnalog", &createTarnObject<SuperAnalog>, kindInstrument);
    // An instrument because its sound starts from notes: process() hands the inputs to the base
    // class and renders its voices from the content's samples.
    TarnClassRegistry::registerClass("PhysicalModel", &createTarnObject<PhysicalModel>, kindInstrument);
    TarnClassRegistry::registerClass("ModernAnalogV2", &createTarnObject<ModernAnalogV2>, kindInstrument);
    // The harmoniser processes its input and takes notes.
    TarnClassRegistry::registerClass("Harmonizer", &createTarnObject<Harmonizer>, kindNoteEffect);
}
} // namespace Duzar::Ruzave
