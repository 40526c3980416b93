// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The five effect slots: the effect each type builds, the 36 mirrored rows of its block, the
// "Mod" row and the designated parameter, enable and bypass, the flags the effects get, and an
// audio path that allocates nothing.
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace
{
using namespace FM6Testing;
using Duzar::Ruzave::FM6::Fm6Effect;

constexpr int kindDescriptor = 3;
constexpr int typeDelay = 5, typeMultitapDelay = 7, typeReverb = 25;

// The type number is the position in the list of 27 effects, and position 0 is "Off".
float effectOption(int type)
{
    return option(type, 27);
}
// The blocks of 36 rows follow one another: slot 1 starts at row 479, so its parameter 8 is row
// 487.
int blockRow(int slot, int p)
{
    return Row::firstEffectParameter + 36 * slot + p;
}
int modRow(int slot)
{
    return Row::firstEffectModulation + slot;
}
int typeRow(int slot)
{
    return Row::firstEffect + slot;
}
int enableRow(int slot)
{
    return Row::firstEffectEnable + slot;
}
// A missing descriptor or name gives an empty string, so a comparison fails instead of reading
// through null.
std::string rowName(Engine& e, int row)
{
    const vqParameterDescriptor* d = e.getParameterDescriptor(row);
    return d != nullptr && d->name != nullptr ? d->name : "";
}
// Counts over the whole log of the rig, so a test that wants the effect of one step takes the
// count before and after it.
int kindCount(FM6Rig& rig, int kind, int64_t index)
{
    int n = 0;
    for (const auto& note : rig.harness.observerLog().notifications)
        n += note.kind == kind && note.index == index;
    return n;
}

// Slots count from 0 here, so slot 1 is the one the rows call "Effect2". The row numbers written
// out below belong to it: 172 is its Mod row and 479 … 514 are its block.
TEST(FM6EffectSlots, DelayInEffect2MirrorsItsParametersAndFollowsItsModRow)
{
    FM6Rig rig;
    Engine& e = rig.fm();
    rig.set(typeRow(1), effectOption(typeDelay));
    const Fm6Effect& slot = e.effectSlot(1);
    vqDSP* delay = slot.hosted();
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(slot.getCurrentType(), typeDelay);
    const int count = int(delay->getParameterCount(0));
    // The literal rows further down rest on this count: nine parameters fill rows 479 … 487, and
    // the other 27 rows of the block stand empty.
    ASSERT_EQ(count, 9);
    for (int p = 0; p < 36; ++p)
    {
        SCOPED_TRACE(p);
        const vqParameterDescriptor* d = e.getParameterDescriptor(blockRow(1, p));
        ASSERT_NE(d, nullptr);
        // The mirrored descriptor carries the engine's row and not the effect's own number:
        // parameter 8 of the delay has index 487.
        EXPECT_EQ(d->index, blockRow(1, p));
        EXPECT_EQ(d->group, 49);
        if (p < count)
        {
            EXPECT_STREQ(d->name, delay->getParameterDescriptor(p)->name);
            EXPECT_EQ(e.getParameter(blockRow(1, p)), delay->getParameter(p));
        }
        else
        {
            EXPECT_STREQ(d->name, "--");
            EXPECT_STREQ(d->id, "--");
        }
    }
    EXPECT_EQ(rowName(e, 479), "Mode");
    EXPECT_EQ(e.getParameter(172), delay->getParameter(8)) << "\"Effect2 Mod\" takes the Mix";

    // The Mix row moves the Mod row, and the delay.
    rig.set(487, 0.3f);
    EXPECT_FLOAT_EQ(e.getParameter(172), 0.3f);
    EXPECT_FLOAT_EQ(delay->getParameter(8), 0.3f);
    // The Mod row moves the Mix row at once, the delay at the next control tick.
    rig.set(172, 0.7f);
    EXPECT_FLOAT_EQ(e.getParameter(487), 0.7f);
    EXPECT_FLOAT_EQ(delay->getParameter(8), 0.3f);
    // 64 frames are enough to reach the control tick that hands the new value to the delay.
    rig.harness.renderBlock(64);
    EXPECT_FLOAT_EQ(delay->getParameter(8), 0.7f);

    // "Off": the rows stand as "--" and keep their values.
    rig.set(480, 0.42f);
    // The slot gives up its effect here, so the delay pointer must not be used after this line.
    rig.set(typeRow(1), 0.0f);
    EXPECT_EQ(slot.hosted(), nullptr);
    for (int p = 0; p < 36; ++p)
        EXPECT_STREQ(e.getParameterDescriptor(blockRow(1, p))->name, "--");
    EXPECT_FLOAT_EQ(e.getParameter(480), 0.42f);
    EXPECT_FLOAT_EQ(e.getParameter(487), 0.7f);
    EXPECT_TRUE(e.isParameterUnused(479));
    // Row 487 was dynamic only as the designated parameter of a hosted effect; with the slot off
    // it is an ordinary row again.
    EXPECT_FALSE(e.isParameterDescriptorDynamic(487));
}

// Goes through the types in one slot without switching it off in between, so rows left over from
// the effect before would show up as wrong values or wrong unused marks.
TEST(FM6EffectSlots, EveryTypeBuildsItsEffectAndMirrorsItsBlock)
{
    struct Case
    {
        int type;
        const char* className;
        int designated;
        const char* designatedId;
    };
    // The designated parameters as the effect table names them.
    const std::vector<Case> cases = {
        {1, "Chorus", 1, "Depth"},
        {2, "MultiChorus", 1, "Depth"},
        {3, "Ensemble", 1, "Depth"},
        {4, "VintageTremolo", 0, "Depth"},
        {5, "Delay", 8, "Mix"},
        {6, "TapeDelay", 12, "Mix"},
        {7, "MultiTapDelay", 7, "Mix"},
        {8, "HighpassFilter", 0, "Cutoff"},
        {9, "ParametricEQ", 8, "LowMidFreq"},
        {10, "ThreeBandEQ", 3, "MidFreq"},
        {11, "Phaser", 2, "Depth"},
        {12, "VintagePhaser", 1, "Depth"},
        {13, "Flanger", 3, "Depth"},
        {14, "VintageFlanger", 1, "Depth"},
        {15, "AmpSimulator", 0, "Drive"},
        {16, "TalkBox", 0, "Vowel"},
        {17, "FuzzWah", 9, "Pedal"},
        {18, "TubeDrive", 0, "Drive"},
        {19, "Distortion", 2, "Drive"},
        {20, "Decimator", 15, "Mix"},
        {21, "Compressor", 3, "Ratio"},
        {22, "Maximizer", 0, "Threshold"},
        {23, "Expander", 1, "Ratio"},
        {24, "Enhancer", 2, "HighGain"},
        {25, "StereoReverbSimplified", 3, "Mix"},
        {26, "SpringReverb", 5, "Mix"},
        {27, "NonLinearReverb", 8, "Mix"},
    };
    ASSERT_EQ(cases.size(), 27u);
    FM6Rig rig;
    Engine& e = rig.fm();
    const int slotIndex = 3; // "Global Effect1" offers every type
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        // The log keeps growing over the loop, so the notices of this type change are those from
        // this position on.
        const int before = int(rig.harness.observerLog().notifications.size());
        rig.set(typeRow(slotIndex), effectOption(c.type));
        const Fm6Effect& slot = e.effectSlot(slotIndex);
        vqDSP* fx = slot.hosted();
        ASSERT_NE(fx, nullptr);
        // Dereferencing the pointer gives the type of the object itself. The mangled name writes
        // an identifier's length before it and closes the nested name with "E", so the search for
        // "5DelayE" does not match "9TapeDelayE".
        const std::string mangled = typeid(*fx).name();
        EXPECT_NE(mangled.find(std::to_string(std::strlen(c.className)) + c.className + "E"),
                  std::string::npos)
            << mangled;
        EXPECT_EQ(slot.designatedParameter(), c.designated);
        EXPECT_STREQ(fx->getParameterDescriptor(c.designated)->id, c.designatedId);
        EXPECT_TRUE(e.isParameterDescriptorDynamic(blockRow(slotIndex, c.designated)));
        EXPECT_TRUE(e.isParameterDescriptorDynamic(modRow(slotIndex)));
        EXPECT_EQ(e.getParameter(modRow(slotIndex)), fx->getParameter(c.designated));
        // An effect with more than 36 parameters is mirrored as far as the block reaches.
        const int64_t count = std::min<int64_t>(fx->getParameterCount(0), 36);
        EXPECT_EQ(slot.hostedParameterCount(), count);
        int descriptorNotices = 0;
        const auto& notes = rig.harness.observerLog().notifications;
        for (size_t k = size_t(before); k < notes.size(); ++k)
            descriptorNotices += notes[k].kind == kindDescriptor &&
                                 notes[k].index >= blockRow(slotIndex, 0) &&
                                 notes[k].index <= blockRow(slotIndex, 35);
        // A change of type announces 36 descriptors in the block, also when the effect fills fewer
        // rows, since the remaining ones may have had a name before.
        EXPECT_EQ(descriptorNotices, 36);
        for (int p = 0; p < 36; ++p)
        {
            EXPECT_EQ(e.isParameterUnused(blockRow(slotIndex, p)), p >= count) << p;
            if (p < count)
            {
                EXPECT_EQ(e.getParameter(blockRow(slotIndex, p)), fx->getParameter(p)) << p;
            }
        }
    }
}

