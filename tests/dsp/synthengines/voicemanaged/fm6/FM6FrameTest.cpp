// plume-sanitize: address
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace FM6Testing;

constexpr int kindDescriptor = 3, kindMayStart = 4, kindReleased = 7;

// The array reference accepts exactly four letters and their terminator, so a code of another
// length does not compile. The number travels in the pointer itself and points to nothing.
bool command(Engine& e, const char (&code)[5], intptr_t data = 0)
{
    return e.handleCommand(fourCharCode(code), 0, reinterpret_cast<void*>(data));
}

TEST(FM6Frame, VoiceStateAndAlignment)
{
    // The modulation buffers alone are 2 KB; the patch's pool must be built with slots this large.
    EXPECT_EQ(sizeof(Duzar::Ruzave::FM6::ModulationBuffers), 2048u);
    EXPECT_LE(Engine::voiceSize, 4608u);
    EXPECT_EQ(alignof(Engine), 32u);
    EXPECT_EQ(alignof(FM6Voice) % 16, 0u);
}

// With 10 frames left to the next control tick, 200 frames split into 10 + 64 + 64 + 62. The last
// piece uses up 62 of its 64, which leaves a countdown of 2.
TEST(FM6Frame, BlocksAreCutWhereTheControlCountdownEnds)
{
    FM6Rig rig;
    rig.harness.noteOn(60, 100, 0);
    rig.harness.renderBlock(64);
    rig.fm().setControlCountdown(10);
    rig.harness.renderBlock(200);
    ASSERT_EQ(rig.fm().chunkCount(), 4);
    const int expected[4] = {10, 64, 64, 62};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.fm().chunkLength(i), expected[i]) << i;
    EXPECT_EQ(rig.fm().getControlCountdown(), 2);
}

TEST(FM6Frame, TheOutputsAreWrittenNotAddedTo)
{
    FM6Rig rig;
    // The buffers start at 1, so a zero in the output proves that the engine wrote it.
    TestSupport::Dsp::ChannelBuffers buffers(2, 128, 1.0f);
    // The flags go in and come out through the same variable, so the input flag found set below
    // was added by the engine.
    int64_t flags = vqDSP::flagOutputSilent;
    rig.fm().process(buffers.inputs(), buffers.outputs(), 128, &flags, 0);
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(buffers.channel(0)[i], 0.0f) << i;
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_NE(flags & vqDSP::flagInputSilent, 0);

    rig.harness.noteOn(60, 100, 0);
    rig.harness.renderBlock(128);
    EXPECT_EQ(rig.harness.lastFlags() & vqDSP::flagOutputSilent, 0);
}

TEST(FM6Frame, ARestoreFadesTheLastOutputAndConvertsOldStates)
{
    FM6Rig rig;
    rig.harness.noteOn(60, 127, 0);
    const auto before = rig.harness.renderBlock(100);
    const float lastLeft = before.left.back(), lastRight = before.right.back();
    // From a last sample of 0 the fade would be all zeros, and the comparison below would show
    // nothing.
    ASSERT_NE(lastLeft, 0.0f);

    // The number passed with "opbs" is the version of the state being restored. It decides which
    // of the rows set before "opas" are converted.
    ASSERT_TRUE(command(rig.fm(), "opbs", 1));
    EXPECT_TRUE(rig.fm().isSuspended());
    const auto faded = rig.harness.renderBlock(64);
    for (int k = 0; k < 64; ++k)
    {
        // Each frame is 0.89 times the one before, starting with the first: frame 0 has 89 percent
        // of the last output, frame 63 about 0.06 percent.
        EXPECT_NEAR(faded.left[size_t(k)], lastLeft * std::pow(0.89, k + 1), 1e-6 * std::fabs(lastLeft)) << k;
        EXPECT_NEAR(faded.right[size_t(k)], lastRight * std::pow(0.89, k + 1), 1e-6 * std::fabs(lastRight))
            << k;
    }
    // Version 1: the old polyphony scale; TempoSync rows are inverted up to version 2.
    rig.set(Row::polyphony, 0.3f);
    // 0.625 is position 5 of 8 in the polyphony list, which stands for five voices.
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::polyphony), 0.625f);
    EXPECT_EQ(rig.fm().getVoiceLimit(), 5);
    rig.set(Row::firstEnvelopeMode + 1, 0.25f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::firstEnvelopeMode + 1), 0.75f);
    ASSERT_TRUE(command(rig.fm(), "opas"));
    EXPECT_FALSE(rig.fm().isSuspended());
    // Prepared again without conversions: the converted values stand.
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::polyphony), 0.625f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::firstEnvelopeMode + 1), 0.75f);
    // The voices that sounded before the restore are gone and do not come back with "opas".
    EXPECT_TRUE(rig.voices().empty());
    rig.set(Row::firstEnvelopeMode + 1, 0.25f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::firstEnvelopeMode + 1), 0.25f);

    // Version 2 already has the new polyphony scale, so 0.3 stands, but its TempoSync rows are
    // still turned round: 0.25 becomes 0.75.
    ASSERT_TRUE(command(rig.fm(), "opbs", 2));
    rig.set(Row::polyphony, 0.3f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::polyphony), 0.3f);
    rig.set(Row::firstEnvelopeMode + 3, 0.25f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::firstEnvelopeMode + 3), 0.75f);
    ASSERT_TRUE(command(rig.fm(), "opas"));
    // From version 3 on, neither conversion applies.
    ASSERT_TRUE(command(rig.fm(), "opbs", 3));
    rig.set(Row::firstEnvelopeMode + 3, 0.25f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(Row::firstEnvelopeMode + 3), 0.25f);
    ASSERT_TRUE(command(rig.fm(), "opas"));

    EXPECT_TRUE(command(rig.fm(), "chna"));
    EXPECT_TRUE(command(rig.fm(), "chnk"));
    EXPECT_FALSE(command(rig.fm(), "abcd"));
    char root[] = "/content/fm";
    // The command stores the root and yet returns false, so its result does not tell whether the
    // path was taken. The size of 12 includes the terminating zero.
    EXPECT_FALSE(rig.fm().handleCommand(703, int64_t(sizeof root), root));
    EXPECT_EQ(rig.fm().getContentRoot(), "/content/fm");
}

