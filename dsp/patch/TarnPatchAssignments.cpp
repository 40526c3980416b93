// Controller assignments of a patch: source lists, relative links, learning and source names.
#include "dsp/patch/TarnPatch.h"

#include "dsp/foundation/vqParameterType.h"

#include <cstring>
#include <iterator>

namespace Duzar::Ruzave
{
namespace
{
// Slots 0 to paramCount - 1 mirror the real parameters, and two more follow for mute and solo:
// with paramCount 10, mute is slot 10 and solo slot 11. Null means there is no mirror to link to,
// and the callers then do nothing.
TarnParameterMirror* mirrorOf(TarnPartEntry* e, int32_t p)
{
    if (e == nullptr || !e->params) return nullptr;
    if (p == TarnAssignment::parameterMute) return &e->params[e->paramCount];
    if (p == TarnAssignment::parameterSolo) return &e->params[e->paramCount + 1];
    if (p >= 0 && p < e->paramCount) return &e->params[p];
    return nullptr;
}

bool isPseudo(int32_t p)
{
    return p == TarnAssignment::parameterMute || p == TarnAssignment::parameterSolo;
}

bool unnamed(const std::unique_ptr<char[]>& name)
{
    return name == nullptr || name[0] == 0;
}

// The flag travels by address with a length of one byte. A null dsp or one without an observer is
// passed over, so callers need no check of their own.
void tell(vqDSP* dsp, int32_t kind, int32_t index, uint8_t flag)
{
    if (dsp == nullptr) return;
    if (vqObserver* o = dsp->getObserver()) o->notify(dsp, kind, index, &flag, 1, 0.0f);
}
} // namespace

// ---- links ----------------------------------------------------------------------------------------

void TarnPatch::reapplyTarget(TarnAssignment* a)
{
    // Sends the value already held in the mirror through setPartParameter again, so a change in
    // the relative chain takes effect without a new base value.
    TarnParameterMirror* mirror = mirrorOf(a->target, a->parameter);
    if (mirror == nullptr) return;
    setPartParameter(a->target, a->parameter, mirror->value);
}

// Pushes the assignment on the front of its parameter's relative chain. It must not be on the
// chain already, or its nextRelative would point back into the chain and form a loop.
void TarnPatch::linkRelative(TarnAssignment* a)
{
    if (a == nullptr) return;
    TarnParameterMirror* mirror = mirrorOf(a->target, a->parameter);
    if (mirror == nullptr) return;
    a->nextRelative = mirror->relative;
    mirror->relative = a;
    reapplyTarget(a);
}

// Target and parameter must still be those it was linked with, since they select the chain to
// search. An assignment that is not found there changes nothing.
void TarnPatch::unlinkRelative(TarnAssignment* a)
{
    if (a == nullptr) return;
    TarnParameterMirror* mirror = mirrorOf(a->target, a->parameter);
    if (mirror == nullptr) return;
    for (TarnAssignment** link = &mirror->relative; *link != nullptr; link = &(*link)->nextRelative)
        if (*link == a)
        {
            *link = a->nextRelative;
            a->nextRelative = nullptr;
            // Comes after the unlinking, so the value is applied without this assignment in the
            // chain.
            reapplyTarget(a);
            return;
        }
}

// Walks one source list through next and takes each member off its own parameter's nextRelative
// chain; the next links stay intact. Without reapply no parameter is set, which suits teardown.
void TarnPatch::unlinkChain(TarnAssignment* head, bool reapply)
{
    for (TarnAssignment* a = head; a != nullptr; a = a->next)
    {
        if (reapply)
        {
            unlinkRelative(a);
            continue;
        }
        TarnParameterMirror* mirror = mirrorOf(a->target, a->parameter);
        if (mirror == nullptr) continue;
        for (TarnAssignment** link = &mirror->relative; *link != nullptr; link = &(*link)->nextRelative)
            if (*link == a)
            {
                *link = a->nextRelative;
                break;
            }
        a->nextRelative = nullptr;
    }
}

// The list takes ownership. Target, parameter and mode must be set beforehand, because they decide
// whether and where the assignment is linked as relative.
void TarnPatch::insertAssignment(TarnAssignment*& head, TarnAssignment* a)
{
    if (a == nullptr) return;
    if (head == nullptr)
        head = a;
    else
        head->append(a);
    if (a->isRelative()) linkRelative(a);
}

void TarnPatch::setAssignmentMode(TarnAssignment* a, int32_t mode)
{
    if (a == nullptr) return;
    // isRelative is asked once before and once after the mode changes, so the assignment leaves
    // the chain under its old mode and joins under the new one. Going from one relative mode to
    // another relinks it and reapplies the target.
    if (a->isRelative()) unlinkRelative(a);
    a->mode = mode;
    if (a->isRelative()) linkRelative(a);
}

// ---- applying -------------------------------------------------------------------------------------

void TarnPatch::applyAssignments(TarnAssignment* head, float x)
{
    if (head == nullptr) return;
    for (TarnAssignment* a = head; a != nullptr; a = a->next)
    {
        const float o = a->computeValue(x);
        // A relative assignment does not write its output as the parameter's value; the target's
        // stored value is applied again instead. For the others, noOutput means this input sets
        // nothing.
        if (a->isRelative())
            reapplyTarget(a);
        else if (o != TarnAssignment::noOutput)
            setPartParameter(a->target, a->parameter, o);
    }
    // One call after the whole list, however many assignments ran. An empty list has returned
    // earlier and does not reach the parent.
    if (parent != nullptr) parent->setMemberParameter(this, -1, 0.0f);
}

// Returns true when the event is used up here: the controller has assignments and
// sendAllCCsToParts is off. An unassigned controller is still recorded in lastController.
bool TarnPatch::handleController(int32_t index, float x)
{
    if (index < 0 || index >= sourceCounts[sourceCC]) return false;
    // Binding comes before the list is read, so the event that teaches the controller also drives
    // the new assignment.
    if (learnPending.load(std::memory_order_acquire) != nullptr) bindLearn(index);
    bool consumed = false;
    if (TarnAssignment* head = lists[sourceFirstList[sourceCC] + index])
    {
        applyAssignments(head, x);
        consumed = !sendAllCCsToParts;
    }
    lastController[0] = index;
    // Copies the float's bits unchanged into the slot rather than converting the number.
    std::memcpy(&lastController[1], &x, sizeof x);
    // Counts up on each accepted event, so a repeat of the same index and value can still be told
    // apart.
    ++lastController[2];
    return consumed;
}

// ---- learning -------------------------------------------------------------------------------------

void TarnPatch::startLearn(int32_t part, int32_t parameter, bool replace, bool removeOthers, float minimum,
                           float maximum)
{
    // Drops an earlier request first, so it is gone even when the part below turns out not to
    // exist.
    isLearning(false);
    TarnPartEntry* target = entryOfPart(part);
    if (target == nullptr) return;
    auto request = std::make_unique<LearnRequest>();
    request->assignment = std::make_unique<TarnAssignment>();
    request->assignment->target = target;
    request->assignment->parameter = parameter;
    request->assignment->minimum = minimum;
    request->assignment->maximum = maximum;
    request->replace = replace;
    request->removeOthers = removeOthers;
    // Whole, by one exchange: the audio thread sees the request with its own flags or not at all.
    delete learnPending.exchange(request.release(), std::memory_order_acq_rel);
}

// With keep this is a plain query. Without it, the waiting request is cancelled and the answer is
// false.
bool TarnPatch::isLearning(bool keep)
{
    if (keep) return learnPending.load(std::memory_order_acquire) != nullptr;
    // A request the audio thread took meanwhile is bound already; it frees what it took.
    delete learnPending.exchange(nullptr, std::memory_order_acq_rel);
    return false;
}

// Pushes a whole next-linked chain on a lock-free stack: parking A, B on top of C gives A, B, C.
void TarnPatch::parkAssignments(TarnAssignment* head)
{
    if (head == nullptr) return;
    TarnAssignment* tail = head;
    while (tail->next != nullptr)
        tail = tail->next;
    TarnAssignment* parked = parkedAssignments.load(std::memory_order_relaxed);
    do
        tail->next = parked;
    // A failed exchange loads the current top into parked, and the loop body then rewrites the
    // tail's link before the next try. Release makes the links visible to the acquire in
    // freeParkedLearn.
    while (!parkedAssignments.compare_exchange_weak(parked, head, std::memory_order_release,
                                                    std::memory_order_relaxed));
}

void TarnPatch::bindLearn(int32_t index)
{
    // Null here means the request was cancelled between the caller's check and this exchange.
    LearnRequest* request = learnPending.exchange(nullptr, std::memory_order_acq_rel);
    if (request == nullptr) return;
    // The assignment moves on to a source list, while the request stays alive for its flags until
    // it is pushed on learnDone.
    TarnAssignment* p = request->assignment.release();

    // Only relinking here: what the learn replaces is parked for reset to free, off this thread.
    if (request->removeOthers)
        for (int32_t c = 0; c < sourceCounts[sourceCC]; ++c)
        {
            TarnAssignment*& head = lists[sourceFirstList[sourceCC] + c];
            // Remembered so that a list which was empty beforehand is not marked as emptied by
            // this learn.
            const bool had = head != nullptr;
            for (TarnAssignment** link = &head; *link != nullptr;)
            {
                TarnAssignment* a = *link;
                if (a->target != p->target || a->parameter != p->parameter)
                {
                    link = &a->next;
                    continue;
                }
                *link = a->next;
                // parkAssignments takes everything reachable through next, so without this the
                // rest of the live list would be parked too.
                a->next = nullptr;
                if (a->isRelative()) unlinkRelative(a);
                parkAssignments(a);
            }
            // The name is left for finishLearn to free. Controller 37, for example, sets bit 5 of
            // word 1.
            if (had && head == nullptr)
                emptiedByLearn[c / 32].fetch_or(1u << (c % 32), std::memory_order_relaxed);
        }

    TarnAssignment*& head = lists[sourceFirstList[sourceCC] + index];
    if (request->replace && head != nullptr)
    {
        TarnAssignment* old = head;
        head = nullptr;
        // Must come before parking, which joins the tail to chains parked earlier; the walk would
        // otherwise run on into those.
        unlinkChain(old, true);
        parkAssignments(old);
    }
    insertAssignment(head, p);
    // The source has an assignment again, so a mark left by the removal above must not cost it its
    // name.
    emptiedByLearn[index / 32].fetch_and(~(1u << (index % 32)), std::memory_order_relaxed);

    request->nextParked = learnDone.load(std::memory_order_relaxed);
    // A failed exchange writes the current top into nextParked, so the empty body is enough to
    // retry.
    while (!learnDone.compare_exchange_weak(request->nextParked, request, std::memory_order_release,
                                            std::memory_order_relaxed))
    {
    }
    // Stored plus one, so that 0 can stand for nothing learned. Release publishes the relinked
    // list to finishLearn.
    learnedSource.store(index + 1, std::memory_order_release);
}

void TarnPatch::freeParkedLearn()
{
    // Parked assignments go by a single delete of the chain's head, but requests are walked one by
    // one, reading nextParked before each is freed.
    delete parkedAssignments.exchange(nullptr, std::memory_order_acquire);
    for (LearnRequest* r = learnDone.exchange(nullptr, std::memory_order_acquire); r != nullptr;)
    {
        LearnRequest* following = r->nextParked;
        delete r;
        r = following;
    }
}

// Completes what bindLearn left undone because it frees or allocates memory: parked objects, names
// of emptied sources, the learned source's name and the notices.
void TarnPatch::finishLearn()
{
    freeParkedLearn();
    for (int32_t w = 0; w < int32_t(std::size(emptiedByLearn)); ++w)
    {
        // Taking the word and clearing it in one step handles each mark once.
        const uint32_t bits = emptiedByLearn[w].exchange(0, std::memory_order_acquire);
        for (int32_t b = 0; b < 32; ++b)
        {
            const int32_t c = 32 * w + b;
            // The list is checked again because it may have been filled since the mark was set.
            // Bits past the controller count are ignored.
            if ((bits & (1u << b)) != 0 && c < sourceCounts[sourceCC] &&
                lists[sourceFirstList[sourceCC] + c] == nullptr)
                sourceNames[sourceFirstList[sourceCC] + c].reset();
        }
    }

    // Gives -1 when nothing was learned, which the range check turns away.
    const int32_t learned = learnedSource.exchange(0, std::memory_order_acquire) - 1;
    if (learned < 0 || learned >= sourceCounts[sourceCC]) return;
    const TarnAssignment* a = lists[sourceFirstList[sourceCC] + learned];
    // The last assignment in the list is taken as the learned one, and its target supplies the
    // name.
    while (a != nullptr && a->next != nullptr)
        a = a->next;
    if (a == nullptr || a->target == nullptr || a->target->dsp == nullptr) return;
    vqDSP* dsp = a->target->dsp;
    std::unique_ptr<char[]>& name = sourceNames[sourceFirstList[sourceCC] + learned];
    // An existing name is kept. Mute and solo are left out since they are not looked up by
    // descriptor.
    if (unnamed(name) && !isPseudo(a->parameter) && a->parameter >= 0)
        if (const vqParameterDescriptor* d = dsp->getParameterDescriptor(a->parameter);
            d != nullptr && d->name)
            name = duplicateText(d->name);
    tell(this, 133, learned, 1);
    tell(this, 129, learned, 1);
    // Skipped when the patch is its own target, as it has been told already.
    if (dsp != this) tell(dsp, 133, learned, 1);
}

bool TarnPatch::learnDrumPad(int32_t pad, int32_t velocity)
{
    if (pad < 0 || pad >= sourceCounts[sourceDrumPad] || velocity < 0 || velocity > 127) return false;
    // Pad in the low eight bits, velocity above them: pad 5 at velocity 100 gives 5 + 25600 =
    // 25605. The pad index must therefore stay below 256.
    padLearn.store(pad | (velocity << 8), std::memory_order_release);
    return true;
}

void TarnPatch::finishPadLearn()
{
    // Swapping in noPadLearn takes the stored hit once, so one hit makes one assignment.
    const int32_t learned = padLearn.exchange(noPadLearn, std::memory_order_acq_rel);
    if (learned == noPadLearn) return;
    // Reverses the packing: 25605 gives velocity 100 and pad 5, so the level is about 0.787 and
    // serves as both minimum and maximum.
    const float level = float(learned >> 8) / 127.0f;
    addAssignment(sourceDrumPad, learned & 0xFF, -1, 0, assignDrumPad, level, level, nullptr);
}

// ---- editing --------------------------------------------------------------------------------------

TarnPartEntry* TarnPatch::entryOfPart(int32_t part)
{
    // Part -1 stands for the patch itself; any other part needs an entry with a dsp.
    if (part == -1) return &ownEntry;
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(part));
    return e != nullptr && e->dsp != nullptr ? e : nullptr;
}