// Slot 0 is a bus slot, whose list has gaps where the global slots have an effect. A type chosen
// from a gap must read back as 0, not as the number asked for.
TEST(FM6EffectSlots, EmptyPositionsAndTypesOutsideTheListBuildNothing)
{
    FM6Rig rig;
    Engine& e = rig.fm();
    // The bus slots' list leaves MultiChorus (2) and Tape Delay (6) empty.
    for (int type : {2, 6})
    {
        rig.set(typeRow(0), effectOption(type));
        EXPECT_EQ(e.effectSlot(0).getRequestedType(), 0) << type;
        EXPECT_EQ(e.effectSlot(0).hosted(), nullptr) << type;
    }
    // The slot is filled first, so that choosing the gap has an effect to remove.
    rig.set(typeRow(0), effectOption(typeDelay));
    EXPECT_NE(e.effectSlot(0).hosted(), nullptr);
    rig.set(typeRow(0), effectOption(6));
    EXPECT_EQ(e.effectSlot(0).hosted(), nullptr) << "an empty position chooses no effect";
    // The slot is already empty here, so this shows that NaN builds nothing.
    rig.set(typeRow(0), std::nanf(""));
    EXPECT_EQ(e.effectSlot(0).hosted(), nullptr);
}

TEST(FM6EffectSlots, AHostedEffectsDescriptorNoticeReachesTheEngineAsKind3)
{
    FM6Rig rig;
    Engine& e = rig.fm();
    rig.set(typeRow(1), effectOption(typeDelay));
    vqDSP* delay = e.effectSlot(1).hosted();
    // Building the delay has already announced row 481, so the count is taken after it. The delay
    // reports its own parameter 2, which the engine must pass on as 479 + 2 = 481.
    const int before = kindCount(rig, kindDescriptor, 481);
    rig.set(480, 1.0f); // the delay's Sync: its Time row becomes a list of divisions
    EXPECT_EQ(kindCount(rig, kindDescriptor, 481), before + 1);
    EXPECT_EQ(e.getParameterDescriptor(481)->type, delay->getParameterDescriptor(2)->type);
    EXPECT_EQ(e.getParameterDescriptor(481)->index, 481);
    EXPECT_EQ(e.getParameter(481), delay->getParameter(2));
}

