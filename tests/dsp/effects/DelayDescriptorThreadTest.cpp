// plume-sanitize: thread
#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/effects/delays/ProDelay.h"
#include "dsp/effects/eq/ParametricEQ.h"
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
/** Two instances, one synced and one not, each asked for its time descriptor from a thread of
    its own (the message thread's part) while a third thread writes every parameter of both,
    Sync included, and processes them (the audio thread's part). Each must keep answering with
    its own type, and ThreadSanitizer must find no race. */
template <class Effect> void answersOwnTypeWhileParametersChange(int64_t syncIndex, int64_t timeIndex)
{
    StubParent parent;
    StreamDescription stream(8000.0f, 64);
    Effect on(&parent, nullptr);
    Effect off(&parent, nullptr);
    on.prepare(stream.get());
    off.prepare(stream.get());
    on.setParameter(syncIndex, 1.0f);
    off.setParameter(syncIndex, 0.0f);
    const vqParameterType* onType = on.getParameterDescriptor(timeIndex)->type;
    const vqParameterType* offType = off.getParameterDescriptor(timeIndex)->type;
    ASSERT_NE(onType, offType);

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            std::vector<float> left(64, 0.1f), right(64, -0.1f);
            float* channels[2] = {left.data(), right.data()};
            for (int round = 0; round < 2000; ++round)
                for (Effect* e : {&on, &off})
                {
                    const int64_t count = e->getParameterCount(1);
                    for (int64_t i = 0; i < count; ++i)
                        if (i != syncIndex) e->setParameter(i, float((round + i) % 10) / 9.0f);
                    e->setParameter(syncIndex, e == &on ? 1.0f : 0.0f);
                    e->tempoChanged(0x20, 0.0f);
                    int64_t flags = 0;
                    e->process(channels, channels, 64, &flags, 0);
                }
            done = true;
        });
    std::atomic<int> wrongAnswers{0};
    const auto reader = [&](const Effect& e, const vqParameterType* expected)
    {
        return std::thread(
            [&, expected]
            {
                while (!done)
                {
                    const vqParameterDescriptor* d = e.getParameterDescriptor(timeIndex);
                    if (d == nullptr || d->type != expected || d->index != timeIndex) ++wrongAnswers;
                }
            });
    };
    std::thread readOn = reader(on, onType);
    std::thread readOff = reader(off, offType);
    writer.join();
    readOn.join();
    readOff.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}

TEST(DelayDescriptors, StereoDelayTimeFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<Delay>(Delay::sync, Delay::time);
}

TEST(DelayDescriptors, DynamicDelayTimeFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<DynamicDelay>(DynamicDelay::sync, DynamicDelay::time);
}

TEST(DelayDescriptors, DiffusorDelayMKIIDelayFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<DiffusorDelayMKII>(DiffusorDelayMKII::sync, DiffusorDelayMKII::delay);
}

TEST(DelayDescriptors, FinalDelayTimeFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<FinalDelay>(FinalDelay::sync, FinalDelay::time);
}

TEST(DelayDescriptors, PlenumDelayTimeFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<PlenumDelay>(PlenumDelay::sync, PlenumDelay::time);
}

TEST(DelayDescriptors, ProDelayTimeFollowsEachInstancesSync)
{
    answersOwnTypeWhileParametersChange<ProDelay>(ProDelay::sync, ProDelay::time);
}

/** Commands from the message thread while the audio thread processes: the clear request is the
    only state they touch. */
TEST(DelayDescriptors, ClearCommandsFromAnotherThreadDoNotRace)
{
    StubParent parent;
    StreamDescription stream(8000.0f, 64);
    FinalDelay final(&parent, nullptr);
    PlenumDelay plenum(&parent, nullptr);
    final.prepare(stream.get());
    plenum.prepare(stream.get());
    // The audio side keeps processing until every command went out, so the two always overlap
    // however the threads are scheduled.
    std::atomic<bool> allSent{false};
    int rounds = 0;
    std::thread audio(
        [&]
        {
            std::vector<float> left(64, 0.1f), right(64, -0.1f);
            float* channels[2] = {left.data(), right.data()};
            for (; rounds < 3000 || !allSent.load(); ++rounds)
            {
                int64_t flags = 0;
                final.process(channels, channels, 64, &flags, 0);
                plenum.process(channels, channels, 64, &flags, 0);
            }
        });
    for (int sent = 0; sent < 2000; ++sent)
    {
        final.handleCommand(FinalDelay::clearCommand, 0, nullptr);
        plenum.handleCommand(PlenumDelay::clearCommand, 0, nullptr);
    }
    allSent = true;
    audio.join();
    EXPECT_GE(rounds, 3000);
}

// The same holds for an equaliser band whose gain and Q laws follow its shelf or bell type.
TEST(SwitchedDescriptors, ParametricEqBandGainFollowsEachInstancesBandType)
{
    answersOwnTypeWhileParametersChange<ParametricEQ>(ParametricEQ::lowType, ParametricEQ::lowGain);
    answersOwnTypeWhileParametersChange<ParametricEQ>(ParametricEQ::highType, ParametricEQ::highQ);
}
} // namespace
