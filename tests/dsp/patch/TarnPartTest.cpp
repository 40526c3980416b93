// The empty part: audio passes untouched, and a signal that reached it counts as passing through.
#include "dsp/patch/TarnPart.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Runs blocks through the empty part in place and checks that the samples stay as they were while
// the flag word follows one rule: without the input-silent flag the output-silent flag is cleared,
// with it the flags stay. Other bits, such as 0x100, survive.
TEST(TarnPart, PassesAudioAndClearsOutputSilentOnlyForASignal)
{
    struct Case
    {
        int64_t flagsIn;
        int64_t flagsOut;
    };
    const Case cases[] = {
        {0, 0},
        {vqDSP::flagOutputSilent, 0},
        {vqDSP::flagInputSilent, vqDSP::flagInputSilent},
        {vqDSP::flagInputSilent | vqDSP::flagOutputSilent, vqDSP::flagInputSilent | vqDSP::flagOutputSilent},
        {vqDSP::flagOutputSilent | 0x100, 0x100},
    };
    TestSupport::Dsp::StreamDescription stream;
    TarnPart part(nullptr, stream.get());
    EXPECT_EQ(part.getParameterCount(1), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flagsIn);
        std::vector<float> left(64), right(64);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The ramps differ in slope and sign, so swapped or mixed channels would show.
            left[i] = 0.01f * float(i);
            right[i] = -0.02f * float(i);
        }
        const std::vector<float> leftBefore = left, rightBefore = right;
        float* channels[] = {left.data(), right.data()};
        int64_t flags = c.flagsIn;
        part.process(channels, channels, 64, &flags, 0);
        EXPECT_EQ(flags, c.flagsOut);
        EXPECT_EQ(left, leftBefore);
        EXPECT_EQ(right, rightBefore);
    }
    // Null channels and null flags must be accepted even with a length of 64.
    part.process(nullptr, nullptr, 64, nullptr, 0);
}
} // namespace
