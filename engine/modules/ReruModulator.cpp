/*
 * Keeps the descriptions of a modulator's links in linksModel and attaches runtime links between
 * voices to match them. Requests go out as hub events, and whoever serves them comes back in
 * through addModulationLink and removeModulationLink, which edit the list under a LinkEditBlock
 * and report the new row count. Rebuilding the voices takes the links down first and makes them
 * again with recreateLinks, which also serves duplication and loading. Loaded links wait in
 * pendingLinks until refreshParameterCache runs with keepBypass set.
 */
#include "engine/modules/ReruModulator.h"

#include "engine/PluginEvents.h"
#include "engine/modules/LayerPlayState.h"
#include "engine/modules/ModulationLinkHost.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "framework/threads/UiThread.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
// The name and default tables are indexed by parameter index minus numBaseParameters, so this must
// cover the whole range that isOwnParameter accepts. Raising numModulatorParameters alone would
// let an index read past their end.
constexpr std::int32_t numOwnParameters = 4;

// Does no range check of its own: callers ask isOwnParameter first and pass the index relative to
// numBaseParameters.
const std::string& ownParameterName(std::int32_t i)
{
    static const std::string names[numOwnParameters] = {"Mod amount", "Freeze", "unused", "unused"};
    return names[i];
}

constexpr float ownParameterDefaults[numOwnParameters] = {1.0f, 0.0f, 0.0f, 0.0f};

bool isOwnParameter(std::int32_t index)
{
    return index >= ReruPlugin::numBaseParameters && index < ReruModulator::numModulatorParameters;
}

/** Whether the module is the layer whose play state that is (null: no layer). */
bool isLayerOf(ReruPlugin* module, const LayerPlayState* state)
{
    // The null test has to come first: a module that is no layer casts to null as well, and would
    // otherwise count as a match for a null state.
    return state != nullptr && dynamic_cast<const LayerPlayState*>(module) == state;
}

/** Keeps the audio thread out while the message thread edits links: note-on and note-off link
    and unlink voices through the same lists and pool, which have no lock of their own. A change
    made on the audio thread itself (a request fired from there) needs no block. */
class LinkEditBlock
{
public:
    // The stored pointer doubles as the record of whether a block was taken, so the destructor
    // undoes exactly what the constructor did. With a null owner, or away from the UI thread, both
    // do nothing.
    explicit LinkEditBlock(ModulationLinkHost* owner)
        : instrument(owner != nullptr && Vuvazi::isUiThread() ? owner : nullptr)
    {
        if (instrument != nullptr) instrument->blockProcessing();
    }
    ~LinkEditBlock()
    {
        if (instrument != nullptr) instrument->unblockProcessing();
    }
    // A copy would unblock a second time for a single block.
    LinkEditBlock(const LinkEditBlock&) = delete;
    LinkEditBlock& operator=(const LinkEditBlock&) = delete;

private:
    ModulationLinkHost* instrument;
};

// Has the untyped signature of the UI queue so that postRowCount can call it directly or push it.
// The count is read when the call runs, so a queued call reports the size of that moment, not of
// the moment it was posted.
void fireRowCount(void* userData, void*)
{
    auto* modulator = static_cast<ReruModulator*>(userData);
    modulator->linksModel.rowCountChanged.fire(static_cast<int>(modulator->linksModel.size()));
}

// Takes slot 0 of the pool whether or not that voice is active, unlike firstActiveVoice. The
// capacity test keeps index 0 valid, and a voice of another type gives null.
ReruModulator::ModulatorVoice* firstPoolVoice(ReruPlugin& module)
{
    Vuvazi::InternalSynth::VoiceManagerUse use(module);
    if (use.manager == nullptr || use.manager->getCapacity() < 1) return nullptr;
    return dynamic_cast<ReruModulator::ModulatorVoice*>(use.manager->getPoolVoice(0));
}

// The manager comes from the caller, who must keep its VoiceManagerUse alive for as long as the
// voice is used.
ReruModulator::ModulatorVoice* firstActiveVoice(Vuvazi::IVoiceManager* manager)
{
    return manager != nullptr ? dynamic_cast<ReruModulator::ModulatorVoice*>(manager->getActiveVoice(0))
                              : nullptr;
}

