// plume-sanitize: thread
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Duzar::Ruzave;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

namespace
{
TEST(SwappableDescriptor, CopiesTheRowWithEachType)
{
    // The two types differ only in their unit, and the checks below compare addresses, so what
    // counts is which object the descriptor points to.
    const vqParameterTypeFloat first("%.1f", "Hz", 0.0f, 1.0f);
    const vqParameterTypeFloat second("%.1f", "%", 0.0f, 1.0f);
    const vqParameterDescriptor row{"Rate", "Rate", &first, "help", 2, 5, 0.25f, 1};
    SwappableDescriptor descriptor(row, &first, &second);
    EXPECT_EQ(descriptor.get()->type, &first);
    descriptor.choose(true);
    // Fetched again after the choice. The remaining fields must match the original row, showing
    // that only the type differs between the two variants.
    const vqParameterDescriptor* chosen = descriptor.get();
    EXPECT_EQ(chosen->type, &second);
    EXPECT_STREQ(chosen->id, "Rate");
    EXPECT_STREQ(chosen->description, "help");
    EXPECT_EQ(chosen->index, 2);
    EXPECT_EQ(chosen->group, 5);
    EXPECT_EQ(chosen->defaultValue, 0.25f);
    EXPECT_EQ(chosen->style, 1);
    descriptor.choose(false);
    EXPECT_EQ(descriptor.get()->type, &first);
}

/** Two instances, one with the swap on and one with it off, each asked for the swapped
    descriptor from a thread of its own (the message thread's part) while a third thread writes
    every parameter of both and processes them (the audio thread's part). Each instance must
    keep answering with its own type, and ThreadSanitizer must find no race. */
template <class Effect>
void answersOwnTypeWhileParametersChange(int64_t selector, int64_t swapped, const vqParameterType* onType)
{
    StubParent parent;
    StreamDescription stream(48000.0f, 64);
    Effect on(&parent, nullptr);
    Effect off(&parent, nullptr);
    on.prepare(stream.get());
    off.prepare(stream.get());
    // The selectors are set before any thread starts, so the readers' very first answers already
    // have to be right.
    on.setParameter(selector, 1.0f);
    off.setParameter(selector, 0.0f);
    const vqParameterType* offType = off.getParameterDescriptor(swapped)->type;
    // Equal types would make the readers' check meaningless. It also has to stand before the
    // threads: a failing ASSERT returns from here, and destroying a std::thread that is still
    // joinable ends the program.
    ASSERT_NE(onType, offType);
    // Both readers look up this one id, so the swapped parameter must answer to it whichever type
    // is chosen.
    const char* swappedId = off.getParameterDescriptor(swapped)->id;

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            std::vector<float> left(64, 0.1f), right(64, -0.1f);
            float* channels[2] = {left.data(), right.data()};
            for (int round = 0; round < 3000; ++round)
                for (Effect* e : {&on, &off})
                {
                    const int64_t count = e->getParameterCount(1);
                    // Values run from 0 to 1 in ninths: round 3, parameter 4 gives 7/9. The
                    // selector is skipped because this rule would flip it, and the readers expect
                    // a fixed type.
                    for (int64_t i = 0; i < count; ++i)
                        if (i != selector) e->setParameter(i, float((round + i) % 10) / 9.0f);
                    // Writes the value the selector already holds, so its write path runs
                    // alongside the readers while the right answer stays the same.
                    e->setParameter(selector, e == &on ? 1.0f : 0.0f);
                    int64_t flags = 0;
                    e->process(channels, channels, 64, &flags, 0);
                }
            done = true;
        });
    std::atomic<int> wrongAnswers{0};
    const auto reader = [&](const Effect& e, const vqParameterType* expected)
    {
        // The pointer expected is captured by value because it is a parameter of this lambda and
        // is gone once the thread has been returned. The effect is captured by reference and
        // outlives the joins.
        return std::thread(
            [&, expected]
            {
                while (!done)
                {
                    const vqParameterDescriptor* d = e.getParameterDescriptor(swapped);
                    // Failures are only counted here, in an atomic both readers share, and
                    // asserted on the main thread after the joins.
                    if (d == nullptr || d->type != expected || d->index != swapped) ++wrongAnswers;
                    if (e.findParameter(swappedId, 0) != swapped) ++wrongAnswers;
                }
            });
    };
    std::thread readOn = reader(on, onType);
    std::thread readOff = reader(off, offType);
    // The writer sets done as its last step, and that ends both reading loops, so the readers can
    // be joined after it.
    writer.join();
    readOn.join();
    readOff.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}

TEST(SwappableDescriptor, FlangerRateFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<Flanger>(Flanger::sync, Flanger::rate, Flanger::divisionType());
}

TEST(SwappableDescriptor, PhaserRateFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<Phaser>(Phaser::sync, Phaser::rate, Phaser::divisionType());
}

TEST(SwappableDescriptor, TremoloRateFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<VintageTremolo>(VintageTremolo::sync, VintageTremolo::rate,
                                                        VintageTremolo::divisionType());
}

TEST(SwappableDescriptor, VintagePhaserOffsetFollowsEachInstancesOffsetType)
{
    // Here the selector is the offset type rather than Sync, and the parameter whose descriptor
    // swaps is the offset amount.
    answersOwnTypeWhileParametersChange<VintagePhaser>(VintagePhaser::offsetType, VintagePhaser::offsetAmount,
                                                       VintagePhaser::offsetRateType());
}
} // namespace