// Sets parameter 80 to 0 when the selected keyswitch has neither a name nor an assignment left.
// Either one is enough to keep it.
void TarnPatch::keyswitchEmptied()
{
    const int32_t k = settings.keyswitchIndex;
    if (k >= 0 && k < sourceCounts[sourceKeyswitch] &&
        unnamed(sourceNames[sourceFirstList[sourceKeyswitch] + k]) &&
        lists[sourceFirstList[sourceKeyswitch] + k] == nullptr)
        setParameter(80, 0.0f);
}

// Matches the descriptor's id, not its display name. Real parameters are searched first, so one
// with the id "Mute" or "Solo" wins over the pseudo parameter.
int32_t TarnPatch::getTargetIndex(const vqDSP* dsp, const char* name)
{
    if (dsp == nullptr || name == nullptr) return -1;
    const int64_t total = dsp->getParameterCount(1);
    for (int64_t i = 0; i < total && i <= INT32_MAX; ++i)
        if (const vqParameterDescriptor* d = dsp->getParameterDescriptor(i);
            d != nullptr && d->id != nullptr && std::strcmp(d->id, name) == 0)
            return int32_t(i);
    if (std::strcmp(name, "Mute") == 0) return TarnAssignment::parameterMute;
    if (std::strcmp(name, "Solo") == 0) return TarnAssignment::parameterSolo;
    return -1;
}

