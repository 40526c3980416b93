#pragma once

#include "framework/shell/LocalEvents.h"

#include <cstddef>
#include <string>
#include <vector>

typedef struct duk_hthread duk_context;

namespace Vuvazi
{
struct ModulationLinkModel;
} // namespace Vuvazi

namespace Reru
{
class ReruEffect;
class ReruExpansion;
class ReruInstrument;
class ReruLayer;
class ReruModulator;
class ReruPlugin;
class ReruProject;

/** The engine's per-instance event hub: the shell's local events plus the typed notifications,
    requests and queries through which modules, layers, content packages, the editor, panel items
    and the engine plug-in reach each other without holding pointers to one another.

    Every event fires synchronously on the firing thread, in subscription order; a disabled event
    calls nothing; a listener may unsubscribe itself or another while the event fires. A query
    with no listener leaves its out-argument as the firer set it. The events keep a fixed order
    (their identity); some are also reachable under the names other parts of the engine use. */
class PluginEvents : public Vuvazi::LocalEvents
{
public:
    template <class... Args> using Event = picoevents::Event<Args...>;
    using Text = const std::string&;

    explicit PluginEvents(Vuvazi::VstPlugin* plugin);
    ~PluginEvents() override;

    Event<std::string&> scriptEvaluationRequested; // in: script text, out: its result
    Event<> reserved1;
    Event<ReruInstrument*> instrumentModulesChanged;
    Event<ReruLayer*> layerPolyphonyChanged;
    Event<ReruProject*&> projectRequested; // out
    Event<ReruInstrument*> instrumentBecamePrimary;
    Event<ReruInstrument*&> primaryInstrumentRequested;     // out
    Event<Text, int, float> moduleParameterChangeRequested; // uid, parameter, value
    Event<Text, Text> moduleUidChanged;                     // old uid, new uid
    Event<ReruExpansion*, Text> presetLoadRequested;        // content package, preset name
    Event<> presetLoadStarting;
    Event<> presetChanged;
    Event<int> stateLoadStep;
    Event<Text> moduleRemovalRequested; // uid: remove and destroy that module
    Event<Text> moduleRemoved;          // uid: the module is leaving its instrument
    Event<> reserved15;
    Event<ReruModulator*, ReruPlugin*, int, int> modulationLinkCreationRequested; // target parameter, slot
    Event<Vuvazi::ModulationLinkModel*> modulationLinkModelAdded;
    Event<ReruModulator*, std::size_t> removeModulationLink;  // request: remove that link
    Event<ReruModulator*, std::size_t> modulationLinkRemoved; // notice: the link is being removed
    Event<ReruModulator*, std::size_t> modulationLinkChanged;
    Event<ReruEffect*> effectProcessingLevelChanged;
    Event<ReruModulator*> modulatorMonoChanged;
    Event<Text, int, std::vector<Vuvazi::ModulationLinkModel>&>
        modulationLinksRequested; // uid, parameter, out
    Event<ReruLayer*, ReruModulator*> layerEnvelopeChanged;
    Event<Text> quickSlotSaveRequested;
    Event<Text> quickSlotLoadRequested;
    Event<Text> midiNoteFilterMinNoteLearned;
    Event<Text> midiNoteFilterMaxNoteLearned;
    Event<Text> padLearned;
    Event<unsigned char, std::vector<std::string>&> padsForNoteRequested; // note, out: the pads' ids
    Event<Text, float> randomizeRequested;                                // name, amount
    Event<ReruInstrument*> tuningChanged;
    Event<Text> moduleStateRestored;

    // The same events under the names the instrument, the modules and the panels use.
    Event<std::string&>& evaluateScript = scriptEvaluationRequested;
    Event<std::string&>& evaluateScriptRequested = scriptEvaluationRequested;
    Event<ReruInstrument*>& instrumentChanged = instrumentModulesChanged;
    Event<ReruInstrument*>& primaryInstrumentReady = instrumentBecamePrimary;
    Event<ReruInstrument*&>& getInstrument = primaryInstrumentRequested;
    Event<Text, int, float>& setModuleParameter = moduleParameterChangeRequested;
    Event<Text, Text>& pluginUidChanged = moduleUidChanged;
    Event<ReruExpansion*, Text>& loadPresetEvent = presetLoadRequested;
    Event<>& presetWillLoad = presetLoadStarting;
    Event<>& presetLoaded = presetChanged;
    Event<int>& formatVersionStep = stateLoadStep;
    Event<Text>& deleteModule = moduleRemovalRequested;
    Event<Text>& removeModule = moduleRemoved;
    Event<Text>& pluginDeleted = moduleRemoved;
    Event<ReruModulator*, ReruPlugin*, int, int>& addModulationLink = modulationLinkCreationRequested;
    Event<Vuvazi::ModulationLinkModel*>& addModulationLinkFromModel = modulationLinkModelAdded;
    Event<Vuvazi::ModulationLinkModel*>& addModulationLinkRequested = modulationLinkModelAdded;
    Event<ReruModulator*, std::size_t>& removeModulationLinkRequested = removeModulationLink;
    Event<ReruModulator*, std::size_t>& modulationLinkDetached = modulationLinkRemoved;
    Event<ReruModulator*, std::size_t>& modulatorLinkNotice = modulationLinkChanged;
    Event<ReruEffect*>& effectRoutingChanged = effectProcessingLevelChanged;
    Event<ReruModulator*>& modulatorRoutingChanged = modulatorMonoChanged;
    Event<Text, int, std::vector<Vuvazi::ModulationLinkModel>&>& queryModulationLinks =
        modulationLinksRequested;
    Event<Text>& saveStateToConfiguration = quickSlotSaveRequested;
    Event<unsigned char, std::vector<std::string>&>& padLookup = padsForNoteRequested;
    Event<Text>& panelUpdateRequired = moduleStateRestored;

    /** The instance's script context while one exists (message thread): engine objects that go
        forget their script objects in it. */
    duk_context* getScriptContext() const { return scriptContext; }
    void setScriptContext(duk_context* context) { scriptContext = context; }

private:
    duk_context* scriptContext = nullptr;
};
} // namespace Reru
