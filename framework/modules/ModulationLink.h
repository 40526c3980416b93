#pragma once

#include "framework/modules/ModulationLinksModel.h"
#include "framework/modules/SlotValues.h"
#include "framework/threads/LockFreePtrVectorPool.h"

#include <cstdint>
#include <vector>

namespace Vuvazi
{
class ModulationSource;
class ModulationTarget;
struct ModulationLink;

using ModulationLinkPool = LockFreePtrVectorPool<ModulationLink, DummyMutex>;

/** Joins one source output to one target slot for one link description. Made only by the pool;
    free while source and target are null. */
struct ModulationLink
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
    inline bool isAtRest() const;

    ModulationSource* source = nullptr;
    ModulationTarget* target = nullptr;
    ModulationLinkModelPtr description;
    ModulationLink* nextInTarget = nullptr;
    ModulationLink* nextInSource = nullptr;
    /** How many times apply computed the link's factor and term (a tally the tests read). */
    std::uint64_t evaluations = 0;

private:
    /** What the kept factor and term were computed from. */
    struct Inputs
    {
        float x;
        float depth;
        std::int32_t polarity;
        float amount;
        float min;
        float max;
        std::int32_t mode;
        std::int32_t curve;
        float curveAmount;

        bool operator==(const Inputs& other) const = default;
    };

    friend class ModulationTarget;

    Inputs inputs{};
    float factor = 1.0f;
    float term = 0.0f;
    bool cached = false;
    /** The source's change count and output index when the factor and term were computed. */
    std::uint32_t sourceChanges = 0;
    std::int64_t sourceOutput = 0;
    /** Whether the link applied at the target's last update (before a one-shot turned itself off),
        and to which slot. */
    bool wasActive = false;
    std::int64_t appliedSlot = -1;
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
    void noteChange() { ++changeCount; }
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
    virtual void setModulation(std::int32_t index, float value);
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

    bool isSlotModulated(std::int64_t slot) const
    {
        return slot >= 0 && slot < 128 && (modulatedSlots[slot / 64] >> (slot % 64) & 1u) != 0;
    }

    SlotValues modulations;
    ModulationLink* links = nullptr;
    std::uint64_t modulatedSlots[2] = {0, 0};
    /** Moved by every write of a slot through setModulation. A target that is also a source
        points it at its own change count, so that writes of its depth reach its links. */
    std::uint32_t* slotWrites = &ownSlotWrites;
    /** How many updates computed the slots; an update skipped because nothing it reads moved
        does not count (a tally the tests read). */
    std::uint64_t computedUpdates = 0;

private:
    /** True when every link is at rest, and the unmodulated values and the slots are as the
        last computed update left them: an update would write what the slots already hold. */
    inline bool isAtRest();

    std::uint32_t ownSlotWrites = 0;
    /** What the last computed update saw; meaningful while restKnown. */
    bool restKnown = false;
    std::uint32_t restUnmodulated = 0;
    std::uint32_t restSlotWrites = 0;

    friend struct ModulationLink;
    /** Gives every slot the last update wrote its clamped unmodulated value, and forgets them. */
    void restoreModulatedSlots();
};

bool ModulationLink::isAtRest() const
{
    // The source's own values are not read: its count says they stand. A NaN field never
    // compares equal, so a link fed one is never at rest.
    if (!cached || !source->countsChanges || sourceChanges != source->changeCount) return false;
    const ModulationLinkModel& link = *description;
    return sourceOutput == link.source && inputs.amount == link.amount && inputs.min == link.min &&
           inputs.max == link.max && inputs.mode == link.mode && inputs.curve == link.curve &&
           inputs.curveAmount == link.curveAmount;
}

bool ModulationTarget::isAtRest()
{
    if (!restKnown || *slotWrites != restSlotWrites) return false;
    std::uint32_t unmodulated = 0;
    if (!unmodulatedChangeCount(unmodulated) || unmodulated != restUnmodulated) return false;
    for (const ModulationLink* link = links; link != nullptr; link = link->nextInTarget)
    {
        const ModulationLinkModel* description = link->description.get();
        const bool active = description != nullptr && description->enabled && link->source->enabled &&
                            ModulationLinkModel::isValidTargetParameter(description->targetParameter);
        if (active != link->wasActive) return false;
        if (active && (description->targetParameter != link->appliedSlot || !link->isAtRest())) return false;
    }
    return true;
}
} // namespace Vuvazi
