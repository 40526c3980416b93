/*
 * Holds a patch's ordered parts and passes each new part list from the editing thread to the audio
 * thread through atomic pointers. publish places a finished list in pending; takeOverPending moves
 * it to current and the previous one to retired, which the editing thread frees later. Parts
 * dropped from the list wait in removedEntries until the generation of the current list shows they
 * are out of reach. Calls on the editing side work on the newest list, calls on the audio side on
 * the current one. Parameter writes pass through setPartParameter, which keeps the base value
 * apart from what relative assignments add.
 */
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/TarnPatchDescriptors.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
// Accepts null, so callers may pass any slot of a list. The DSP is given up through release, not
// delete, and before the entry that points to it.
void destroyPartEntry(TarnPartEntry* entry)
{
    if (entry == nullptr) return;
    if (entry->dsp != nullptr) entry->dsp->release();
    delete entry;
}

/** The text value a command or property code stands for, −1 for other codes. */
int32_t textSlot(uint32_t code)
{
    // Codes 105 to 111 give slots 2 to 8 (105 − 103 = 2), which with 101 and 103 fills the nine
    // places of texts. Codes 102 and 104 stay out because they carry LFO shapes.
    switch (code)
    {
    case 101:
        return 0;
    case 103:
        return 1;
    case 105:
    case 106:
    case 107:
    case 108:
    case 109:
    case 110:
    case 111:
        return int32_t(code) - 103;
    default:
        return -1;
    }
}

// Logarithmic scale: a peak of 1.0 gives 1.0 and a peak of 0.1 about 0.68. The lower limit also
// keeps zero away from the logarithm.
float meterValue(float peak)
{
    return peak < 1e-6f ? 0.0f : 0.14f * std::log(peak) + 1.0f;
}

/** A record of the chains that "Tnls" and "Tnms" collect: parts link their answers through the
    first field. */
struct ChainRecord
{
    ChainRecord* next;
};

// The static inside the function is built on first use, so it exists by the time the two
// descriptors below take its address.
const vqParameterTypeOnOff& pseudoType()
{
    static const vqParameterTypeOnOff type;
    return type;
}
// Mute and solo are kept by the patch, outside a part's own parameter count, so
// getPartParameterDescriptor answers these two instead of asking the part.
const vqParameterDescriptor muteDescriptor{"Mute", "Mute/Bypass", &pseudoType(), nullptr, 0, 0, 0.0f, 0};
const vqParameterDescriptor soloDescriptor{"Solo", "Solo", &pseudoType(), nullptr, 0, 0, 0.0f, 0};
} // namespace

// Allocates one slot more than there are parts: a list of 3 has 4 slots. The last keeps its null
// entry, which is where walks that test the entry stop.
TarnPartList::TarnPartList(int32_t n) : count(n), slots(std::make_unique<TarnPartSlot[]>(size_t(n) + 1))
{
    slots[n].ownsEntry = false;
}

// ---- life ---------------------------------------------------------------------------------------

TarnPatch::TarnPatch(vqDSP_Parent* parentObject, vqStreamInfo* info, content* contents,
                     TarnVoiceManager* voices, TarnStreamManager* streams)
    : TarnPatchBase(parentObject, info, voices), contentManager(contents), streamManager(streams)
{
    tarnLog(tarnLogObjectLife, "patch %p", static_cast<void*>(this));
    installParameterTable();
    // Gives the patch an entry like that of a part, so one parameter path serves both;
    // setPartParameter recognises it by its address.
    ownEntry.dsp = this;
    ownEntry.paramCount = visibleParameterCount;
    // The mirrors are seeded from values, so installParameterTable has to run first. The two extra
    // places match the layout fillMirrors gives a part.
    ownEntry.params = std::make_unique<TarnParameterMirror[]>(visibleParameterCount + 2);
    for (int32_t i = 0; i < visibleParameterCount; ++i)
        ownEntry.params[i].value = values[i];
    // The LFOs run at one control step per 32 samples: 48000 Hz gives 1500 steps a second. Without
    // stream info the rate is 0.
    const float controlRate = info != nullptr ? info->sampleRate / 32.0f : 0.0f;
    lfo1.prepare(info, controlRate);
    lfo2.prepare(info, controlRate);
    std::fill(std::begin(channelNotes), std::end(channelNotes), -1);
}

