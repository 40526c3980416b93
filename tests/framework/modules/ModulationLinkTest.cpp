// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "framework/modules/ModulationLink.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

using namespace Vuvazi;

namespace
{
/** One change a table of cases makes before an update, and whether the update must compute. */
struct Step
{
    const char* name;
    std::function<void()> change;
    bool computes;
};

/** A direct write of a description's fields, counted as the list's setters count theirs. */
template <class Change> std::function<void()> edited(Change change)
{
    return [change]
    {
        change();
        ModulationLinkModel::noteEdit();
    };
}

class TestSource : public ModulationSource
{
public:
    explicit TestSource(ModulationLinkPool* pool) : ModulationSource(pool) {}
    float getOutput(std::int32_t index) override { return outputs[static_cast<std::size_t>(index)]; }
    float getDepth() override { return depth; }
    std::int32_t getPolarity() override { return polarity; }

    std::vector<float> outputs = std::vector<float>(4, 0.0f);
    float depth = 1.0f;
    std::int32_t polarity = 0;
};

class TestTarget : public ModulationTarget
{
public:
    TestTarget() : ModulationTarget(128), base(128, 0.0f) {}
    float getUnmodulatedValue(std::int32_t index) override { return base[static_cast<std::size_t>(index)]; }
    bool isBipolarSlot(std::int32_t) override { return false; }
    void setModulation(std::int32_t index, float value) override
    {
        ++writes;
        ModulationTarget::setModulation(index, value);
    }

    std::vector<float> base;
    int writes = 0;
};

struct LinkSetup
{
    std::int32_t mode = 0;
    float amount = 1.0f;
    float min = 0.0f;
    float max = 1.0f;
    std::int32_t curve = 0;
    float curveAmount = 1.0f;
    std::int64_t parameter = 0;
    std::int64_t output = 0;
};

struct Modulation : ::testing::Test
{
    Modulation() { pool.grow(64); }

    ModulationLink* link(const LinkSetup& setup, TestSource& from, TestTarget& to)
    {
        const auto n = links.addLink();
        links.setLinkMode(n, setup.mode);
        links.setLinkAmount(n, setup.amount);
        links.setLinkMin(n, setup.min);
        links.setLinkMax(n, setup.max);
        links.setLinkCurve(n, setup.curve);
        links.setLinkCurveAmount(n, setup.curveAmount);
        links.setLinkTargetParameter(n, setup.parameter);
        links.setLinkSource(n, setup.output);
        ModulationLink* runtime = pool.acquire();
        EXPECT_TRUE(runtime->attach(&from, &to, links, n));
        return runtime;
    }

    ModulationLinkPool pool;
    ModulationLinksModel links;
};
} // namespace

TEST_F(Modulation, ArithmeticOfOneLink)
{
    struct Case
    {
        const char* name;
        LinkSetup setup;
        float x;
        float depth;
        std::int32_t polarity;
        float base;
        float expected;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"scaled", {0}, 0.25f, 1, 0, 0.8f, 0.2f},
        {"unipolar clamps", {4}, 0.25f, 1, 0, 0.8f, 1.0f},
        {"reverse unipolar", {5}, 0.25f, 1, 0, 0.8f, 0.55f},
        {"bipolar", {1}, 0.25f, 1, 0, 0.8f, 0.3f},
        {"center scaled at m 0", {2}, 0.0f, 1, 0, 0.8f, 0.5f},
        {"center scaled at m 0, low base", {2}, 0.0f, 1, 0, 0.1f, 0.5f},
        {"reverse scaled at m 0", {3}, 0.0f, 1, 0, 0.3f, 1.0f},
        {"polarity 1, deep", {4, 1.0f, 0.2f, 1.0f}, -1.0f, 0.75f, 1, 0.3f, 0.4f},
        {"polarity 1, shallow", {4}, 0.2f, 0.25f, 1, 0.1f, 0.3f},
        {"other polarity, shallow", {4}, 0.2f, 0.25f, 2, 0.1f, 0.5f},
        {"half a square curve", {4, 1, 0, 1, 1, 0.5f}, 0.5f, 1, 0, 0.0f, 0.375f},
        {"no curve amount", {4, 1, 0, 1, 1, 0.0f}, 0.5f, 1, 0, 0.0f, 0.5f},
        {"amount and range", {4, 0.5f, 0.2f, 0.6f}, 0.5f, 1, 0, 0.0f, 0.2f},
        {"mode outside the table", {9}, 0.5f, 1, 0, 0.4f, 0.4f},
        {"mode outside the table, base clamped", {-1}, 0.5f, 1, 0, 1.5f, 1.0f},
        {"a NaN source leaves the base", {4}, nan, 1, 0, 0.4f, 0.4f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSource source(&pool);
        TestTarget target;
        source.outputs[0] = c.x;
        source.depth = c.depth;
        source.polarity = c.polarity;
        target.base[0] = c.base;
        link(c.setup, source, target);
        target.updateModulations();
        EXPECT_NEAR(target.getModulation(0), c.expected, 1e-6f);
        EXPECT_TRUE(target.isSlotModulated(0));
    }
}

