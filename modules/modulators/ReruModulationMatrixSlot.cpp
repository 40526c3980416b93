/*
 * Turns a set of parameters into one modulation link between a source output and a target
 * parameter, both picked from lists in a configuration file. A changed pick is posted to the
 * message thread, where updateLink asks for the old link's removal and a new link through events;
 * other changes are written straight into the existing link. Both paths share the bound source and
 * the link's index in that source's list, held in atomics. Notices about removed links and deleted
 * modules keep that pair valid, and a state read restores it without requesting a link.
 */
#include "modules/modulators/ReruModulationMatrixSlot.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruModulator.h"
#include "framework/modules/ModulationLinksModel.h"
#include "framework/modules/VoiceManager.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"

#include <picojson.h>

#include <cmath>

namespace Reru
{
namespace
{
/** The entries of one configuration array: objects with a text "uid" and an integer under key
    (its low 32 bits); anything else is left out. */
std::vector<ReruModulationMatrixSlot::Entry> entriesOf(const picojson::value& config, const char* array,
                                                       const char* key)
{
    // An entry's place in this list is what a parameter value selects, so a skipped element moves
    // the later ones up by one.
    std::vector<ReruModulationMatrixSlot::Entry> entries;
    if (!config.is<picojson::object>()) return entries;
    const auto& object = config.get<picojson::object>();
    const auto found = object.find(array);
    if (found == object.end() || !found->second.is<picojson::array>()) return entries;
    for (const picojson::value& element : found->second.get<picojson::array>())
    {
        if (!element.is<picojson::object>()) continue;
        const auto& member = element.get<picojson::object>();
        const auto uid = member.find("uid");
        const auto index = member.find(key);
        if (uid == member.end() || !uid->second.is<std::string>() || index == member.end() ||
            !index->second.is<std::int64_t>())
            continue;
        // Going through unsigned types keeps just the low 32 bits: 4294967297 becomes 1.
        entries.push_back({uid->second.get<std::string>(),
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(
                               static_cast<std::uint64_t>(index->second.get<std::int64_t>())))});
    }
    return entries;
}

// Nearest step for a value in 0..1, giving 0 to steps inclusive: 0.4 with 5 steps is 2.5 after the
// offset, hence 2.
std::int32_t roundedIndex(float value, float steps)
{
    const float x = value * steps + 0.5f;
    // Converting a float outside the integer's range is undefined, so the value is clamped first;
    // NaN and infinity become 0.
    return std::isfinite(x) ? static_cast<std::int32_t>(std::clamp(x, -1.0e6f, 1.0e6f)) : 0;
}
} // namespace

// ---- voice

void ReruModulationMatrixSlot::Voice::setParameter(std::int32_t index, float value)
{
    // Writes that arrive while the voice is being allocated are dropped: starting a voice is no
    // edit and must not post an update or rewrite the link.
    if (!starting) static_cast<ReruModulationMatrixSlot*>(module)->handleParameterChange(index, value);
}

void ReruModulationMatrixSlot::Voice::markAllocated()
{
    starting = true;
    ReruVoice::markAllocated();
    starting = false;
}

// ---- module

ReruModulationMatrixSlot::ReruModulationMatrixSlot(ReruInstrument* owner, const std::string& uid)
    : ReruUtility(owner, uid), postedUpdate(Vuvazi::PostedCall::create([this] { updateLink(); }))
{
    // Runs after the base constructor, since it reads the project pointer.
    readConfig();
}

ReruModulationMatrixSlot::~ReruModulationMatrixSlot()
{
    // A posted update still waiting never reaches this slot.
    postedUpdate.reset();
}

// Fills both choice lists. The parameters store a fraction of the list length, so adding entries
// changes what a saved value picks: 0.25 is entry 1 of 4 but entry 2 of 8.
void ReruModulationMatrixSlot::readConfig()
{
    ReruExpansion* content = project != nullptr ? project->getFirstContent() : nullptr;
    FileSystem* files = content != nullptr ? content->getFileSystem() : nullptr;
    if (files != nullptr) config.parse(files->readWholeFile(configFileName, true));
    sources = entriesOf(config.getValue(), "sources", "output");
    targets = entriesOf(config.getValue(), "targets", "param");
}

