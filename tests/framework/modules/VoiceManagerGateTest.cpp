// plume-sanitize: thread
// The gate an audio block holds over every module's voice manager: the holding thread's uses take
// no count, every other thread's do, and a manager replaced meanwhile lives until the hold ends.
#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Vuvazi;

namespace
{
// The least a module can be while still owning a voice manager. These tests play no notes and
// render nothing, so the processing methods stay empty.
class GateSynth : public InternalSynth
{
public:
    GateSynth() : InternalSynth(nullptr, nullptr, "synth") {}
    std::string getPluginKey() override { return "@GateSynth"; }
    std::string getPluginName() override { return "Gate Synth"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 1; }
    std::int32_t getNumParameters() override { return 0; }
    std::string getParameterName(std::int32_t) override { return {}; }
    void parameterChanged(std::int32_t, float) override {}
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}
    std::int64_t getVoicePoolSize() override { return 2; }
};

class GateVoice : public IVoiceWithFadeout
{
public:
    explicit GateVoice(InternalSynth* synth) : IVoiceWithFadeout(synth) {}
    std::int32_t getNumChannels() override { return 1; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
};

// Held by a living manager; the destructor stores 0 over it, so any other value tells the two
// states apart.
constexpr int aliveMark = 0x5eed;

/** A manager that marks its own deletion, so that a test can see when it went. */
class MarkedManager : public VoiceManager<GateVoice>
{
public:
    MarkedManager(InternalSynth* synth, std::atomic<int>* deletions)
        : VoiceManager(synth), deletions(deletions)
    {
    }
    // Runs before the base class is torn down, and clears the mark before raising the count.
    ~MarkedManager() override
    {
        alive.store(0);
        if (deletions != nullptr) deletions->fetch_add(1);
    }
    // Atomic because one thread may look at it while another replaces the manager.
    std::atomic<int> alive{aliveMark};
    // May be null, for tests that do not count deletions; the counter belongs to the test.
    std::atomic<int>* deletions;
};

TEST(VoiceManagerGate, OnlyTheHoldingThreadSkipsTheCountAndOnlyInsideItsHold)
{
    auto gate = std::make_shared<VoiceManagerGate>();
    GateSynth shared;
    // Only this module is tied to the gate. The other one stays outside it, to show that a hold
    // spares the count just for modules that share the gate.
    shared.shareVoiceManagerGate(gate);
    GateSynth alone;
    // The synth takes the manager over in setVoiceManager and deletes it when it is replaced, so
    // the test keeps a plain pointer for comparing and never deletes it.
    auto* manager = new MarkedManager(&shared, nullptr);
    shared.setVoiceManager(manager);
    {
        // The block ends this use and gives its count back; the later expectations of 0 and 1 rest
        // on that.
        InternalSynth::VoiceManagerUse use(shared);
        EXPECT_EQ(shared.voiceManagerUsers.load(), 1) << "no hold yet";
    }
    {
        const VoiceManagerGate::Hold hold(gate.get());
        EXPECT_TRUE(gate->heldByThisThread());
        {
            // Holds nest on one thread. The use inside still has to deliver the manager even
            // though it leaves the count at 0.
            const VoiceManagerGate::Hold nested(gate.get());
            InternalSynth::VoiceManagerUse use(shared);
            EXPECT_EQ(use.manager, manager);
            EXPECT_EQ(shared.voiceManagerUsers.load(), 0);
            InternalSynth::VoiceManagerUse other(alone);
            EXPECT_EQ(alone.voiceManagerUsers.load(), 1) << "a module outside the gate keeps counting";
        }
        EXPECT_TRUE(gate->heldByThisThread()) << "the nested hold's end leaves the outer one";
        // Both start with the value that fails, so the checks cannot pass unless the thread really
        // wrote its answers.
        std::int64_t seenElsewhere = -1;
        bool heldElsewhere = true;
        // Runs while this thread still holds the gate: the other thread must see itself as not
        // holding and take a count of its own.
        std::thread elsewhere(
            [&]
            {
                InternalSynth::VoiceManagerUse use(shared);
                seenElsewhere = shared.voiceManagerUsers.load();
                heldElsewhere = gate->heldByThisThread();
            });
        // The join also orders the thread's writes before the reads below, which is why the two
        // results need not be atomic.
        elsewhere.join();
        EXPECT_EQ(seenElsewhere, 1);
        EXPECT_FALSE(heldElsewhere);
    }
    EXPECT_FALSE(gate->heldByThisThread());
    InternalSynth::VoiceManagerUse after(shared);
    EXPECT_EQ(shared.voiceManagerUsers.load(), 1);
}

// One thread holds the gate and uses the first manager while a second thread replaces it. The two
// flags fix the order: the hold begins, the replacement starts, the hold ends.
TEST(VoiceManagerGate, AReplacedManagerIsDeletedOnlyAfterTheHoldThatMayUseIt)
{
    auto gate = std::make_shared<VoiceManagerGate>();
    GateSynth synth;
    synth.shareVoiceManagerGate(gate);
    std::atomic<int> deletions{0};
    auto* first = new MarkedManager(&synth, &deletions);
    synth.setVoiceManager(first);

    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<int> seenAtEnd{0};
    std::thread audio(
        [&]
        {
            const VoiceManagerGate::Hold hold(gate.get());
            InternalSynth::VoiceManagerUse use(synth);
            // The cast is valid because this test gives the synth nothing but MarkedManagers.
            auto* seen = static_cast<MarkedManager*>(use.manager);
            holding.store(true);
            while (!release.load())
                std::this_thread::yield();
            seenAtEnd.store(seen->alive.load());
        });
    // The replacement may start only once the first manager is in use under the hold; otherwise
    // the audio thread might meet the new one and nothing would be tested.
    while (!holding.load())
        std::this_thread::yield();
    // Needs a thread of its own, because the call waits for the hold to end and the hold ends only
    // after this thread sets release.
    std::thread replacing([&] { synth.setVoiceManager(new MarkedManager(&synth, &deletions)); });
    // However long the hold lasts, the old manager stays: a replacement that did not wait would
    // have deleted it by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(deletions.load(), 0);
    release.store(true);
    audio.join();
    replacing.join();
    // The mark was read as the last step inside the hold, so it proves that the manager lived
    // until then.
    EXPECT_EQ(seenAtEnd.load(), aliveMark);
    // Only the first manager is gone; the second is still the synth's.
    EXPECT_EQ(deletions.load(), 1);
}

TEST(VoiceManagerGate, ManagersReplacedDuringManyHeldBlocksLiveUntilEachBlockEnds)
{
    auto gate = std::make_shared<VoiceManagerGate>();
    GateSynth synth;
    synth.shareVoiceManagerGate(gate);
    synth.setVoiceManager(new MarkedManager(&synth, nullptr));
    constexpr int blocks = 3000;
    // Counts finished blocks and ends the replacing loop below once all of them have run.
    std::atomic<int> done{0};
    std::atomic<int> badReads{0};
    std::atomic<int> replaced{0};
    std::thread audio(
        [&]
        {
            // The blocks start once replacing has, and the last waits for a replacement made
            // while they ran: on a loaded machine the whole run could otherwise end before the
            // other thread is scheduled at all.
            while (replaced.load() == 0)
                std::this_thread::yield();
            for (int b = 0; b < blocks; ++b)
            {
                // This wait stands before the hold is taken. A replacement waits for holds to end,
                // so waiting for one inside the hold would block both threads for good.
                if (b == blocks - 1)
                    while (replaced.load() < 2)
                        std::this_thread::yield();
                const VoiceManagerGate::Hold hold(gate.get());
                // Keeps the manager met by each of the sixteen uses, since a replacement may fall
                // between two of them and one block can see more than one.
                std::array<MarkedManager*, 16> seen{};
                for (auto& slot : seen)
                {
                    InternalSynth::VoiceManagerUse use(synth);
                    slot = static_cast<MarkedManager*>(use.manager);
                    // No note is ever started here, so a count other than 0 means the manager's
                    // memory is no longer what it was.
                    if (slot != nullptr && slot->getNumActiveVoices() != 0) badReads.fetch_add(1);
                }
                // Every manager met in the block is still there at its end.
                for (MarkedManager* m : seen)
                    if (m != nullptr && m->alive.load() != aliveMark) badReads.fetch_add(1);
                done.store(b + 1);
            }
        });
    // Replaces at least once before looking at the block count, because the audio thread starts
    // its first block only after a replacement.
    do
    {
        synth.setVoiceManager(new MarkedManager(&synth, nullptr));
        replaced.fetch_add(1);
    } while (done.load() < blocks);
    audio.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GT(replaced.load(), 1);
}
TEST(VoiceManagerGate, EachRunningThreadHasItsOwnTokenAndKeepsIt)
{
    // Eight threads alive at once, each asking for its token again after all have asked once.
    constexpr int count = 8;
    // Each thread writes only its own slot, and the slots are read after the joins, so plain
    // arrays do.
    std::array<const void*, count> first{};
    std::array<bool, count> steady{};
    std::atomic<int> arrived{0};
    std::array<std::thread, count> threads;
    for (int t = 0; t < count; ++t)
        threads[static_cast<std::size_t>(t)] = std::thread(
            [&, t]
            {
                first[static_cast<std::size_t>(t)] = currentThreadToken();
                arrived.fetch_add(1);
                // Keeps each thread running until all eight have asked. Only tokens of threads
                // that run at the same time are claimed to differ.
                while (arrived.load() < count)
                    std::this_thread::yield();
                steady[static_cast<std::size_t>(t)] =
                    currentThreadToken() == first[static_cast<std::size_t>(t)];
            });
    for (auto& thread : threads)
        thread.join();
    const void* mine = currentThreadToken();
    for (int t = 0; t < count; ++t)
    {
        EXPECT_TRUE(steady[static_cast<std::size_t>(t)]) << t;
        EXPECT_NE(first[static_cast<std::size_t>(t)], nullptr) << t;
        EXPECT_NE(first[static_cast<std::size_t>(t)], mine) << t;
        // Comparing with the lower slots covers each pair once.
        for (int u = 0; u < t; ++u)
            EXPECT_NE(first[static_cast<std::size_t>(t)], first[static_cast<std::size_t>(u)])
                << t << " " << u;
    }
    EXPECT_EQ(currentThreadToken(), mine);
}
} // namespace