// Target, parameter and source slot are left out because makeLink has already written them for the
// new row; only the adjustable settings are carried over.
void copySettings(Vuvazi::ModulationLinksModel& list, std::size_t index,
                  const Vuvazi::ModulationLinkModel& from)
{
    list.setLinkMode(index, from.mode);
    list.setLinkAmount(index, from.amount);
    list.setLinkMax(index, from.max);
    list.setLinkMin(index, from.min);
    list.setLinkOneShot(index, from.oneShot);
    list.enableLink(index, from.enabled);
    list.setLinkRemovable(index, from.removable);
    list.setLinkCurve(index, from.curve);
    list.setLinkCurveAmount(index, from.curveAmount);
}
} // namespace

ReruModulator::ReruModulator(ReruInstrument* owner, const std::string& name) : ReruPlugin(owner, name) {}

ReruModulator::~ReruModulator() = default;

void ReruModulator::start()
{
    ReruPlugin::start();
    connectHubEvents();
    if (!canBeMainEnvelope()) return;
    // The first modulator to start with canBeMainEnvelope() true becomes the main envelope; later
    // ones find the place taken and leave it alone.
    if (LayerPlayState* layer = layerState)
        if (!layer->hasMainEnvelope()) layer->adoptMainEnvelope(this);
}

void ReruModulator::stop()
{
    ReruPlugin::stop(); // ends every subscription of the module
    // Without this reset the next start() would return early from connectHubEvents and the module
    // would stay deaf to the hub.
    hubEventsConnected = false;
}

void ReruModulator::connectHubEvents()
{
    PluginEvents* events = getEvents();
    // A second start must not answer every event twice.
    if (events == nullptr || hubEventsConnected) return;
    hubEventsConnected = true;
    events->moduleUidChanged.connectScoped(*this, [this](const std::string& oldUid, const std::string& newUid)
                                           { retargetLinks(oldUid, newUid); });
    events->removeModule.connectScoped(*this,
                                       [this](const std::string& uid)
                                       {
                                           // Asked before the block is taken, so removing a module
                                           // this modulator has no link to does not interrupt
                                           // processing.
                                           if (!linksModel.hasLinkTo(uid)) return;
                                           std::int64_t removed = 0;
                                           {
                                               // The inner scope ends the block before
                                               // postRowCount, which may run observers at once on
                                               // the UI thread.
                                               LinkEditBlock block(linkHost);
                                               removed = linksModel.removeLinksTo(uid);
                                           }
                                           if (removed > 0) postRowCount();
                                       });
    events->effectRoutingChanged.connectScoped(*this, [this](ReruEffect* effect)
                                               { onEffectRoutingChanged(effect); });
    events->modulatorRoutingChanged.connectScoped(*this, [this](ReruModulator* modulator)
                                                  { onModulatorRoutingChanged(modulator); });
    events->queryModulationLinks.connectScoped(
        *this,
        [this](const std::string& uid, int parameter, std::vector<Vuvazi::ModulationLinkModel>& out)
        {
            for (std::size_t i = 0; i < linksModel.size(); ++i)
            {
                const Vuvazi::ModulationLinkModelPtr link = linksModel.getLink(i);
                if (link == nullptr || link->targetUid != uid) continue;
                // A parameter of -1 asks for the links to any parameter of the module.
                if (parameter != -1 && link->targetParameter != parameter) continue;
                Vuvazi::ModulationLinkModel copy;
                // The copy gets an id of its own, so it cannot be confused with the live link,
                // whose runtime links are found by id.
                copy.id = Vuvazi::ModulationLinkModel::nextUniqueId();
                copy.sourceUid = getUid();
                copy.targetUid = link->targetUid;
                copy.targetParameter = link->targetParameter;
                copy.source = link->source;
                copy.mode = link->mode;
                copy.enabled = link->enabled;
                copy.amount = link->amount;
                copy.min = link->min;
                copy.max = link->max;
                copy.oneShot = link->oneShot;
                out.push_back(std::move(copy));
            }
        });
}