TEST_F(Modulation, ALinkIsComputedOnlyWhenWhatItReadsMoved)
{
    TestSource source(&pool);
    TestTarget target;
    target.base[0] = 0.5f;
    source.outputs[0] = 0.25f;
    ModulationLink* runtime = link({4, 0.5f}, source, target);
    ModulationLinkModel& description = *runtime->description;
    // A double-precision model of an adding link with the default range and a linear curve.
    const auto expected = [&]
    {
        const double l = static_cast<double>(source.depth) * description.amount;
        const double m = description.min + source.outputs[0] * (double{description.max} - description.min);
        return std::clamp(static_cast<double>(target.base[0]) + l * m, 0.0, 1.0);
    };
    const Step steps[] = {
        {"first update", [] {}, true},
        {"nothing moved", [] {}, false},
        {"nothing moved again", [] {}, false},
        {"the source moved", [&] { source.outputs[0] = 0.75f; }, true},
        {"another output moved", [&] { source.outputs[1] = 0.9f; }, false},
        {"the depth moved", [&] { source.depth = 0.5f; }, true},
        {"the amount moved", edited([&] { description.amount = 0.25f; }), true},
        {"the range moved", edited([&] { description.max = 0.5f; }), true},
        {"the curve moved",
         edited(
             [&]
             {
                 description.curve = curveSquare;
                 description.curveAmount = 0.0f;
             }),
         true},
        {"the base moved", [&] { target.base[0] = 0.1f; }, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.change();
        const std::uint64_t before = runtime->evaluations;
        target.updateModulations();
        EXPECT_EQ(runtime->evaluations - before, step.computes ? 1u : 0u);
        EXPECT_NEAR(target.getModulation(0), expected(), 1e-6);
    }
    // Attached anew (a new note), the link computes again.
    runtime->unlink();
    runtime = link({4, 0.5f}, source, target);
    const std::uint64_t before = runtime->evaluations;
    target.updateModulations();
    EXPECT_EQ(runtime->evaluations - before, 1u);
}

TEST(ModulationCurves, Values)
{
    struct Case
    {
        std::int32_t curve;
        float x;
        float y;
    };
    const Case cases[] = {{0, 0.3f, 0.3f},   {1, 0.5f, 0.25f},  {2, 0.5f, 0.125f}, {3, 0.5f, 0.75f},
                          {4, 0.5f, 0.875f}, {5, 0.25f, 0.5f},  {6, 0.125f, 0.5f}, {7, 0.25f, 0.15625f},
                          {8, 0.5f, 0.5f},   {9, 0.2f, 1.0f},   {9, 0.25f, 0.0f},  {10, 0.49f, 1.0f},
                          {11, 0.75f, 0.0f}, {12, 0.25f, 1.0f}, {12, 0.5f, 0.0f},  {13, 0.6f, 1.0f},
                          {14, 0.75f, 1.0f}, {14, 0.7f, 0.0f},  {15, 0.3f, 0.3f},  {-3, 0.3f, 0.3f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.curve << " at " << c.x);
        EXPECT_NEAR(applyModulationCurve(c.curve, c.x), c.y, 1e-6f);
    }
    for (std::int32_t quantize = 9; quantize <= 14; ++quantize)
        EXPECT_EQ(applyModulationCurve(quantize, std::nanf("")), 0.0f);
}

TEST_F(Modulation, ContributionsOfASlotAccumulateInAnyOrder)
{
    for (const bool scaledFirst : {true, false})
    {
        SCOPED_TRACE(scaledFirst);
        TestSource source(&pool);
        TestTarget target;
        target.base[3] = 0.6f;
        source.outputs = {0.5f, 0.1f, 0.0f, 0.0f};
        const LinkSetup scaled{0, 1, 0, 1, 0, 1, 3, 0};
        const LinkSetup adding{4, 1, 0, 1, 0, 1, 3, 1};
        link(scaledFirst ? scaled : adding, source, target);
        link(scaledFirst ? adding : scaled, source, target);
        target.updateModulations();
        EXPECT_NEAR(target.getModulation(3), 0.6f * 0.5f + 0.1f, 1e-6f);
    }
}

TEST_F(Modulation, SlotsReturnToTheirBaseValue)
{
    TestSource source(&pool);
    TestTarget target;
    target.base[0] = 0.8f;
    target.base[5] = 0.3f;
    source.outputs[0] = 0.25f;

    // Without links an update touches nothing.
    target.setModulation(0, 0.7f);
    target.writes = 0;
    target.updateModulations();
    EXPECT_EQ(target.writes, 0);
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.7f);

    // The last link leaving restores the unmodulated value at once.
    ModulationLink* only = link({0, 1, 0, 1, 0, 1, 0, 0}, source, target);
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.2f);
    only->unlink();
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.8f);
    EXPECT_FALSE(target.isSlotModulated(0));
    EXPECT_EQ(pool.getInUse(), 0);

    // Disabling a link restores its slot at the next update.
    link({0, 1, 0, 1, 0, 1, 0, 0}, source, target);
    link({4, 1, 0, 1, 0, 1, 5, 0}, source, target);
    const std::size_t slot5 = links.size() - 1;
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(5), 0.55f);
    links.enableLink(slot5, false);
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(5), 0.3f);
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.2f);

    // A one-shot link contributes on exactly one update.
    links.enableLink(slot5, true);
    links.setLinkOneShot(slot5, true);
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(5), 0.55f);
    EXPECT_FALSE(links.isLinkEnabled(slot5));
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(5), 0.3f);

    // A disabled source is skipped.
    source.enabled = false;
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.8f);

    target.removeAllLinks();
    EXPECT_EQ(target.links, nullptr);
    EXPECT_EQ(source.links, nullptr);
    EXPECT_EQ(pool.getInUse(), 0);
}

