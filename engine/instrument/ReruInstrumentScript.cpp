/*
 * Binds an instrument to the Duktape scripting engine as the class "Instrument". Small free
 * functions take the native object as their first argument and forward to it, and
 * registerInstrumentScriptInterface hangs them on the script class as methods and properties.
 * Parameter queries travel from the instrument through its project to the host and its parameters
 * definition, giving neutral answers when a link in that chain is absent. Calls that add modules
 * go to a layer or to the instrument itself. Saving a parameters state collects the members into a
 * JSON document, picks a content to hold it and writes it there.
 */
#include "engine/instrument/ReruInstrumentScript.h"

#include "content/ParametersDefinition.h"
#include "content/ProjectHost.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/InstrumentScriptHost.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/PanelPresets.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruMidiPlayer.h"
#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruOsc.h"
#include "engine/modules/ReruUtility.h"
#include "framework/state/PluginDescription.h"
#include "framework/state/Serializable.h"
#include "platform/script/Dukglue.h"

#include <picojson.h>

#include <cstdint>
#include <vector>

namespace Reru
{
// The dynamic_cast does the kind check: the uid of an effect asked for as a ReruOsc gives null,
// the same answer as when findModule returns null, so a caller cannot tell the two cases apart.
template <class T> T* lookUpInstrumentModule(ReruInstrument& instrument, const std::string& uid)
{
    return dynamic_cast<T*>(instrument.findModule(uid));
}

// The template's body stands in this source file while the header has just its declaration, so
// other sources can link against the kinds instantiated here and no others. A new module kind
// needs its own line, or its lookups elsewhere fail at link time.
template ReruPlugin* lookUpInstrumentModule<ReruPlugin>(ReruInstrument&, const std::string&);
template ReruModulator* lookUpInstrumentModule<ReruModulator>(ReruInstrument&, const std::string&);
template ReruOsc* lookUpInstrumentModule<ReruOsc>(ReruInstrument&, const std::string&);
template ReruEffect* lookUpInstrumentModule<ReruEffect>(ReruInstrument&, const std::string&);
template ReruMidiPlayer* lookUpInstrumentModule<ReruMidiPlayer>(ReruInstrument&, const std::string&);
template ReruUtility* lookUpInstrumentModule<ReruUtility>(ReruInstrument&, const std::string&);
template ReruLayer* lookUpInstrumentModule<ReruLayer>(ReruInstrument&, const std::string&);

namespace
{
// The project knows its host by a more general type, so the cast asks whether that host also
// serves scripts. No project, no host and a host of another type all end as null.
InstrumentScriptHost* hostOf(ReruInstrument* instrument)
{
    ReruProject* project = instrument->getProject();
    return project != nullptr ? dynamic_cast<InstrumentScriptHost*>(project->getHost()) : nullptr;
}

// Folds every missing link on the way to the definition into one null, which leaves its callers a
// single check.
ParametersDefinition* definitionOf(ReruInstrument* instrument)
{
    InstrumentScriptHost* host = hostOf(instrument);
    return host != nullptr ? host->getParametersDefinition() : nullptr;
}

// Fetches the host itself instead of calling definitionOf, because the display name also depends
// on the host's parameter targets.
std::string scriptGetParameterName(ReruInstrument* instrument, std::int32_t index)
{
    InstrumentScriptHost* host = hostOf(instrument);
    ParametersDefinition* definition = host != nullptr ? host->getParametersDefinition() : nullptr;
    // A non-null definition proves that the host is non-null too, since it came from it; the next
    // line relies on this when it uses host unchecked.
    if (index < 0 || definition == nullptr) return {};
    return definition->getDisplayName(host->getParameterTargets(), index);
}

std::string scriptGetParameterGroupName(ReruInstrument* instrument, std::int32_t index)
{
    ParametersDefinition* definition = definitionOf(instrument);
    return definition != nullptr ? definition->getGroupName(index) : std::string();
}

// Gives -1 for an index outside the definition: with 8 parameters, 0 to 7 are looked up, while -1
// and 8 both give -1. The range check stands before the lookup, and the null check before it,
// since count() needs a definition.
std::int32_t scriptGetParameterGroup(ReruInstrument* instrument, std::int32_t index)
{
    ParametersDefinition* definition = definitionOf(instrument);
    if (definition == nullptr || index < 0 || index >= definition->count()) return -1;
    return static_cast<std::int32_t>(definition->getGroupIndex(index));
}

// Zero without a definition, so a script that loops up to numParameters makes no pass.
std::int32_t scriptNumParameters(ReruInstrument* instrument)
{
    ParametersDefinition* definition = definitionOf(instrument);
    return definition != nullptr ? definition->count() : 0;
}

std::int32_t scriptNumParameterGroups(ReruInstrument* instrument)
{
    ParametersDefinition* definition = definitionOf(instrument);
    return definition != nullptr ? definition->getNumGroups() : 0;
}

// Returns nothing to the script: the bool of writeParamsPreset, which tells whether a file was
// written, stops here.
void scriptSaveParamsState(ReruInstrument* instrument)
{
    // The document must start as an object, not as picojson's default null, so that named members
    // can be put into it.
    picojson::value document{picojson::object()};
    instrument->writeStateMembers(document, true);
    writeParamsPreset(*instrument, document);
}

// One body for the seven typed getters; the instance that is registered decides which kind a
// script can get back. A uid of another kind gives null.
template <class T> T* scriptLookUp(ReruInstrument* instrument, std::string uid)
{
    return lookUpInstrumentModule<T>(*instrument, uid);
}

// Takes nothing out by itself: it fires the removeModule event with the uid and leaves the removal
// to whoever listens. Without an events object the call does nothing.
void scriptRemoveModule(ReruInstrument* instrument, std::string uid)
{
    if (PluginEvents* events = instrument->getEvents()) events->removeModule.fire(uid);
}

using AddToLayer = ReruPlugin* (ReruLayer::*)(const std::string&, const std::string&);
using AddToInstrument = ReruPlugin* (ReruInstrument::*)(const std::string&, const std::string&);

/** A module made in the layer of layerUid, or in the instrument's own rack when layerUid is empty. */
ReruPlugin* addModule(ReruInstrument& instrument, AddToLayer toLayer, AddToInstrument toInstrument,
                      const std::string& key, const std::string& uid, const std::string& layerUid)
{
    // The two member pointers let effects, modulators and MIDI players share this choice of place.
    // A layerUid that matches no layer gives null; it does not fall back to the instrument, so a
    // mistyped layer cannot put the module in the wrong rack.
    if (!layerUid.empty())
    {
        ReruLayer* layer = lookUpInstrumentModule<ReruLayer>(instrument, layerUid);
        return layer != nullptr ? (layer->*toLayer)(key, uid) : nullptr;
    }
    // In the instrument's own rack the module is made first and renamed afterwards, so the final
    // uid may differ from the requested one. The layer path above hands the uid straight to the
    // layer's method instead.
    ReruPlugin* module = (instrument.*toInstrument)(key, std::string());
    if (module != nullptr) giveRequestedUid(*module, uid);
    return module;
}

// Goes without addModule because an oscillator has no place in the instrument's own rack here: an
// empty layerUid gives null, as does one that names no layer.
ReruPlugin* scriptAddOscillator(ReruInstrument* instrument, std::string key, std::string uid,
                                std::string layerUid)
{
    if (layerUid.empty()) return nullptr;
    ReruLayer* layer = lookUpInstrumentModule<ReruLayer>(*instrument, layerUid);
    return layer != nullptr ? layer->addOscillator(key, uid) : nullptr;
}

ReruPlugin* scriptAddEffect(ReruInstrument* instrument, std::string key, std::string uid,
                            std::string layerUid)
{
    return addModule(*instrument, &ReruLayer::addEffect, &ReruInstrument::addEffect, key, uid, layerUid);
}

ReruPlugin* scriptAddModulator(ReruInstrument* instrument, std::string key, std::string uid,
                               std::string layerUid)
{
    return addModule(*instrument, &ReruLayer::addModulator, &ReruInstrument::addModulator, key, uid,
                     layerUid);
}

ReruPlugin* scriptAddMidiPlayer(ReruInstrument* instrument, std::string key, std::string uid,
                                std::string layerUid)
{
    return addModule(*instrument, &ReruLayer::addMidiPlayer, &ReruInstrument::addMidiPlayer, key, uid,
                     layerUid);
}

// Takes no layerUid, as utilities are made through the instrument alone. The order is the same as
// in addModule: make the module, check it for null, then ask for the uid.
ReruPlugin* scriptAddUtility(ReruInstrument* instrument, std::string key, std::string uid)
{
    ReruPlugin* module = instrument->addUtility(key, std::string());
    if (module != nullptr) giveRequestedUid(*module, uid);
    return module;
}

// The first script argument is accepted and ignored, which keeps the uid in second place as in the
// other add calls: addLayer("x", "pad") asks for the uid "pad".
ReruLayer* scriptAddLayer(ReruInstrument* instrument, std::string, std::string uid)
{
    ReruLayer* layer = instrument->addLayer();
    if (layer != nullptr) giveRequestedUid(*layer, uid);
    return layer;
}

ReruProject* scriptGetProject(ReruInstrument* instrument)
{
    return instrument->getProject();
}

// The tags arrive as a copy, so a script that edits the array it got must assign it back to the
// property for the change to reach the instrument.
std::vector<std::string> scriptGetTags(ReruInstrument* instrument)
{
    return instrument->getTags();
}

void scriptSetTags(ReruInstrument* instrument, std::vector<std::string> tags)
{
    instrument->setTags(std::move(tags));
}

std::string scriptGetStash(ReruInstrument* instrument)
{
    return instrument->getStash();
}

void scriptSetStash(ReruInstrument* instrument, std::string text)
{
    instrument->setStash(text);
}

std::string scriptGetSourceProject(ReruInstrument* instrument)
{
    return instrument->getSourcePresetProject();
}

ReruExpansion* scriptGetPresetExpansion(ReruInstrument* instrument)
{
    return instrument->currentContent;
}

// Reading and writing this property are not symmetric: a read gives the name of the current
// tuning, while a write takes the path of a scale file.
std::string scriptGetTuningScale(ReruInstrument* instrument)
{
    return instrument->getTuning().getName();
}

// An empty path selects equal temperament. The bool result is not passed on; after a failed load
// the stored setting is unchanged and no tuning event fires.
void scriptSetTuningScale(ReruInstrument* instrument, std::string path)
{
    instrument->setTuningScale(path);
}

std::string scriptGetTuningDescription(ReruInstrument* instrument)
{
    return instrument->getTuning().getDescription();
}

std::int32_t scriptGetTuningBaseNote(ReruInstrument* instrument)
{
    return instrument->getTuning().getReferenceNote();
}

void scriptSetTuningBaseNote(ReruInstrument* instrument, std::int32_t note)
{
    instrument->setTuningBaseNote(note);
}

float scriptGetTuningBaseFrequency(ReruInstrument* instrument)
{
    return instrument->getTuning().getReferenceFrequency();
}

void scriptSetTuningBaseFrequency(ReruInstrument* instrument, float hz)
{
    instrument->setTuningBaseFrequency(hz);
}

bool scriptGetTuningLocked(ReruInstrument* instrument)
{
    return instrument->isTuningLocked();
}

void scriptSetTuningLocked(ReruInstrument* instrument, bool locked)
{
    instrument->setTuningLocked(locked);
}

// The field is read directly and its implicit conversion does the load; writes go through the
// setter, which also stores the value in the configuration.
float scriptGetMasterFineTune(ReruInstrument* instrument)
{
    return instrument->masterFineTune;
}

void scriptSetMasterFineTune(ReruInstrument* instrument, float semitones)
{
    instrument->setMasterFineTune(semitones);
}

std::int32_t scriptGetBendUp(ReruInstrument* instrument)
{
    return instrument->getBendUp();
}

// Uses the instrument's setter, not the field, because the setter also stores the value and copies
// it to the layers.
void scriptSetBendUp(ReruInstrument* instrument, std::int32_t semitones)
{
    instrument->setBendUp(semitones);
}

std::int32_t scriptGetBendDown(ReruInstrument* instrument)
{
    return instrument->getBendDown();
}

void scriptSetBendDown(ReruInstrument* instrument, std::int32_t semitones)
{
    instrument->setBendDown(semitones);
}

bool scriptGetBendLocked(ReruInstrument* instrument)
{
    return instrument->isBendLocked();
}

void scriptSetBendLocked(ReruInstrument* instrument, bool locked)
{
    instrument->setBendLocked(locked);
}

std::int32_t scriptGetBendSteps(ReruInstrument* instrument)
{
    return instrument->getBendSteps();
}

void scriptSetBendSteps(ReruInstrument* instrument, std::int32_t steps)
{
    instrument->setBendSteps(steps);
}

ReruInstrument* scriptGetOwnerInstrument(ReruPlugin* module)
{
    return module->getOwnerInstrument();
}
} // namespace

// The type of a function's first parameter decides which script class it joins, so a function
// meant for instruments must take a ReruInstrument pointer first. The strings are the names
// scripts use, and changing one breaks the scripts that call it.
void registerInstrumentScriptInterface(duk_context* context)
{
    dukglue::registerClass<ReruInstrument>(context, "Instrument");
    // The module class's way to its instrument: the instrument stands above the modules, so it
    // adds it.
    dukglue::registerMethod<&scriptGetOwnerInstrument>(context, "getOwnerInstrument");
    dukglue::registerMethod<&scriptGetParameterName>(context, "getParameterName");
    dukglue::registerMethod<&scriptGetParameterGroupName>(context, "getParameterGroupName");
    dukglue::registerMethod<&scriptGetParameterGroup>(context, "getParameterGroup");
    dukglue::registerMethod<&scriptSaveParamsState>(context, "saveParamsState");
    dukglue::registerMethod<&scriptLookUp<ReruPlugin>>(context, "getModule");
    dukglue::registerMethod<&scriptLookUp<ReruModulator>>(context, "getModulator");
    dukglue::registerMethod<&scriptLookUp<ReruOsc>>(context, "getOscillator");
    dukglue::registerMethod<&scriptLookUp<ReruEffect>>(context, "getEffect");
    dukglue::registerMethod<&scriptLookUp<ReruMidiPlayer>>(context, "getMidiPlayer");
    dukglue::registerMethod<&scriptLookUp<ReruUtility>>(context, "getUtility");
    dukglue::registerMethod<&scriptLookUp<ReruLayer>>(context, "getLayer");
    dukglue::registerMethod<&scriptRemoveModule>(context, "removeModule");
    dukglue::registerMethod<&scriptAddOscillator>(context, "addOscillator");
    dukglue::registerMethod<&scriptAddEffect>(context, "addEffect");
    dukglue::registerMethod<&scriptAddModulator>(context, "addModulator");
    dukglue::registerMethod<&scriptAddMidiPlayer>(context, "addMidiPlayer");
    dukglue::registerMethod<&scriptAddUtility>(context, "addUtility");
    dukglue::registerMethod<&scriptAddLayer>(context, "addLayer");

    // An entry with one function has a getter alone and offers scripts no way to assign it; an
    // entry with a pair sends assignments through the second function. The two must agree on the
    // value type.
    dukglue::registerProperty<&scriptGetProject>(context, "project");
    dukglue::registerProperty<&scriptGetTags, &scriptSetTags>(context, "tags");
    dukglue::registerProperty<&scriptNumParameters>(context, "numParameters");
    dukglue::registerProperty<&scriptNumParameterGroups>(context, "numParameterGroups");
    dukglue::registerProperty<&scriptGetStash, &scriptSetStash>(context, "stash");
    dukglue::registerProperty<&scriptGetSourceProject>(context, "currentPresetSourceProject");
    dukglue::registerProperty<&scriptGetPresetExpansion>(context, "currentPresetExpansion");
    dukglue::registerProperty<&scriptGetTuningScale, &scriptSetTuningScale>(context, "tuningScale");
    dukglue::registerProperty<&scriptGetTuningDescription>(context, "tuningDescription");
    dukglue::registerProperty<&scriptGetTuningBaseNote, &scriptSetTuningBaseNote>(context, "tuningBaseNote");
    dukglue::registerProperty<&scriptGetTuningBaseFrequency, &scriptSetTuningBaseFrequency>(
        context, "tuningBaseFrequency");
    dukglue::registerProperty<&scriptGetTuningLocked, &scriptSetTuningLocked>(context, "tuningLocked");
    dukglue::registerProperty<&scriptGetMasterFineTune, &scriptSetMasterFineTune>(context, "masterFineTune");
    dukglue::registerProperty<&scriptGetBendUp, &scriptSetBendUp>(context, "bendUp");
    dukglue::registerProperty<&scriptGetBendDown, &scriptSetBendDown>(context, "bendDown");
    dukglue::registerProperty<&scriptGetBendLocked, &scriptSetBendLocked>(context, "bendLocked");
    dukglue::registerProperty<&scriptGetBendSteps, &scriptSetBendSteps>(context, "bendSteps");
}

// Cuts the tie between the script object and this instrument, so that a script still holding the
// object cannot reach the instrument through it. It has to run while the events object and its
// script context still exist; without either it does nothing.
void forgetScriptObject(ReruInstrument& instrument)
{
    PluginEvents* events = instrument.getEvents();
    if (duk_context* context = events != nullptr ? events->getScriptContext() : nullptr)
        dukglue::invalidate(context, &instrument);
}

// With "lfo" and "lfo_" both taken, a request for "lfo" ends as "lfo__". Code that needs the uid
// afterwards should read it from the module, not reuse the one it asked for.
void giveRequestedUid(ReruPlugin& module, const std::string& uid)
{
    if (uid.empty()) return;
    // The registry's renamer appends "_" while the uid is taken: an existing module keeps its uid.
    module.changeUid(uid);
}

ReruExpansion* paramsStateTarget(ReruInstrument& instrument)
{
    ReruProject* project = instrument.getProject();
    if (project == nullptr) return nullptr;
    ReruExpansion* user = project->getUserContent();
    // The result is a place to write to, so user content without a file system is passed over in
    // favour of the first content.
    if (user != nullptr && user->getFileSystem() != nullptr) return user;
    return project->getFirstContent();
}

bool writeParamsPreset(ReruInstrument& instrument, const picojson::value& document)
{
    ReruExpansion* target = paramsStateTarget(instrument);
    if (target == nullptr) return false;
    // The project needs no null check here: paramsStateTarget gives null without a project, and
    // that case has already returned.
    const Vuvazi::PluginDescription* description = instrument.getProject()->getPluginDescription();
    // Without a description the text is written uncompressed.
    const bool compressed = description != nullptr && description->useCompression();
    return target->writeFile(PanelPresets::paramsStateName(instrument.getName()),
                             Vuvazi::Serializable::toText(document, compressed), false);
}
} // namespace Reru