// Returns the new assignment, which the source list owns, or null for a bad category, source or
// part. For keyswitches without moved, the given mode and range are replaced.
TarnAssignment* TarnPatch::addAssignment(int32_t c, int32_t s, int32_t part, int32_t p, int32_t mode,
                                         float minimum, float maximum, TarnAssignment* moved)
{
    if (c < 0 || c >= sourceCategoryCount || s < 0 || s >= sourceCounts[c]) return nullptr;
    TarnPartEntry* target = entryOfPart(part);
    if (target == nullptr) return nullptr;
    auto a = std::make_unique<TarnAssignment>();
    a->target = target;
    a->parameter = p;
    a->mode = mode;
    a->minimum = minimum;
    a->maximum = maximum;
    TarnAssignment*& head = lists[sourceFirstList[c] + s];

    if (moved != nullptr)
    {
        // Copied before the removal, which deletes moved. It must be in this same source's list,
        // the one place removeAssignment searches.
        a->minimum = moved->minimum;
        a->maximum = moved->maximum;
        a->active = moved->active;
        removeAssignment(c, s, moved, 0.0f);
    }
    else if (c == sourceKeyswitch)
    {
        const vqParameterDescriptor* d =
            isPseudo(p) || p < 0 ? nullptr : target->dsp->getParameterDescriptor(p);
        // A step count of 1 means two values, so the parameter is handled as a switch, like mute
        // and solo.
        const bool onOff =
            isPseudo(p) || (d != nullptr && d->type != nullptr && d->type->getStepCount() == 1);
        if (onOff)
        {
            a->minimum = 0.0f;
            a->maximum = 1.0f;
            a->mode = assignCurrent;
        }
        else
        {
            const TarnParameterMirror* mirror = mirrorOf(target, p);
            // The keyswitch captures the present value: a parameter at 0.4 gets minimum and
            // maximum 0.4, so triggering recalls it.
            const float now = mirror != nullptr ? mirror->value : target->dsp->getParameter(p);
            a->minimum = a->maximum = now;
            a->mode = assignTrigger;
        }
    }

    // Only the first assignment of an unnamed source names it. This runs after moved is gone,
    // since that removal may have emptied the list and cleared the name.
    if ((c == sourceCC || c == sourceKnob) && head == nullptr && unnamed(sourceNames[sourceFirstList[c] + s]))
    {
        const char* text = nullptr;
        // Mute and solo take the part's name; on the patch itself the source stays unnamed.
        if (isPseudo(p))
            text = target == &ownEntry ? nullptr : target->name.get();
        else if (const vqParameterDescriptor* d = p >= 0 ? target->dsp->getParameterDescriptor(p) : nullptr)
            text = d->name;
        if (text != nullptr) sourceNames[sourceFirstList[c] + s] = duplicateText(text);
    }

    TarnAssignment* added = a.release();
    insertAssignment(head, added);
    if (target->dsp != this) tell(target->dsp, 133 + c, p, 1);
    tell(this, 133 + c, p, 1);
    return added;
}