TEST_F(Modulation, AttachRefusesLinksWithoutASlot)
{
    TestSource source(&pool);
    TestTarget target;
    links.addLink();
    links.getLink(0)->targetParameter = 128; // edited past the setter's check
    const auto freeBefore = pool.getNumFree();
    for (std::size_t index : {std::size_t{0}, std::size_t{9}})
    {
        SCOPED_TRACE(index);
        ModulationLink* runtime = pool.acquire();
        EXPECT_FALSE(runtime->attach(&source, &target, links, index));
        EXPECT_EQ(pool.getNumFree(), freeBefore); // back in the pool
        EXPECT_EQ(pool.getInUse(), 0);
    }
    EXPECT_EQ(source.links, nullptr);
    EXPECT_EQ(target.links, nullptr);
}

TEST_F(Modulation, AttachingRenewsIdsAndFindsLinks)
{
    TestSource source(&pool);
    TestTarget target;
    ModulationLink* a = link({}, source, target);
    const std::int64_t first = a->description->id;
    ModulationLink* b = pool.acquire();
    ASSERT_TRUE(b->attach(&source, &target, links, 0));
    EXPECT_GT(b->description->id, first);
    EXPECT_EQ(source.findLinkById(b->description->id), b);
    EXPECT_EQ(source.findLinkById(-5), nullptr);
}

TEST_F(Modulation, EndingSourcesAndTargetsLetGoOfTheirLinks)
{
    auto target = std::make_unique<TestTarget>();
    target->base[2] = 0.4f;
    {
        TestSource source(&pool);
        source.outputs[0] = 1.0f;
        link({4, 0.5f, 0, 1, 0, 1, 2, 0}, source, *target);
        target->updateModulations();
        EXPECT_FLOAT_EQ(target->getModulation(2), 0.9f);
    }
    EXPECT_EQ(target->links, nullptr);
    EXPECT_FLOAT_EQ(target->getModulation(2), 0.4f);
    EXPECT_EQ(pool.getInUse(), 0);

    TestSource source(&pool);
    link({}, source, *target);
    target.reset();
    EXPECT_EQ(source.links, nullptr);
    EXPECT_EQ(pool.getInUse(), 0);
}

TEST_F(Modulation, ASourceKeepsTheOrderOfItsOtherLinksAsLinksLeaveItAnywhere)
{
    // The links of many voices to one source, leaving from the front, the middle and the end, by
    // unlinking, by their target going and by the source letting go of all; a link attached
    // after leaves go to the front, as the model list says.
    TestSource source(&pool);
    std::vector<std::unique_ptr<TestTarget>> targets;
    std::vector<ModulationLink*> model; // the source's list, front first
    const auto attachOne = [&]
    {
        targets.push_back(std::make_unique<TestTarget>());
        model.insert(model.begin(), link({}, source, *targets.back()));
    };
    const auto expectModel = [&](const char* after)
    {
        SCOPED_TRACE(after);
        std::vector<ModulationLink*> walked;
        for (ModulationLink* l = source.links; l != nullptr && walked.size() <= model.size(); l = l->nextInSource)
            walked.push_back(l);
        EXPECT_EQ(walked, model);
        for (ModulationLink* l : model)
            EXPECT_EQ(source.findLinkById(l->description->id), l);
    };
    for (int i = 0; i < 8; ++i)
        attachOne();
    expectModel("attaching");
    const auto unlinkAt = [&](std::size_t at)
    {
        ModulationLink* leaving = model[at];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        leaving->unlink();
    };
    unlinkAt(0);
    expectModel("the front unlinked");
    unlinkAt(model.size() - 1);
    expectModel("the end unlinked");
    unlinkAt(3);
    expectModel("one in the middle unlinked");
    attachOne();
    expectModel("one attached after");
    // The target of the second link goes.
    for (auto& target : targets)
        if (target != nullptr && target->links == model[1])
        {
            model.erase(model.begin() + 1);
            target.reset();
            break;
        }
    expectModel("a target gone");
    unlinkAt(0);
    unlinkAt(0);
    expectModel("two from the front");
    source.removeAllLinks();
    model.clear();
    expectModel("all let go");
    EXPECT_EQ(pool.getInUse(), 0);
    attachOne();
    expectModel("attached again");
}

TEST(ModulationLinkPool, GrowsOnlyWhenEmpty)
{
    ModulationLinkPool empty;
    ModulationLink* first = empty.acquire();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(empty.getTotal(), 16);
    EXPECT_EQ(empty.getNumFree(), 15);
    EXPECT_EQ(empty.getEmergencyGrowths(), 1);
    empty.release(first);
    EXPECT_EQ(empty.getInUse(), 0);
}

TEST_F(Modulation, SteadyLinkingAndUpdatingNeitherGrowsNorAllocates)
{
    ModulationLinkPool sized;
    sized.grow(512);
    TestSource source(&sized);
    std::vector<std::unique_ptr<TestTarget>> targets;
    for (int i = 0; i < 8; ++i)
        targets.push_back(std::make_unique<TestTarget>());
    ModulationLinksModel model;
    for (int i = 0; i < 64; ++i)
    {
        const auto n = model.addLink();
        model.setLinkTargetParameter(n, i % 128);
        model.setLinkMode(n, i % 6);
    }

    const long allocationsBefore = TestSupport::allocationCount();
    for (int tick = 0; tick < 50; ++tick)
    {
        source.outputs[0] = static_cast<float>(tick % 10) / 10.0f;
        for (auto& target : targets)
        {
            for (std::size_t n = 0; n < model.size(); ++n)
                sized.acquire()->attach(&source, target.get(), model, n);
            target->updateModulations();
        }
        for (auto& target : targets)
            target->removeAllLinks();
    }
    EXPECT_EQ(TestSupport::allocationCount() - allocationsBefore, 0);
    EXPECT_EQ(sized.getEmergencyGrowths(), 0);
    EXPECT_EQ(sized.getTotal(), 512);
    EXPECT_EQ(sized.getInUse(), 0);
}