std::string ReruModulator::getParameterName(std::int32_t index)
{
    if (isOwnParameter(index)) return ownParameterName(index - numBaseParameters);
    return ReruPlugin::getParameterName(index);
}

float ReruModulator::getParameterDefault(std::int32_t index)
{
    if (isOwnParameter(index)) return ownParameterDefaults[index - numBaseParameters];
    return ReruPlugin::getParameterDefault(index);
}

bool ReruModulator::isBipolarParameter(std::int32_t index)
{
    // Another modulator's addModulationLink asks its target this question to choose the link mode,
    // so a non-zero bipolar field makes new links to Mod amount bipolar.
    return index == modAmountParameter && bipolar != 0;
}

std::string ReruModulator::getParameterDisplay(std::int32_t index, float value)
{
    // The threshold itself counts as off: 0.5 shows OFF and 0.51 shows ON.
    if (index == freezeParameter) return value > 0.5f ? "ON" : "OFF";
    if (isOwnParameter(index)) return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    return ReruPlugin::getParameterDisplay(index, value);
}

std::optional<float> ReruModulator::readParameterText(std::int32_t index, const std::string& text)
{
    if (index == freezeParameter) return Vuvazi::readOnOff(text);
    return ReruPlugin::readParameterText(index, text);
}

void ReruModulator::writeState(picojson::value& state)
{
    // The base goes first because the keys below are added to the JSON object it leaves in state.
    ReruPlugin::writeState(state);
    auto& object = state.get<picojson::object>();
    picojson::value links;
    linksModel.writeToJson(links);
    object["links"] = std::move(links);
    object["o"] = picojson::value(static_cast<std::int64_t>(storedValue));
    object["bp"] = picojson::value(static_cast<std::int64_t>(bipolar));
    if (!outputNames.empty())
    {
        picojson::array names;
        for (const std::string& text : outputNames)
            names.emplace_back(text);
        object["customOutputs"] = picojson::value(std::move(names));
    }
}

