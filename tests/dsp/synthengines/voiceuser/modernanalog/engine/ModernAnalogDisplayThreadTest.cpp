// plume-sanitize: thread
// The editor's thread polls every display code while the audio thread renders the engine and
// writes the feed: everything the two share is atomic.
#include "dsp/foundation/FourCharCode.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogDisplayFeed.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

TEST(ModernAnalogDisplayThreads, EditorPollsWhileTheAudioThreadWrites)
{
    TestSupport::Dsp::StreamDescription stream{48000.0f, 128};
    TestSupport::Dsp::StubParent parent;
    ModernAnalogV2 engine(&parent, stream.get());
    ModernAnalogDisplayFeed& feed = engine.getDisplayFeed();
    std::vector<float> parameters(ModernAnalogTable::parameterCount, 0.5f);
    const float macros[4] = {};
    ModernAnalogVoiceModulation voice;
    ModernAnalogDisplayFeed::Inputs in;
    in.parameters = parameters.data();
    in.engineMacros = macros;

    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            float sum = 0.0f;
            while (!done.load())
            {
                for (uint32_t code = 1102; code <= 1174; ++code)
                {
                    size_t size = 0;
                    const void* p = feed.read(code, &size, 1);
                    if (p != nullptr && size >= 4) sum += *static_cast<const float*>(p);
                    engine.getProperty(code, &size);
                }
                size_t size = 0;
                engine.getProperty(fourCharCode("acct"), &size);
                engine.getProperty(fourCharCode("crVc"), &size);
            }
            EXPECT_TRUE(std::isfinite(sum));
        });

    TestSupport::Dsp::ChannelBuffers buffers(2, 128);
    for (int block = 0; block < 400; ++block)
    {
        int64_t flags = 2;
        engine.process(buffers.inputs(), buffers.outputs(), 128, &flags, 0);
        for (int n = 0; n < 128; ++n)
        {
            const float y = std::sin(0.05f * float(block * 128 + n));
            feed.writeTrace(0, y, 220.0f);
            feed.writeTrace(1, -y, 3000.0f);
        }
        voice.destinations[1] = float(block % 7);
        feed.writeValues(voice, in);
        feed.setStepCounter(block % 2, block);
    }
    done.store(true);
    editor.join();
}
} // namespace