TarnPatch::~TarnPatch()
{
    tarnLog(tarnLogObjectLife, "~patch %p", static_cast<void*>(this));
    // setPartParameter returns at once for an entry without a DSP, so from here on nothing can
    // reach the half-destroyed patch through its own entry.
    ownEntry.dsp = nullptr;
    savedState.reset();
    // Assignments go before the parts, because relative ones are linked into mirrors that die with
    // the part entries.
    destroyAllAssignments();
    // Lists share entries, so parts are released through the newest list alone; walking the others
    // as well would release a part twice. Parts that left the list are found in removedEntries.
    if (TarnPartList* list = newestList())
        for (int32_t i = 0; i < list->count; ++i)
            destroyPartEntry(list->slots[i].entry);
    for (const RemovedEntry& removed : removedEntries)
        destroyPartEntry(removed.entry);
    // Deleting a list frees only its slots. The newest list is one of these three pointers, so it
    // needs no delete of its own.
    delete retired.exchange(nullptr);
    delete current.exchange(nullptr);
    delete pending.exchange(nullptr);
}

bool TarnPatch::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    heldNotes.allNotesOff();
    setupChanged();
    bypassAllThisBlock = bypassAll;
    const float controlRate = streamInfo != nullptr ? streamInfo->sampleRate / 32.0f : 0.0f;
    lfo1.prepare(streamInfo, controlRate);
    lfo2.prepare(streamInfo, controlRate);

    prepared = false;
    // Replays all 129 parameters: the first 73 from their mirrors, the other 56 from values, which
    // have no mirror.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, i < visibleParameterCount ? ownEntry.params[i].value : values[i]);
    prepared = true;

    if (TarnPartList* list = newestList())
        for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
        {
            TarnPartEntry* e = list->slots[i].entry;
            if (e->dsp == nullptr) break;
            e->dsp->prepare(streamInfo);
            // The state is set outright, without a fade. While a solo is active, a part that is
            // not soloed differs from soloActive and is only ready; a muted part is ready in
            // either case.
            e->state =
                e->muted || e->soloed != soloActive ? TarnPartEntry::stateReady : TarnPartEntry::stateActive;
        }

    bypassReached = false;
    const float rate = streamInfo != nullptr ? streamInfo->sampleRate : 0.0f;
    const int32_t block = streamInfo != nullptr ? streamInfo->blockSize : 0;
    // A fade covers 1/32 of a second: at 48000 Hz the step is 1/1500 per frame. With blocks of
    // 2048 frames that would pass 1 inside the block, so the step becomes 1/2048 and the fade
    // lasts one whole block.
    fadeStep = rate > 0.0f ? 32.0f / rate : 1.0f;
    if (block > 0 && fadeStep * float(block) > 1.0f) fadeStep = 1.0f / float(block);
    output.setup(streamManager, nullptr, fadeStep);
    meters[0] = meters[1] = 0.0f;
    peaks[0] = peaks[1] = peaks[2] = 0.0f;
    // Starts at the target, so the first block after preparing does not glide from an old gain.
    auxGainCurrent = auxGainTarget;
    std::fill(std::begin(channelNotes), std::end(channelNotes), -1);
    return true;
}

void TarnPatch::tempoChanged(int32_t flags, float unused)
{
    const TarnProcessingGuard::Scope scope(partsGuard);
    if (scope.entered)
    {
        // The order matters: a new list is taken over first so that its parts hear the notice too,
        // and events held earlier are delivered before the newer tempo change.
        takeOverPending();
        deliverHeldEvents();
        tellPartsTempo(flags, unused);
    }
    else
    {
        // The parts hear of it once their reset is over.
        heldTempoFlags |= flags;
        tempoHeld = true;
    }
    // The LFOs belong to the patch, not to a part, so they are updated even while the parts are
    // held.
    lfo1.updateTempo(flags);
    lfo2.updateTempo(flags);
}

