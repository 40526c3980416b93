/*
 * Makes the modulators, MIDI players and utilities of this folder known to the engine and to
 * scripts. One function registers each module under its type key and hands over a callback that
 * declares the script classes once a script context exists. The macro control takes a separate
 * route for its script class, because it has extra properties and its own place in the order. The
 * small script functions here are the accessors behind those properties.
 */
#include "modules/modulators/ModulatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/ReruPluginScript.h"
#include "modules/modulators/MidiLayerGroupFilter.h"
#include "modules/modulators/MidiStringArticulation.h"
#include "modules/modulators/ReruChaoticLfo.h"
#include "modules/modulators/ReruCurveInterpolator.h"
#include "modules/modulators/ReruDiscreteValueMapper.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruMacroControl.h"
#include "modules/modulators/ReruModulationMatrixSlot.h"
#include "modules/modulators/ReruPanelPresetControl.h"
#include "modules/modulators/ReruPolyPressure.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruSnapshotModulator.h"
#include "modules/modulators/ReruValueDifferentiator.h"
#include "modules/modulators/ReruValueShaper.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
// Declares a script class for Module and links it to the class of its Kind, from which its objects
// inherit their members. Kind defaults to ReruModulator, so a MIDI player or utility has to name
// its own kind, or it would be given the wrong base.
template <class Module, class Kind = ReruModulator>
void registerModulatorClass(duk_context* context, const char* name)
{
    dukglue::registerClass<Module>(context, name);
    dukglue::setBaseClass<Kind, Module>(context);
}

// Each modulator's script class adds nothing to the modulator class: its objects answer every
// module and modulator member ("settings", links, outputs) under their own class name.
void registerScriptClasses(duk_context* context)
{
    // The macro control is absent from this list on purpose: registerMacroControlScriptClass
    // declares it, and listing it here too would declare it twice.
    registerModulatorClass<ReruExtendedEnvelope>(context, "ReruExtendedEnvelope");
    registerModulatorClass<ReruSmoother>(context, "ReruSmoother");
    registerModulatorClass<ReruValueDifferentiator>(context, "ReruValueDifferentiator");
    registerModulatorClass<ReruValuePulse>(context, "ReruValuePulse");
    registerModulatorClass<ReruSnapshotModulator>(context, "ReruSnapshotModulator");
    registerModulatorClass<ReruPolyPressure>(context, "ReruPolyPressure");
    registerModulatorClass<ReruValueShaper>(context, "ReruValueShaper");
    registerModulatorClass<ReruLorenzLFO>(context, "ReruLorenzLFO");
    registerModulatorClass<ReruRosslerLFO>(context, "ReruRosslerLFO");
    registerModulatorClass<ReruCurveInterpolator>(context, "ReruCurveInterpolator");
    registerModulatorClass<ReruDiscreteValueMapper>(context, "ReruDiscreteValueMapper");
    // The MIDI players and utilities of the folder answer their kind's members likewise.
    registerModulatorClass<MidiStringArticulation, ReruMidiPlayer>(context, "MidiStringArticulation");
    registerModulatorClass<MidiLayerGroupFilter, ReruMidiPlayer>(context, "MidiLayerGroupFilter");
    // These two are utilities, so their scripts see the members of ReruUtility and not those of a
    // modulator.
    registerModulatorClass<ReruModulationMatrixSlot, ReruUtility>(context, "ReruModulationMatrixSlot");
    registerModulatorClass<ReruPanelPresetControl, ReruUtility>(context, "ReruPanelPresetControl");
}

std::vector<std::int32_t> scriptGetControlTypes(ReruMacroControl* macro)
{
    // Scripts receive a copy narrowed from 64 to 32 bits per entry. Changing the returned list
    // does not touch the macro; a script has to assign the property again.
    std::vector<std::int32_t> types;
    for (std::int64_t type : macro->macroSettings.types)
        types.push_back(static_cast<std::int32_t>(type));
    return types;
}

void scriptSetControlTypes(ReruMacroControl* macro, std::vector<std::int32_t> types)
{
    // Goes through the macro's own setter instead of writing macroSettings.types, so that whatever
    // the setter does along with the change also happens for scripts.
    macro->setControlTypes(types);
}

std::vector<std::int32_t> scriptGetControlSteps(ReruMacroControl* macro)
{
    return macro->getControlSteps();
}
} // namespace

void registerModulatorModules()
{
    // The first argument is the module class, the second its kind, and the string the key it is
    // found under. Keys follow no common pattern and are independent of the script class names, so
    // neither can be derived from the other.
    registerModule<ReruExtendedEnvelope, ReruModulator>("@ADSRxt");
    registerModule<ReruSmoother, ReruModulator>("@SMO");
    registerModule<ReruValueDifferentiator, ReruModulator>("nDifferentiator");
    registerModule<ReruValuePulse, ReruModulator>("nVPulse");
    registerModule<ReruMacroControl, ReruModulator>("lMAC");
    registerModule<ReruSnapshotModulator, ReruModulator>("lSNAP");
    registerModule<ReruPolyPressure, ReruModulator>("nPAft");
    registerModule<ReruValueShaper, ReruModulator>("nShap");
    registerModule<ReruLorenzLFO, ReruModulator>("LorenzLfo");
    registerModule<ReruRosslerLFO, ReruModulator>("RosslerLfo");
    registerModule<ReruCurveInterpolator, ReruModulator>("lInterp");
    registerModule<ReruDiscreteValueMapper, ReruModulator>("nValueMapper");
    // MidiStringArticulation::getPluginInfo looks up this exact string, so the two have to change
    // together. The same holds for "LorenzLfo" and "RosslerLfo" above.
    registerModule<MidiStringArticulation, ReruMidiPlayer>("@MidiStringArticulation");
    registerModule<MidiLayerGroupFilter, ReruMidiPlayer>("@MidiLayerGroupFilter");
    registerModule<ReruModulationMatrixSlot, ReruUtility>("@ModMatrixSlot");
    registerModule<ReruPanelPresetControl, ReruUtility>("lppres");
    // Passes the function without calling it, since no script context is available here.
    registerModuleScriptClasses(&registerScriptClasses);
}

void registerMacroControlScriptClass(duk_context* context)
{
    // The class comes first, because the two properties below are added to it.
    registerModulatorClass<ReruMacroControl>(context, "ReruMacroControl");
    dukglue::registerProperty<&scriptGetControlTypes, &scriptSetControlTypes>(context, "controlTypes");
    // Without a setter function the property can only be read.
    dukglue::registerProperty<&scriptGetControlSteps>(context, "controlSteps");
}
} // namespace Reru
