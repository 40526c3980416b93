// plume-sanitize: thread
// Engines built and played on two threads at once, each in its own patch: the shared tables are
// built once without a race, and the random LFO shapes draw from each engine's own generator.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using E = MiniClone::MiniClone;

class GrantingObserver : public vqObserver
{
public:
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4)
        {
            const int32_t yes = 1;
            std::memcpy(data, &yes, sizeof yes);
        }
    }
    void resetNotice() override {}
};

class Parent : public vqDSP_Parent
{
};

/** Builds a patch and an engine, plays a chord through the random LFO; false on a non-finite
    sample. */
bool play(std::atomic<bool>& go, int seed)
{
    while (!go.load())
        std::this_thread::yield();
    Parent parent;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.blockSize = 256;
    TarnVoiceManager pool(E::voiceSize, 16);
    auto patch = std::make_unique<TarnPatch>(&parent, &info, nullptr, &pool, nullptr);
    auto engine = std::make_unique<E>(patch.get(), &info);
    engine->setObserver(new GrantingObserver);
    engine->prepare(&info);
    engine->setParameter(E::pPolyphony, 0.8f);
    engine->setParameter(E::pLfoShape, 6.0f / 18.0f);
    engine->setParameter(E::pLfoSpeed, 1.0f);
    engine->setParameter(E::pModSource1, 3.0f / 9.0f);
    engine->setParameter(E::pModWheel, 1.0f);
    engine->setParameter(E::pOsc1Modulation, 1.0f);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    bool finite = true;
    for (int block = 0; block < 200; ++block)
    {
        if (block % 20 == 0)
        {
            TarnMidiEvent note;
            note.kind = TarnMidiEvent::noteOn;
            note.key = uint8_t(48 + (block / 20 + seed) % 24);
            note.value = 100;
            engine->handleMidiMessage(note.bytes(), 0);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        int64_t flags = 7;
        engine->process(nullptr, outputs, 256, &flags, 0);
        for (float x : left)
            finite = finite && std::isfinite(x);
    }
    engine.reset();
    return finite;
}

TEST(MiniCloneThreads, EnginesOnTwoThreadsShareNothingMutable)
{
    std::atomic<bool> go{false};
    bool results[2] = {};
    std::thread a([&] { results[0] = play(go, 0); });
    std::thread b([&] { results[1] = play(go, 7); });
    go.store(true);
    a.join();
    b.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
}
} // namespace
