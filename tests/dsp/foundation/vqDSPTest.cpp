// plume-sanitize: address
#include "TestEffect.h"

#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DspFoundationTest::TestEffect;
using TestSupport::Dsp::ObserverLog;
using TestSupport::Dsp::RecordingObserver;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

namespace
{
// Every row of twinTable points at this one object, so it has to outlast the DSP objects built
// inside the tests.
const vqParameterTypeFloat plain("%.2f", nullptr, 0.0f, 1.0f);

// The id fills the first two fields, so these rows cannot tell an id match from a match on the
// second text; the "Low Sens" case in CountsAndFindById covers that difference.
#define DESCRIPTOR(id, index, value)                                                                         \
    {                                                                                                        \
        id, id, &plain, nullptr, index, 0, value, 0                                                          \
    }
// "Twin" sits at 2 and 6 so that the result of a search shows where it started. Neighbouring rows
// have different defaults, so a value refilled from the wrong neighbour is noticed.
const vqParameterDescriptor twinTable[] = {
    DESCRIPTOR("A", 0, 0.0f),    DESCRIPTOR("B", 1, 0.1f),   DESCRIPTOR("Twin", 2, 0.2f),
    DESCRIPTOR("C", 3, 0.3f),    DESCRIPTOR("D", 4, 0.4f),   DESCRIPTOR("E", 5, 0.5f),
    DESCRIPTOR("Twin", 6, 0.6f), DESCRIPTOR("F", 7, 0.7f),   DESCRIPTOR("G", 8, 0.8f),
    DESCRIPTOR("H", 9, 0.9f),    DESCRIPTOR("I", 10, 1.0f),  DESCRIPTOR("J", 11, 0.25f),
    DESCRIPTOR("K", 12, 0.5f),   DESCRIPTOR("L", 13, 0.75f),
};
#undef DESCRIPTOR

/** Remembers the order in which descriptors are asked for. */
class ScanRecorder : public vqDSP
{
public:
    // Eight visible out of eight in total: both "Twin" rows are inside the table, while rows 8 to
    // 13 stay out until a later call asks for them.
    ScanRecorder() : vqDSP(nullptr, nullptr) { setParameterTable(twinTable, 8, 8); }
    // The base search fetches its descriptors through this virtual call, which is what makes the
    // scan order observable.
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override
    {
        asked.push_back(index);
        return vqDSP::getParameterDescriptor(index);
    }
    float* valueArray() const { return values.get(); }
    mutable std::vector<int64_t> asked;
};

// Effects in the tests are given pointers to these members; the fixture outlives the locals of the
// test body, so the pointers stay valid until the effects are gone.
class DspObject : public ::testing::Test
{
protected:
    StubParent parent;
    StreamDescription stream{48000.0f, 512};
    ObserverLog log;
};
} // namespace

TEST_F(DspObject, CountsAndFindById)
{
    TestEffect effect(&parent, nullptr);
    EXPECT_EQ(effect.getParameterCount(0), 9);
    EXPECT_EQ(effect.getParameterCount(1), 12);

    struct Case
    {
        const char* id;
        int32_t hint;
        int64_t found;
    };
    // Hints of 99 and -3 lie outside the table and must not stop the search. "Adapt" with hint 11
    // starts on "AdaptRate", so a prefix comparison would answer 11 instead of 10.
    const Case cases[] = {
        {"AdaptRate", 0, 11}, // hidden parameters are found too
        {"AdaptRate", 12, 11}, {"LowSens", 99, 0}, {"Mode", -3, 5}, {"Mode", 5, 5},
        {"Low Sens", 0, -1}, // the display name is never compared
        {"adaptrate", 0, -1},  {"Adapt", 11, 10},  {"", 0, -1},     {nullptr, 0, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id != nullptr ? c.id : "(null)") + " hint " + std::to_string(c.hint));
        EXPECT_EQ(effect.findParameter(c.id, c.hint), c.found);
    }
    EXPECT_EQ(effect.getParameterGroup(TestEffect::active), vqParameterDescriptor::groupButton);
}

