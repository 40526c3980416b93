// plume-sanitize: thread address
// Effects and attack samples switched on the engine's owner thread while another thread renders
// notes through them: every effect and sample swapped out is destroyed or let go only once no
// render uses it.
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6ContentRig.h"

#include "dsp/patch/content/Sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using namespace FM6Testing;

/** Grants every voice and counts notices; safe on any thread. */
class CountingObserver : public Duzar::Ruzave::vqObserver
{
public:
    explicit CountingObserver(std::atomic<int64_t>& count) : count(count) {}
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4)
        {
            const int32_t yes = 1;
            std::memcpy(data, &yes, 4);
        }
        count.fetch_add(1, std::memory_order_relaxed);
    }
    void resetNotice() override {}

private:
    std::atomic<int64_t>& count;
};

TEST(FM6SwapThreads, EffectsAndSamplesSwapWhileAnotherThreadRenders)
{
    FM6ContentRig rig(48000.0f, 128);
    rig.writeList("None|Click|Thump");
    rig.writeWav("Click", 16, std::vector<float>(3000, 0.25f));
    rig.writeWav("Thump", 32, std::vector<float>(5000, -0.25f));
    rig.sendRoot();
    std::atomic<int64_t> notices{0};
    rig.fm().setObserver(new CountingObserver(notices));
    rig.set(Row::sample, 0.5f);
    for (int k = 1; k <= 4; ++k)
        rig.set(operatorRow(k, 6), 0.5f);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    bool finite = true;
    std::thread audio(
        [&]
        {
            Engine& e = rig.fm();
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            for (int b = 0; !stop.load() || b < 200; ++b)
            {
                TarnMidiEvent on;
                on.kind = TarnMidiEvent::noteOn;
                on.key = uint8_t(40 + b % 40);
                on.value = 100;
                on.gain = 1.0f;
                e.handleMidiMessage(on.bytes(), b % 100);
                TarnMidiEvent off = on;
                off.kind = TarnMidiEvent::noteOff;
                off.key = uint8_t(40 + (b + 20) % 40);
                e.handleMidiMessage(off.bytes(), 50);
                e.serviceVoices(128);
                int64_t flags = vqDSP::flagOutputSilent;
                e.process(nullptr, outs, 128, &flags, 0);
                for (int i = 0; i < 128; ++i)
                    finite = finite && std::isfinite(left[size_t(i)]) && std::isfinite(right[size_t(i)]);
                blocks.fetch_add(1);
            }
        });

    // The owner thread: every slot through a run of types, and the two samples in turn.
    const int types[] = {1, 5, 25, 0, 11, 27, 7, 13, 21, 3};
    for (int round = 0; round < 30; ++round)
    {
        for (int n = 0; n < 5; ++n)
            rig.set(Row::firstEffect + n, option(types[(round + n) % 10], 27));
        rig.set(Row::sample, round % 2 == 0 ? 1.0f : 0.5f);
        rig.set(Row::firstEffectModulation + round % 5, float(round % 7) / 7.0f);
        const int64_t seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(notices.load(), 0);
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(rig.fm().effectSlot(n).userCount(), 0);
    EXPECT_EQ(rig.fm().attackSample().userCount(), 0);
}
} // namespace
