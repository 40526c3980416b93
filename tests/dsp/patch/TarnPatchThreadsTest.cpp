// plume-sanitize: thread
// Parts inserted, replaced and removed on the editing thread while the audio thread processes:
// every list changes hands by atomic exchange, so nothing is read after it was freed and no list
// is lost.
#include "tests/dsp/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// One thread processes without a break while this one makes 1500 random edits. The count of living
// TestPart objects shows afterwards whether a part was leaked or freed twice, and the thread
// sanitizer watches the accesses in between.
TEST(TarnPatchThreads, PartListChangesDuringProcessingLoseAndReuseNothing)
{
    // Taken before the rig exists, so the checks below measure only the parts made in this test.
    const int before = TestPart::alive;
    {
        PatchRig rig;
        ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestGroup\" Children=\"1\"") +
                                                  partElement("Type=\"TestEffect\"") +
                                                  partElement("Type=\"TestInstrument\""))));
        rig.patch.prepare(rig.stream.get());
        std::atomic<bool> done{false};
        std::atomic<long> blocks{0};
        std::thread audio(
            [&]
            {
                std::vector<float> left(64), right(64);
                // The same buffers serve as input and output, so each block is processed in place.
                float* channels[] = {left.data(), right.data()};
                while (!done.load())
                {
                    rig.patch.process(channels, channels, 64, nullptr, 0);
                    rig.patch.tempoChanged(0x20, 0.0f);
                    // Runs through 0.0, 0.1 up to 0.9 and starts again, so parameter changes also
                    // meet the lists while they change hands.
                    rig.patch.setParameter(4, float(blocks.load() % 10) / 10.0f);
                    blocks.fetch_add(1);
                }
            });
        const std::string parts[] = {"<TarnPart Type=\"TestEffect\"><Gain>0.3</Gain></TarnPart>",
                                     "<TarnPart Type=\"TestGroup\" Name=\"g\"/>",
                                     "<TarnPart Type=\"TestMidiPart\"/>"};
        // A fixed seed repeats the same edits in each run; only the timing between the two threads
        // differs.
        std::mt19937 random(7);
        // Returns once the block counter has moved past the value read here. The block that moves
        // it may have begun before the call.
        const auto awaitBlock = [&]
        {
            const long seen = blocks.load();
            while (blocks.load() == seen)
                std::this_thread::yield();
        };
        for (int step = 0; step < 1500; ++step)
        {
            // Now and then the audio side must have run in between, so that the changes meet it
            // at every stage of a takeover.
            if (step % 25 == 0) awaitBlock();
            // The parts are random, but positions must be valid: an empty list falls back to 0,
            // and the remove and replace cases then do nothing.
            const int32_t count = rig.patch.getPartCount();
            const std::string& part = parts[random() % 3];
            const int32_t position = count > 0 ? int32_t(random() % uint32_t(count)) : 0;
            // Stays true when a step is skipped because the list is full or empty, so the check
            // after the switch fails only on a refused edit.
            bool changed = true;
            switch (random() % 4)
            {
            case 0:
            case 1:
                // The position may equal count, which appends: with 3 parts it is 0 to 3. The
                // limit of 24 keeps the list from growing without end, as half of the draws are
                // insertions.
                if (count < 24)
                    changed = rig.patch.insertPart(int32_t(random() % uint32_t(count + 1)), part.c_str(),
                                                   int64_t(part.size()), true);
                break;
            case 2:
                if (count > 0) changed = rig.patch.removePart(position);
                break;
            default:
                if (count > 0)
                    changed = rig.patch.replacePart(position, part.c_str(), int64_t(part.size()), true);
                break;
            }
            ASSERT_TRUE(changed);
            if (step % 16 == 0) rig.patch.reset();
        }
        done.store(true);
        audio.join();
        // Steps 0, 25 up to 1475 call awaitBlock() 60 times, and each call sees the counter rise
        // at least once.
        EXPECT_GE(blocks.load(), 60);
        // With the audio thread joined, this thread may play its role: an empty block and a reset
        // settle the last list before the living parts are counted.
        rig.patch.process(nullptr, nullptr, 0, nullptr, 0);
        rig.patch.reset();
        // Every part not in the list has been freed.
        EXPECT_EQ(TestPart::alive - before, rig.patch.getPartCount());
    }
    // The rig is gone here, so the parts still in its list must have been freed with it.
    EXPECT_EQ(TestPart::alive, before);
}
} // namespace

