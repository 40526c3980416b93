// plume-libs: plume_allocation_counter
// Steady rendering of 64 voices of each filter type allocates nothing, parameter changes and
// glides included.
#include "FilterRig.h"

#include "modules/filters/OneZeroLowpassEffect.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
TEST(FilterRenderAllocation, SixtyFourVoicesRenderWithoutAllocating)
{
    for (const char* key :
         {"@TRF0", "@TRF", "@1PLP", "@RCSMPL", "@2PLP", "@2ZHP", "@OTAF", "@SH101F", "@TRANSFLT",
          "@AMBFDiode", "@AMBFKorg35", "@AMBFMoog", "@AMBFSVF", "@AMBFVA1", "@XPANDF"})
    {
        SCOPED_TRACE(key);
        FilterTest::Rig rig;
        auto* module = rig.add(key);
        ASSERT_NE(module, nullptr);
        // Only the RC module gets its glide time set here: 5 ms is about 220 samples, so its
        // counted cutoff jumps glide instead of landing at once.
        if (auto* rc = dynamic_cast<Reru::OneZeroLowpassEffect*>(module))
            rc->rcSettings.cutoffSmoothingTimeMs.store(5.0f);
        std::vector<Vuvazi::IVoice*> voices;
        for (int i = 0; i < 64; ++i)
            voices.push_back(FilterTest::Rig::startVoice(module));
        for (auto* v : voices)
            ASSERT_NE(v, nullptr);
        std::vector<float> left(512), right(512);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.001f * static_cast<float>(i % 97);
        float* channels[2] = {left.data(), right.data()};
        // This pass is not counted, so work done only on a voice's first render stays out of the
        // result. Input and output share the buffers, so each voice filters what the voice before
        // it left there.
        for (auto* v : voices)
            v->render(channels, channels, 0, 512);

        const long before = TestSupport::allocationCountOnThisThread();
        for (int block = 0; block < 8; ++block)
        {
            for (auto* v : voices)
            {
                // The value steps through 0.2, 0.3, 0.4 and round again, so each block after the
                // first gives every voice a new cutoff inside the counted stretch.
                v->setParameter(5, 0.2f + 0.1f * static_cast<float>(block % 3));
                v->render(channels, channels, 0, 512);
            }
        }
        // The count covers this thread alone and is compared before the finite checks below run.
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}
} // namespace
