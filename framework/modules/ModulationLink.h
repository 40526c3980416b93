#pragma once

#include "framework/modules/ModulationLinksModel.h"
#include "framework/modules/SlotValues.h"
#include "framework/threads/LockFreePtrVectorPool.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vuvazi
{
class ModulationSource;
class ModulationTarget;
struct ModulationLink;

struct ModulationLinkPool;

/** Joins one source output to one target slot for one link description. Made only by the pool;
    free while source and target are null. */
struct alignas(64) ModulationLink
{
    ModulationLink() = default;
    ~ModulationLink();
    ModulationLink(const ModulationLink&) = delete;
    ModulationLink& operator=(const ModulationLink&) = delete;

    /** Makes the link apply description index of the list from source to target, and gives the
        description a new id. Refused (false) for a missing source or target, an index past the
        list or a target parameter outside 0..127: the link then goes back to the source's pool. */
    bool attach(ModulationSource* source, ModulationTarget* target, const ModulationLinksModel& list,
                std::size_t index);
    /** Takes the link out of its source and target and returns it to the pool. A target left
        without links gets its unmodulated values back. */
    void unlink();
    /** Folds the link's contribution for the source value x into the two accumulators. */
    void computeValue(float& multiplier, float& addend, float x) const;
    /** computeValue with the source's current output. The link's own factor and term are kept
        with what they were computed from (the source value, depth and polarity and the
        description's shaping fields): while none of these moved they are reused, not recomputed. */
    void apply(float& multiplier, float& addend);
    /** Forgets the kept factor and term: the next apply computes them. */
    void invalidate();
    /** True while applying the link again would fold in what it folded last time: its source
        counts its changes and has not changed since, and the description's fields are as they
        were. */
    bool isAtRest() const;

    // The fields an update reads of a link at rest come first, so that they share the link's
    // first cache lines: a tick checks every link of every sounding voice.
    ModulationLinkModelPtr description;
    ModulationSource* source = nullptr;
    ModulationLink* nextInTarget = nullptr;

private:
    /** What the kept factor and term were computed from (the description's fields first: they
        are what a link at rest is compared on). */
    struct Inputs
    {
        float amount;
        float min;
        float max;
        float curveAmount;
        std::int32_t mode;
        std::int32_t curve;
        float x;
        float depth;
        std::int32_t polarity;
    };

    friend class ModulationTarget;
    friend class ModulationSource;

    /** Takes the link out of its source's list, the others keeping their order. */
    void leaveSourceList();
    /** True when the kept shaping fields (the description's numbers and choices) equal those
        of now, as numbers. */
    bool keepsShaping(const Inputs& now) const;
    /** Folds the contribution a link with these inputs makes into the two accumulators. */
    static void fold(const Inputs& in, float& multiplier, float& addend);

    /** Whether the link applied at the target's last update (before a one-shot turned itself off),
        and to which slot. */
    std::int64_t appliedSlot = -1;
    /** The source's output index and change count when the factor and term were computed. */
    std::int64_t sourceOutput = 0;
    std::uint32_t sourceChanges = 0;
    bool cached = false;
    bool wasActive = false;
    Inputs inputs{};
    float factor = 1.0f;
    float term = 0.0f;

public:
    ModulationTarget* target = nullptr;
    ModulationLink* nextInSource = nullptr;
    /** The pointer that points at this link in its source's list (the source's head or the
        previous link's nextInSource), or null while the link is in no source's list: a source
        may hold the links of hundreds of voices, and one leaves it without a walk. */
    ModulationLink** inSourceList = nullptr;
    /** How many times apply computed the link's factor and term (a tally the tests read). */
    std::uint64_t evaluations = 0;
};

/** The links of one instrument, and the clock of their changes. */
struct ModulationLinkPool : LockFreePtrVectorPool<ModulationLink, DummyMutex>
{
    /** Moved by every change that can end the rest of a link of the pool without a target
        seeing it in its own counts: a source's change (its outputs, its depth, a write of its
        own slots), a source turned on or off, a one-shot link turning itself off, and the start
        of every control tick of a layer. Audio thread; an atomic so that a stray write from
        another thread is no race. */
    std::atomic<std::uint64_t> changeClock{0};
    void noteChange()
    {
        changeClock.store(changeClock.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    /** noteChange, count times. */
    void noteChanges(std::uint64_t count)
    {
        changeClock.store(changeClock.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    }
    std::uint64_t now() const { return changeClock.load(std::memory_order_relaxed); }
};

/** Shapes a source value with one of the link curves; any other curve leaves it unchanged. */
float applyModulationCurve(std::int32_t curve, float x);

/** Something that produces output values for links (a modulator voice). */
class ModulationSource
{
public:
    explicit ModulationSource(ModulationLinkPool* pool);
    virtual bool isAvailable() { return true; }
    /** Unlinks every outgoing link. */
    virtual ~ModulationSource();
    ModulationSource(const ModulationSource&) = delete;
    ModulationSource& operator=(const ModulationSource&) = delete;

    virtual float getOutput(std::int32_t index) = 0;
    virtual float getDepth() { return 1.0f; }
    virtual std::int32_t getPolarity() { return 0; }
    /** Produces the next outputs, once per control update. */
    virtual void computeOutput() {}

    void removeAllLinks();
    /** The first outgoing link whose description has the id, or null. */
    ModulationLink* findLinkById(std::int64_t id) const;

    ModulationLink* links = nullptr;
    bool enabled = true;
    ModulationLinkPool* pool;
    /** Set by a source that moves changeCount whenever getOutput, getDepth or getPolarity may
        answer differently: its links are then not read again while the count stands. A source
        that cannot tell leaves it false and is read at every update. */
    bool countsChanges = false;
    std::uint32_t changeCount = 0;
    void noteChange()
    {
        ++changeCount;
        if (pool != nullptr) pool->noteChange();
    }
    /** Turns the source's links on or off. */
    void setEnabled(bool on)
    {
        enabled = on;
        if (pool != nullptr) pool->noteChange();
    }
};

/** Something that holds one modulated value per parameter slot (a module voice). */
class ModulationTarget
{
public:
    /** Slots 0..127 can be modulated; slotCount values start at 0. */
    explicit ModulationTarget(std::int32_t slotCount);
    /** Lets go of every incoming link (its own values are not restored: it is going). */
    virtual ~ModulationTarget();
    ModulationTarget(const ModulationTarget&) = delete;
    ModulationTarget& operator=(const ModulationTarget&) = delete;

    /** Puts a link whose target is this one at the front of the incoming list. */
    virtual void addLink(ModulationLink* link);
    virtual void removeAllLinks();
    /** Recomputes every modulated slot from the incoming links; once per control tick. */
    virtual void updateModulations();
    /** This class's updateModulations, with its most common answer found inline: the last walk
        over the links found them at rest with one source, and neither that source, its switch,
        the descriptions, the target's own values nor its slots moved since. A module's tick
        takes it for each of its voices. */
    void updateOwnModulations()
    {
        if (links == nullptr) return;
        if (!repeatInTick && standsOnRestingSource())
        {
            restPool = linksPool;
            restClock = linksPool != nullptr ? linksPool->now() : 0;
            return;
        }
        ModulationTarget::updateModulations();
    }
    /** updateModulations again in the same control tick, after every other module of the
        layer ticked: when the last update found the target at rest and its pool's clock has not
        moved since, nor its own counts, the links are not read again (in this update only: the
        override of a target that updates more than its links still runs). */
    void updateModulationsAgainInTick()
    {
        if (updatesOnlyLinks)
        {
            // An update of nothing but the links, with none, does nothing.
            if (links == nullptr) return;
            // The update's own first look, made here: a target found at rest earlier in the tick
            // is passed over without a call. Otherwise the update is this class's own.
            if (isStillAtRestInTick()) return;
            ModulationTarget::updateModulations();
            return;
        }
        repeatInTick = true;
        updateModulations();
        repeatInTick = false;
    }
    /** True when updateModulationsAgainInTick would return at once, as far as can be told
        without a call (false when telling needs one). */
    bool updateAgainInTickDoesNothing() const
    {
        if (!updatesOnlyLinks) return false;
        if (links == nullptr) return true;
        if (restPool == nullptr || restPool->now() != restClock || !restKnown ||
            *slotWrites != restSlotWrites || unmodulatedCounter == nullptr)
            return false;
        return unmodulatedCounter->load(std::memory_order_acquire) == restUnmodulated;
    }
    virtual void setModulation(std::int32_t index, float value);
    /** This class's setModulation of values[i] into slot i for every i below count, in one
        pass: the slots and the counts of their writes end as count such calls leave them. */
    void setModulations(const float* values, std::int32_t count)
    {
        const std::int32_t n = writableSlots(count);
        float* slots = modulations.data();
        for (std::int32_t i = 0; i < n; ++i)
            slots[i] = values[i];
        noteSlotWrites(n);
    }
    /** How many of the first count slots this class's setModulation writes. */
    std::int32_t writableSlots(std::int32_t count) const
    {
        const auto size = static_cast<std::int64_t>(modulations.size());
        return count <= 0 ? 0 : static_cast<std::int32_t>(count < size ? count : size);
    }
    /** Counts writes of slots made straight into modulations, as setModulation counts its own. */
    void noteSlotWrites(std::int32_t writes)
    {
        if (writes <= 0) return;
        *slotWrites += static_cast<std::uint32_t>(writes);
        if (slotWritesPool != nullptr) slotWritesPool->noteChanges(static_cast<std::uint64_t>(writes));
    }
    virtual float getModulation(std::int32_t index);
    virtual float getUnmodulatedValue(std::int32_t index) = 0;
    virtual bool isBipolarSlot(std::int32_t index) = 0;
    /** A count that moves whenever getUnmodulatedValue may answer differently, where the target
        has one (false: it has none, and every update is computed). A target that answers true
        also promises that setModulation of the value a slot already holds does nothing. */
    virtual bool unmodulatedChangeCount(std::uint32_t& count)
    {
        (void)count;
        return false;
    }

    /** True for a target whose updateModulations is this class's own and cannot be replaced
        (a final override that only forwards): without links its update does nothing. */
    bool onlyUpdatesLinks() const { return updatesOnlyLinks; }

    bool isSlotModulated(std::int64_t slot) const
    {
        return slot >= 0 && slot < 128 && (modulatedSlots[slot / 64] >> (slot % 64) & 1u) != 0;
    }

    // What an update at rest reads comes before the slot values, beside the object's table
    // pointer, so that a skipped update touches one cache line of the target.
    ModulationLink* links = nullptr;
    /** Moved by every write of a slot through setModulation. A target that is also a source
        points it at its own change count, so that writes of its depth reach its links. */
    std::uint32_t* slotWrites = &ownSlotWrites;
    /** The pool a target that is also a source tells of the writes of its slots (they are its
        changes), or null. */
    ModulationLinkPool* slotWritesPool = nullptr;

private:
    std::uint32_t ownSlotWrites = 0;
    /** What the last computed update saw; meaningful while restKnown. */
    std::uint32_t restUnmodulated = 0;
    std::uint32_t restSlotWrites = 0;
    bool restKnown = false;
    bool repeatInTick = false;
    bool updatesOnlyLinks = false;
    /** The pool clock when the last update found the target at rest (restPool null: none). */
    const ModulationLinkPool* restPool = nullptr;
    std::uint64_t restClock = 0;
    /** The pool every source of the links tells, found by the last computed update (null when
        they differ); it holds while the rest is known. */
    const ModulationLinkPool* linksPool = nullptr;
    /** The one source of every link when the last walk over them found them at rest (null: they
        have several, or no walk found them at rest since the last computed update), with its
        change count, its switch and the descriptions' edit count the walk saw. */
    const ModulationSource* restSource = nullptr;
    std::uint32_t restSourceChanges = 0;
    bool restSourceEnabled = false;
    std::uint64_t restEdits = 0;
    /** What unmodulatedChangeCount reads, for a class that says so; null: it is called. */
    const std::atomic<std::uint32_t>* unmodulatedCounter = nullptr;

public:
    std::uint64_t modulatedSlots[2] = {0, 0};
    /** How many updates computed the slots; an update skipped because nothing it reads moved
        does not count (a tally the tests read). */
    std::uint64_t computedUpdates = 0;
    SlotValues modulations;

protected:
    /** Said by a class whose updateModulations is final and forwards here alone. */
    void markUpdatesOnlyLinks() { updatesOnlyLinks = true; }
    /** Said by a class whose unmodulatedChangeCount is final and answers true with the value of
        this counter: an update reads it without the call. */
    void countUnmodulatedWith(const std::atomic<std::uint32_t>* counter) { unmodulatedCounter = counter; }

private:
    /** Found at rest earlier in this tick, and no source of the instrument, no switch and no
        one-shot moved since, nor the target's own values (they are counted). */
    bool isStillAtRestInTick()
    {
        if (restPool == nullptr || restPool->now() != restClock || !restKnown ||
            *slotWrites != restSlotWrites)
            return false;
        std::uint32_t unmodulated = 0;
        return readUnmodulatedCount(unmodulated) && unmodulated == restUnmodulated;
    }
    /** The first answer of isAtRest, as far as it can be told without a call: true when the
        links' one source found at rest by the last walk stands, as do the descriptions, the
        unmodulated values (read through the counter) and the slots. */
    bool standsOnRestingSource() const
    {
        if (!restKnown || *slotWrites != restSlotWrites || unmodulatedCounter == nullptr ||
            restSource == nullptr)
            return false;
        return unmodulatedCounter->load(std::memory_order_acquire) == restUnmodulated &&
               restSource->changeCount == restSourceChanges && restSource->enabled == restSourceEnabled &&
               ModulationLinkModel::edits() == restEdits;
    }
    /** unmodulatedChangeCount, through the counter when the class gave it. */
    bool readUnmodulatedCount(std::uint32_t& count)
    {
        if (unmodulatedCounter != nullptr)
        {
            count = unmodulatedCounter->load(std::memory_order_acquire);
            return true;
        }
        return unmodulatedChangeCount(count);
    }
    /** True when every link is at rest, and the unmodulated values and the slots are as the
        last computed update left them: an update would write what the slots already hold.
        commonPool is then the pool every source of the links tells, or null when they differ. */
    bool isAtRest(const ModulationLinkPool*& commonPool);
    /** The update proper: every slot computed from the links. */
    void computeModulations();

    friend struct ModulationLink;
    /** Gives every slot the last update wrote its clamped unmodulated value, and forgets them. */
    void restoreModulatedSlots();
};

} // namespace Vuvazi
