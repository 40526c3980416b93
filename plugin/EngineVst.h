#pragma once

#include "content/AtomicBitSet.h"
#include "content/HostParameterGate.h"
#include "content/HostParameterValues.h"
#include "content/ProjectHost.h"
#include "engine/instrument/InstrumentScriptHost.h"
#include "framework/shell/HostDeviceCodes.h"
#include "framework/shell/VstPlugin.h"
#include "plugin/DukglueContextOwner.h"
#include "plugin/HostProgressNotifier.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;
class ParameterTargetResolver;
class ParametersDefinition;
class PluginEvents;
class ReruEffect;
class ReruExpansion;
class ReruInstrument;
class ReruLayer;
class ReruMidiPlayer;
class ReruModulator;
class ReruOsc;
class ReruPlugin;
class ReruProject;

/** Holds the engine's hub until the shell takes it over: the hub must exist before the shell. */
struct EngineHubHolder
{
    explicit EngineHubHolder(PluginEvents* events) : hub(events) {}
    PluginEvents* hub;
};

/** The engine plug-in: the shell driven by the host bridge, with the instance's script context,
    event hub and loading progress. It opens the project, runs the content's scripts, builds the
    instrument and answers host parameters, chunks and queries. Everything but the audio calls and
    host parameter writes runs on the message thread. */
