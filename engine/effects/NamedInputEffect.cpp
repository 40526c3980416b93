/*
 * Blends a tap point of another module into an effect's own signal. The message thread keeps
 * records that name each source by uid, links them to live end points and publishes the module
 * pointers and tap indices as one snapshot. The audio thread takes that snapshot in render, finds
 * the source voice that fits the asking voice, and keeps this link until the voice is marked or
 * the source or its voice manager changes. Registry callbacks and module events keep records and
 * links current, and a changed link always ends in publish.
 */
#include "engine/effects/NamedInputEffect.h"

#include "engine/PluginEvents.h"
#include "engine/modules/ModuleOwner.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
namespace
{
// An owner chain longer than this is taken as broken rather than walked for ever.
constexpr int maxOwnerDepth = 64;

const Vuvazi::IVoice* rootOf(const Vuvazi::IVoice* voice)
{
    for (int depth = 0; depth < maxOwnerDepth && voice->parentVoice != nullptr; ++depth)
        voice = voice->parentVoice;
    return voice;
}

bool reaches(const Vuvazi::IVoice* voice, const Vuvazi::IVoice* root)
{
    for (int depth = 0; depth < maxOwnerDepth && voice != nullptr; ++depth, voice = voice->parentVoice)
        if (voice == root) return true;
    return false;
}
} // namespace

void writeSourceRecord(picojson::object& object, const SourceRecord& record)
{
    object["sourcePlugin"] = picojson::value(record.sourcePlugin);
    object["sourceTap"] = picojson::value(record.sourceTap);
}

SourceRecord readSourceRecord(const picojson::object& object)
{
    SourceRecord record;
    const auto uid = object.find("sourcePlugin");
    if (uid != object.end() && uid->second.is<std::string>())
        record.sourcePlugin = uid->second.get<std::string>();
    const auto tap = object.find("sourceTap");
    if (tap != object.end() && tap->second.is<std::int64_t>())
        record.sourceTap = tap->second.get<std::int64_t>();
    return record;
}

// ---------------------------------------------------------------------------------------------
// Shared reader base

void NamedSourceReader::ReaderVoice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ReruVoice::noteOn(channel, note, velocity);
    // The new note may stand under another owner voice, so the link found for the previous note
    // cannot be kept.
    needsResolve.store(true);
}

float NamedSourceReader::ReaderVoice::dryWetValue() const
{
    return modulations.size() > static_cast<std::size_t>(dryWetParameter)
               ? modulations[static_cast<std::size_t>(dryWetParameter)]
               : 0.0f;
}

// The slot count is held between 1 and the snapshot's capacity: publish then never writes past its
// arrays, and getRecord always has a record to answer with. Asking for 12 slots gives 8. The
// linked list takes its size from records, which must therefore stay declared before it.
NamedSourceReader::NamedSourceReader(ReruInstrument* owner, const std::string& uid, int slots)
    : ReruEffect(owner, uid),
      records(static_cast<std::size_t>(std::clamp(slots, 1, ResolvedSources::capacity))),
      linked(records.size(), nullptr)
{
    joinRegistry(moduleOwner);
}

NamedSourceReader::~NamedSourceReader()
{
    if (registry != nullptr) registry->removeListener(this);
}

void NamedSourceReader::start()
{
    ReruEffect::start();
    PluginEvents* events = getEvents();
    if (events == nullptr) return;
    events->moduleUidChanged.connectScoped(*this, [this](const std::string& oldUid, const std::string& newUid)
                                           { onModuleUidChanged(oldUid, newUid); });
    events->moduleRemoved.connectScoped(*this, [this](const std::string& uid) { onModuleRemoved(uid); });
    events->effectProcessingLevelChanged.connectScoped(*this, [this](ReruEffect* effect)
                                                       { onEffectProcessingLevelChanged(effect); });
}

void NamedSourceReader::setParentInstrument(ReruInstrument* instrument)
{
    ReruEffect::setParentInstrument(instrument);
    joinRegistry(moduleOwner);
}

// Another registry means looking every uid up again, because a module linked in the old instrument
// must not stay readable from the new one. Without an owner every link becomes null while the
// records keep their uids, so a later join can restore them.
void NamedSourceReader::joinRegistry(ModuleOwner* owner)
{
    NamedSignalRegistry* next = owner != nullptr ? &owner->namedSignals : nullptr;
    if (next == registry) return;
    if (registry != nullptr) registry->removeListener(this);
    registry = next;
    if (registry != nullptr) registry->addListener(this);
    for (std::size_t s = 0; s < records.size(); ++s)
        linked[s] = findEndpoint(records[s].sourcePlugin);
    publish();
}

// An out-of-range slot is answered by the nearest one, so slot -1 reads record 0; getLinkedModule
// gives null for it instead.
const SourceRecord& NamedSourceReader::getRecord(int slot) const
{
    return records[static_cast<std::size_t>(std::clamp(slot, 0, getNumRecords() - 1))];
}

ReruPlugin* NamedSourceReader::getLinkedModule(int slot) const
{
    return slot >= 0 && slot < getNumRecords() ? linked[static_cast<std::size_t>(slot)] : nullptr;
}

