// plume-sanitize: thread
#include "AnaloguePolyRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using namespace AnaloguePolyTests;

// Two engines, one widened to ten voices, each driven and queried on its own thread: neither
// engine's query writes anything the other reads, and each keeps its own voice count.
TEST(AnaloguePolyThreads, EnginesInDifferentVoiceStatesOnTwoThreads)
{
    std::atomic<int> failures{0};
    auto drive = [&](bool moreVoices)
    {
        Rig rig;
        if (moreVoices) rig.harness.engine()->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr);
        const char* expected = moreVoices ? "10 Voices" : "4 Voices";
        for (int i = 0; i < 200; ++i)
        {
            rig.harness.setParameter(P::pPolyphony, 1.0f);
            if (rig.text(P::pPolyphony, 1.0f) != expected) ++failures;
            if (rig.engine().getVoiceCount() != (moreVoices ? 10 : 4)) ++failures;
            rig.harness.engine()->getParameterDescriptor(P::pOsc1Fine);
            if (i % 20 == 0) rig.harness.noteOn(40 + i % 30, 100);
            rig.harness.processBlock(64);
        }
    };
    std::thread a(drive, true);
    std::thread b(drive, false);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}
} // namespace