void TarnPatch::removeAssignment(int32_t c, int32_t s, TarnAssignment* a, float)
{
    if (c < 0 || c >= sourceCategoryCount || s < 0 || s >= sourceCounts[c] || a == nullptr) return;
    TarnAssignment*& head = lists[sourceFirstList[c] + s];
    TarnAssignment** link = &head;
    while (*link != nullptr && *link != a)
        link = &(*link)->next;
    // An assignment that is not in this list is left alone and not deleted.
    if (*link == nullptr) return;
    *link = a->next;
    a->next = nullptr;
    // Must precede the delete, or the parameter's relative chain would keep a pointer to freed
    // memory.
    if (a->isRelative()) unlinkRelative(a);
    // Parameter and dsp are read now because the notices go out after the assignment is deleted.
    const int32_t p = a->parameter;
    vqDSP* targetDsp = a->target != nullptr ? a->target->dsp : nullptr;
    delete a;
    if (head == nullptr)
    {
        // A controller or knob loses its name with its last assignment. A keyswitch keeps its
        // name, and that name can keep it selected.
        if (c == sourceCC || c == sourceKnob) sourceNames[sourceFirstList[c] + s].reset();
        if (c == sourceKeyswitch) keyswitchEmptied();
    }
    if (targetDsp != this) tell(targetDsp, 133 + c, p, 0);
    tell(this, 133 + c, p, 0);
}