// Null is a normal answer: the record keeps its uid, and endpointArrived tries again when a module
// of that name registers.
ReruPlugin* NamedSourceReader::findEndpoint(const std::string& uid) const
{
    if (uid.empty() || registry == nullptr || getRegistry() == nullptr) return nullptr;
    // Only an end point that announces its departure may be handed to the audio thread; of those,
    // only one whose voices carry tap points can be read.
    auto* module = dynamic_cast<ReruPlugin*>(getRegistry()->lookup(uid));
    if (module == nullptr || !registry->hasEndpoint(module)) return nullptr;
    return dynamic_cast<TapPointProvider*>(module) != nullptr ? module : nullptr;
}

// Copies all slots into one snapshot, so a render sees a module and its tap index from the same
// moment. Slots past the records stay null with tap 0.
void NamedSourceReader::publish()
{
    ResolvedSources next;
    for (std::size_t s = 0; s < records.size(); ++s)
    {
        next.modules[s] = linked[s];
        next.taps[s] = records[s].sourceTap;
    }
    resolved.publish(next);
}

void NamedSourceReader::setRecord(int slot, const SourceRecord& record, bool markVoices)
{
    if (slot < 0 || slot >= getNumRecords()) return;
    records[static_cast<std::size_t>(slot)] = record;
    linked[static_cast<std::size_t>(slot)] = findEndpoint(record.sourcePlugin);
    publish();
    // Marking follows publishing, so a voice that takes its flag resolves against the new
    // snapshot; marked earlier, it could spend the flag on the old one.
    if (markVoices) markActiveVoices();
}

// Slots beyond the given list are emptied and surplus records are ignored: one record given to an
// eight-slot reader leaves seven slots empty.
void NamedSourceReader::replaceRecords(const std::vector<SourceRecord>& given)
{
    for (std::size_t s = 0; s < records.size(); ++s)
    {
        records[s] = s < given.size() ? given[s] : SourceRecord();
        linked[s] = findEndpoint(records[s].sourcePlugin);
    }
    publish();
}

void NamedSourceReader::markActiveVoices()
{
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    const std::int32_t count = use.manager->getNumActiveVoices();
    for (std::int32_t i = 0; i < count; ++i)
        if (auto* voice = dynamic_cast<ReaderVoice*>(use.manager->getActiveVoice(i)))
            voice->needsResolve.store(true);
}

void NamedSourceReader::endpointArrived(ReruPlugin* endpoint)
{
    bool changed = false;
    for (std::size_t s = 0; s < records.size(); ++s)
    {
        if (linked[s] != nullptr || records[s].sourcePlugin.empty() ||
            records[s].sourcePlugin != endpoint->getUid())
            continue;
        linked[s] = findEndpoint(records[s].sourcePlugin);
        changed = changed || linked[s] != nullptr;
    }
    // No marks are needed: withTap sees that the published module differs from the one in the
    // voice's link.
    if (changed) publish();
}

// The record keeps its uid, so the slot links again if the module returns; onModuleRemoved forgets
// the uid as well.
void NamedSourceReader::endpointLeaving(ReruPlugin* endpoint)
{
    bool changed = false;
    for (auto& module : linked)
        if (module == endpoint)
        {
            module = nullptr;
            changed = true;
        }
    // Publishing waits until no render reads the old links: the end point may go after that.
    if (changed) publish();
}

void NamedSourceReader::onModuleUidChanged(const std::string& oldUid, const std::string& newUid)
{
    // The same module under a new name: the links and the voices stay as they are.
    for (auto& record : records)
        if (record.sourcePlugin == oldUid) record.sourcePlugin = newUid;
}

void NamedSourceReader::onModuleRemoved(const std::string& uid)
{
    bool changed = false;
    for (std::size_t s = 0; s < records.size(); ++s)
        if (records[s].sourcePlugin == uid)
        {
            records[s] = SourceRecord();
            linked[s] = nullptr;
            changed = true;
        }
    if (!changed) return;
    publish();
    markActiveVoices();
}

// A level change of the reader itself empties all its slots, and publishes and marks even if they
// were empty; one of another effect empties just the slots that name it.
void NamedSourceReader::onEffectProcessingLevelChanged(ReruEffect* effect)
{
    if (effect == nullptr) return;
    const bool itself = effect == this;
    const std::string uid = effect->getUid();
    bool changed = false;
    for (std::size_t s = 0; s < records.size(); ++s)
        if (itself || records[s].sourcePlugin == uid)
        {
            changed = changed || !records[s].sourcePlugin.empty() || records[s].sourceTap != 0;
            records[s] = SourceRecord();
            linked[s] = nullptr;
        }
    if (!changed && !itself) return;
    publish();
    markActiveVoices();
}