// Walks the current list, so the caller must already be inside the parts' guard.
void TarnPatch::tellPartsTempo(int32_t flags, float unused)
{
    if (TarnPartList* list = current.load(std::memory_order_acquire))
        for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
            if (vqDSP* dsp = list->slots[i].entry->dsp) dsp->tempoChanged(flags, unused);
}

void TarnPatch::reset()
{
    freeRetired();
    freeRemovedEntries();
    partTables.freeRetired();
    {
        // A part's reset and restart never run while it processes or takes an event: the audio
        // thread leaves the parts alone until both are done. The parts of the newest list are
        // the ones reset; any other list the audio thread could walk holds only parts of it or
        // parts already removed.
        const TarnProcessingGuard::Hold hold(partsGuard);
        // Parts that finished fading to bypass are prepared without stream info and return to
        // ready. The flag is cleared first, so this runs once for each time bypass was reached.
        if (bypassReached)
        {
            bypassReached = false;
            if (TarnPartList* list = newestList())
                for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
                {
                    TarnPartEntry* e = list->slots[i].entry;
                    if (e->state != TarnPartEntry::stateBypassed || e->dsp == nullptr) continue;
                    e->dsp->prepare(nullptr);
                    e->state = TarnPartEntry::stateReady;
                }
        }
        // Every part clears its own state too; the base of a part only tells its observer.
        if (TarnPartList* list = newestList())
            for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
                if (vqDSP* dsp = list->slots[i].entry->dsp) dsp->reset();
    }
    // The hold ended with the block above, so finishing the learns and maintaining the content
    // does not keep the audio thread away from the parts.
    finishLearn();
    finishPadLearn();
    if (contentManager != nullptr) contentManager->maintain();
    if (observer) observer->resetNotice();
}

// ---- part lists ---------------------------------------------------------------------------------

TarnPartList* TarnPatch::newestList() const
{
    // Only the editing thread frees lists and publishes new ones: the newest list stays alive
    // until it publishes the next.
    return newest.load(std::memory_order_acquire);
}

// The exchange hands the list over to the caller and leaves the place empty, which takeOverPending
// needs before it can move on. Deleting null is harmless.
void TarnPatch::freeRetired()
{
    delete retired.exchange(nullptr, std::memory_order_acq_rel);
}

void TarnPatch::publish(TarnPartList* list)
{
    // Stamped before the pointer is stored, so whoever loads the list also sees its number.
    // Numbers start at 1, which leaves 0 to mean that no list was taken over yet.
    list->generation = nextGeneration++;
    // Emptying retired before the list is offered lets the audio thread take it at its next call.
    freeRetired();
    // newest moves on before the replaced pending list is deleted, so it never points to a freed
    // list.
    newest.store(list, std::memory_order_release);
    // A pending list handed back by the exchange was never taken over: it is ours to free. One
    // the audio thread took is now its current list, and comes back through retired.
    delete pending.exchange(list, std::memory_order_acq_rel);
    freeRemovedEntries();
}

// Call this before publish of the list that leaves the part out: publish gives that list the very
// number stored here. If nextGeneration is 5, the part is freed once the current list has
// generation 5 or higher.
void TarnPatch::retireEntry(TarnPartEntry* entry)
{
    removedEntries.push_back({entry, nextGeneration});
}

void TarnPatch::freeRemovedEntries()
{
    // The audio thread walks only its current list, and moves on only by taking over a newer
    // one: a part left out of every list from the current one on is out of its reach.
    const TarnPartList* walked = current.load(std::memory_order_acquire);
    // Without a current list the reached number is 0, and since stored generations start at 1,
    // nothing is freed.
    const uint64_t reached = walked != nullptr ? walked->generation : 0;
    auto kept = removedEntries.begin();
    // Compacts in place: kept never runs ahead of the element being read, so no entry is
    // overwritten before it was looked at.
    for (const RemovedEntry& removed : removedEntries)
        if (removed.generation <= reached)
            destroyPartEntry(removed.entry);
        else
            *kept++ = removed;
    removedEntries.erase(kept, removedEntries.end());
}

