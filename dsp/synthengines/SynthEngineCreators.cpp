/*
 * Maps the text names of the synth engines to the functions that create them. The names and
 * creators sit in one constant table, which tarnSynthEngineCreator searches from the top. The
 * class registry calls that lookup, and registerSynthEngineCreators only hands it the function's
 * address, so no engine is built here.
 */
#include "dsp/synthengines/SynthEngineCreators.h"

#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/J106.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/synthengines/voiceuser/Harmonizer.h"
#include "dsp/synthengines/voiceuser/PhysicalModel.h"
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// One row of the table. Both members point to things that last as long as the program, a string
// literal and a function, so rows are never freed.
struct EngineCreator
{
    // The text asked for, which need not match the class: "GrovoSynthDemo" creates a
    // TarnGrovoSynthDemo and "SH101" an Sh101.
    const char* name;
    TarnCreatorFn creator;
};

// The creators of the synth-engine rows of the class table; their order and kinds are the table's.
const EngineCreator engineCreators[] = {
    {"VintageBassline", &createTarnObject<VintageBassline>},
    {"ElectricPianoModel", &createTarnObject<ElectricPianoModel>},
    {"DrumSynth", &createTarnObject<DrumSynth>},
    {"FMSynth", &createTarnObject<FMSynth>},
    {"PhysicalModel", &createTarnObject<PhysicalModel>},
    {"Sampler", &createTarnObject<Sampler>},
    {"Scratcher", &createTarnObject<Scratcher>},
    {"SuperAnalog", &createTarnObject<SuperAnalog>},
    {"TestSynth", &createTarnObject<TestSynth>},
    {"TonewheelOrgan", &createTarnObject<TonewheelOrgan>},
    {"VocalCords", &createTarnObject<VocalCords>},
    {"AnaloguePoly", &createTarnObject<AnaloguePoly>},
    {"ModernAnalogV2", &createTarnObject<ModernAnalogV2>},
    {"FMBass", &createTarnObject<FMBass>},
    {"Harmonizer", &createTarnObject<Harmonizer>},
    {"FM6", &createAlignedTarnObject<FM6::FM6>},
    {"MiniClone", &createAlignedTarnObject<MiniClone::MiniClone>},
    {"OBSynth", &createAlignedTarnObject<OBSynth>},
    {"J106", &createAlignedTarnObject<J106>},
    {"SH101", &createAlignedTarnObject<SH101::Sh101>},
    {"GrovoSynthDemo", &createTarnObject<TarnGrovoSynthDemo>},
    {"GranularSynth", &createAlignedTarnObject<Granular::GranularSynth>},
};
} // namespace

void registerSynthEngineCreators()
{
    TarnClassRegistry::setEngineCreatorLookup(&tarnSynthEngineCreator);
}
} // namespace Duzar::Ruzave

// Defined outside the namespace with C linkage, which gives it a plain symbol name; that is why
// the table and the return type are written with their full path.
extern "C" Duzar::Ruzave::TarnCreatorFn tarnSynthEngineCreator(const char* name)
{
    if (name == nullptr) return nullptr;
    // The match is exact and case-sensitive, so "sh101" finds nothing. The first match wins, so a
    // second row with the same name would never be reached.
    for (const auto& row : Duzar::Ruzave::engineCreators)
        if (std::strcmp(row.name, name) == 0) return row.creator;
    return nullptr;
}
