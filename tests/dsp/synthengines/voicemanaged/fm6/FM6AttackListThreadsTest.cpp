// plume-sanitize: thread
// Two engines reading their content folders' attack lists on two threads at once: one list fills
// the shared "Sample" options, whole, and both engines see it.
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6ContentRig.h"

#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
using namespace FM6Testing;
using Duzar::Ruzave::FM6::AttackSampleList;

TEST(FM6AttackListThreads, TwoEnginesFillTheSharedListOnce)
{
    FM6ContentRig a, b;
    a.writeList("None|A1|A2");
    b.writeList("None|B1|B2|B3");
    std::atomic<bool> go{false};
    std::string seenA, seenB;
    auto run = [&](FM6ContentRig& rig, std::string& seen)
    {
        while (!go.load())
            std::this_thread::yield();
        rig.sendRoot();
        const int32_t count = AttackSampleList::optionCount();
        const std::string* name = AttackSampleList::loadableName(1);
        seen = std::to_string(count) + ":" + (name != nullptr ? *name : std::string("-"));
    };
    std::thread ta(run, std::ref(a), std::ref(seenA));
    std::thread tb(run, std::ref(b), std::ref(seenB));
    go = true;
    ta.join();
    tb.join();
    EXPECT_TRUE(seenA == "3:A1" || seenA == "4:B1") << seenA;
    EXPECT_EQ(seenA, seenB) << "both engines read the one list";
}
} // namespace