void TarnPatch::takeOverPending()
{
    // Until the editing thread has freed the list retired last time, a takeover would have
    // nowhere to put the current one.
    if (retired.load(std::memory_order_acquire) != nullptr) return;
    TarnPartList* taken = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (taken == nullptr) return;
    // current is switched before the old list appears in retired. In the opposite order the
    // editing thread could free a list that current still names. The first takeover stores null,
    // which leaves retired empty.
    TarnPartList* old = current.exchange(taken, std::memory_order_acq_rel);
    retired.store(old, std::memory_order_release);
    // Slots belong to their list, so a part that stays is given the address of its new slot; the
    // one it knew is freed with the old list.
    for (int32_t i = 0; i < taken->count && taken->slots[i].entry != nullptr; ++i)
        if (vqDSP* dsp = taken->slots[i].entry->dsp)
            dsp->handleCommand(commandSlot, sizeof(TarnPartSlot), &taken->slots[i]);
}

void TarnPatch::destroyEntry(TarnPartEntry* entry)
{
    destroyPartEntry(entry);
}

void TarnPatch::fillMirrors(TarnPartEntry& entry)
{
    // The upper limit leaves room for the two extra places, so paramCount + 1 cannot overflow.
    entry.paramCount = int32_t(std::clamp<int64_t>(entry.dsp->getParameterCount(0), 0, INT32_MAX - 2));
    entry.params = std::make_unique<TarnParameterMirror[]>(size_t(entry.paramCount) + 2);
    for (int32_t i = 0; i < entry.paramCount; ++i)
        entry.params[i].value = entry.dsp->getParameter(i);
    // Mute and solo sit right behind the part's own parameters: with 10 parameters they are
    // mirrors 10 and 11.
    entry.params[entry.paramCount].value = entry.muted ? 1.0f : 0.0f;
    entry.params[entry.paramCount + 1].value = entry.soloed ? 1.0f : 0.0f;
}

// Answers null when the registry makes no DSP for the name. The entry returned is in no list and
// not yet prepared; it belongs to the caller.
TarnPartEntry* TarnPatch::createEntry(const char* typeName)
{
    auto* entry = new TarnPartEntry;
    TarnClassRegistry::createInstance(*entry, typeName, this, streamInfo);
    if (entry->dsp == nullptr)
    {
        delete entry;
        return nullptr;
    }
    fillMirrors(*entry);
    // Passes the address of the patch's own settings, so the part sees later changes without
    // another command.
    entry->dsp->handleCommand(commandSettings, sizeof(TarnPartSettings), &settings);
    return entry;
}

// Runs front to back with a stack of group ends. In a list of 5, a group at 0 with 2 children ends
// at 3; a count of 4 at place 1 is cut to 3 − 1 − 1 = 1. At place 3 the group is closed and the
// room is 5 − 3 − 1 = 1.
void TarnPatch::normaliseNesting(TarnPartList& list)
{
    // Every count ends inside the innermost open group and never below 0, so that any walk that
    // steps over children stays inside the list.
    std::vector<int32_t> groupEnds{list.count};
    for (int32_t j = 0; j < list.count; ++j)
    {
        // The bottom element is the list's own end and is never popped, so back stays valid.
        while (groupEnds.size() > 1 && groupEnds.back() <= j)
            groupEnds.pop_back();
        TarnPartSlot& slot = list.slots[j];
        const int32_t room = groupEnds.back() - j - 1;
        const int32_t kind = slot.entry != nullptr ? slot.entry->kind : -1;
        // A part of this kind takes everything left in its group as children, whatever count it
        // carried.
        if (kind == kindMidiPart)
            slot.childCount = room;
        else
            slot.childCount = std::clamp(slot.childCount, 0, room);
        if (kind == kindGroup) groupEnds.push_back(j + slot.childCount + 1);
    }
}

// ---- parts --------------------------------------------------------------------------------------

int32_t TarnPatch::getPartCount() const
{
    TarnPartList* list = newestList();
    return list != nullptr ? list->count : 0;
}