class EngineVst : public DukglueContextOwner,
                  private EngineHubHolder,
                  public Vuvazi::VstPlugin,
                  public HostProgressNotifier,
                  public ProjectHost,
                  public InstrumentScriptHost
{
public:
    /** Both descriptions belong to the caller and outlive the plug-in. */
    EngineVst(audioMasterCallback audioMaster, Vuvazi::PluginDescription* pluginDescription,
              Vuvazi::ParametersDescription* parametersDescription);
    ~EngineVst() override;

    // Construction, open and close.
    /** The plug-in's base folder, ending with "/". */
    virtual std::string getBaseFolder();
    /** The content file the project opens from. */
    virtual std::string getProjectPath() = 0;
    virtual bool shouldLoadInitialPreset() { return true; }
    std::string getPluginFolder() override { return getBaseFolder(); }
    /** The host's open call: builds the instrument the first time only. */
    void open() override;
    /** The host's close call: scripts go, the instrument stops being primary. */
    void close() override;
    void openProject(const std::string& path);
    void loadPreset(const std::string& name, ReruExpansion* package, bool quickSlot);
    virtual void onPresetChanged();

    // Audio and host parameters.
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    float getParameter(VstInt32 index) override;
    void setParameter(VstInt32 index, float value) override;
    void setEngineParameter(VstInt32 index, float value) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    void setParameterAutomated(VstInt32 index, float value) override;
    virtual void refreshHostParameter(VstInt32 index);
    VstInt32 getParameterNumSteps(VstInt32 index);
    void getParameterDisplay(VstInt32 index, char* text) override;
    std::string getParameterDisplayText(VstInt32 index, float value);
    /** What the host's display shows for the parameter at `value` (not only the current one),
        in the same words and units as getParameterDisplay. */
    virtual std::string getParameterTextForValue(VstInt32 index, float value);
    /** The host value a typed text stands for, read back by the parameter's own display law;
        nothing when the text cannot be read. */
    virtual std::optional<float> readParameterTextValue(VstInt32 index, const std::string& text);
    /** Sets the parameter to the value a host's typed text stands for, as a user's edit. */
    bool string2parameter(VstInt32 index, const char* text) override;
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;
    /** The editor's listener has just evaluated the script's beginEdit for index: the beginEdit
        the same gesture brings next does not evaluate it a second time. -1 forgets the mark. */
    void markScriptToldOfBeginEdit(VstInt32 index) { scriptToldOfBeginEdit = index; }
    /** Tells scripts of a host value when they asked for it; never waits, coalesced per parameter. */
    void notifyParameterChange(VstInt32 index, float value);
    bool wantsIdleTimer() override { return true; }
    bool onIdle(void*& userData) override;
    /** Notes by number: note n is bit n % 64 of word n / 64. */
    using NoteSet = std::array<std::uint64_t, 2>;
    /** Also marks the notes the host strikes (note-ons with a velocity, any channel) for the
        editor's pads; a bit set per note, nothing waited for or allocated. */
    VstInt32 processEvents(VstEvents* events) override;
    /** The notes the host struck since the last take, which clears them. Message thread. */
    NoteSet takeStruckNotes();
    /** The last note the host struck, -1 before the first. Any thread. */
    int getLastStruckNote() const { return lastStruckNote.load(std::memory_order_relaxed); }
    /** Randomises the host parameters whose role matches. */
    void randomizeParameters(const std::string& role, float amount);

    // State, editor and host queries.
    VstInt32 setStateFromText(const std::string& text) override;
    VstInt32 loadDefaultState() override;
    bool openEditor(void* parent) override;
    /** What keeps the plug-in from using its content (what is missing or damaged, and where to
        install it), for its editor to say; empty while the content is usable. */
    virtual std::string describeUnusableContent() { return {}; }
    /** What its alert said of a damaged content container the project opened, with what to
        do; empty while every container is whole. */
    std::string describeDamagedContent() const;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Script context.
    void registerScriptApi() override;
    void destroyContext() override;

    // ProjectHost
    const Vuvazi::PluginDescription* getPluginDescription() const override;
    std::string getResourcePath(const std::string& name) const override;
    bool getConfigurationText(const std::string& key, std::string& text) const override;
    Vuvazi::GlobalEventsQueue* getGlobalEventsQueue() const override;
    bool checkPanelVersions(const picojson::object& versions) const override;
    void requestPresetLoad(ReruExpansion* expansion, const std::string& presetPath) override;
    void requestScriptEvaluation(std::string& text) override;
    Vuvazi::Configuration* getConfigurationStore() const override;
    int getNumHostParameters() const override;
    float getHostParameter(int index) override;
    void setHostParameter(int index, float value) override;
    float getHostParameterDefault(int index) override;
    void dropHostParameterTargets() override;
    void bindHostParameterTargets() override;
    void dropHostParameterNotifications() override;
    void forgetHostParameterModule(const Vuvazi::InternalPlugin* module) override;

    PluginEvents& getHub() const { return *hub; }
    ReruProject* getProject() const { return project; }
    // InstrumentScriptHost
    ParametersDefinition* getParametersDefinition() const override { return definition.get(); }
    ParameterTargetResolver& getParameterTargets() override { return resolver(); }

    /** The engine module as an instrument, or null while there is none. */
    ReruInstrument* getInstrument() const;
    /** The instrument's registered module of the uid, or null. */
    ReruPlugin* findPluginByUid(const std::string& uid) const;
    /** The instrument's registered object of the uid (the instrument included), or null. */
    Vuvazi::InternalPlugin* findPlugin(const std::string& uid) const;
    bool isProjectLoaded() const { return projectLoaded; }
    bool getWantParametersNotifications() const { return wantParametersNotifications.load(); }
    void setWantParametersNotifications(bool on) { wantParametersNotifications.store(on); }
    const HostParameterValues& getHostParameterValues() const { return hostParameterValues; }
    /** Message thread: applies the host writes parked while modules were being rebuilt. */
    void applyParkedParameters();
    /** Whether host writes wait for the end of a load (or of a module removal). */
    bool areHostParametersHeld() const { return parameterGate.isClosed() || parameterGate.hasParked(); }
    const std::string& getVersion() const { return version; }
    void setVersion(const std::string& text) { version = text; }
    /** Whether the instrument was built (the open call ran its creation). */
    bool isInstrumentCreated() const { return instrumentCreated; }

    /** File systems "createFilesystem" made and the scripts have not destroyed. */
    std::size_t getScriptFileSystemCount() const { return scriptFileSystems.size(); }
    /** Folder under which scripts may create file systems: the user content folder. */
    std::string getScriptFileSystemRoot() const;

    /** The text "vendorSpecific" answers for the base-folder query. */
    static constexpr VstInt32 baseFolderQuery = Vuvazi::HostDeviceCodes::marker;
    static constexpr VstIntPtr baseFolderQueryValue = Vuvazi::HostDeviceCodes::pluginFolderQuery;
    static constexpr VstIntPtr baseFolderAnswer = Vuvazi::HostDeviceCodes::answered;
    /** Bytes a host buffer of the base-folder query holds; a longer path is not copied. */
    static constexpr std::size_t baseFolderBufferBytes = 1024;
    /** Bytes of the host bridge's buffer for display texts; longer texts are cut. */
    static constexpr std::size_t hostTextBufferBytes = 256;

    // Script members of "plugin".
    std::string scriptGetParameterName(std::int32_t index);
    std::string scriptGetParameterDisplay(std::int32_t index, double value);
    std::int32_t scriptGetParameterNumSteps(std::int32_t index);
    double scriptGetParameter(std::int32_t index);
    void scriptSetParameter(std::int32_t index, double value);
    void scriptSetParameterAutomated(std::int32_t index, double value);
    void scriptEnableParameterAutomation(std::int32_t index, bool enabled);
    bool scriptIsParameterAutomationEnabled(std::int32_t index);
    void scriptLoadUserPreset(std::string name);
    void scriptLoadQuickSlotPreset(std::string slot);
    void scriptSaveQuickSlotPreset(std::string slot);
    std::string scriptGetQuickSlotPresetName(std::string slot);
    void scriptRandomizePreset(std::string name, double amount);
    std::string scriptGetConfigurationProperty(std::string key, std::string defaultValue);
    void scriptSetConfigurationProperty(std::string key, std::string value);
    void scriptWriteConfiguration();
    std::string scriptGetPluginDescriptionProperty(std::string key, std::string defaultValue);
    std::string scriptInstallDirectory();
    std::string scriptGetVersion() { return version; }
    std::string scriptUpdateServer();
    std::string scriptGetRemoteFile(std::string url) { return {}; }
    bool scriptIsLattix() { return false; }
    ReruProject* scriptProject() { return project; }
    std::int32_t scriptNumExpansions();
    ReruExpansion* scriptGetExpansion(std::int32_t index);
    ReruExpansion* scriptGetExpansionById(std::string id);
    std::int32_t scriptNumUserInstruments();
    std::string scriptGetUserInstrument(std::int32_t index);
    void scriptReloadUserInstruments();
    ReruInstrument* scriptInstrument() { return getInstrument(); }
    ReruPlugin* scriptGetModule(std::string uid);
    ReruModulator* scriptGetModulator(std::string uid);
    ReruOsc* scriptGetOscillator(std::string uid);
    ReruEffect* scriptGetEffect(std::string uid);
    ReruMidiPlayer* scriptGetMidiPlayer(std::string uid);
    ReruLayer* scriptGetLayer(std::string uid);
    std::string scriptGetProgramName();
    void scriptSetProgramName(std::string name);
    std::vector<std::string> scriptGetTags();
    void scriptSetTags(std::vector<std::string> tags);
    std::string scriptGetStash();
    void scriptSetStash(std::string text);
    void scriptSaveUserPreset(std::string name);
    std::int32_t scriptGetBendRangeUp();
    void scriptSetBendRangeUp(std::int32_t semitones);
    std::int32_t scriptGetBendRangeDown();
    void scriptSetBendRangeDown(std::int32_t semitones);
    std::vector<std::string> scriptFindModules(std::string pattern);
    void scriptRemoveModule(std::string uid);
    FileSystem* scriptCreateFilesystem(std::string path);
    void scriptDestroyFilesystem(FileSystem* fileSystem);
    void scriptSendNoteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity);
    void scriptSendMidiCC(std::int32_t channel, std::int32_t controller, std::int32_t value);
    std::vector<std::string> scriptRunOnAllInstances(std::string code, std::int32_t mode);
    std::int32_t scriptGetOversampling() { return getOversamplingExponent(); }
    void scriptSetOversampling(std::int32_t exponent);
    bool scriptGetWantParametersNotifications() { return wantParametersNotifications.load(); }
    void scriptSetWantParametersNotifications(bool on) { wantParametersNotifications.store(on); }

    /** Uids that a "findModules" pattern selects from an ascending list. */
    static std::vector<std::string> matchModuleUids(const std::vector<std::string>& uids,
                                                    const std::string& pattern);

