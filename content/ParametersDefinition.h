#pragma once

#include "content/AtomicBitSet.h"
#include "content/HostParameterValues.h"
#include "framework/state/JsonParametersDescription.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vuvazi
{
class InternalPlugin;
class ModulationLinksModel;
} // namespace Vuvazi

namespace Reru
{
class FileSystem;

/** What the parameter mapping needs of the instrument: its modules by uid, the modulation links
    of modulators and module step counts. Lookups may run on the audio thread; results are cached
    by the definition, so a lookup runs once per target until the caches are cleared. */
class ParameterTargetResolver
{
public:
    virtual ~ParameterTargetResolver() = default;
    /** The module registered under uid, or null. */
    virtual Vuvazi::InternalPlugin* findModule(const std::string& uid) = 0;
    /** The link list of a module that is a modulator, or null for any other module. */
    virtual Vuvazi::ModulationLinksModel* findModulationLinks(Vuvazi::InternalPlugin& module) = 0;
    /** The number of steps of a module parameter; 0 for a continuous one. */
    virtual std::int32_t getParameterNumSteps(Vuvazi::InternalPlugin& module, std::int32_t index)
    {
        return 0;
    }
};

/** The host-facing work of a scheduled parameter link, done by the engine plug-in. */
class ScheduledLinkActions
{
public:
    virtual ~ScheduledLinkActions() = default;
    /** The parameter's value was read back from its targets and marked changed: tell scripts. */
    virtual void parameterRefreshed(int index, float value) = 0;
    /** Report the value to the host as automation. */
    virtual void reportValueToHost(int index, float value) = 0;
    /** Ask the host to refresh its parameter display at the next idle. */
    virtual void requestHostDisplayRefresh() = 0;
    /** An edit gesture on the parameter, begun and ended at once. */
    virtual void sendHostEditGesture(int index) = 0;
};

/** The host parameters of a project, read from "parameters.json": each maps its normalised host
    value onto module parameters, onto modulation-link properties or onto other host parameters,
    and back; with display texts, defaults, steps, edit gestures, trigger parameters and
    parameter links scheduled for the instrument's control tick.

    Loading and everything that shows or parses texts run on the message thread. applyParameter,
    processTriggers and runScheduledLinks also run on the audio thread: they neither allocate nor
    lock (the sets and tables are sized when loading, module lookups are cached). */
class ParametersDefinition : public Vuvazi::JsonParametersDescription
{
public:
    /** The most host parameters a content may define; those past it are not defined. */
    static constexpr std::size_t maxParameters = 4096;

    /** Where a host value goes: a module parameter, or a property of a modulation link. */
    struct Target
    {
        std::string uid;
        /** Module parameter index, or for a link target the link property number. */
        std::int32_t parameter = 0;
        /** Index in the modulator's link list; negative for a module-parameter target. */
        std::int32_t link = -1;
        float low = 0.0f;
        float high = 1.0f;
        float x1 = 0.0f;
        float x2 = 1.0f;
        float inverseWidth = 1.0f;

        bool isLinkTarget() const { return link >= 0; }
        bool contains(float v) const { return v >= x1 && v <= x2; }
        /** The module-side value of a host value. */
        float forward(float v) const;
        /** The host value of a module-side value, within 0..1. */
        float inverse(float m) const;
    };

    /** A parameter link: a change of this parameter schedules an action on another one. */
    struct Link
    {
        std::int32_t destination = 0;
        std::int32_t mode = 0;
        std::int32_t delay = 0;
        bool endEdit = false;
    };

    ParametersDefinition();
    ~ParametersDefinition() override;
    ParametersDefinition(const ParametersDefinition&) = delete;
    ParametersDefinition& operator=(const ParametersDefinition&) = delete;

    // Loading.