const TarnPartEntry* TarnPatch::getPartEntry(int32_t index) const
{
    TarnPartList* list = newestList();
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    return list->slots[index].entry;
}

const char* TarnPatch::getPartTypeName(int32_t index) const
{
    const TarnPartEntry* e = getPartEntry(index);
    return e != nullptr ? e->typeName : nullptr;
}

const char* TarnPatch::getPartName(int32_t index) const
{
    const TarnPartEntry* e = getPartEntry(index);
    return e != nullptr ? e->name.get() : nullptr;
}

void TarnPatch::setPartName(int32_t index, const char* name)
{
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    if (e == nullptr) return;
    std::unique_ptr<char[]> copy = duplicateText(name);
    // After the swap copy holds the old name, which lives until the method returns, past the
    // observer's notification.
    e->name.swap(copy);
    if (observer) observer->notify(this, 131, index, 0, 0, 0.0f);
}

int32_t TarnPatch::getPartChildCount(int32_t index) const
{
    TarnPartList* list = newestList();
    if (list == nullptr || index < 0 || index >= list->count) return 0;
    return list->slots[index].childCount;
}

void TarnPatch::setPartChildCount(int32_t index, int32_t n)
{
    TarnPartList* list = newestList();
    // The sum is taken in 64 bits, so a huge n cannot wrap round and pass. In a list of 5, place 2
    // accepts at most 2 children.
    if (list == nullptr || index < 0 || n < 0 || index >= list->count || int64_t(index) + n >= list->count)
        return;
    list->slots[index].childCount = n;
}

vqDSP* TarnPatch::getPartDsp(int32_t index) const
{
    const TarnPartEntry* e = getPartEntry(index);
    return e != nullptr ? e->dsp : nullptr;
}

vqDSP* TarnPatch::getCurrentPartDsp(int32_t index) const
{
    const TarnPartList* list = current.load(std::memory_order_acquire);
    if (list == nullptr || index < 0 || index >= list->count || list->slots[index].entry == nullptr)
        return nullptr;
    return list->slots[index].entry->dsp;
}

int64_t TarnPatch::findPart(const vqDSP* dsp) const
{
    TarnPartList* list = newestList();
    if (list == nullptr || dsp == nullptr) return -1;
    for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
        if (list->slots[i].entry->dsp == dsp) return i;
    return -1;
}

float TarnPatch::getPartParameter(int64_t part, int64_t index) const
{
    if (part < 0 || part > INT32_MAX) return 0.0f;
    const TarnPartEntry* e = getPartEntry(int32_t(part));
    if (e == nullptr || e->dsp == nullptr) return 0.0f;
    // Mute and solo answer the base value from the mirror, without relative assignments. Other
    // parameters are read from the DSP, which was given the sum.
    if (index == TarnAssignment::parameterMute) return e->params[e->paramCount].value;
    if (index == TarnAssignment::parameterSolo) return e->params[e->paramCount + 1].value;
    return e->dsp->getParameter(index);
}

void TarnPatch::setPartParameterByIndex(int32_t index, int32_t parameter, float value)
{
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    if (e != nullptr && e->dsp != nullptr) setPartParameter(e, parameter, value);
}