namespace
{
/** A source that counts its changes, as a settled macro control does: every write goes
    through a setter. */
class CountingSource : public TestSource
{
public:
    explicit CountingSource(ModulationLinkPool* pool) : TestSource(pool) { countsChanges = true; }
    void set(std::size_t output, float value)
    {
        outputs[output] = value;
        noteChange();
    }
    void setDepth(float value)
    {
        depth = value;
        noteChange();
    }
};

/** A target whose unmodulated values count their changes, and on which writing the value a slot
    holds does nothing, as a module voice's. */
class CountingTarget : public TestTarget
{
public:
    bool unmodulatedChangeCount(std::uint32_t& count) override
    {
        count = baseChanges;
        return true;
    }
    void setModulation(std::int32_t index, float value) override
    {
        if (getModulation(index) == value) return;
        TestTarget::setModulation(index, value);
    }
    void setBase(std::size_t slot, float value)
    {
        base[slot] = value;
        ++baseChanges;
    }

    std::uint32_t baseChanges = 0;
};

/** Takes each step, then one update of the target: the update computes, or not, as the step
    says, and `check` then looks at what the target holds (told whether the update computed). */
template <class Check> void takeSteps(CountingTarget& target, std::span<const Step> steps, Check check)
{
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.change();
        const std::uint64_t before = target.computedUpdates;
        target.updateModulations();
        EXPECT_EQ(target.computedUpdates - before, step.computes ? 1u : 0u);
        check(step.computes);
    }
}

/** A target whose update is its links' alone, as a module's oscillator or modulator voice is:
    its repeat in the tick looks for the rest without a call. */
class LinksOnlyTarget : public CountingTarget
{
public:
    LinksOnlyTarget() { markUpdatesOnlyLinks(); }
    void updateModulations() final { ModulationTarget::updateModulations(); }
};

/** A links-only target whose unmodulated values are counted by a counter its updates read
    without the call, as a modulator voice's module counts its parameter writes. */
class CounterReadTarget : public LinksOnlyTarget
{
public:
    CounterReadTarget() { countUnmodulatedWith(&writes); }
    bool unmodulatedChangeCount(std::uint32_t& count) final
    {
        ++countCalls;
        count = writes.load();
        return true;
    }
    void setBase(std::size_t slot, float value)
    {
        base[slot] = value;
        writes.fetch_add(1);
    }

    std::atomic<std::uint32_t> writes{0};
    int countCalls = 0;
};
} // namespace

TEST_F(Modulation, AnUpdateIsSkippedOnlyWhileNothingItReadsMoved)
{
    CountingSource source(&pool);
    CountingTarget target;
    target.setBase(0, 0.5f);
    target.setBase(3, 0.2f);
    source.set(0, 0.25f);
    ModulationLink* adding = link({4, 0.5f}, source, target);
    ModulationLink* scaling = link({0, 1.0f, 0.0f, 1.0f, 0, 1.0f, 3, 1}, source, target);
    ModulationLinkModel& description = *adding->description;
    // Double-precision models of the two links: adding on slot 0, scaling slot 3 by output 1.
    const auto slot0 = [&]
    {
        if (!description.enabled) return std::clamp(static_cast<double>(target.base[0]), 0.0, 1.0);
        const double l = static_cast<double>(source.depth) * description.amount;
        const double m = description.min + source.outputs[static_cast<std::size_t>(description.source)] *
                                               (double{description.max} - description.min);
        return std::clamp(static_cast<double>(target.base[0]) + l * m, 0.0, 1.0);
    };
    const auto slot3 = [&]
    {
        const double l = static_cast<double>(source.depth) * scaling->description->amount;
        return std::clamp(static_cast<double>(target.base[3]) * (1.0 + l * (source.outputs[1] - 1.0)), 0.0,
                          1.0);
    };
    const Step steps[] = {
        {"first update", [] {}, true},
        {"nothing moved", [] {}, false},
        {"an output moved", [&] { source.set(1, 0.5f); }, true},
        {"nothing moved again", [] {}, false},
        {"the depth moved", [&] { source.setDepth(0.75f); }, true},
        {"a description's amount moved", edited([&] { description.amount = 0.25f; }), true},
        {"a description's output moved", edited([&] { description.source = 2; }), true},
        {"an output no link reads moved", [&] { source.set(3, 0.9f); }, true},
        {"the source said so", [&] { source.noteChange(); }, true},
        {"an unmodulated value moved", [&] { target.setBase(3, 0.6f); }, true},
        {"a slot written from outside", [&] { target.ModulationTarget::setModulation(0, 0.0f); }, true},
        {"a link turned off", edited([&] { description.enabled = false; }), true},
        {"nothing moved while it is off", [] {}, false},
        {"the link back on", edited([&] { description.enabled = true; }), true},
    };
    takeSteps(target, steps,
              [&](bool)
              {
                  EXPECT_NEAR(target.getModulation(0), slot0(), 1e-6);
                  EXPECT_NEAR(target.getModulation(3), slot3(), 1e-6);
              });
    // A one-shot link applies once, then its slot returns to the unmodulated value.
    scaling->description->oneShot = true;
    scaling->invalidate();
    target.updateModulations();
    EXPECT_NEAR(target.getModulation(3), slot3(), 1e-6);
    target.updateModulations();
    EXPECT_FLOAT_EQ(target.getModulation(3), 0.6f);
    // A link attached anew, or one taken away, makes the next update compute.
    const std::uint64_t before = target.computedUpdates;
    target.updateModulations();
    EXPECT_EQ(target.computedUpdates, before);
    adding->unlink();
    target.updateModulations();
    EXPECT_EQ(target.computedUpdates, before + 1);
    EXPECT_FLOAT_EQ(target.getModulation(0), 0.5f);
    link({4, 0.5f}, source, target);
    target.updateModulations();
    EXPECT_EQ(target.computedUpdates, before + 2);
}