TEST(FM6Frame, PolyphonyModesAndTheirChange)
{
    struct Case
    {
        int optionIndex;
        int voices;
        bool retrigger;
    };
    // Positions 0 and 1 both play one voice and differ in retriggering, positions 2 to 7 give
    // their own number of voices, and position 8 gives 64.
    const Case cases[] = {{0, 1, false}, {1, 1, true}, {2, 2, false}, {7, 7, false}, {8, 64, false}};
    FM6Rig rig;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.optionIndex);
        rig.set(Row::polyphony, option(c.optionIndex, 8));
        EXPECT_EQ(rig.fm().getVoiceLimit(), c.voices);
        EXPECT_EQ(rig.fm().isRetriggerMode(), c.retrigger);
        rig.harness.renderBlock(64);
    }
    for (int k = 0; k < 20; ++k)
        rig.harness.noteOn(40 + k, 100, 0);
    rig.harness.renderBlock(64);
    EXPECT_EQ(rig.voices().size(), 20u);
    const int releasedBefore = rig.kindCount(kindReleased);
    rig.set(Row::polyphony, option(3, 8));
    // The new limit does not touch sounding voices at once. The next render drops all 20, not just
    // those above the limit, and sends a single notice for them.
    EXPECT_EQ(rig.voices().size(), 20u);
    rig.harness.renderBlock(64);
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.kindCount(kindReleased), releasedBefore + 1);
    EXPECT_EQ(rig.fm().getPolyphony(), 3);
}