    /** Reads "parameters.json" of the main content package; without one, says so and stays empty. */
    void loadFromContent(FileSystem* mainContent);
    /** Parses the text and builds every parameter; problems are reported and loading goes on. */
    void init(const std::string& text);
    /** Hands the id and index of every parameter, in order, to the script context's global setter. */
    void defineScriptGlobals(const std::function<void(const std::string& name, int index)>& define);
    /** Shows the alert "Error loading parameters.json" with the text. */
    virtual void reportLoadError(const std::string& text);
    void reportParseError(const std::string& error) override { reportLoadError(error); }

    // What the records say.

    /** The parameter's id; the empty text when out of range, absent or refused. */
    const std::string& getParameterId(int index) const;
    /** The index of the id; -1 and the alert "Error looking up parameter" when no parameter has it. */
    int findParameterIndex(const std::string& id) const;
    std::int64_t getGroupIndex(int index) const;
    char getSubmenuDelimiter(int index) const;
    bool isHidden(int index) const;
    bool canModifyOtherParams(int index) const;
    bool isSwitch(int index) const;
    bool isTrigger(int index) const;
    /** Whether the parameter drives other parameters instead of targets. */
    bool isReference(int index) const;
    int getNumGroups() const;
    std::string getGroupName(int index) const;
    /** False without a role; "*" matches every parameter with one. */
    bool matchesRole(int index, const std::string& role) const;
    const std::vector<Target>& getTargets(int index) const;
    const std::vector<int>& getDrivenIndices(int index) const;
    const std::vector<Link>& getLinks(int index) const;
    int getRecordSteps(int index) const;
    float getRecordDefault(int index) const;
    const std::vector<std::string>& getDisplayTexts(int index) const;
    int getRecordCount() const { return static_cast<int>(records.size()); }

    // Mapping at run time.

    /** Writes the host value through the parameter's targets (or driven parameters), arms its
        trigger, schedules its links, re-applies its "pa" list and stores the value. */
    void applyParameter(ParameterTargetResolver& modules, HostParameterValues& values, int index,
                        float value);
    void beginEdit(ParameterTargetResolver& modules, int index);
    /** Also schedules the links that wait for the end of an edit. */
    void endEdit(ParameterTargetResolver& modules, int index);
    /** The host value read back from the first resolvable target; 0 when none resolves. */
    float getValueFromTargets(ParameterTargetResolver& modules, HostParameterValues& values, int index);
    void setValueAt(ParameterTargetResolver& modules, HostParameterValues& values, int index);
    void refreshAllValues(ParameterTargetResolver& modules, HostParameterValues& values);
    void markChanged(int index);
    /** The display text for value, or for the current value when value is -1. */
    std::string getDisplayText(ParameterTargetResolver& modules, HostParameterValues& values, int index,
                               float value);
    /** readDisplayText, with 0 for a text that cannot be read. */
    float parseDisplayText(ParameterTargetResolver& modules, int index, const std::string& text);
    /** The host value a typed text stands for, read back through the parameter's own display law:
        a menu entry by its text, a link property by its text, else the display module's reading
        of the text without the record's unit, mapped back through the first target. Nothing
        when the text cannot be read, so that the value stays as it was. */
    std::optional<float> readDisplayText(ParameterTargetResolver& modules, int index,
                                         const std::string& text);
    float getDefaultValue(ParameterTargetResolver& modules, int index);
    /** -1 outside the list or when nothing knows the step count. */
    int getNumSteps(ParameterTargetResolver& modules, int index);
    std::string getDisplayName(ParameterTargetResolver& modules, int index);
    bool isAutomatable(int index) override;
    /** Also takes effect for the host's automation at once. */
    void setAutomatable(int index, bool on) override;

    /** Control tick: every armed trigger becomes fired. */
    void processTriggers();
    /** Control tick: counts the delays of scheduled links down and carries out the links that are due. */
    void runScheduledLinks(ParameterTargetResolver& modules, HostParameterValues& values,
                           ScheduledLinkActions& actions);
    void clearPendingLinks();
    /** After a state load: clears the flags, refills the automation cache and resolves every target. */
    void resetRuntimeState(ParameterTargetResolver& modules);
    void clearCaches();
    void forgetModule(const Vuvazi::InternalPlugin* module);
    /** Shows one "Error loading parameters.json" alert naming every parameter whose target or
        display module is not in the instrument; answers how many references are missing. */
    int reportUnresolvedModules(ParameterTargetResolver& modules);