TEST_F(Modulation, EveryShapingFieldOfALinkEndsItsRestAsANumber)
{
    // A link from a source that counts its changes rests while its description's fields are
    // equal, as numbers, to those it was computed from: each field on its own ends the rest, 0
    // and -0 are equal, and a NaN is never equal, so a link fed one computes at every update.
    CountingSource source(&pool);
    CountingTarget target;
    target.setBase(0, 0.4f);
    source.set(0, 0.3f);
    ModulationLink* runtime = link({4, 0.5f}, source, target);
    ModulationLinkModel& d = *runtime->description;
    // A double-precision model of the adding (4) and subtracting (5) modes with their curve.
    const auto expected = [&]
    {
        const double x = source.outputs[0];
        const double c = static_cast<double>(applyModulationCurve(d.curve, source.outputs[0]));
        const double v = x + (c - x) * d.curveAmount;
        const double m = d.min + v * (double{d.max} - d.min);
        const double l = static_cast<double>(source.depth) * d.amount;
        const double y = target.base[0] + (d.mode == 5 ? -l * m : l * m);
        return std::isnan(y) ? static_cast<double>(target.base[0]) : std::clamp(y, 0.0, 1.0);
    };
    const float nan = std::nanf("");
    const Step steps[] = {
        {"first update", [] {}, true},
        {"at rest", [] {}, false},
        {"the amount", edited([&] { d.amount = 0.25f; }), true},
        {"the minimum", edited([&] { d.min = 0.1f; }), true},
        {"the maximum", edited([&] { d.max = 0.8f; }), true},
        {"the curve amount", edited([&] { d.curveAmount = 0.5f; }), true},
        {"the mode", edited([&] { d.mode = 5; }), true},
        {"the curve", edited([&] { d.curve = curveSquare; }), true},
        {"at rest again", [] {}, false},
        {"a zero amount", edited([&] { d.amount = 0.0f; }), true},
        {"the zero's sign", edited([&] { d.amount = -0.0f; }), false},
        {"a zero minimum", edited([&] { d.min = 0.0f; }), true},
        {"its sign", edited([&] { d.min = -0.0f; }), false},
        {"a NaN maximum", edited([&] { d.max = nan; }), true},
        {"the NaN left alone", [] {}, true},
        {"the maximum back", edited([&] { d.max = 0.8f; }), true},
        {"a NaN curve amount", edited([&] { d.curveAmount = nan; }), true},
        {"that NaN left alone", [] {}, true},
        {"the curve amount back", edited([&] { d.curveAmount = 1.0f; }), true},
        {"at rest at the end", [] {}, false},
    };
    takeSteps(target, steps, [&](bool) { EXPECT_NEAR(target.getModulation(0), expected(), 1e-6); });
}

TEST_F(Modulation, ATargetAtRestOnOneSourceReadsItsDescriptionsOnlyAfterAnEdit)
{
    // Links from one source, found at rest, are not read again until the source changes or is
    // switched, or a description's edit is counted (the list's setters count theirs): a field
    // written without the count is not seen then. Links from two sources are read at every
    // update, and see it.
    const auto run = [this](bool twoSources)
    {
        CountingSource source(&pool);
        CountingSource second(&pool);
        CountingTarget target;
        target.setBase(0, 0.5f);
        target.setBase(3, 0.5f);
        source.set(0, 0.25f);
        second.set(0, 0.5f);
        ModulationLink* adding = link({4, 0.5f}, source, target);
        const std::size_t index = links.size() - 1;
        link({4, 0.25f, 0, 1, 0, 1.0f, 3}, twoSources ? second : source, target);
        ModulationLinkModel& description = *adding->description;
        const auto expected = [&]
        {
            if (!source.enabled) return 0.5;
            return std::clamp(0.5 + static_cast<double>(description.amount) * source.outputs[0], 0.0, 1.0);
        };
        const Step steps[] = {
            {"first update", [] {}, true},
            {"at rest", [] {}, false},
            {"at rest, the links not read", [] {}, false},
            {"a field written without the count", [&] { description.amount = 0.75f; }, twoSources},
            {"an edit through the list", [&] { links.setLinkAmount(index, 0.125f); }, true},
            {"at rest after it", [] {}, false},
            {"the source switched off", [&] { source.setEnabled(false); }, true},
            {"the source back on", [&] { source.setEnabled(true); }, true},
            {"the source changed", [&] { source.set(0, 0.5f); }, true},
            {"a link's switch through the list", [&] { links.enableLink(index, true); }, false},
            {"at rest at the end", [] {}, false},
        };
        // A field written without the count is not read by a target at rest, so its modulation
        // is the model's only where the update computed.
        takeSteps(target, steps,
                  [&](bool computed)
                  {
                      if (computed)
                      {
                          EXPECT_NEAR(target.getModulation(0), expected(), 1e-6);
                      }
                  });
    };
    {
        SCOPED_TRACE("one source");
        run(false);
    }
    {
        SCOPED_TRACE("two sources");
        run(true);
    }
}