protected:
    friend Vuvazi::InternalPlugin* buildInstrument(EngineVst& plugin, ReruProject& project);
    friend void destroyInstrument(EngineVst& plugin, Vuvazi::InternalPlugin& instrument);

    void createInstrument();
    ParameterTargetResolver& resolver();

private:
    class Targets;
    class LinkActions;

    static void deliverParameterNotifications(void* plugin, void* argument);
    bool applyParkedParametersCall(void*& userData);
    /** Whether a module may be looked up in the instrument's registry now: on the message thread,
        outside a load, or while writers are held and the registry is complete. */
    bool mayLookUpModules() const;
    void runParameterNotifications();
    std::vector<std::string> registeredModuleUids();

    ReruProject* project = nullptr;
    std::mutex stateMutex;
    bool projectLoaded = false;
    /** See markScriptToldOfBeginEdit; message thread. */
    VstInt32 scriptToldOfBeginEdit = -1;
    // Written by scripts, read by whichever thread writes a host parameter.
    std::atomic<bool> wantParametersNotifications{false};
    HostParameterValues hostParameterValues;
    // Host writes reach the modules only through cached targets, never while the message thread
    // rebuilds or removes modules: meanwhile they are parked and applied when it is done.
    HostParameterGate parameterGate;
    bool targetsDropped = false;
    bool resolvingTargets = false;
    Vuvazi::MainTimer::CallID parkedParametersCall;
    std::string version;

    bool instrumentCreated = false;
    bool displayRefreshPending = false;
    std::unique_ptr<ParametersDefinition> definition;
    std::unique_ptr<Targets> targets;
    std::unique_ptr<LinkActions> linkActions;
    // Script notifications of host values: one pending bit and the latest value per parameter,
    // delivered by one queued call at a time.
    AtomicBitSet notificationPending;
    HostParameterValues notificationValues;
    std::atomic<bool> notificationPosted{false};
    /** The host's notes struck since the editor last took them (see NoteSet). */
    std::array<std::atomic<std::uint64_t>, 2> struckNotes{};
    /** The last of them in the host's order, for the display of the last pad struck. */
    std::atomic<int> lastStruckNote{-1};
    std::atomic<std::uint64_t> notificationsCoalesced{0};
    std::vector<std::unique_ptr<FileSystem>> scriptFileSystems;

public:
    /** Notifications merged into one already waiting for the message thread. */
    std::uint64_t getCoalescedNotificationCount() const { return notificationsCoalesced.load(); }
};
} // namespace Reru