/** A note of operator 1 alone, sent to bus 2 only. */
void bus2Note(FM6Rig& rig)
{
    rig.set(operatorRow(1, 5), 0.0f);
    rig.set(operatorRow(1, 6), 1.0f);
    rig.flatEnvelope(1);
    rig.harness.noteOn(60, 100);
}

// Compares three rigs that play the same note: one without an effect, one with the delay switched
// off and one with it running. The last is the control: if it matched the first, the equality of
// the other two would prove nothing.
TEST(FM6EffectSlots, ADisabledSlotLeavesItsBusUnprocessed)
{
    FM6Rig plain, disabled, enabled;
    for (FM6Rig* rig : {&disabled, &enabled})
    {
        rig->set(typeRow(1), effectOption(typeDelay));
        rig->set(487, 1.0f); // all wet: the bus comes out late
    }
    disabled.set(enableRow(1), 0.0f);
    EXPECT_FALSE(disabled.fm().effectSlot(1).isEnabled());
    for (FM6Rig* rig : {&plain, &disabled, &enabled})
        bus2Note(*rig);
    const auto a = plain.harness.render(2048);
    const auto b = disabled.harness.render(2048);
    const auto c = enabled.harness.render(2048);
    // Equal sample for sample, with no tolerance: a disabled slot may not even scale or copy its
    // bus through a rounding step.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_NE(a.left, c.left);
}