void ReruModulationMatrixSlot::stop()
{
    ReruUtility::stop(); // ends every subscription of the module
    // Cleared so that the next start subscribes again.
    hubEventsConnected = false;
}

void ReruModulationMatrixSlot::start()
{
    ReruUtility::start();
    // A repeated start must not connect the handlers twice, or one removal would lower the link
    // index twice.
    if (hubEventsConnected) return;
    PluginEvents* events = getEvents();
    if (events == nullptr) return;
    // Set only once the events exist, so a start without them leaves a later start free to
    // connect.
    hubEventsConnected = true;
    events->modulationLinkRemoved.connectScoped(*this, [this](ReruModulator* modulator, std::size_t index)
                                                { onModulationLinkRemoved(modulator, index); });
    // The binding holds its modules by pointer: one that is deleted unbinds the slot (its link goes
    // with it) before it is destroyed, and before the instrument waits for the render in progress.
    events->pluginDeleted.connectScoped(
        *this, [this](const std::string& uid) { onModuleDeleted(uid); }, true);
}

std::string ReruModulationMatrixSlot::getParameterName(std::int32_t index)
{
    static const char* const names[] = {"Source", "Target",  "Mode",   "Min",          "Max",
                                        "Amount", "Enabled", "Shaper", "Shaper Amount"};
    // The table covers indices 3 to 11; numParameters must not go past 12 without a new name here.
    if (index >= 3 && index < numParameters) return names[index - 3];
    return ReruUtility::getParameterName(index);
}

float ReruModulationMatrixSlot::getParameterDefault(std::int32_t index)
{
    // Both picks default to 0, which is "None", so a new slot makes no link. Its range is 0 to 1
    // at full amount, enabled.
    switch (index)
    {
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
        return 0.0f;
    case 7:
    case 8:
    case 9:
    case 11:
        return 1.0f;
    default:
        return ReruUtility::getParameterDefault(index);
    }
}

std::string ReruModulationMatrixSlot::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case 3:
        return getSourceDisplay(choiceOf(value, sources.size()));
    case 4:
        return getTargetDisplay(choiceOf(value, targets.size()));
    case 5:
        // The step counts, 5 here and 14 for the curve, must match those in handleParameterChange
        // and updateLink, or the text would name another mode than the link uses.
        return Vuvazi::getModulationModeName(roundedIndex(value, 5.0f));
    case 9:
        return value > 0.5f ? "ON" : "OFF";
    case 10:
        return Vuvazi::getModulationCurveName(roundedIndex(value, 14.0f));
    default:
        return ReruUtility::getParameterDisplay(index, value);
    }
}

// Choice 0 means none and choice k is entry k, so n entries give n + 1 choices. With 4 entries,
// 0.25 gives 1, the first one.
std::int32_t ReruModulationMatrixSlot::choiceOf(float value, std::size_t n)
{
    return roundedIndex(value, static_cast<float>(n));
}

// Resolves a choice through the registry on each call, so a module that is absent counts as no
// source. output is written only on success; callers set it beforehand.
ReruModulator* ReruModulationMatrixSlot::findSource(std::int32_t choice, std::int32_t& output) const
{
    if (choice <= 0 || static_cast<std::size_t>(choice) > sources.size() || getRegistry() == nullptr)
        return nullptr;
    const Entry& entry = sources[static_cast<std::size_t>(choice - 1)];
    // A uid that belongs to another kind of module gives null here and is treated like a missing
    // one.
    auto* modulator = dynamic_cast<ReruModulator*>(getRegistry()->lookup(entry.uid));
    if (modulator != nullptr) output = entry.index;
    return modulator;
}