void TarnPatch::removePartAssignments(int32_t index)
{
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    if (e == nullptr || e == &ownEntry) return;
    // A learn waiting to bind to this part would bind to a part that is gone.
    if (LearnRequest* request = learnPending.exchange(nullptr, std::memory_order_acq_rel))
    {
        if (request->assignment->target == e)
            delete request;
        else
            learnPending.store(request, std::memory_order_release);
    }
    // Covers the mute and solo slots too. Clearing whole chains at once spares the loop below from
    // unlinking one by one and from setting parameters on the departing part.
    for (int32_t m = 0; m < e->paramCount + 2; ++m)
        e->params[m].relative = nullptr;
    for (TarnAssignment*& head : lists)
        for (TarnAssignment** link = &head; *link != nullptr;)
        {
            TarnAssignment* a = *link;
            if (a->target != e)
            {
                link = &a->next;
                continue;
            }
            *link = a->next;
            a->next = nullptr;
            a->nextRelative = nullptr;
            delete a;
        }
    // Waits until all lists are purged, since the selected keyswitch may just have lost its last
    // assignment.
    keyswitchEmptied();
}

void TarnPatch::destroyAllAssignments()
{
    // A waiting request owns an assignment that is in no source list yet, so the loop below would
    // not reach it.
    delete learnPending.exchange(nullptr);
    freeParkedLearn();
    for (TarnAssignment*& head : lists)
    {
        // Part mirrors outlive the lists by a moment: none may keep pointing into a freed list.
        unlinkChain(head, false);
        delete head;
        head = nullptr;
    }
}