// At level 0 the voices are matched by their top-level owner: with two notes held, an asking voice
// under the second note's root gets a source voice under that same root. An asking voice without a
// parent has no root to share and takes the last active voice. The caller must hold the manager's
// use count, since the answer points into one of its voices.
VoiceTapPoints* NamedSourceReader::findTapPoints(ReruPlugin& source, Vuvazi::IVoiceManager* manager,
                                                 const Vuvazi::IVoice* asking)
{
    if (manager == nullptr) return nullptr;
    Vuvazi::IVoice* chosen = nullptr;
    if (source.getCurrentProcessingLevel() == 0 && asking != nullptr && asking->parentVoice != nullptr)
    {
        const Vuvazi::IVoice* root = rootOf(asking);
        const std::int32_t count = manager->getNumActiveVoices();
        for (std::int32_t i = 0; i < count; ++i)
        {
            // There is no early exit, so the last match in the manager's order wins. Without a
            // match the answer is null rather than another note's voice.
            Vuvazi::IVoice* voice = manager->getActiveVoice(i);
            if (voice != nullptr && reaches(voice, root)) chosen = voice;
        }
    }
    else
    {
        chosen = manager->getLastActiveVoice();
    }
    return chosen != nullptr ? dynamic_cast<VoiceTapPoints*>(chosen) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Named input

NamedInputEffect::NamedInputEffect(ReruInstrument* owner, const std::string& uid)
    : NamedSourceReader(owner, uid, 1)
{
}

const ReruPluginInfo& NamedInputEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@NamedIn");
    return info;
}

Vuvazi::IVoiceManager* NamedInputEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void NamedInputEffect::setSource(const std::string& uid, std::int64_t tap)
{
    setRecord(0, SourceRecord{uid, tap}, true);
}

void NamedInputEffect::writeRoutingState(picojson::object& state) const
{
    writeSourceRecord(state, getRecord(0));
    state["physOut"] = picojson::value(physOut.load());
}

bool NamedInputEffect::readRoutingState(const picojson::object& state)
{
    const auto found = state.find("physOut");
    physOut.store(found != state.end() && found->second.is<std::int64_t>() ? found->second.get<std::int64_t>()
                                                                           : -1);
    replaceRecords({readSourceRecord(state)});
    return true;
}

void NamedInputEffect::Voice::detachOwner()
{
    // The link holds bare pointers into another module; emptied, it makes the next render with a
    // source resolve afresh.
    link = SourceLink();
    ReaderVoice::detachOwner();
}

bool NamedInputEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                     std::int32_t frames)
{
    auto* effect = static_cast<NamedInputEffect*>(module);
    // Taken and cleared in one atomic step, so a mark set while this render runs stays for the
    // next one.
    const bool resolve = needsResolve.exchange(false);
    const std::int64_t physOut = effect->getPhysOut();
    float* target[2] = {nullptr, nullptr};
    // With a physOut of 4 the mix goes to the instrument's channels 4 and 5, and the voice's own
    // outputs are not written. Without a module owner both targets stay null.
    if (physOut == -1)
    {
        target[0] = outputs[0];
        target[1] = outputs[1];
    }
    else if (const ModuleOwner* instrument = effect->getModuleOwner())
    {
        target[0] = instrument->getCurrentOutputChannel(physOut);
        target[1] = instrument->getCurrentOutputChannel(physOut + 1);
    }
    const float d = dryWetValue();
    PublishedSnapshot<ResolvedSources>::Reader sources(effect->resolved);
    withTap(*sources, 0, link, resolve, this,
            [&](const VoiceTapPoints::TapView& tap)
            {
                // Tested inside the callback, so the link is brought up to date even when nothing
                // can be written.
                if (target[0] == nullptr || target[1] == nullptr || frames <= 0) return;
                if (!tap)
                {
                    // Without a source an own output passes its input on; an output pair is silent.
                    if (physOut >= 0)
                        for (float* channel : target)
                            std::memset(channel + offset, 0,
                                        sizeof(float) * static_cast<std::size_t>(frames));
                    return;
                }
                // A cleared tap, and the samples past its length, are silent.
                const std::int32_t tapped = tap.isSilent() ? 0 : std::min(frames, tap.length);
                // The offset applies to the input and the target, while the tap is read from its
                // first sample. With in 0.2, from 0.6 and d 0.25 the result is 0.2 + 0.4 * 0.25 =
                // 0.3.
                for (int c = 0; c < 2; ++c)
                {
                    const float* in = inputs[c] + offset;
                    const float* from = c == 0 ? tap.left : tap.right;
                    float* out = target[c] + offset;
                    for (std::int32_t i = 0; i < tapped; ++i)
                        out[i] = in[i] + (from[i] - in[i]) * d;
                    // The same mix with a source of 0: in 0.2 and d 0.25 give 0.15.
                    for (std::int32_t i = tapped; i < frames; ++i)
                        out[i] = in[i] - in[i] * d;
                }
            });
    return true;
}

void NamedInputEffect::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    writeRoutingState(program);
}

bool NamedInputEffect::setProgramState(picojson::value& program, bool asState)
{
    // The source is found before the base reads the parameters, so its voices start linked.
    const bool found = program.is<picojson::object>() && readRoutingState(program.get<picojson::object>());
    // The base call stands first, so it runs even when the program held no routing state; the
    // result is true only when both succeed.
    return ReruEffect::setProgramState(program, asState) && found;
}

} // namespace Reru