bool ReruModulator::readState(picojson::value& state)
{
    // While loadingState is set, rebuildVoices takes its plain path and does not touch links. The
    // earlier value is put back instead of false, so a load nested in another stays marked, and
    // the guard does so on the early return too.
    const bool wasLoading = loadingState;
    loadingState = true;
    struct Restore
    {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{loadingState, wasLoading};

    // Done before the base reads anything, so a load that fails still leaves the modulator without
    // links, names or pending links.
    removeAllModulationLinks();
    outputNames.clear();
    pendingLinks.reset();

    if (!ReruPlugin::readState(state)) return false;
    const auto& object = state.get<picojson::object>();
    const auto member = [&object](const char* key) -> const picojson::value*
    {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &found->second;
    };

    const picojson::value* links = member("links");
    if (links != nullptr && links->is<picojson::array>() && !links->get<picojson::array>().empty())
    {
        if (linkHost != nullptr)
            linkHost->announceLinks(static_cast<std::int64_t>(links->get<picojson::array>().size()));
        // Kept as a copy because the state belongs to the caller, while the links are made later
        // in applyPendingLinks. An empty array is neither announced nor kept, so hasPendingLinks()
        // stays false.
        pendingLinks = std::make_unique<picojson::value>(*links);
    }
    double number = 0.0;
    // Clamping comes before the cast because a double outside the int32 range has no defined
    // conversion: 3000000000 is stored as 2147483647. NaN and infinity give 0, and a missing key
    // leaves storedValue as it was.
    if (const picojson::value* stored = member("o");
        stored != nullptr && Vuvazi::readJsonNumber(*stored, number))
        storedValue = std::isfinite(number)
                          ? static_cast<std::int32_t>(std::clamp(number, -2147483648.0, 2147483647.0))
                          : 0;
    // Polarity is accepted as a boolean or as a number, so true and 1 both give 1. Anything else,
    // including a missing key or a non-finite number, leaves the 0 set here.
    bipolar = 0;
    if (const picojson::value* polarity = member("bp"))
    {
        if (polarity->is<bool>())
            bipolar = polarity->get<bool>() ? 1 : 0;
        else if (Vuvazi::readJsonNumber(*polarity, number) && std::isfinite(number))
            bipolar = static_cast<std::int32_t>(std::clamp(number, -2147483648.0, 2147483647.0));
    }
    if (const picojson::value* names = member("customOutputs");
        names != nullptr && names->is<picojson::array>())
        for (const picojson::value& text : names->get<picojson::array>())
            if (text.is<std::string>()) outputNames.push_back(text.get<std::string>());
    return true;
}

float ReruModulator::getInstanceCost()
{
    return ReruPlugin::getInstanceCost() * getInverseControlPeriod();
}

ReruPlugin* ReruModulator::duplicate()
{
    ReruPlugin* copy = ReruPlugin::duplicate();
    // The copy receives this modulator's list and requests the links in its own name. A null copy,
    // or one of another type, fails the cast and is returned untouched.
    if (auto* modulator = dynamic_cast<ReruModulator*>(copy)) modulator->recreateLinks(linksModel);
    return copy;
}

void ReruModulator::rebuildVoices(bool notifyAfter, bool restartVoice)
{
    // Without a hub no link could be made again: the links are left as they are.
    if (loadingState || getEvents() == nullptr)
    {
        ReruPlugin::rebuildVoices(notifyAfter, restartVoice);
        return;
    }
    // A working copy is needed because removeAllModulationLinks empties linksModel before the
    // voices are rebuilt.
    Vuvazi::ModulationLinksModel kept = linksModel;
    if (processingLevel.load() == 0)
    {
        std::size_t i = 0;
        while (i < kept.size())
        {
            auto* target = linkHost != nullptr
                               ? dynamic_cast<ReruPlugin*>(linkHost->findModule(kept.getLinkTarget(i)))
                               : nullptr;
            // A modulator at level 0 keeps a link only if the target is not its own layer, the
            // parameter is not 0, the target shares its parent layer when it has one, and the
            // target is at level 0 too. A uid that finds no module is not dropped here, but
            // recreateLinks skips it.
            const bool drop =
                target != nullptr && (isLayerOf(target, layerState) || kept.getLinkTargetParameter(i) == 0 ||
                                      (parentLayer != nullptr && target->getParentLayer() != parentLayer) ||
                                      target->getCurrentProcessingLevel() != 0);
            // The index stays put after a removal because the next row moves into its place:
            // dropping row 1 of 3 makes the old row 2 the new row 1.
            if (drop)
                kept.removeLink(i);
            else
                ++i;
        }
    }
    // The links must go while the old voices still exist, since removal walks those voices to
    // unlink their runtime links. They are made again once the new voices are there.
    removeAllModulationLinks();
    ReruPlugin::rebuildVoices(notifyAfter, restartVoice);
    recreateLinks(kept);
}

void ReruModulator::voicesRebuilt()
{
    // Modulators that hear this answer by default with rebuildLinksFor, which remakes their links
    // to this module against its new voices.
    if (PluginEvents* events = getEvents()) events->modulatorRoutingChanged.fire(this);
}

void ReruModulator::refreshParameterCache(bool keepBypass)
{
    ReruPlugin::refreshParameterCache(keepBypass);
    if (keepBypass) applyPendingLinks();
}

void ReruModulator::applyPendingLinks()
{
    if (pendingLinks == nullptr) return;
    Vuvazi::ModulationLinksModel pending;
    pending.readFromJson(*pendingLinks);
    // Cleared before the links are made, so a refresh that happens meanwhile finds nothing pending
    // and cannot apply them twice.
    pendingLinks.reset();
    recreateLinks(pending);
}

void ReruModulator::changeProcessingLevel(std::uint8_t level)
{
    // The level has to be set before the rebuild, which chooses the links to keep by the current
    // level.
    setProcessingLevel(level);
    rebuildVoices(true, true);
}

float ReruModulator::getModulatorOutput(std::int32_t index)
{
    {
        // The scope gives the manager back before getIdleOutput is called. A first voice that is
        // not a ModulatorVoice also ends in the idle output.
        VoiceManagerUse use(*this);
        if (use.manager != nullptr && use.manager->getNumActiveVoices() > 0)
            if (ModulatorVoice* voice = firstActiveVoice(use.manager)) return voice->getOutput(index);
    }
    return getIdleOutput(index);
}

void ReruModulator::retargetLinks(const std::string& oldUid, const std::string& newUid)
{
    for (std::size_t i = 0; i < linksModel.size(); ++i)
        if (linksModel.getLinkTarget(i) == oldUid) linksModel.setLinkTarget(i, newUid);
}

// The row is filled completely, including the settings written by complete, before attach hands
// the list and index to the runtime link. The row count is posted before the later returns, so
// observers hear of the new row even when no runtime link is attached.
template <class Complete>
void ReruModulator::makeLink(ReruPlugin* target, std::int32_t parameter, std::int32_t slot,
                             Complete&& complete)
{
    if (target == nullptr) return;
    LinkEditBlock block(linkHost);
    const std::size_t index = linksModel.addLink();
    linksModel.setLinkTarget(index, target->getUid());
    linksModel.setLinkUserData(index, static_cast<std::uint64_t>(target->getSerialNumber()));
    linksModel.setLinkTargetParameter(index, parameter);
    linksModel.setLinkSource(index, slot);
    linksModel.setLinkRemovable(index, true);
    complete(index);
    postRowCount();

    // A parameter with a modulation target of its own is used directly. Otherwise the target's
    // single voice serves, but only if its capacity is exactly 1: with a capacity of 8 the
    // description alone is kept.
    Vuvazi::ModulationTarget* runtimeTarget = target->getParameterModulationTarget(parameter);
    ModulatorVoice* source = firstPoolVoice(*this);
    if (runtimeTarget == nullptr)
    {
        VoiceManagerUse use(*target);
        if (use.manager == nullptr || use.manager->getCapacity() != 1) return;
        runtimeTarget = dynamic_cast<ReruVoice*>(use.manager->getActiveVoice(0));
    }
    // Polyphonic targets are linked voice by voice when notes start.
    if (runtimeTarget == nullptr || source == nullptr || source->pool == nullptr) return;
    Vuvazi::ModulationLink* link = source->pool->acquire();
    // An exhausted pool is tolerated: the description stays in the list without a runtime link.
    if (link != nullptr) link->attach(source, runtimeTarget, linksModel, index);
}

void ReruModulator::addModulationLink(ReruPlugin* target, std::int32_t parameter, std::int32_t slot)
{
    makeLink(target, parameter, slot,
             [&](std::size_t index)
             {
                 // Dereferencing target is fine here because makeLink returns on a null target
                 // before it calls this.
                 linksModel.setLinkMode(index, target->isBipolarParameter(parameter)
                                                   ? Vuvazi::modulationBipolar
                                                   : Vuvazi::modulationScaled);
             });
}

void ReruModulator::addModulationLinkFromModel(Vuvazi::ModulationLinkModel* model)
{
    if (model == nullptr || linkHost == nullptr) return;
    auto* target = dynamic_cast<ReruPlugin*>(linkHost->findModule(model->targetUid));
    // Copied first so that the settings stay readable even if the model belongs to the very list
    // that makeLink is about to grow.
    const Vuvazi::ModulationLinkModel description = *model;
    makeLink(target, static_cast<std::int32_t>(description.targetParameter),
             static_cast<std::int32_t>(description.source),
             [&](std::size_t index) { copySettings(linksModel, index, description); });
}

void ReruModulator::removeModulationLink(std::size_t index)
{
    if (index >= linksModel.size()) return;
    {
        LinkEditBlock block(linkHost);
        // Runtime links are looked up by this id rather than by the row index, which shifts when
        // earlier rows are removed.
        const std::int64_t id = linksModel.getLinkId(index);
        VoiceManagerUse use(*this);
        const std::int32_t count = use.manager != nullptr ? use.manager->getNumActiveVoices() : 0;
        for (std::int32_t i = 0; i < count; ++i)
        {
            auto* source = dynamic_cast<ModulatorVoice*>(use.manager->getActiveVoice(i));
            if (source == nullptr) continue;
            // A permanent voice carries the description into every note that started since.
            while (Vuvazi::ModulationLink* link = source->findLinkById(id))
                link->unlink();
        }
        // Fired before the row is erased, so the index still names the removed link for listeners
        // that look it up.
        if (PluginEvents* events = getEvents()) events->modulationLinkRemoved.fire(this, index);
        linksModel.removeLink(index);
    }
    postRowCount();
}

void ReruModulator::removeAllModulationLinks()
{
    PluginEvents* events = getEvents();
    // Works from the last row down, so the remaining indices do not shift. Each pass must shrink
    // the list: with 3 rows the request names row 2, and if the size is still 3 afterwards the row
    // is removed directly.
    while (linksModel.size() != 0)
    {
        const std::size_t before = linksModel.size();
        if (events != nullptr) events->removeModulationLink.fire(this, before - 1);
        // Nobody served the request (no primary instrument): remove the link here.
        if (linksModel.size() >= before) removeModulationLink(before - 1);
    }
}

void ReruModulator::recreateLinks(const Vuvazi::ModulationLinksModel& source)
{
    PluginEvents* events = getEvents();
    // Returning before the removal matters: without a hub no link could be requested again, and
    // the existing ones would be lost.
    if (events == nullptr) return;
    // The list may be this modulator's own: its descriptions live on in the copy.
    const Vuvazi::ModulationLinksModel list = source;
    removeAllModulationLinks();
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        const Vuvazi::ModulationLinkModelPtr description = list.getLink(i);
        if (description == nullptr || linkHost == nullptr) continue;
        auto* target = dynamic_cast<ReruPlugin*>(linkHost->findModule(description->targetUid));
        if (target == nullptr) continue;
        // The event reports no result, so growth of the list is the only sign that the request was
        // served.
        const std::size_t count = linksModel.size();
        events->addModulationLink.fire(this, target, static_cast<int>(description->targetParameter),
                                       static_cast<int>(description->source));
        if (linksModel.size() == count) continue; // not created; nothing is reported
        const std::size_t last = linksModel.size() - 1;
        // Taken only for the copying, since serving the request takes its own block in makeLink.
        // The copied settings replace the default mode that addModulationLink chose.
        LinkEditBlock block(linkHost);
        copySettings(linksModel, last, *description);
    }
}