    // What changed, for the message thread.

    bool hasChangedParameters() const { return changedFlag.load(std::memory_order_acquire); }
    /** Clears the flag and calls back once per changed index, in ascending order, clearing each bit. */
    void takeChangedParameters(const std::function<void(int)>& callback);
    bool hasFiredTriggers() const { return firedFlag.load(std::memory_order_acquire); }
    /** Clears the flag and calls back once per fired trigger, in ascending order, clearing each bit. */
    void takeFiredTriggers(const std::function<void(int)>& callback);
    bool hasPendingLinks() const { return linksPending.load(std::memory_order_acquire); }
    bool isArmed(int index) const { return armed.test(index); }

private:
    /** A pointer cached by any thread. */
    template <class T> struct Cached
    {
        std::atomic<T*> pointer{nullptr};
        Cached() = default;
        Cached(const Cached& other) : pointer(other.get()) {}
        Cached& operator=(const Cached& other)
        {
            pointer.store(other.get(), std::memory_order_release);
            return *this;
        }
        T* get() const { return pointer.load(std::memory_order_acquire); }
        void set(T* p) { pointer.store(p, std::memory_order_release); }
    };

    struct TargetCache
    {
        Cached<Vuvazi::InternalPlugin> module;
        Cached<Vuvazi::ModulationLinksModel> links;
    };

    struct Record
    {
        std::string id;
        std::string name;
        std::vector<Target> targets;
        std::vector<TargetCache> caches;
        std::vector<std::string> drivenIds;
        std::vector<int> driven;
        std::vector<Link> links;
        std::vector<std::int32_t> reapply;
        std::unique_ptr<std::atomic<bool>> reapplyGuard = std::make_unique<std::atomic<bool>>(false);
        bool canModifyOtherParams = false;
        bool hidden = false;
        char submenuDelimiter = 0;
        std::int64_t group = -1;
        bool isSwitch = false;
        bool isTrigger = false;
        std::int32_t steps = -1;
        std::string role;
        float defaultValue = -1.0f;
        std::string displayModuleUid;
        std::int32_t displayParameter = 0;
        std::vector<std::string> displayTexts;
        std::string unit;
        Cached<Vuvazi::InternalPlugin> displayModule;
    };

    struct PendingLink
    {
        std::atomic<std::int32_t> mode{0};
        std::atomic<std::int32_t> delay{0};
    };

    void readRecord(const picojson::value& entry, Record& record, std::vector<std::string>& problems);
    void rejectReferenceCycles(std::vector<std::string>& problems);
    int lookUpId(const std::string& id) const;
    const Record* recordAt(int index) const;
    Vuvazi::InternalPlugin* resolveModule(ParameterTargetResolver& modules, const Target& target,
                                          TargetCache& cache);
    Vuvazi::ModulationLinksModel* resolveLinks(ParameterTargetResolver& modules, const Target& target,
                                               TargetCache& cache);
    Vuvazi::InternalPlugin* findDisplayModule(ParameterTargetResolver& modules, int index, float v);
    void schedule(const Link& link);
    void writeTargets(ParameterTargetResolver& modules, Record& record, float value);
    void takeBits(AtomicBitSet& bits, std::atomic<bool>& flag, const std::function<void(int)>& callback);

    std::vector<Record> records;
    std::map<std::string, int> ids;
    AtomicBitSet automatable;
    std::unique_ptr<PendingLink[]> pending;
    std::size_t pendingCount = 0;
    std::atomic<bool> linksPending{false};
    AtomicBitSet armed;
    std::atomic<bool> armedFlag{false};
    AtomicBitSet fired;
    std::atomic<bool> firedFlag{false};
    AtomicBitSet changed;
    std::atomic<bool> changedFlag{false};
    picojson::value groupNames{picojson::array()};
    picojson::value linkEntries{picojson::array()};
};
} // namespace Reru
