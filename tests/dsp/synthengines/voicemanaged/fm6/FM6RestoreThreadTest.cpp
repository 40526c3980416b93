// plume-sanitize: thread
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"

#include "dsp/foundation/FourCharCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace FM6Testing;

// Renders eight held notes on a second thread while the test thread sends restore commands and
// parameter writes to the same engine. The two sides meet only in the engine and in two atomics,
// the stop flag and the block count; the plain finite flag is read after the join, which orders it
// behind the render thread's last write.
TEST(FM6RestoreThread, RestoresFromAnotherThreadWhileRendering)
{
    FM6Rig rig(48000.0f, 256);
    rig.set(Row::polyphony, 1.0f);
    rig.harness.renderBlock(64);
    for (int k = 0; k < 8; ++k)
        rig.harness.noteOn(48 + 3 * k, 100, k);
    rig.harness.renderBlock(256);

    std::atomic<bool> done{false};
    std::atomic<int64_t> blocks{0};
    bool finite = true;
    std::thread render(
        [&]
        {
            while (!done.load())
            {
                const auto out = rig.harness.renderBlock(256);
                for (size_t i = 0; i < out.frames(); ++i)
                    finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
                ++blocks;
            }
        });
    Engine& fm = rig.fm();
    for (int restore = 0; restore < 40; ++restore)
    {
        // Let the render thread run a few blocks between two restores.
        const int64_t seen = blocks.load();
        // A block may already be under way when the count is read, so waiting for two more makes
        // sure that one whole block starts and ends in between.
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
        // The number 0 to 3 travels in the pointer value itself, so there is no object behind it.
        ASSERT_TRUE(
            fm.handleCommand(fourCharCode("opbs"), 0, reinterpret_cast<void*>(intptr_t(restore % 4))));
        fm.setParameter(Row::polyphony, float(restore % 9) / 8.0f);
        fm.setParameter(Row::filter1Type, float(restore % 24) / 23.0f);
        fm.setParameter(Row::firstEnvelopeMode + 1, 0.3f);
        fm.setParameter(Row::globalLevel, 0.3f);
        ASSERT_TRUE(fm.handleCommand(fourCharCode("opas"), 0, nullptr));
    }
    done.store(true);
    render.join();
    EXPECT_TRUE(finite);
    EXPECT_FALSE(fm.isSuspended());
    EXPECT_GT(blocks.load(), 80);
}
} // namespace