void ReruModulator::rebuildLinksFor(ReruPlugin* module)
{
    if (module == nullptr || !linksModel.hasLinkTo(module->getUid())) return;
    // A level 0 modulator cannot keep links to a module that has left level 0, so only the links
    // to that module are dropped. In the other case the whole list is remade, links to other
    // modules included.
    if (processingLevel.load() == 0 && module->getCurrentProcessingLevel() != 0)
    {
        {
            LinkEditBlock block(linkHost);
            linksModel.removeLinksTo(module->getUid());
        }
        postRowCount();
        return;
    }
    // The trip through JSON builds new descriptions instead of reusing the ones that linksModel is
    // about to give up.
    picojson::value json;
    linksModel.writeToJson(json);
    Vuvazi::ModulationLinksModel fresh;
    fresh.readFromJson(json);
    recreateLinks(fresh);
}

std::string ReruModulator::formatParameterValue(std::int32_t source, float value)
{
    for (std::size_t i = 0; i < linksModel.size(); ++i)
    {
        const Vuvazi::ModulationLinkModelPtr description = linksModel.getLink(i);
        if (description == nullptr || description->source != source || !description->enabled) continue;
        auto* target = linkHost != nullptr
                           ? dynamic_cast<ReruPlugin*>(linkHost->findModule(description->targetUid))
                           : nullptr;
        if (target == nullptr) continue;
        const auto parameter = static_cast<std::int32_t>(description->targetParameter);
        VoiceManagerUse use(*this);
        ModulatorVoice* voice = firstActiveVoice(use.manager);
        Vuvazi::ModulationLink* link = voice != nullptr ? voice->findLinkById(description->id) : nullptr;
        // A link without a runtime counterpart in the first active voice cannot be computed, so
        // the search goes on to the next link of this output.
        if (link == nullptr) continue;
        const float base = target->getParameter(parameter);
        // Starting from 1 and 0 leaves the base value unchanged unless the link alters them. With
        // base 0.5, multiplier 0.5 and addend 0.2 the display gets 0.45; a sum of 1.3 is shown as
        // 1.0.
        float multiplier = 1.0f;
        float addend = 0.0f;
        link->computeValue(multiplier, addend, value);
        const float shown = std::clamp(base * multiplier + addend, 0.0f, 1.0f);
        return target->getParameterDisplay(parameter, shown);
    }
    return {};
}

