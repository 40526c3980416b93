// plume-sanitize: thread
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace Duzar::Ruzave;

// Two players driven from two threads ask for their per-key rows at the same time: each answers
// from rows of its own.
TEST(ScratcherThreads, TwoInstancesDescribeTheirRowsAtOnce)
{
    TestSupport::Dsp::StreamDescription stream;
    Scratcher a(nullptr, stream.get()), b(nullptr, stream.get());
    // Each thread writes only its own element, and both are read after the joins, so the counts
    // need no atomics.
    int wrong[2] = {0, 0};
    auto ask = [](Scratcher& s, int& mistakes)
    {
        // Seven characters and the terminator fill this exactly, as in "Pos_001", so the key
        // number may have at most three digits.
        char expected[8];
        // The per-key rows come in threes starting at index 6: index 10 gives (10 - 6) % 3 = 1 and
        // (10 - 6) / 3 = 1, hence "Fade001".
        static const char* const formats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};
        for (int round = 0; round < 20; ++round)
            for (int i = Scratcher::firstKeyIndex; i < Scratcher::parameterCount; ++i)
            {
                const vqParameterDescriptor* d = s.getParameterDescriptor(i);
                std::snprintf(expected, sizeof expected, formats[(i - 6) % 3], (i - 6) / 3);
                if (d == nullptr || d->index != i || std::strcmp(d->id, expected) != 0) ++mistakes;
                if (s.findParameter(expected, i) != i) ++mistakes;
            }
    };
    std::thread first([&] { ask(a, wrong[0]); });
    std::thread second([&] { ask(b, wrong[1]); });
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}
