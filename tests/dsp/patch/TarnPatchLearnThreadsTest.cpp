// plume-sanitize: thread
// Learns set up and parts inserted on the editing thread while the audio thread processes,
// takes MIDI and binds learns to controllers: a learn changes hands whole, by one exchange, and
// what a learn replaces is freed by reset, never on the audio side.
#include "tests/dsp/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

TEST(TarnPatchLearnThreads, LearnsAndPartInsertionsMeetTheAudioSideSafely)
{
    StreamPatchRig rig(64);
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstant", "TestConstantEffect"})));
    rig.patch.prepare(rig.stream.get());
    for (int32_t c = 0; c < 8; ++c)
        rig.patch.addAssignment(sourceCC, c, c % 2, 0, c % 3 == 0 ? assignRelative : assignDirect, 0.0f, 1.0f,
                                nullptr);
    rig.patch.addAssignment(sourceCC, 9, 1, TarnAssignment::parameterMute, assignSwitch, 0.0f, 1.0f, nullptr);

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            std::mt19937 random(11);
            while (!done.load())
            {
                const uint8_t note[3] = {uint8_t(0x90 + random() % 2), uint8_t(random() % 128), 100};
                rig.patch.handleMidiMessage(note, 0);
                rig.patch.handleController(int32_t(random() % 12), float(random() % 128) / 127.0f);
                rig.patch.setParameter(41 + int64_t(random() % 6), float(random() % 100) / 100.0f);
                rig.patch.handleController(9, float(random() % 2));
                rig.render(64);
                blocks.fetch_add(1);
            }
        });

    std::mt19937 random(5);
    const std::string part = partElement("Type=\"TestEffect\"");
    for (int step = 0; step < 800; ++step)
    {
        switch (random() % 4)
        {
        case 0:
            rig.patch.isLearning(false);
            break;
        case 1:
            if (rig.patch.getPartCount() < 16)
            {
                ASSERT_TRUE(
                    rig.patch.insertPart(rig.patch.getPartCount(), part.c_str(), int64_t(part.size()), true));
            }
            break;
        default:
            rig.patch.startLearn(int32_t(random() % 2) - 1 + int32_t(random() % 2), int32_t(random() % 3),
                                 random() % 2 == 0, random() % 2 == 0, 0.0f, 1.0f);
            break;
        }
        if (step % 50 == 0)
        {
            const long seen = blocks.load();
            while (blocks.load() == seen)
                std::this_thread::yield();
        }
    }
    done.store(true);
    audio.join();
    rig.patch.reset();
    EXPECT_GE(blocks.load(), 16);
    // Whatever was learned sits in the controller lists and nowhere else.
    for (int32_t c = 0; c < 132; ++c)
        for (TarnAssignment* a = rig.patch.getAssignmentList(sourceCC, c); a != nullptr;
             a = TarnPatch::nextAssignment(a))
            ASSERT_NE(a->target, nullptr);
}
} // namespace