void TarnPatch::setPartParameter(TarnPartEntry* entry, int32_t p, float v)
{
    if (entry == nullptr || entry->dsp == nullptr) return;
    if (entry == &ownEntry)
    {
        // For the patch itself mute and solo are ordinary parameters, 0 and 1.
        if (p == TarnAssignment::parameterMute) p = 0;
        if (p == TarnAssignment::parameterSolo) p = 1;
        setParameter(p, v);
        return;
    }
    if (p >= 0 && p < entry->paramCount)
    {
        // The mirror keeps the value as it was set, the DSP gets the sum: 0.7 with a relative sum
        // of 0.5 stays 0.7 here and reaches the DSP as 1.0. When the assignment goes, 0.7 can be
        // restored.
        TarnParameterMirror& mirror = entry->params[p];
        mirror.value = v;
        if (mirror.relative != nullptr) v = std::clamp(v + relativeSum(mirror), 0.0f, 1.0f);
        entry->dsp->setParameter(p, v);
        return;
    }
    if (p == TarnAssignment::parameterMute || p == TarnAssignment::parameterSolo)
    {
        TarnParameterMirror& mirror =
            entry->params[entry->paramCount + (p == TarnAssignment::parameterMute ? 0 : 1)];
        mirror.value = v;
        // Relative assignments can tip the switch: 0.3 plus 0.25 is on. The observer below is
        // still told the base value 0.3.
        const bool on = v + relativeSum(mirror) >= 0.5f;
        if (p == TarnAssignment::parameterMute)
        {
            entry->muted = on;
            entry->dsp->bypassChanged(on);
        }
        else
            entry->soloed = on;
        if (vqObserver* o = entry->dsp->getObserver())
            o->notify(entry->dsp, vqObserver::kindValue, p, 0, 0, v);
        return;
    }
    // An index outside the mirrors goes straight to the DSP, without relative assignments.
    entry->dsp->setParameter(p, v);
}

const vqParameterDescriptor* TarnPatch::getPartParameterDescriptor(int32_t index, int32_t parameter) const
{
    const TarnPartEntry* e = getPartEntry(index);
    if (e == nullptr || e->dsp == nullptr) return nullptr;
    if (parameter == TarnAssignment::parameterMute) return &muteDescriptor;
    if (parameter == TarnAssignment::parameterSolo) return &soloDescriptor;
    return e->dsp->getParameterDescriptor(parameter);
}

void TarnPatch::setMemberParameter(vqDSP* target, int64_t index, float value)
{
    if (target == nullptr) return;
    const int64_t part = findPart(target);
    // The range test comes before the narrowing cast. A target that is no part of the newest list,
    // or an index too wide, is set directly on the target.
    if (part >= 0 && index >= INT32_MIN && index <= INT32_MAX)
        setPartParameter(const_cast<TarnPartEntry*>(getPartEntry(int32_t(part))), int32_t(index), value);
    else
        target->setParameter(index, value);
}

// ---- commands and properties --------------------------------------------------------------------

bool TarnPatch::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (const int32_t slot = textSlot(code); slot >= 0)
    {
        if (data == nullptr || size < 0) return false;
        texts[slot].assign(data, size);
        return true;
    }
    switch (code)
    {
    case 102:
    case 104:
        (code == 104 ? lfo2 : lfo1).loadShape(data, data != nullptr && size > 0 ? size_t(size) : 0);
        return true;
    case codePartTable:
    {
        // Outside part-table mode the table is accepted but ignored, so the sender sees no
        // failure.
        if (!partTableMode) return true;
        // Fewer than 2 bytes mean "no table" and clear the one kept; 2 to 7 bytes are refused
        // below because the 8-byte header would not fit.
        if (data == nullptr || size < 2)
        {
            publishPartTable(nullptr, 0);
            return true;
        }
        if (size < 8) return false;
        auto copy = std::make_unique<uint8_t[]>(size_t(size));
        std::memcpy(copy.get(), data, size_t(size));
        int32_t format = 0;
        std::memcpy(&format, copy.get(), 4);
        // A first word other than 1 is taken for the opposite byte order, so all words are swapped
        // in the private copy. The header is checked after that, which catches a format that is
        // still unknown.
        if (format != 1) swap32Array(static_cast<void*>(copy.get()), size_t(size) / 4);
        int32_t header[2];
        std::memcpy(header, copy.get(), sizeof header);
        // A table of another format, or one that claims parts it does not carry, is not kept: the
        // rows would drive part parameters from bytes that mean something else.
        if (header[0] != 1 || header[1] < 0 || int64_t(header[1]) * 60 + 8 > size) return false;
        // Each part has 15 floats, 60 bytes: two parts need 8 + 120 = 128 bytes. Bytes beyond the
        // parts announced are not counted in the kept size.
        publishPartTable(std::move(copy), 8 + 60 * size_t(header[1]));
        return true;
    }
    case commandForwardD:
    case commandForwardR:
    {
        bool any = false;
        if (TarnPartList* list = current.load(std::memory_order_acquire))
            for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
                if (vqDSP* dsp = list->slots[i].entry->dsp) any = dsp->handleCommand(code, size, data) || any;
        return any;
    }
    case codeState:
    case codeStateAlt:
        return setState(static_cast<const char*>(data), size, false, false);
    case codeParameters:
        return setState(static_cast<const char*>(data), size, true, true);
    default:
        return false;
    }
}

