// plume-libs: plume_allocation_counter
// What a voice does with content on the audio thread allocates nothing: letting go of a shared
// item, and handing items back to the manager through a queue.
#include "dsp/patch/content/Content.h"

#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace Duzar::Ruzave;

TEST(ContentRealtime, ReleasesAndHandBacksAllocateNothing)
{
    content manager;
    TarnContentItem* item = manager.add(
        ContentTests::floatSample("/rt.wav", 1, std::vector<float>(8), 44100.0f).release(), true, true);
    ContentQueue voiceQueue;
    for (int i = 0; i < 64; ++i)
    {
        item->addRef();
        voiceQueue.push(item);
    }
    item->addRef();

    const long before = TestSupport::allocationCountOnThisThread();
    while (voiceQueue.pop(&manager))
    {
    }
    item->release();
    item->release(); // the last reference: counted for the manager, nothing freed here
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);

    EXPECT_EQ(item->getReferenceCount(), 64);
    manager.maintain();
    EXPECT_EQ(item->getReferenceCount(), -1); // released and counted in the same pass
    EXPECT_EQ(manager.getTotalBytes(), 32);   // still listed for its grace passes
}
} // namespace