// The counterpart of findSource, accepting any ReruPlugin as target.
ReruPlugin* ReruModulationMatrixSlot::findTarget(std::int32_t choice, std::int32_t& parameter) const
{
    if (choice <= 0 || static_cast<std::size_t>(choice) > targets.size() || getRegistry() == nullptr)
        return nullptr;
    const Entry& entry = targets[static_cast<std::size_t>(choice - 1)];
    auto* module = dynamic_cast<ReruPlugin*>(getRegistry()->lookup(entry.uid));
    if (module != nullptr) parameter = entry.index;
    return module;
}

std::string ReruModulationMatrixSlot::getSourceDisplay(std::int32_t choice) const
{
    std::int32_t output = 0;
    ReruModulator* modulator = findSource(choice, output);
    if (modulator == nullptr) return "None";
    // With a single output its label would add nothing, so the module name stands alone.
    if (modulator->getNumModulatorOutputs() == 1) return modulator->getInstanceName();
    return modulator->getInstanceName() + ":" + modulator->getOutputLabel(output);
}

std::string ReruModulationMatrixSlot::getTargetDisplay(std::int32_t choice) const
{
    std::int32_t parameter = 0;
    ReruPlugin* module = findTarget(choice, parameter);
    if (module == nullptr) return "None";
    return module->getInstanceName() + ":" + module->getParameterName(parameter);
}