const void* TarnPatch::getProperty(uint32_t code, size_t* size)
{
    // Cleared first, so an unknown code or an empty answer leaves a size of 0.
    if (size != nullptr) *size = 0;
    if (const int32_t slot = textSlot(code); slot >= 0) return texts[slot].get(size);
    switch (code)
    {
    case 102:
    case 104:
        return (code == 104 ? lfo2 : lfo1).getShape(size);
    case codePartTable:
        if (!partTableMode) return nullptr;
        return getPartTable(size);
    case 130:
        if (size != nullptr) *size = 4;
        return &midiEventCounter;
    case 131:
    {
        // Reading takes the highest peak since the last read and clears it. Codes 131 and 132
        // share the accumulators, so a read of one empties the other.
        const float p = std::max({peaks[0], peaks[1], peaks[2]});
        meters[0] = meterValue(p);
        peaks[0] = peaks[1] = peaks[2] = 0.0f;
        if (size != nullptr) *size = 4;
        return &meters[0];
    }
    case 132:
    {
        // Each side is weighted by the pan and the centre peak is not: a pan of 0.25 scales left
        // by 0.75 and right by 0.25.
        const float pan = values[4];
        meters[0] = meterValue(std::max(peaks[2], (1.0f - pan) * peaks[0]));
        meters[1] = meterValue(std::max(peaks[2], pan * peaks[1]));
        peaks[0] = peaks[1] = peaks[2] = 0.0f;
        if (size != nullptr) *size = 8;
        return meters;
    }
    case propertyFindPatch:
        return TarnPatchBase::getProperty(code, size);
    case 133:
        if (size != nullptr) *size = sizeof heldNotes;
        return &heldNotes;
    case 134:
    {
        voiceReport[1] = maxPolyphony;
        if (size != nullptr) *size = 8;
        return voiceReport;
    }
    case 135:
        if (size != nullptr) *size = 12;
        return lastController;
    case 136:
        if (size != nullptr) *size = 1;
        return &soloActive;
    case 137:
    {
        auto* flag = reinterpret_cast<uint8_t*>(&settings.oneShot);
        // A non-null answer is itself the signal, because the byte is cleared before the address
        // is returned; a second read without a new request gives null.
        if (*flag == 0) return nullptr;
        *flag = 0;
        if (size != nullptr) *size = 8;
        return &settings.oneShot;
    }
    case propertyCollectL:
    case propertyCollectM:
    {
        ChainRecord* result = nullptr;
        if (TarnPartList* list = current.load(std::memory_order_acquire))
            for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
            {
                vqDSP* dsp = list->slots[i].entry->dsp;
                if (dsp == nullptr) break;
                size_t answerSize = 0;
                auto* answer =
                    static_cast<ChainRecord*>(const_cast<void*>(dsp->getProperty(code, &answerSize)));
                if (answer == nullptr) continue;
                ChainRecord* last = answer;
                // Each part's chain is put in front of the chain so far: a1, a2 and then b1 become
                // b1, a1, a2. This writes into the parts' own records, so a part must end its
                // chain with null whenever it answers.
                while (last->next != nullptr)
                    last = last->next;
                last->next = result;
                result = answer;
            }
        if (result != nullptr && size != nullptr) *size = 8;
        return result;
    }
    case codeState:
    {
        int64_t length = 0;
        const char* state = getState(&length);
        if (size != nullptr) *size = state != nullptr ? size_t(length) : 0;
        return state;
    }
    default:
        return nullptr;
    }
}
} // namespace Duzar::Ruzave