TEST_F(Modulation, AnUpdateAgainInTheTickSkipsOnlyWhileNothingMoved)
{
    // A second update in the same tick of a target found at rest is skipped on the pool's clock
    // alone; every change that can end the rest moves the clock or the target's own counts, so
    // the update that follows it computes. The same for a target that updates more than its
    // links and for one that updates its links alone.
    const auto run = [this]<class Target>()
    {
        CountingSource source(&pool);
        Target target;
        Target other;
        target.setBase(0, 0.5f);
        other.setBase(0, 0.5f);
        source.set(0, 0.25f);
        ModulationLink* adding = link({4, 0.5f}, source, target);
        // The other target's link shares the description, as the voices of one module do.
        ModulationLink* shared = pool.acquire();
        ASSERT_TRUE(shared->attach(&source, &other, links, links.size() - 1));
        ModulationLinkModel& description = *adding->description;
        const auto expected = [&](const Target& t)
        {
            if (!description.enabled || !source.enabled) return static_cast<double>(t.base[0]);
            const double m =
                description.min + source.outputs[0] * (double{description.max} - description.min);
            return std::clamp(t.base[0] + static_cast<double>(source.depth) * description.amount * m, 0.0,
                              1.0);
        };
        const Step steps[] = {
            {"nothing moved", [] {}, false},
            {"the source's output", [&] { source.set(0, 0.75f); }, true},
            {"nothing moved again", [] {}, false},
            {"the source's depth", [&] { source.setDepth(0.5f); }, true},
            {"the source turned off", [&] { source.setEnabled(false); }, true},
            {"the source back on", [&] { source.setEnabled(true); }, true},
            {"an unmodulated value", [&] { target.setBase(0, 0.2f); }, true},
            {"a slot written from outside", [&] { target.ModulationTarget::setModulation(0, 0.9f); }, true},
            {"a description's amount, at a new tick",
             [&]
             {
                 description.amount = 0.25f;
                 ModulationLinkModel::noteEdit();
                 pool.noteChange();
             },
             true},
            {"the link taken again", [&] { adding->invalidate(); }, true},
            {"a one-shot turned off by the other target",
             [&]
             {
                 description.oneShot = true;
                 shared->invalidate();
                 other.updateModulations();
             },
             true},
            {"nothing moved at the end", [] {}, false},
        };
        target.updateModulations();
        other.updateModulations();
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.name);
            // The update that finds the target at rest, as the module's own tick does.
            target.updateModulations();
            step.change();
            // The look without a call agrees with the update wherever it can tell.
            if constexpr (std::is_same_v<Target, CounterReadTarget>)
                EXPECT_EQ(target.updateAgainInTickDoesNothing(), !step.computes);
            else
                EXPECT_FALSE(target.updateAgainInTickDoesNothing());
            const std::uint64_t before = target.computedUpdates;
            target.updateModulationsAgainInTick();
            EXPECT_EQ(target.computedUpdates - before, step.computes ? 1u : 0u);
            EXPECT_NEAR(target.getModulation(0), expected(target), 1e-6);
        }
    };
    {
        SCOPED_TRACE("a target that updates more than its links");
        run.template operator()<CountingTarget>();
    }
    {
        SCOPED_TRACE("a target that updates its links alone");
        run.template operator()<LinksOnlyTarget>();
    }
    {
        SCOPED_TRACE("a target whose unmodulated count is read from its counter");
        run.template operator()<CounterReadTarget>();
    }
}

