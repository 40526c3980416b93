#pragma once

#include "framework/modules/ModulationLinksModel.h"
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
    void invalidate() { cached = false; }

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

    Inputs inputs{};
    float factor = 1.0f;
    float term = 0.0f;
    bool cached = false;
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

    bool isSlotModulated(std::int64_t slot) const
    {
        return slot >= 0 && slot < 128 && (modulatedSlots[slot / 64] >> (slot % 64) & 1u) != 0;
    }

    std::vector<float> modulations;
    ModulationLink* links = nullptr;
    std::uint64_t modulatedSlots[2] = {0, 0};

private:
    friend struct ModulationLink;
    /** Gives every slot the last update wrote its clamped unmodulated value, and forgets them. */
    void restoreModulatedSlots();
};
} // namespace Vuvazi
