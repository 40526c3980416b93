// plume-sanitize: thread
// plume-libs: plume_dsp_synthengines
// Every row of the built-in class table in a patch that renders on the audio thread (notes for the
// rows that take them, noise for the rows that take audio) while the editing thread brackets the
// row in state changes and resets the patch: no data race and no crash, row after row.
#include "tests/dsp/patch/BuiltInTableRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
using namespace BuiltInTable;

/** Blocks the audio thread renders per row; the editing thread's rounds run while it does. */
constexpr int32_t threadBlocks = 12;
constexpr int32_t editingRounds = 3;

/** Every button row of the part at place 1 of the patch, pressed. */
void pressButtons(TarnPatch& patch, const vqDSP& part)
{
    for (int64_t i = 0; i < part.getParameterCount(1) && i <= INT32_MAX; ++i)
        if (const vqParameterDescriptor* d = part.getParameterDescriptor(i);
            d != nullptr && d->group == vqParameterDescriptor::groupButton)
            patch.setPartParameterByIndex(1, int32_t(i), 1.0f);
}

TEST(TarnBuiltInClassesThreads, EveryRowTakesStateChangesAndResetsWhileItRenders)
{
    ASSERT_EQ(tarnBuiltInClasses().size(), 128u);
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
    {
        SCOPED_TRACE(row.name);
        PatchRun run(48000.0f);
        ASSERT_TRUE(run.load(row.name, row.kind));
        run.start();
        vqDSP* part = run.host.patch.getPartDsp(1);
        ASSERT_NE(part, nullptr);

        std::atomic<int32_t> rendered{0};
        std::atomic<bool> edited{false};
        std::thread audio(
            [&]
            {
                // Runs on until the editing side is done, so that every round meets a render.
                for (int32_t b = 0; b < threadBlocks || !edited.load(); ++b)
                {
                    run.renderBlock(b % resetBlock);
                    rendered.store(b + 1);
                }
            });
        while (rendered.load() == 0)
            std::this_thread::yield();
        for (int32_t round = 0; round < editingRounds; ++round)
        {
            // A class that takes the bracket holds parameter writes back until its end: its
            // buttons are pressed then, as a preset load would, and the reset after it lets them
            // go again while the audio thread renders.
            if (part->handleCommand(fourCharCode("opbs"), 0, nullptr)) pressButtons(run.host.patch, *part);
            run.host.patch.reset();
            part->handleCommand(fourCharCode("opas"), 0, nullptr);
            run.host.patch.reset();
        }
        edited.store(true);
        audio.join();
        EXPECT_GE(rendered.load(), threadBlocks);
    }
}
} // namespace