TEST_F(Modulation, TheUpdateOfOwnLinksAnswersAsTheUpdate)
{
    // updateOwnModulations finds the rest on one source that stands without the call: two
    // targets linked alike, one updated each way, compute at the same steps, hold the same
    // values and leave the same rest for a repeat in the tick. With a second source the rest
    // is found by the walk, as the call finds it.
    const auto run = [this]<class Target>(bool twoSources)
    {
        CountingSource source(&pool);
        CountingSource second(&pool);
        Target called;
        Target inLine;
        for (Target* t : {&called, &inLine})
        {
            t->setBase(0, 0.5f);
            t->setBase(3, 0.5f);
        }
        source.set(0, 0.25f);
        second.set(0, 0.5f);
        ModulationLink* adding = link({4, 0.5f}, source, called);
        const std::size_t index = links.size() - 1;
        ModulationLink* shared = pool.acquire();
        ASSERT_TRUE(shared->attach(&source, &inLine, links, index));
        link({4, 0.25f, 0, 1, 0, 1.0f, 3}, twoSources ? second : source, called);
        ASSERT_TRUE(pool.acquire()->attach(twoSources ? &second : &source, &inLine, links, links.size() - 1));
        ModulationLinkModel& description = *adding->description;
        const auto expected = [&](const Target& t)
        {
            if (!description.enabled || !source.enabled) return static_cast<double>(t.base[0]);
            return std::clamp(t.base[0] +
                                  static_cast<double>(source.depth) * description.amount * source.outputs[0],
                              0.0, 1.0);
        };
        const Step steps[] = {
            {"first update", [] {}, true},
            {"at rest", [] {}, false},
            {"at rest, the links not read", [] {}, false},
            {"the source's output", [&] { source.set(0, 0.75f); }, true},
            {"the source's depth", [&] { source.setDepth(0.5f); }, true},
            {"the source turned off", [&] { source.setEnabled(false); }, true},
            {"the source back on", [&] { source.setEnabled(true); }, true},
            {"the second source's output", [&] { second.set(0, 0.25f); }, twoSources},
            {"an unmodulated value",
             [&]
             {
                 called.setBase(0, 0.2f);
                 inLine.setBase(0, 0.2f);
             },
             true},
            {"a slot written from outside",
             [&]
             {
                 called.ModulationTarget::setModulation(0, 0.9f);
                 inLine.ModulationTarget::setModulation(0, 0.9f);
             },
             true},
            {"at rest again", [] {}, false},
            {"an edit through the list", [&] { links.setLinkAmount(index, 0.125f); }, true},
            {"at rest at the end", [] {}, false},
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.name);
            step.change();
            const std::uint64_t calledBefore = called.computedUpdates;
            const std::uint64_t inLineBefore = inLine.computedUpdates;
            called.updateModulations();
            inLine.updateOwnModulations();
            EXPECT_EQ(called.computedUpdates - calledBefore, step.computes ? 1u : 0u);
            EXPECT_EQ(inLine.computedUpdates - inLineBefore, step.computes ? 1u : 0u);
            for (const std::int32_t slot : {0, 3})
                EXPECT_EQ(inLine.getModulation(slot), called.getModulation(slot)) << "slot " << slot;
            EXPECT_NEAR(inLine.getModulation(0), expected(inLine), 1e-6);
            EXPECT_EQ(inLine.updateAgainInTickDoesNothing(), called.updateAgainInTickDoesNothing());
        }
    };
    for (const bool twoSources : {false, true})
    {
        SCOPED_TRACE(twoSources ? "two sources" : "one source");
        {
            SCOPED_TRACE("unmodulated values counted through a call");
            run.template operator()<CountingTarget>(twoSources);
        }
        {
            SCOPED_TRACE("unmodulated values read from a counter");
            run.template operator()<CounterReadTarget>(twoSources);
        }
    }
}

TEST_F(Modulation, ARepeatInTheTickTrustsAClockOnlyWhileEverySourceOfTheLinksTellsIt)
{
    // A target first linked from one source, then also from a source of another pool: after
    // that the first pool's clock no longer speaks for the links, and a move of the far source
    // (which only its own pool hears of) is read by the repeat of the tick's update.
    ModulationLinkPool otherPool;
    otherPool.grow(4);
    CountingSource near(&pool);
    CountingSource far(&otherPool);
    CounterReadTarget target;
    target.setBase(0, 0.5f);
    target.setBase(3, 0.5f);
    near.set(0, 0.25f);
    far.set(0, 0.5f);
    link({4, 0.5f}, near, target);
    const auto expected = [](const CountingSource& source)
    { return std::clamp(0.5 + static_cast<double>(source.depth) * 0.5 * source.outputs[0], 0.0, 1.0); };
    target.updateModulations();
    target.updateModulations();
    far.set(0, 0.75f);
    EXPECT_TRUE(target.updateAgainInTickDoesNothing()) << "one source, one clock";

    const auto n = links.addLink();
    links.setLinkMode(n, 4);
    links.setLinkAmount(n, 0.5f);
    links.setLinkTargetParameter(n, 3);
    ModulationLink* farLink = otherPool.acquire();
    ASSERT_TRUE(farLink->attach(&far, &target, links, n));
    target.updateModulations();
    target.updateModulations(); // at rest, on no clock
    EXPECT_NEAR(target.getModulation(3), expected(far), 1e-6);
    far.set(0, 0.25f);
    EXPECT_FALSE(target.updateAgainInTickDoesNothing());
    const std::uint64_t before = target.computedUpdates;
    target.updateModulationsAgainInTick();
    EXPECT_EQ(target.computedUpdates, before + 1);
    EXPECT_NEAR(target.getModulation(3), expected(far), 1e-6);
    EXPECT_NEAR(target.getModulation(0), expected(near), 1e-6);
    farLink->unlink();
}

