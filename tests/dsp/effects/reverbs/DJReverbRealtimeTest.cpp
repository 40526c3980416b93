// plume-libs: plume_allocation_counter
// plume-sanitize: address
// What the audio thread may rely on with the DJ reverb: rendering and switching On and Off in
// every mode allocate nothing, and the tempo extremes that push its read positions past the
// ends of its buffers (a slow reverse, a slow echo, a pump before the song start) stay inside
// them for a minute of audio.
#include "tests/dsp/effects/reverbs/DJReverbRig.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <string>

using namespace Duzar::Ruzave;
using DJReverbTest::option;
using DJReverbTest::Rig;

TEST(DJReverbRealtime, RenderingAndOnOffTogglesAllocateNothing)
{
    for (int mode = 0; mode < DJReverb::modeCount; ++mode)
    {
        SCOPED_TRACE(mode);
        Rig rig(48000.0f, 512);
        rig.setMode(mode);
        rig.set(DJReverb::depthParameter, 0.8f);
        rig.set(DJReverb::param1Parameter, 0.0f);
        rig.set(DJReverb::param2Parameter, 0.5f);
        rig.set(DJReverb::lphpParameter, 0.7f);
        rig.prepare();
        std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
        auto block = [&](int b)
        {
            if (b % 40 == 0) rig.set(DJReverb::onParameter, 1.0f);
            if (b % 40 == 30) rig.set(DJReverb::onParameter, 0.0f);
            if (b % 13 == 0) rig.set(DJReverb::depthParameter, float(b % 7) / 6.0f);
            rig.run(left, right);
        };
        for (int b = 0; b < 45; ++b)
            block(b);
        const long before = TestSupport::allocationCount();
        for (int b = 0; b < 400; ++b)
            block(b);
        EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    }
}

namespace
{
void runMinute(Rig& rig)
{
    for (int second = 0; second < 60; ++second)
    {
        const auto out = rig.noise(48000, uint32_t(second + 1));
        ASSERT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right))
            << second;
        ASSERT_LT(TestSupport::Dsp::peakOf(out.left), 100.0) << second;
    }
}
} // namespace

TEST(DJReverbRealtime, ReverseAt40BpmWithRate4StaysInItsBuffer)
{
    Rig rig(48000.0f, 512, 40.0);
    rig.setMode(DJReverb::reverse);
    rig.prepare();
    rig.set(DJReverb::param1Parameter, option(6, 7)); // Rate 4: 288000-sample periods, read up to twice that
    rig.set(DJReverb::param2Parameter, 1.0f);         // Del 100ms
    rig.set(DJReverb::depthParameter, 1.0f);
    rig.set(DJReverb::onParameter, 1.0f);
    runMinute(rig);
}

TEST(DJReverbRealtime, EchoAt10BpmStaysInItsBuffer)
{
    for (int mode : {DJReverb::trDrop, DJReverb::drop, DJReverb::rise})
    {
        SCOPED_TRACE(mode);
        Rig rig(48000.0f, 512, 10.0);
        rig.setMode(mode);
        rig.prepare();
        rig.effect.tempoChanged(0x20, 0.0f);
        rig.set(DJReverb::depthParameter, 0.5f);
        rig.set(DJReverb::onParameter, 1.0f);
        if (mode == DJReverb::trDrop)
        {
            EXPECT_EQ(rig.effect.getEchoDelay(), 144000); // half a beat: longer than the 2.5 s buffer
        }
        runMinute(rig);
    }
}

TEST(DJReverbRealtime, PumpingFromBeforeTheSongStart)
{
    for (int mode : {DJReverb::pumping, DJReverb::lfo})
    {
        SCOPED_TRACE(mode);
        Rig rig(48000.0f, 512, 120.0);
        rig.setMode(mode);
        rig.prepare();
        rig.stream.info.position = -9.0;
        rig.set(DJReverb::param2Parameter, 0.3f);
        rig.set(DJReverb::depthParameter, 1.0f);
        rig.set(DJReverb::onParameter, 1.0f);
        runMinute(rig);
    }
}
