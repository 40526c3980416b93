#include "framework/modules/ModulationLink.h"

#include "framework/modules/QuietTickEpochs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include <xmmintrin.h>

namespace Vuvazi
{
namespace
{
float clampUnit(float y)
{
    return std::clamp(y, 0.0f, 1.0f);
}

// A NaN from a source or a curve never reaches a parameter: the slot keeps its unmodulated value.
float clampedModulation(float y, float base)
{
    return std::isnan(y) ? clampUnit(base) : clampUnit(y);
}

template <class Link, Link* Link::*next> void removeFromList(Link*& head, Link* link)
{
    for (Link** p = &head; *p != nullptr; p = &((*p)->*next))
        if (*p == link)
        {
            *p = link->*next;
            return;
        }
}
} // namespace

float applyModulationCurve(std::int32_t curve, float x)
{
    switch (curve)
    {
    case curveSquare:
        return x * x;
    case curveCubic:
        return x * x * x;
    case curveInvSquare:
    {
        const float y = 1.0f - x;
        return 1.0f - y * y;
    }
    case curveInvCubic:
    {
        const float y = 1.0f - x;
        return 1.0f - y * y * y;
    }
    case curveSquareRoot:
        return std::sqrt(x);
    case curveCubeRoot:
        return std::cbrt(x);
    case curveSine:
        return x * x * (3.0f - 2.0f * x);
    case curveDoubleSine:
    {
        const float s = x * x * (3.0f - 2.0f * x);
        return s * s * (3.0f - 2.0f * s);
    }
    case curveQuantize0025:
        return x < 0.25f ? 1.0f : 0.0f;
    case curveQuantize0050:
        return x < 0.5f ? 1.0f : 0.0f;
    case curveQuantize0075:
        return x < 0.75f ? 1.0f : 0.0f;
    case curveQuantize2550:
        return x >= 0.25f && x < 0.5f ? 1.0f : 0.0f;
    case curveQuantize5075:
        return x >= 0.5f && x < 0.75f ? 1.0f : 0.0f;
    case curveQuantize75100:
        return x >= 0.75f ? 1.0f : 0.0f;
    default:
        return x;
    }
}

// Inlined into both rest checks.
__attribute__((always_inline)) inline bool ModulationLink::keepsShaping(const Inputs& now) const
{
    // The four numbers compared at once as numbers (a NaN never compares equal, so a link fed
    // one is never at rest; 0 and -0 are equal), the two choices as whole numbers.
    static_assert(offsetof(Inputs, min) == offsetof(Inputs, amount) + 4 &&
                  offsetof(Inputs, max) == offsetof(Inputs, amount) + 8 &&
                  offsetof(Inputs, curveAmount) == offsetof(Inputs, amount) + 12);
    const __m128 numbers = _mm_setr_ps(now.amount, now.min, now.max, now.curveAmount);
    const __m128 equal = _mm_cmpeq_ps(_mm_loadu_ps(&inputs.amount), numbers);
    const std::int32_t choices = (inputs.mode ^ now.mode) | (inputs.curve ^ now.curve);
    return _mm_movemask_ps(equal) == 0xf && choices == 0;
}

// Inlined into the target's check, which calls it for every link of every voice at every tick.
__attribute__((always_inline)) inline bool ModulationLink::isAtRest() const
{
    // The source's own values are not read: its count says they stand.
    if (!cached || !source->countsChanges || sourceChanges != source->changeCount) return false;
    const ModulationLinkModel& link = *description;
    if (sourceOutput != link.source) return false;
    // Each field read once: another thread may be writing them.
    const Inputs now{link.amount, link.min, link.max, link.curveAmount, link.mode, link.curve, 0.0f, 0.0f, 0};
    return keepsShaping(now);
}

ModulationLink::~ModulationLink()
{
    unlink();
    description.reset();
}

bool ModulationLink::attach(ModulationSource* newSource, ModulationTarget* newTarget,
                            const ModulationLinksModel& list, std::size_t index)
{
    ModulationLinkModelPtr model = list.getLink(index);
    if (newSource == nullptr || newTarget == nullptr || model == nullptr ||
        !ModulationLinkModel::isValidTargetParameter(model->targetParameter))
    {
        if (source == nullptr && target == nullptr && newSource != nullptr && newSource->pool != nullptr)
            newSource->pool->release(this);
        return false;
    }
    source = newSource;
    target = newTarget;
    description = std::move(model);
    description->id = ModulationLinkModel::nextUniqueId();
    cached = false;
    wasActive = false;
    target->restKnown = false;
    nextInSource = source->links;
    if (nextInSource != nullptr) nextInSource->inSourceList = &nextInSource;
    inSourceList = &source->links;
    source->links = this;
    nextInTarget = target->links;
    target->links = this;
    QuietTickEpochs::bump(QuietTickEpochs::linkAttached);
    return true;
}

void ModulationLink::unlink()
{
    ModulationLinkPool* pool = nullptr;
    if (source != nullptr)
    {
        leaveSourceList();
        pool = source->pool;
    }
    if (target != nullptr)
    {
        removeFromList<ModulationLink, &ModulationLink::nextInTarget>(target->links, this);
        nextInTarget = nullptr;
        target->restKnown = false;
        const std::int64_t p = description != nullptr ? description->targetParameter : -1;
        if (ModulationLinkModel::isValidTargetParameter(p) && !target->isSlotModulated(p))
        {
            const auto slot = static_cast<std::int32_t>(p);
            target->setModulation(slot, target->getUnmodulatedValue(slot));
        }
        // The next update of a target without links does nothing: its slots must not keep their
        // modulated values for good.
        if (target->links == nullptr) target->restoreModulatedSlots();
    }
    source = nullptr;
    target = nullptr;
    description.reset();
    cached = false;
    if (pool != nullptr) pool->release(this);
}

void ModulationLink::leaveSourceList()
{
    if (inSourceList != nullptr)
    {
        *inSourceList = nextInSource;
        if (nextInSource != nullptr) nextInSource->inSourceList = inSourceList;
    }
    inSourceList = nullptr;
    nextInSource = nullptr;
}

// Inlined into apply, so that the values it was given stay in registers.
__attribute__((always_inline)) inline void ModulationLink::fold(const Inputs& in, float& multiplier,
                                                                float& addend)
{
    const float x = in.x;
    const float c = applyModulationCurve(in.curve, x);
    float v = x + (c - x) * in.curveAmount;
    float d = in.depth;
    const std::int32_t polarity = in.polarity;
    if (polarity != 0)
    {
        if (d > 0.5f)
        {
            d = 2.0f * d - 1.0f;
            if (polarity == 1) v = (v + 1.0f) * 0.5f;
        }
        else
        {
            d = 1.0f - 2.0f * d;
            v = polarity == 1 ? (1.0f - v) * 0.5f : 1.0f - v;
        }
    }
    if (static_cast<std::uint32_t>(in.mode) >= static_cast<std::uint32_t>(numModulationModes)) return;
    const float m = in.min + v * (in.max - in.min);
    const float l = d * in.amount;
    switch (in.mode)
    {
    case modulationScaled:
        multiplier *= 1.0f + l * (m - 1.0f);
        break;
    case modulationBipolar:
        addend += l * (2.0f * m - 1.0f);
        break;
    case modulationCenterScaled:
        multiplier *= 1.0f - l * (1.0f - m);
        addend += 0.5f * l * (1.0f - m);
        break;
    case modulationReverseScaled:
        multiplier *= 1.0f - l * (1.0f - m);
        addend += l * (1.0f - m);
        break;
    case modulationUnipolar:
        addend += l * m;
        break;
    case modulationReverseUnipolar:
        addend -= l * m;
        break;
    default:
        break;
    }
}

void ModulationLink::computeValue(float& multiplier, float& addend, float x) const
{
    const ModulationLinkModel& link = *description;
    // Each field read once: another thread may be editing them.
    const Inputs now{link.amount, link.min, link.max,           link.curveAmount,     link.mode,
                     link.curve,  x,        source->getDepth(), source->getPolarity()};
    fold(now, multiplier, addend);
}

void ModulationLink::invalidate()
{
    cached = false;
    if (target != nullptr) target->restKnown = false;
}

void ModulationLink::apply(float& multiplier, float& addend)
{
    if (isAtRest())
    {
        multiplier *= factor;
        addend += term;
        return;
    }
    const ModulationLinkModel& link = *description;
    // Taken before the values are read: a change while they are read moves it past what is kept.
    const std::uint32_t changes = source->changeCount;
    // The source's values are read in the order they always were: output, depth, polarity.
    const std::int64_t output = link.source;
    const float x = source->getOutput(static_cast<std::int32_t>(output));
    const float depth = source->getDepth();
    const std::int32_t polarity = source->getPolarity();
    const Inputs now{link.amount, link.min, link.max, link.curveAmount, link.mode,
                     link.curve,  x,        depth,    polarity};
    // A NaN never equals itself, so a link fed one is computed every time, as before.
    if (!cached || !(keepsShaping(now) && now.x == inputs.x && now.depth == inputs.depth &&
                     now.polarity == inputs.polarity))
    {
        factor = 1.0f;
        term = 0.0f;
        // From the values just read and kept, so that what is kept is what was computed.
        fold(now, factor, term);
        inputs = now;
        cached = true;
        ++evaluations;
    }
    sourceChanges = changes;
    sourceOutput = output;
    // Folding the link's own factor and term gives what folding it into the accumulators
    // directly gave: each mode multiplies by one factor and adds one term.
    multiplier *= factor;
    addend += term;
}

ModulationSource::ModulationSource(ModulationLinkPool* pool) : pool(pool) {}

ModulationSource::~ModulationSource()
{
    removeAllLinks();
}

void ModulationSource::removeAllLinks()
{
    ModulationLink* link = links;
    links = nullptr;
    while (link != nullptr)
    {
        ModulationLink* next = link->nextInSource;
        // The list is let go of whole: the link leaves it without touching its neighbours.
        link->inSourceList = nullptr;
        link->nextInSource = nullptr;
        link->unlink();
        link = next;
    }
}

ModulationLink* ModulationSource::findLinkById(std::int64_t id) const
{
    for (ModulationLink* link = links; link != nullptr; link = link->nextInSource)
        if (link->description != nullptr && link->description->id == id) return link;
    return nullptr;
}

ModulationTarget::ModulationTarget(std::int32_t slotCount)
    : modulations(static_cast<std::size_t>(std::max<std::int32_t>(slotCount, 0)), 0.0f)
{
}

ModulationTarget::~ModulationTarget()
{
    // The target's own slot operations are gone with the derived object: links only leave it.
    ModulationLink* link = links;
    links = nullptr;
    while (link != nullptr)
    {
        ModulationLink* next = link->nextInTarget;
        link->nextInTarget = nullptr;
        link->target = nullptr;
        link->unlink();
        link = next;
    }
}

void ModulationTarget::addLink(ModulationLink* link)
{
    if (link == nullptr || link->target != this) return;
    link->nextInTarget = links;
    links = link;
    restKnown = false;
    QuietTickEpochs::bump(QuietTickEpochs::linkAttached);
}

void ModulationTarget::removeAllLinks()
{
    ModulationLink* link = links;
    links = nullptr;
    restKnown = false;
    while (link != nullptr)
    {
        ModulationLink* next = link->nextInTarget;
        link->unlink();
        link = next;
    }
}

void ModulationTarget::setModulation(std::int32_t index, float value)
{
    if (static_cast<std::uint32_t>(index) < modulations.size())
    {
        modulations[static_cast<std::size_t>(index)] = value;
        ++*slotWrites;
        if (slotWritesPool != nullptr) slotWritesPool->noteChange();
    }
}

float ModulationTarget::getModulation(std::int32_t index)
{
    return static_cast<std::uint32_t>(index) < modulations.size()
               ? modulations[static_cast<std::size_t>(index)]
               : 0.0f;
}

void ModulationTarget::restoreModulatedSlots()
{
    for (int w = 0; w < 2; ++w)
    {
        std::uint64_t bits = modulatedSlots[w];
        while (bits != 0)
        {
            const auto slot = static_cast<std::int32_t>(w * 64 + std::countr_zero(bits));
            bits &= bits - 1;
            setModulation(slot, clampUnit(getUnmodulatedValue(slot)));
        }
    }
    modulatedSlots[0] = modulatedSlots[1] = 0;
}

__attribute__((always_inline)) inline bool ModulationTarget::isAtRest(const ModulationLinkPool*& commonPool)
{
    if (!restKnown || *slotWrites != restSlotWrites) return false;
    std::uint32_t unmodulated = 0;
    if (!readUnmodulatedCount(unmodulated) || unmodulated != restUnmodulated) return false;
    // Found at rest by the last walk over the links, with one source for all of them: while that
    // source has not changed or been switched and no description was edited, the walk would find
    // the same, and the links are not read.
    if (restSource != nullptr && restSource->changeCount == restSourceChanges &&
        restSource->enabled == restSourceEnabled && ModulationLinkModel::edits() == restEdits)
    {
        commonPool = linksPool;
        return true;
    }
    // Taken before the descriptions are read: an edit made during the walk is read by the next.
    const std::uint64_t edits = ModulationLinkModel::edits();
    const ModulationSource* common = links->source;
    for (const ModulationLink* link = links; link != nullptr; link = link->nextInTarget)
    {
        const ModulationSource* source = link->source;
        if (source != common) common = nullptr;
        const ModulationLinkModel* description = link->description.get();
        if (link->wasActive)
        {
            // It applied at the last update, to its slot, which is a valid one: at rest it still
            // applies, to the same slot (so a valid one), from what it applied then.
            if (description == nullptr || !source->enabled || !link->isAtRest() || !description->enabled ||
                description->targetParameter != link->appliedSlot)
                return false;
        }
        else if (description != nullptr && description->enabled && source->enabled &&
                 ModulationLinkModel::isValidTargetParameter(description->targetParameter))
            return false;
    }
    restSource = common;
    if (common != nullptr)
    {
        restSourceChanges = common->changeCount;
        restSourceEnabled = common->enabled;
        restEdits = edits;
    }
    // The links are those of the last computed update (a change of the list ends the rest), so
    // the pool their sources tell is the one it found.
    commonPool = linksPool;
    return true;
}

void ModulationTarget::updateModulations()
{
    if (links == nullptr) return;
    if (repeatInTick && isStillAtRestInTick()) return;
    // Nothing the slots are computed from moved since the last computed update, and the slots
    // hold what it wrote: computing them again would write the same values.
    const ModulationLinkPool* pool = nullptr;
    if (isAtRest(pool))
    {
        restPool = pool;
        restClock = pool != nullptr ? pool->now() : 0;
        return;
    }
    restPool = nullptr;
    computeModulations();
}

// Apart, so that an update at rest does not pay for the computation's frame.
__attribute__((noinline)) void ModulationTarget::computeModulations()
{
    ++computedUpdates;
    restSource = nullptr;
    // The clock speaks for the links only when all their sources tell the same pool.
    linksPool = links->source->pool;
    for (const ModulationLink* link = links->nextInTarget; link != nullptr; link = link->nextInTarget)
        if (link->source->pool != linksPool) linksPool = nullptr;
    std::uint32_t unmodulated = 0;
    const bool countedUnmodulated = readUnmodulatedCount(unmodulated);
    std::uint64_t touched[2] = {0, 0};
    std::int32_t order[128];
    std::int32_t orderCount = 0;
    float multipliers[128];
    float addends[128];

    for (ModulationLink* link = links; link != nullptr; link = link->nextInTarget)
    {
        link->wasActive = false;
        ModulationLinkModel* description = link->description.get();
        if (description == nullptr || !description->enabled || !link->source->enabled) continue;
        const std::int64_t p = description->targetParameter;
        if (!ModulationLinkModel::isValidTargetParameter(p)) continue;
        link->wasActive = true;
        link->appliedSlot = p;
        const std::uint64_t bit = std::uint64_t{1} << (p % 64);
        const bool seen = (touched[p / 64] & bit) != 0;
        if (!seen)
        {
            multipliers[p] = 1.0f;
            addends[p] = 0.0f;
        }
        link->apply(multipliers[p], addends[p]);
        if (description->oneShot)
        {
            // The description is shared with the links of the other voices: their targets see it.
            description->enabled = false;
            ModulationLinkModel::noteEdit();
            if (link->source->pool != nullptr) link->source->pool->noteChange();
        }
        if (!seen)
        {
            touched[p / 64] |= bit;
            order[orderCount++] = static_cast<std::int32_t>(p);
        }
    }

    const std::uint64_t previous[2] = {modulatedSlots[0], modulatedSlots[1]};
    modulatedSlots[0] = touched[0];
    modulatedSlots[1] = touched[1];

    for (std::int32_t i = 0; i < orderCount; ++i)
    {
        const std::int32_t p = order[i];
        const float base = getUnmodulatedValue(p);
        setModulation(p, clampedModulation(base * multipliers[p] + addends[p], base));
    }

    restKnown = countedUnmodulated;
    restUnmodulated = unmodulated;
    if (previous[0] == touched[0] && previous[1] == touched[1])
    {
        restSlotWrites = *slotWrites;
        return;
    }
    for (int w = 0; w < 2; ++w)
    {
        std::uint64_t dropped = previous[w] & ~touched[w];
        while (dropped != 0)
        {
            const auto slot = static_cast<std::int32_t>(w * 64 + std::countr_zero(dropped));
            dropped &= dropped - 1;
            setModulation(slot, clampUnit(getUnmodulatedValue(slot)));
        }
    }
    restSlotWrites = *slotWrites;
}
} // namespace Vuvazi