void ReruModulator::setOutputName(std::int32_t index, const std::string& text)
{
    if (index < 0) return;
    const auto slot = static_cast<std::size_t>(index);
    // Naming slot 3 of an empty list grows it to 4 entries. Slots 0 to 2 stay empty, which
    // getOutputLabel treats as not named.
    if (outputNames.size() <= slot) outputNames.resize(slot + 1);
    outputNames[slot] = text;
}

std::string ReruModulator::getOutputName(std::int32_t index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < outputNames.size() ? outputNames[index]
                                                                              : std::string();
}

std::string ReruModulator::getOutputLabel(std::int32_t index)
{
    // Stored names count only for types that allow custom names; for others the default is used
    // even if outputNames has an entry.
    if (hasCustomOutputNames())
    {
        std::string custom = getOutputName(index);
        if (!custom.empty()) return custom;
    }
    return getDefaultOutputName(index);
}

std::int32_t ReruModulator::createLink(std::int32_t source, const std::string& targetUid,
                                       std::int32_t parameter)
{
    auto* target = linkHost != nullptr ? dynamic_cast<ReruPlugin*>(linkHost->findModule(targetUid)) : nullptr;
    if (target == nullptr) return -1;
    if (PluginEvents* events = getEvents()) events->addModulationLink.fire(this, target, parameter, source);
    // Read after the event has fired, so a request served at once is already counted: with 2 links
    // before, the answer is 3. An unserved request answers the old count.
    return static_cast<std::int32_t>(linksModel.size());
}