TEST(FM6Frame, MetersVoiceCostAndVariableRows)
{
    FM6Rig rig;
    // Starts at a value no meter has, so that both the 4 and the later 0 must have been written by
    // the call.
    size_t size = 99;
    const void* meter = rig.fm().getProperty(fourCharCode("om07"), &size);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(size, 4u);
    float value = 0.0f;
    std::memcpy(&value, meter, sizeof value);
    EXPECT_FLOAT_EQ(value, 0.5f); // slot 7's default target, "FM Scaling", at its default
    EXPECT_EQ(rig.fm().getProperty(fourCharCode("om0P"), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rig.fm().getProperty(fourCharCode("xm07"), &size), nullptr);
    EXPECT_NE(rig.fm().getProperty(fourCharCode("im0O"), &size), nullptr);

    struct Step
    {
        int row;
        float value;
        int cost;
    };
    // Each operator or filter that is on costs 8. The rig starts with operator 1 alone at 8; two
    // more operators and two filters raise it to 40, then switching off operator 1 and filter 1
    // brings it down to 24.
    const Step steps[] = {
        {Row::firstOperatorEnabled + 2, 1.0f, 16}, {Row::firstOperatorEnabled + 3, 1.0f, 24},
        {Row::filter1Type, option(1, 23), 32},     {Row::filter2Type, option(23, 23), 40},
        {Row::firstOperatorEnabled, 0.0f, 32},     {Row::filter1Type, 0.0f, 24}};
    EXPECT_EQ(rig.fm().voiceCost, 8);
    for (const Step& s : steps)
    {
        rig.set(s.row, s.value);
        EXPECT_EQ(rig.fm().voiceCost, s.cost) << s.row;
    }
    rig.harness.noteOn(60, 100, 0);
    const auto& notes = rig.harness.observerLog().notifications;
    ASSERT_FALSE(notes.empty());
    bool asked = false;
    // The request to start a voice carries the cost as its index, here the 24 left by the last
    // step.
    for (const auto& n : notes)
        asked = asked || (n.kind == kindMayStart && n.index == 24);
    EXPECT_TRUE(asked);

    // No slot holds an effect, so all 5 · 36 = 180 block rows, 443 … 622, are unused, while the
    // five Mod rows stay dynamic.
    for (int row = 0; row < Row::count; ++row)
    {
        EXPECT_EQ(rig.fm().isParameterDescriptorDynamic(row), row >= 171 && row <= 175) << row;
        EXPECT_EQ(rig.fm().isParameterUnused(row), row >= 443 && row <= 622) << row;
    }
}

// Sync gives the speed row a list of 16 steps in place of its rate, announced with one notice. The
// stored value stays at 0.25 and is only read differently.
TEST(FM6Frame, LfoSyncSwapsTheSpeedRowsType)
{
    FM6Rig rig;
    const int speed = Row::firstLfo, sync = Row::firstLfoSettings + 1;
    const auto* rate = rig.fm().getParameterDescriptor(speed)->type;
    rig.set(speed, 0.25f);
    const int before = rig.kindCount(kindDescriptor);
    rig.set(sync, 1.0f);
    EXPECT_NE(rig.fm().getParameterDescriptor(speed)->type, rate);
    EXPECT_EQ(rig.fm().getParameterDescriptor(speed)->type->getStepCount(), 16);
    EXPECT_EQ(rig.kindCount(kindDescriptor), before + 1);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(speed), 0.25f);
    rig.set(sync, 0.0f);
    EXPECT_EQ(rig.fm().getParameterDescriptor(speed)->type, rate);
    // A state older than version 3 stored the synced speed the other way round.
    ASSERT_TRUE(command(rig.fm(), "opbs", 2));
    // The speed is in place when the sync row arrives, and it is this row that turns it round: 1 -
    // 0.25 = 0.75.
    rig.set(sync, 1.0f);
    EXPECT_FLOAT_EQ(rig.fm().getParameter(speed), 0.75f);
    ASSERT_TRUE(command(rig.fm(), "opas"));
}

TEST(FM6Frame, ValuesOutsideTheRangeAreClampedAndNaNIsIgnored)
{
    FM6Rig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The value is clamped to 1, which chooses the last of the 23 types. The NaN that follows must
    // leave both the row and the chosen type as they are.
    rig.set(Row::filter1Type, 7.0f);
    EXPECT_EQ(rig.fm().getFilterType(0), 23);
    EXPECT_EQ(rig.fm().getParameter(Row::filter1Type), 1.0f);
    rig.set(Row::filter1Type, nan);
    EXPECT_EQ(rig.fm().getParameter(Row::filter1Type), 1.0f);
    EXPECT_EQ(rig.fm().getFilterType(0), 23);
    // Clamped to 0, the first position: one voice without retriggering. In the same way 40 becomes
    // 1, the last position with 64 voices.
    rig.set(Row::polyphony, -3.0f);
    EXPECT_EQ(rig.fm().getVoiceLimit(), 1);
    EXPECT_FALSE(rig.fm().isRetriggerMode());
    rig.set(Row::polyphony, 40.0f);
    EXPECT_EQ(rig.fm().getVoiceLimit(), 64);
    rig.set(Row::firstSlot, 9.0f);      // slot 1 source
    rig.set(Row::firstSlot + 1, -9.0f); // slot 1 target
    EXPECT_EQ(rig.fm().getParameter(Row::firstSlot), 1.0f);
    EXPECT_EQ(rig.fm().getParameter(Row::firstSlot + 1), 0.0f);
    rig.set(Row::globalLevel, nan);
    rig.set(operatorRow(1, 0), std::numeric_limits<float>::infinity());
    // The level keeps its default after NaN, while infinity counts as a value above the range and
    // becomes 1.
    EXPECT_EQ(rig.fm().getParameter(Row::globalLevel), 0.25f);
    EXPECT_EQ(rig.fm().getParameter(operatorRow(1, 0)), 1.0f);
    // These calls have nothing to check directly; the render below shows that the engine still
    // plays after them.
    rig.set(702, 0.5f);
    rig.set(-1, 0.5f);
    // The polyphony change releases every voice at the next render, queued starts too.
    rig.harness.renderBlock(64);
    rig.harness.noteOn(60, 100, 0);
    const auto out = rig.harness.render(4096);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
    // Shows that the note sounded, so the finite samples above are not just silence.
    EXPECT_GT(out.peak(), 0.0f);
}
} // namespace
