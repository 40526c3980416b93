// plume-sanitize: thread
// The editor's thread polls every display code while the audio thread renders voices in a patch
// and writes the feed: everything the two share is atomic.
#include "dsp/foundation/FourCharCode.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using namespace Duzar::Ruzave;
namespace T = ModernAnalogTable;

// The values polled depend on how the threads interleave, so none is compared. The test asks for
// at least one finite answer and relies on the thread sanitizer to report unsynchronised access.
TEST(ModernAnalogDisplayThreads, EditorPollsWhileTheAudioThreadRenders)
{
    VoiceUserTests::EngineRig<ModernAnalogV2> rig(48000.0f, 128, ModernAnalogV2::voiceSize);
    ModernAnalogV2& engine = *rig.engine;
    // A pitch row by "LFO1" keeps the offsets moving.
    for (int32_t g = 0; g < 3; ++g)
        engine.setParameter(T::matrix1First + g, 1.0f);
    // Row 0 of the first bank: its switch at +3, source at +23, destination at +63 and depth at
    // +43.
    engine.setParameter(T::matrix1First + 3, 1.0f);
    engine.setParameter(T::matrix1First + 23,
                        engine.getParameterDescriptor(T::matrix1First + 23)->type->indexToNormalised(10));
    engine.setParameter(T::matrix1First + 63,
                        engine.getParameterDescriptor(T::matrix1First + 63)->type->indexToNormalised(3));
    engine.setParameter(T::matrix1First + 43, 0.8f);
    rig.block(16);

    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread editor(
        [&]
        {
            while (!done.load())
            {
                for (uint32_t code = 1102; code <= 1174; ++code)
                {
                    size_t size = 0;
                    const void* p = engine.getProperty(code, &size);
                    float v = 0.0f;
                    // Trace answers are longer than four bytes, so just their first float is
                    // looked at.
                    if (p != nullptr && size >= 4) std::memcpy(&v, p, 4);
                    // A null answer leaves v at 0, which is finite, so the pointer is tested
                    // again. Relaxed order is enough because the count is read after join.
                    if (p != nullptr && std::isfinite(v)) answers.fetch_add(1, std::memory_order_relaxed);
                }
                size_t size = 0;
                engine.getProperty(fourCharCode("acct"), &size);
                engine.getProperty(fourCharCode("crVc"), &size);
            }
        });

    for (int block = 0; block < 300; ++block)
    {
        // Keys 48 to 55 start 40 blocks apart and are released 60 blocks after their start, so
        // neighbours overlap for 20 blocks.
        if (block % 40 == 0) rig.note(48 + block / 40, 100);
        if (block % 40 == 20) rig.midi(0x80, 48 + block / 40 - 1, 64);
        rig.block();
    }
    done.store(true);
    editor.join();
    EXPECT_GT(answers.load(), 0);
}
} // namespace