TEST_F(Modulation, SkippedUpdatesLeaveWhatComputedUpdatesWouldWrite)
{
    // The same links and the same random changes into a target that skips and into one that
    // computes every update (no counts), over a long run: their slots agree bit for bit.
    CountingSource counted(&pool);
    TestSource plain(&pool);
    CountingTarget skipping;
    TestTarget computing;
    // A third, whose unmodulated count is read from its counter, agrees as well.
    CounterReadTarget reading;
    std::vector<ModulationLink*> fast;
    std::vector<ModulationLink*> slow;
    std::vector<ModulationLink*> read;
    for (const LinkSetup& setup :
         {LinkSetup{0, 0.7f, 0.1f, 0.9f, 0, 1.0f, 5, 0}, LinkSetup{4, 0.5f, 0, 1, 1, 0.5f, 5, 1},
          LinkSetup{1, 0.3f, 0, 1, 6, 1.0f, 9, 2}, LinkSetup{2, 1.0f, 0, 1, 0, 1.0f, 9, 3}})
    {
        fast.push_back(link(setup, counted, skipping));
        slow.push_back(link(setup, plain, computing));
        read.push_back(link(setup, counted, reading));
    }
    std::srand(86);
    const auto random = [] { return static_cast<float>(std::rand() % 1000) / 999.0f; };
    std::uint64_t skipped = 0;
    for (int update = 0; update < 4000; ++update)
    {
        switch (std::rand() % 8)
        {
        case 0:
        {
            const auto output = static_cast<std::size_t>(std::rand() % 4);
            const float x = random();
            counted.set(output, x);
            plain.outputs[output] = x;
            break;
        }
        case 1:
        {
            const float d = random();
            counted.setDepth(d);
            plain.depth = d;
            break;
        }
        case 2:
        {
            const auto slot = static_cast<std::size_t>(std::rand() % 2 == 0 ? 5 : 9);
            const float b = random();
            skipping.setBase(slot, b);
            computing.base[slot] = b;
            reading.setBase(slot, b);
            break;
        }
        case 3:
        {
            const auto n = static_cast<std::size_t>(std::rand() % 4);
            const float a = random();
            fast[n]->description->amount = a;
            slow[n]->description->amount = a;
            read[n]->description->amount = a;
            ModulationLinkModel::noteEdit();
            break;
        }
        default: // most updates find nothing moved
            break;
        }
        const std::uint64_t before = skipping.computedUpdates;
        skipping.updateModulations();
        computing.updateModulations();
        reading.updateModulations();
        skipped += skipping.computedUpdates == before ? 1 : 0;
        ASSERT_EQ(skipping.getModulation(5), computing.getModulation(5)) << "update " << update;
        ASSERT_EQ(skipping.getModulation(9), computing.getModulation(9)) << "update " << update;
        ASSERT_EQ(reading.getModulation(5), computing.getModulation(5)) << "update " << update;
        ASSERT_EQ(reading.getModulation(9), computing.getModulation(9)) << "update " << update;
    }
    EXPECT_GT(skipped, 1000u);
    EXPECT_EQ(reading.computedUpdates, skipping.computedUpdates);
    // Its updates read the counter, never the call.
    EXPECT_EQ(reading.countCalls, 0);
}

TEST(SlotValues, CountsInsideAndPastTheObjectHoldTheirValues)
{
    using Vuvazi::SlotValues;
    SlotValues values(3, 0.5f);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0.5f), 3);
    const float* inside = values.data();
    for (const std::size_t count : {SlotValues::inlineCapacity, SlotValues::inlineCapacity + 1,
                                    std::size_t(128), std::size_t(0), std::size_t(7)})
    {
        SCOPED_TRACE(count);
        values.assign(count, -0.25f);
        ASSERT_EQ(values.size(), count);
        EXPECT_EQ(values.empty(), count == 0);
        EXPECT_EQ(std::count(values.begin(), values.end(), -0.25f), static_cast<std::ptrdiff_t>(count));
        // Up to the inline capacity the values stay inside the object.
        EXPECT_EQ(values.data() == inside, count <= SlotValues::inlineCapacity);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<float>(i);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(values[i], static_cast<float>(i));
    }
}

TEST(SlotValues, ATargetOfFewSlotsAllocatesNothing)
{
    struct Target : Vuvazi::ModulationTarget
    {
        using ModulationTarget::ModulationTarget;
        float getUnmodulatedValue(std::int32_t) override { return 0.0f; }
        bool isBipolarSlot(std::int32_t) override { return false; }
    };
    const long before = TestSupport::allocationCount();
    {
        Target target(static_cast<std::int32_t>(Vuvazi::SlotValues::inlineCapacity));
        EXPECT_EQ(target.modulations.size(), Vuvazi::SlotValues::inlineCapacity);
        EXPECT_EQ(std::count(target.modulations.begin(), target.modulations.end(), 0.0f),
                  static_cast<std::ptrdiff_t>(Vuvazi::SlotValues::inlineCapacity));
    }
    EXPECT_EQ(TestSupport::allocationCount(), before);
}

TEST(SlotWrites, AWriteOfManySlotsCountsAsThatManyWritesOfOne)
{
    // A target that is also a source counts the writes of its slots as its changes and tells
    // its pool of each: the one pass must leave both counts where the single writes leave them.
    struct Target : ModulationTarget
    {
        explicit Target(ModulationLinkPool* pool) : ModulationTarget(5)
        {
            slotWrites = &changes;
            slotWritesPool = pool;
        }
        float getUnmodulatedValue(std::int32_t) override { return 0.0f; }
        bool isBipolarSlot(std::int32_t) override { return false; }
        std::uint32_t changes = 7;
    };
    const float values[8] = {0.1f, -1.0f, 0.3f, 0.0f, 1.0f, 0.6f, 0.7f, 0.8f};
    for (const std::int32_t count : {0, -3, 1, 4, 5, 8})
    {
        SCOPED_TRACE(count);
        ModulationLinkPool onePool;
        ModulationLinkPool manyPool;
        Target one(&onePool);
        Target many(&manyPool);
        for (std::int32_t i = 0; i < count; ++i)
            one.ModulationTarget::setModulation(i, values[i]);
        many.setModulations(values, count);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(many.modulations[i], one.modulations[i]) << i;
        EXPECT_EQ(many.changes, one.changes);
        EXPECT_EQ(manyPool.now(), onePool.now());
        EXPECT_EQ(many.changes, 7u + static_cast<std::uint32_t>(std::clamp(count, 0, 5)));
    }
}