void ReruModulator::removeLink(std::size_t index)
{
    // The removable flag binds only this path; removeModulationLink and removeAllModulationLinks
    // do not look at it.
    if (index >= linksModel.size() || !linksModel.isLinkRemovable(index)) return;
    if (PluginEvents* events = getEvents()) events->removeModulationLink.fire(this, index);
}

void ReruModulator::setLinkRange(std::size_t index, float min, float max)
{
    linksModel.setLinkMin(index, min);
    linksModel.setLinkMax(index, max);
    // Sent once after both ends are written, so a listener never sees a half-changed range.
    // setLinkMin and setLinkMax send no such notice.
    if (PluginEvents* events = getEvents()) events->modulatorLinkNotice.fire(this, index);
}

// Like the setters below, changes only the description in linksModel and fires no hub event of its
// own.
void ReruModulator::enableLink(std::size_t index, bool enabled)
{
    linksModel.enableLink(index, enabled);
}

void ReruModulator::setLinkAmount(std::size_t index, float amount)
{
    linksModel.setLinkAmount(index, amount);
}

void ReruModulator::setLinkCurveAmount(std::size_t index, float amount)
{
    linksModel.setLinkCurveAmount(index, amount);
}

void ReruModulator::setLinkCurve(std::size_t index, std::int32_t curve)
{
    linksModel.setLinkCurve(index, curve);
}

void ReruModulator::setLinkMode(std::size_t index, std::int32_t mode)
{
    linksModel.setLinkMode(index, mode);
}

void ReruModulator::setLinkMin(std::size_t index, float min)
{
    linksModel.setLinkMin(index, min);
}

void ReruModulator::setLinkMax(std::size_t index, float max)
{
    linksModel.setLinkMax(index, max);
}

void ReruModulator::postRowCount()
{
    // With no observers there is nothing to tell, which spares the queue a push for each edit made
    // off the UI thread.
    if (linksModel.rowCountChanged.size() == 0) return;
    if (Vuvazi::isUiThread())
    {
        fireRowCount(this, nullptr);
        return;
    }
    if (linkHost == nullptr) return;
    // Observers must run on the UI thread, so other threads only queue the call. Without a host or
    // queue the notice is dropped, while the list itself is already up to date.
    if (Vuvazi::UiCallsQueue* queue = linkHost->getThreadCalls().uiCalls)
        queue->push(fireRowCount, this, nullptr);
}
} // namespace Reru