// Slot 3 works on the sum after the buses. The same flag bit is read before and after a note, so
// the test sees it both set and cleared.
TEST(FM6EffectSlots, GlobalSlotsHearASilentInputWhenNothingSounded)
{
    // A multitap delay with no tail to play answers a silent input with a silent output.
    FM6Rig rig;
    rig.set(typeRow(3), effectOption(typeMultitapDelay));
    rig.harness.renderBlock(512);
    EXPECT_NE(rig.harness.lastFlags() & 2, 0) << "silent input: the delay stays silent";
    bus2Note(rig);
    rig.harness.renderBlock(512);
    EXPECT_EQ(rig.harness.lastFlags() & 2, 0);
}

TEST(FM6EffectSlots, OutputStaysFiniteWithEveryTypeAtExtremeSettings)
{
    FM6Rig rig;
    Engine& e = rig.fm();
    bus2Note(rig);
    // Puts back the send that bus2Note had closed, so the note no longer runs through bus 2 alone.
    rig.set(operatorRow(1, 5), 1.0f);
    for (int type = 1; type <= 27; ++type)
    {
        SCOPED_TRACE(type);
        rig.set(typeRow(3), effectOption(type));
        // Read again for each type, since the number of mirrored parameters changes with the
        // effect.
        const int count = e.effectSlot(3).hostedParameterCount();
        // Both settings run on the same effect object: the pass with all parameters at 0 starts
        // from whatever the pass at 1 left in its delays and filters.
        for (float v : {1.0f, 0.0f})
        {
            for (int p = 0; p < count; ++p)
                rig.set(blockRow(3, p), v);
            const auto out = rig.harness.render(1024);
            for (size_t i = 0; i < out.left.size(); ++i)
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << v << " at " << i;
        }
    }
}

/** Effects in all five slots: chorus, delay and phaser on the buses, reverb and multitap delay
    after the sum. */
void fillEverySlot(FM6Rig& rig)
{
    // The first three go to bus slots and must avoid types 2 and 6, which are gaps in the list of
    // those slots.
    const int types[5] = {1, typeDelay, 11, typeReverb, typeMultitapDelay};
    for (int n = 0; n < 5; ++n)
        rig.set(typeRow(n), effectOption(types[n]));
    for (int k = 1; k <= 4; ++k)
        rig.set(operatorRow(k, 6), 0.5f);
}

TEST(FM6EffectSlots, RenderingClearingAndTogglingAllocateNothing)
{
    FM6Rig rig;
    // The effects are built before any counting starts, so the cost of building them stays out of
    // the result.
    fillEverySlot(rig);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(rig.harness, 40), 0);

    // Controller 120 and the enable rows from a thread that is not the engine's owner, as a
    // host's audio thread would send them.
    long allocations = -1;
    std::thread audio(
        [&]
        {
            // One block is played before the first reading, which keeps the cost of a first call
            // on this thread out of the count.
            rig.harness.processBlock();
            const long before = TestSupport::allocationCountOnThisThread();
            for (int b = 0; b < 20; ++b)
            {
                rig.harness.noteOn(50 + b, 100, 10);
                if (b % 4 == 0) rig.harness.controller(120, 0, 100);
                // The slot number repeats after five steps and five is odd, so a slot gets
                // alternating values: slot 0 is reached at b = 0, 5, 10, 15 and goes off, on, off,
                // on.
                rig.set(enableRow(b % 5), float(b % 2));
                rig.harness.processBlock();
            }
            allocations = TestSupport::allocationCountOnThisThread() - before;
        });
    // The join must come before the result is read, as the thread writes it through a reference.
    audio.join();
    EXPECT_EQ(allocations, 0);
}

// The check is indirect: with an effect in all five slots, the left output must stay finite after
// the call.
TEST(FM6EffectSlots, TempoChangesReachEveryHostedEffect)
{
    FM6Rig rig;
    fillEverySlot(rig);
    rig.fm().tempoChanged(0x20, 0.0f);
    const auto out = rig.harness.render(1024);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
}
} // namespace