// ---- lists and names ------------------------------------------------------------------------------

TarnAssignment* const* TarnPatch::getAssignmentLists(int32_t category, int32_t* count) const
{
    if (category < 0 || category >= sourceCategoryCount)
    {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    if (count != nullptr) *count = sourceCounts[category];
    // All categories share one flat array, so the result points at the category's first slot and
    // is valid for count entries.
    return &lists[sourceFirstList[category]];
}

TarnAssignment* TarnPatch::getAssignmentList(int32_t category, int32_t source) const
{
    if (category < 0 || category >= sourceCategoryCount || source < 0 || source >= sourceCounts[category])
        return nullptr;
    // Null can mean either a bad index or a source without assignments.
    return lists[sourceFirstList[category] + source];
}

const char* TarnPatch::getSourceName(int32_t category, int32_t index) const
{
    if (category < 0 || category > sourceKeyswitch || index < 0 || index >= sourceCounts[category])
        return nullptr;
    const char* name = sourceNames[sourceFirstList[category] + index].get();
    // The fallback is for a missing name; a stored empty one is returned as it is. The table holds
    // six entries, so the knob count must not exceed six.
    if (category == sourceKnob && name == nullptr)
    {
        static const char* const numbers[6] = {"1", "2", "3", "4", "5", "6"};
        return numbers[index];
    }
    return name;
}

void TarnPatch::setSourceName(int32_t category, int32_t index, const char* name)
{
    if (category < 0 || category > sourceKeyswitch || index < 0 || index >= sourceCounts[category]) return;
    sourceNames[sourceFirstList[category] + index] = duplicateText(name);
    // Clearing the name of the selected keyswitch while it has no assignments leaves nothing to
    // hold it, so the same reset as in keyswitchEmptied follows.
    if (category == sourceKeyswitch && (name == nullptr || *name == 0) && index == settings.keyswitchIndex &&
        lists[sourceFirstList[category] + index] == nullptr)
        setParameter(80, 0.0f);
}
} // namespace Duzar::Ruzave