// Entry point for parameter changes from the voices. Source and target picks rebuild the link on
// the message thread; the other parameters change the existing link in place.
void ReruModulationMatrixSlot::handleParameterChange(std::int32_t index, float value)
{
    // While a state is read, changes are ignored: refreshParameterCache binds the modules itself,
    // and an update in the middle could act on half-read parameters.
    if (restoring.load() || index < 3 || index >= numParameters) return;
    if (index == sourceParameter || index == targetParameter)
    {
        // During a state read on the message thread the link follows at once; a change arriving
        // from the audio thread meanwhile is posted like any other.
        ReruInstrument* instrument = getOwnerInstrument();
        if (instrument != nullptr && instrument->restoringState.load() && Vuvazi::isUiThread())
        {
            updateLink();
            return;
        }
        // The posted call carries no value, because updateLink reads the current parameters when
        // it runs. If it cannot be queued, the link stays as it is and the drop is counted.
        Vuvazi::GlobalEventsQueue* events = getGlobalEventsQueue();
        if (!Vuvazi::UiRunnableQueue::postLambda(events != nullptr ? &events->getQueue() : nullptr,
                                                 *postedUpdate, false))
            droppedUpdates.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The source is loaded before the index, the reverse of the order in which updateLink
    // publishes them. Swapped, a new source could be paired with the old link's index.
    ReruModulator* modulator = source.load();
    const std::int64_t link = linkIndex.load();
    // Without a link nothing is written, and nothing is lost: updateLink reads all the properties
    // when it makes one.
    if (modulator == nullptr || link < 0) return;
    // The list cannot change meanwhile: its edits wait until no block renders (the link setters
    // also ignore an index past its end).
    const auto i = static_cast<std::size_t>(link);
    switch (index)
    {
    case 5:
        modulator->setLinkMode(i, roundedIndex(value, 5.0f));
        break;
    case 6:
        modulator->setLinkMin(i, value);
        break;
    case 7:
        modulator->setLinkMax(i, value);
        break;
    case 8:
        modulator->setLinkAmount(i, value);
        break;
    case 9:
        // The same threshold as in the display and in updateLink: exactly 0.5 is off.
        modulator->enableLink(i, value > 0.5f);
        break;
    case 10:
        modulator->setLinkCurve(i, roundedIndex(value, 14.0f));
        break;
    case 11:
        modulator->setLinkCurveAmount(i, value);
        break;
    default:
        break;
    }
}

void ReruModulationMatrixSlot::clearBinding()
{
    storeBinding(nullptr, 0, nullptr, 0);
}

// Four separate stores, not one atomic step. handleParameterChange depends only on source and
// linkIndex, so those two carry the ordering rule.
void ReruModulationMatrixSlot::storeBinding(ReruModulator* modulator, std::int32_t output, ReruPlugin* module,
                                            std::int32_t parameter)
{
    source.store(modulator);
    sourceOutput.store(output);
    target.store(module);
    targetParameterIndex.store(parameter);
}

void ReruModulationMatrixSlot::updateLink()
{
    // The audio thread writes link properties through the binding. The link list changes only
    // inside the requests, while the instrument renders nothing (its link edits pause it), and the
    // slot's own removal notice clears the binding there; the index is published before the source,
    // so a reader that sees the new source sees its index.
    std::int32_t newOutput = 0;
    std::int32_t newParameter = 0;
    ReruModulator* newSource = findSource(choiceOf(getParameter(sourceParameter), sources.size()), newOutput);
    ReruPlugin* newTarget = findTarget(choiceOf(getParameter(targetParameter), targets.size()), newParameter);
    // A missing module is bound with index 0, here and in refreshParameterCache, so that the
    // comparison below sees equal bindings as equal.
    if (newSource == nullptr) newOutput = 0;
    if (newTarget == nullptr) newParameter = 0;
    const bool same = newSource == source.load() && newOutput == sourceOutput.load() &&
                      newTarget == target.load() && newParameter == targetParameterIndex.load();
    PluginEvents* events = getEvents();

    if (!same && linkIndex.load() != -1)
    {
        // Both are copied before the request, since the removal notice it causes resets them
        // through onModulationLinkRemoved.
        ReruModulator* old = source.load();
        const std::int64_t index = linkIndex.load();
        if (events != nullptr && old != nullptr)
            events->removeModulationLinkRequested.fire(old, static_cast<std::size_t>(index));
        // Repeats what the notice does, for the case that no request was sent or no notice came.
        clearBinding();
        linkIndex.store(-1);
    }
    if (newSource == nullptr || newTarget == nullptr)
    {
        // Half a binding is kept for the next comparison. No link is made until both ends are
        // found.
        storeBinding(newSource, newOutput, newTarget, newParameter);
        return;
    }
    // An unchanged binding with a link is left alone, which also keeps a link restored from a
    // state from being added a second time. With index -1 the code goes on and tries again.
    if (same && linkIndex.load() != -1) return;

    // The new link starts with all current property values, as handleParameterChange passes on
    // only later changes.
    Vuvazi::ModulationLinkModel description;
    description.enabled = getParameter(9) > 0.5f;
    description.removable = false;
    description.amount = getParameter(8);
    description.min = getParameter(6);
    description.max = getParameter(7);
    description.mode = roundedIndex(getParameter(5), 5.0f);
    description.oneShot = false;
    description.curve = roundedIndex(getParameter(10), 14.0f);
    description.curveAmount = getParameter(11);
    description.sourceUid = newSource->getUid();
    description.targetUid = newTarget->getUid();
    description.userData = 0;
    description.targetParameter = newParameter;
    description.source = newOutput;
    description.id = Vuvazi::ModulationLinkModel::nextUniqueId();

    // Counted after the removal, which may have shortened this same list. With 3 links before,
    // success means 4 after and index 3.
    const std::size_t before = newSource->getLinks().size();
    // The description is a local and the list is checked right after, so the request must be
    // handled before fire returns.
    if (events != nullptr) events->addModulationLinkRequested.fire(&description);
    // The request reports nothing: the slot takes the last link only when it is the one asked for.
    const Vuvazi::ModulationLinksModel& links = newSource->getLinks();
    const std::size_t after = links.size();
    const bool added = after == before + 1 && links.getLinkTarget(after - 1) == description.targetUid &&
                       links.getLinkTargetParameter(after - 1) == description.targetParameter &&
                       links.getLinkSource(after - 1) == description.source;
    // When the link was not added the index is -1 but the binding is still stored, so property
    // changes do nothing and the next updateLink asks again.
    linkIndex.store(added ? static_cast<std::int64_t>(after - 1) : -1);
    storeBinding(newSource, newOutput, newTarget, newParameter);
}

// Keeps the index on the slot's own link as its source's list shrinks. Links of other modulators
// don't matter here.
void ReruModulationMatrixSlot::onModulationLinkRemoved(ReruModulator* modulator, std::size_t index)
{
    const std::int64_t link = linkIndex.load();
    if (modulator == nullptr || modulator != source.load() || link < 0) return;
    if (static_cast<std::int64_t>(index) == link)
    {
        linkIndex.store(-1);
        clearBinding();
    }
    else if (static_cast<std::int64_t>(index) < link)
        linkIndex.store(link - 1);
}

// Drops the binding when either end is deleted. The uids are read through the bound pointers, so
// this must run while both modules still exist.
void ReruModulationMatrixSlot::onModuleDeleted(const std::string& uid)
{
    const ReruModulator* modulator = source.load();
    const ReruPlugin* module = target.load();
    if ((modulator == nullptr || modulator->getUid() != uid) &&
        (module == nullptr || module->getUid() != uid))
        return;
    // No removal is requested, because the link goes with the deleted module. The index is reset
    // before the source, as in onModulationLinkRemoved.
    linkIndex.store(-1);
    clearBinding();
}

void ReruModulationMatrixSlot::writeState(picojson::value& state)
{
    ReruUtility::writeState(state);
    // The link's position is saved, or -1 without one, so that a restored slot can take up its
    // link again.
    if (state.is<picojson::object>())
        state.get<picojson::object>()["linkNumber"] =
            picojson::value(static_cast<std::int64_t>(linkIndex.load()));
}

bool ReruModulationMatrixSlot::readState(picojson::value& state)
{
    // The destructor lowers the flag on every way out, exceptions included; a flag left set would
    // make the slot ignore all later changes.
    struct Restoring
    {
        std::atomic<bool>& flag;
        explicit Restoring(std::atomic<bool>& flag) : flag(flag) { flag.store(true); }
        ~Restoring() { flag.store(false); }
    } restoringScope(restoring);
    // A state without an integer "linkNumber" means no link.
    std::int64_t number = -1;
    if (state.is<picojson::object>())
    {
        const auto& object = state.get<picojson::object>();
        const auto found = object.find("linkNumber");
        if (found != object.end() && found->second.is<std::int64_t>())
            number = found->second.get<std::int64_t>();
    }
    // Only the index is restored here; the modules are bound in refreshParameterCache.
    linkIndex.store(number);
    return ReruUtility::readState(state);
}

// Binds the modules that the refreshed parameters name, without requesting a link or touching
// linkIndex. Together with the index from readState this takes over the restored link, and a later
// updateLink finds the same binding and leaves it.
void ReruModulationMatrixSlot::refreshParameterCache(bool keepBypass)
{
    struct Restoring
    {
        std::atomic<bool>& flag;
        explicit Restoring(std::atomic<bool>& flag) : flag(flag) { flag.store(true); }
        ~Restoring() { flag.store(false); }
    } restoringScope(restoring);
    ReruUtility::refreshParameterCache(keepBypass);
    std::int32_t output = 0;
    std::int32_t parameter = 0;
    ReruModulator* modulator = findSource(choiceOf(getParameter(sourceParameter), sources.size()), output);
    ReruPlugin* module = findTarget(choiceOf(getParameter(targetParameter), targets.size()), parameter);
    storeBinding(modulator, modulator != nullptr ? output : 0, module, module != nullptr ? parameter : 0);
}

Vuvazi::IVoiceManager* ReruModulationMatrixSlot::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruModulationMatrixSlot::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up once, at the first call: if the type is not registered by then, the empty info is
    // returned from there on.
    static const ReruPluginInfo* info = findModuleTypeInfo("@ModMatrixSlot");
    return info != nullptr ? *info : none;
}
} // namespace Reru