TEST_F(DspObject, FindScansFromTheHintThenWrapsAround)
{
    ScanRecorder dsp;
    dsp.asked.clear();
    // Starting at 5, the search meets the "Twin" at 6 after two requests; a scan from 0 would have
    // returned 2.
    EXPECT_EQ(dsp.findParameter("Twin", 5), 6);
    EXPECT_EQ(dsp.asked, (std::vector<int64_t>{5, 6}));

    dsp.asked.clear();
    EXPECT_EQ(dsp.findParameter("B", 5), 1);
    EXPECT_EQ(dsp.asked, (std::vector<int64_t>{5, 6, 7, 0, 1}));

    EXPECT_EQ(dsp.findParameter("Twin", 0), 2);
    // From 7 the scan wraps to 0 and meets the twin at 2 before the one at 6.
    EXPECT_EQ(dsp.findParameter("Twin", 7), 2);
    dsp.asked.clear();
    EXPECT_EQ(dsp.findParameter("Missing", 8), -1); // a hint past the end starts at 0
    EXPECT_EQ(dsp.asked, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(DspObject, ASecondTableKeepsOrGrowsTheValuesAndRefillsDefaults)
{
    ScanRecorder dsp;
    // Kept for comparing addresses only; once the table grows to 14 it may point at freed memory.
    float* const first = dsp.valueArray();
    dsp.setParameter(3, 0.99f);
    // Six values fit in the eight already allocated, so the array stays, yet the 0.99 written to
    // parameter 3 gives way to the default 0.3.
    dsp.setParameterTable(twinTable, 4, 6);
    EXPECT_EQ(dsp.valueArray(), first);
    EXPECT_EQ(dsp.getParameterCount(0), 4);
    EXPECT_EQ(dsp.getParameterCount(1), 6);
    EXPECT_FLOAT_EQ(dsp.getParameter(3), 0.3f);
    EXPECT_EQ(dsp.getParameter(6), 0.0f); // now outside the table

    // A larger total than the first call grows the array instead of writing past it.
    dsp.setParameterTable(twinTable, 14, 14);
    EXPECT_EQ(dsp.getParameterCount(1), 14);
    for (int64_t i = 0; i < 14; ++i)
        EXPECT_FLOAT_EQ(dsp.getParameter(i), twinTable[i].defaultValue) << i;
    dsp.setParameter(13, 0.125f);
    EXPECT_FLOAT_EQ(dsp.getParameter(13), 0.125f);

    // A visible count above the total is limited to it.
    dsp.setParameterTable(twinTable, 20, 3);
    EXPECT_EQ(dsp.getParameterCount(0), 3);
}

TEST_F(DspObject, IndexesOutsideTheTableTouchNothing)
{
    TestEffect effect(&parent, nullptr);
    effect.setObserver(new RecordingObserver(log));
    // One below the first index, one past the last, and two values whose low 32 bits are zero:
    // narrowed to int32_t, these two would turn into index 0 and reach a real parameter.
    for (const int64_t index : {int64_t(-1), int64_t(12), int64_t(1) << 40, INT64_MIN})
    {
        SCOPED_TRACE(index);
        effect.setParameter(index, 0.5f);
        EXPECT_EQ(effect.getParameter(index), 0.0f);
        EXPECT_EQ(effect.getParameterDescriptor(index), nullptr);
        EXPECT_EQ(effect.getParameterGroup(index), 0);
    }
    EXPECT_TRUE(log.notifications.empty());
    for (int64_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(effect.getParameter(i), TestEffect::table()[i].defaultValue);

    vqDSP bare(nullptr, nullptr);
    EXPECT_EQ(bare.getParameterDescriptor(0), nullptr);
    EXPECT_EQ(bare.findParameter("LowSens", 0), -1);
    EXPECT_EQ(bare.getParameter(0), 0.0f);
}

TEST_F(DspObject, ObserverHearsValuesAndResetsButNotDefaults)
{
    TestEffect effect(&parent, nullptr);
    effect.setObserver(new RecordingObserver(log));
    effect.setParameter(TestEffect::punch, 0.75f);
    effect.setParameter(TestEffect::adaptRate, 1.5f); // stored as given
    ASSERT_EQ(log.notifications.size(), 2u);
    EXPECT_EQ(log.notifications[0].kind, vqObserver::kindValue);
    EXPECT_EQ(log.notifications[0].index, TestEffect::punch);
    EXPECT_EQ(log.notifications[0].value, 0.75f);
    EXPECT_EQ(effect.getParameter(TestEffect::adaptRate), 1.5f);

    effect.reset();
    EXPECT_EQ(log.resetNotices, 1);

    effect.resetParametersToDefaults();
    EXPECT_EQ(log.notifications.size(), 2u);
    EXPECT_FLOAT_EQ(effect.getParameter(TestEffect::punch), 0.2f);
    EXPECT_FLOAT_EQ(effect.getParameter(TestEffect::adaptRate), 0.7f);
}

TEST_F(DspObject, ASecondObserverReplacesAndDeletesTheFirst)
{
    ObserverLog second;
    {
        // The inner scope destroys the effect before the last check, which shows that the observer
        // it holds goes with it.
        TestEffect effect(&parent, nullptr);
        effect.setObserver(new RecordingObserver(log));
        effect.setObserver(new RecordingObserver(second));
        EXPECT_TRUE(log.observerDeleted);
        effect.setParameter(0, 0.1f);
        EXPECT_TRUE(log.notifications.empty());
        EXPECT_EQ(second.notifications.size(), 1u);
        EXPECT_FALSE(second.observerDeleted);
    }
    EXPECT_TRUE(second.observerDeleted);
}

TEST_F(DspObject, ReleaseTellsTheObserverBeforeDeletion)
{
    // Allocated with new because release() deletes the object; a local would be destroyed twice.
    auto* effect = new TestEffect(&parent, stream.get(), &log);
    effect->setObserver(new RecordingObserver(log));
    effect->release();
    ASSERT_EQ(log.notifications.size(), 1u);
    EXPECT_EQ(log.notifications[0].kind, vqObserver::kindRelease);
    EXPECT_EQ(log.notifications[0].index, -1);
    EXPECT_EQ(log.notifications[0].value, 0.0f);
    // This flag is the state at the moment of the notice, the one below the state afterwards;
    // together they prove the order.
    EXPECT_FALSE(log.notifications[0].sourceDestroyed);
    EXPECT_TRUE(log.sourceDestroyed);
    EXPECT_TRUE(log.observerDeleted);
}

TEST_F(DspObject, PrepareWithoutDescriptionKeepsTheStoredOne)
{
    TestEffect effect(&parent, nullptr);
    EXPECT_EQ(effect.getStreamInfo(), nullptr);
    EXPECT_TRUE(effect.prepare(stream.get()));
    EXPECT_EQ(effect.getStreamInfo(), stream.get());
    EXPECT_TRUE(effect.prepare(nullptr));
    EXPECT_EQ(effect.getStreamInfo(), stream.get());
    EXPECT_EQ(effect.getParent(), &parent);
    // A non-zero start shows that getProperty writes the size even when it has nothing to return.
    size_t size = 99;
    EXPECT_EQ(parent.getProperty(fourCharCode("KNEE"), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(effect.handleCommand(fourCharCode("smal"), 0, nullptr));
}

TEST_F(DspObject, BaseProcessClearsAtMostSixOutputsOnRequest)
{
    struct Case
    {
        int64_t flags;
        int64_t flagsAfter;
        bool clears;
    };
    // Bit value 4 requests clearing and is taken out once served, while bit values 1 and 2 pass
    // through: 7 becomes 3, and 2 stays 2 with the buffers untouched.
    const Case cases[] = {{4, 0, true},  {5, 1, true},  {7, 3, true},
                          {0, 0, false}, {1, 1, false}, {2, 2, false}};
    // Two outputs more than the six that get cleared, so channels 6 and 7 must keep their 1.0.
    stream.info.outputs = 8;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        TestEffect effect(&parent, stream.get());
        TestSupport::Dsp::ChannelBuffers outputs(8, 32, 1.0f);
        int64_t flags = c.flags;
        effect.process(nullptr, outputs.outputs(), 16, &flags, 8);
        EXPECT_EQ(flags, c.flagsAfter);
        for (int32_t ch = 0; ch < 8; ++ch)
            for (size_t i = 0; i < 32; ++i)
            {
                // With offset 8 and 16 frames, samples 8 to 23 are cleared; the eight samples on
                // either side catch a write that ignores one of the limits.
                const bool cleared = c.clears && ch < 6 && i >= 8 && i < 24;
                ASSERT_EQ(outputs.channel(ch)[i], cleared ? 0.0f : 1.0f)
                    << "channel " << ch << " sample " << i;
            }
    }
}