namespace
{
/** A part table in the one known format: count parts, every base b. */
std::vector<float> tableOf(int32_t count, float b)
{
    // Two header words, then 15 words for each part: 3 parts make 47 words, or 188 bytes.
    std::vector<float> words(size_t(2 + 15 * count), b);
    const int32_t header[2] = {1, count};
    // Copies the integers bit by bit into the first two floats. Assigning them would store 1.0f,
    // which has other bits than the integer 1.
    std::memcpy(words.data(), header, sizeof header);
    return words;
}

TEST(TarnPatchThreads, PartTableRowsAndTablesSetWhileTheAudioThreadProcessesReachThePartsThere)
{
    TarnPatch::enablePartTableMode();
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestTablePart\"") +
                                              partElement("Type=\"TestEffect\"") +
                                              partElement("Type=\"TestTablePart\""))));
    rig.patch.prepare(rig.stream.get());
    std::vector<float> left(64), right(64);
    float* channels[] = {left.data(), right.data()};
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                rig.patch.process(channels, channels, 64, nullptr, 0);
                blocks.fetch_add(1);
            }
        });
    const std::string part = "<TarnPart Type=\"TestTablePart\"/>";
    for (int step = 0; step < 600; ++step)
    {
        if (step % 20 == 0)
        {
            const long seen = blocks.load();
            while (blocks.load() == seen)
                std::this_thread::yield();
        }
        // Walks the 15 parameters 113 to 127 with values from 0.0 to 1.0.
        rig.patch.setParameter(113 + step % 15, float(step % 11) / 10.0f);
        if (step % 9 == 0)
        {
            // Built anew each time, because the insertions below raise the number of parts from 3
            // to 12 and the table must have a block of 15 words for each.
            const std::vector<float> table = tableOf(rig.patch.getPartCount(), 0.25f);
            EXPECT_TRUE(rig.patch.handleCommand(TarnPatch::codePartTable, int64_t(table.size() * 4),
                                                const_cast<float*>(table.data())));
        }
        if (step % 50 == 0 && rig.patch.getPartCount() < 12)
            EXPECT_TRUE(rig.patch.insertPart(0, part.c_str(), int64_t(part.size()), true));
        if (step % 13 == 0) rig.patch.reset();
    }
    done.store(true);
    audio.join();
    // Steps 0, 20 up to 580 wait for a block, 30 times in all.
    EXPECT_GE(blocks.load(), 30);

    // What the last table and row say is what the parts hold after the next block (the block
    // and reset before it settle the list the audio side walks).
    rig.patch.reset();
    rig.patch.process(channels, channels, 64, nullptr, 0);
    rig.patch.reset();
    const std::vector<float> table = tableOf(rig.patch.getPartCount(), 0.25f);
    ASSERT_TRUE(rig.patch.handleCommand(TarnPatch::codePartTable, int64_t(table.size() * 4),
                                        const_cast<float*>(table.data())));
    // Set after the table, so that the row acts on the fresh base of 0.25.
    rig.patch.setParameter(114, 0.75f);
    rig.patch.process(channels, channels, 64, nullptr, 0);
    rig.patch.reset();
    // A row value of 0.5 would leave the base alone and 1.0 would raise it to 1. Here 0.75 gives
    // 0.25 + 2 × 0.75 × 0.25 = 0.625. The TestEffect part is passed over.
    for (int32_t p = 0; p < rig.patch.getPartCount(); ++p)
        if (std::string(rig.patch.getPartTypeName(p)) == "TestTablePart")
            EXPECT_NEAR(rig.patch.getPartParameter(p, 47), 0.25 + 2.0 * (1.0 - 0.25) * (0.75 - 0.5), 1e-6)
                << p;
}
} // namespace
