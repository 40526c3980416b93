// plume-sanitize: thread address
#include "WavetableRig.h"

#include "modules/oscillators/WavetableDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

namespace
{
/** A fresh small set, so that freed sets' addresses are used again by later ones. */
std::shared_ptr<Reru::Osc::WavetableSet> smallSet(int variant)
{
    constexpr int tableLength = 256;
    const auto frames = wavetableFrames(rows, tableLength);
    auto set = std::make_shared<Reru::Osc::WavetableSet>();
    for (int r = 0; r < rows; ++r)
    {
        auto row = std::make_unique<Reru::Osc::WavetableDefinition>(tableLength, 128);
        // Variants alternate this flag, so consecutive sets are built differently.
        row->setSingleTable(variant % 2 == 0, false);
        // Rotates the frames by the variant: with variant 1, row 0 gets frame 1 and the last row
        // gets frame 0.
        row->analyseWaveform(frames.data() + static_cast<std::size_t>(((r + variant) % rows) * tableLength),
                             tableLength);
        row->rebuildTables();
        set->push_back(std::move(row));
    }
    return set;
}
} // namespace

TEST(WavetablePublishThreadTest, PublishingWhileManyVoicesRenderLeavesNoReaderBehind)
{
    Rig rig;
    WavetableOsc* module = rig.addWavetable();
    // With no crossfade time, a voice has no fade to finish before it is on the newest set, which
    // the last check relies on.
    module->setParameter(WavetableOsc::crossfadeParameter, 0.0f);
    module->publishWavetableSet(smallSet(0));
    std::vector<WavetableOsc::Voice*> voices;
    for (int i = 0; i < 64; ++i)
        if (auto* voice = startVoice(*module, 30 + i)) voices.push_back(voice);
    // Voices that fail to start are skipped above, so this makes sure enough readers remain for
    // the test to mean something.
    ASSERT_GE(voices.size(), 16u);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outputs[2] = {left.data(), right.data()};
            int step = 0;
            while (!stop.load())
            {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                for (auto* voice : voices)
                {
                    // The index jumps every third block, so voices also change rows while sets are
                    // swapped. Step 18, for example, gives 2 / 15.
                    if (step % 3 == 0)
                        voice->setParameter(WavetableOsc::indexParameter,
                                            static_cast<float>(step % 16) / 15.0f);
                    voice->render(nullptr, outputs, 0, 128);
                }
                ++step;
                blocks.fetch_add(1);
            }
        });

    for (int i = 1; i <= 40; ++i)
    {
        // Taken before the new set is built, so blocks finished during the build count towards the
        // two awaited below. The wait keeps the publishing loop from running far ahead of the
        // audio thread.
        const long seen = blocks.load();
        // A new set every few blocks; sometimes none at all.
        module->publishWavetableSet(i % 7 == 0 ? nullptr : smallSet(i));
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    // Valid only after the join: while the audio thread runs, a reader may rightly be counted.
    EXPECT_EQ(module->getReaderCount(), 0);
    for (auto* voice : voices)
    {
        // One more render lets each voice pick up the last publication. That is a real set, since
        // 40 is not a multiple of 7.
        std::vector<float> left, right;
        renderVoice(*voice, left, right, 64);
        EXPECT_EQ(voice->getUsedSet(), module->getPublishedSet());
    }
}
