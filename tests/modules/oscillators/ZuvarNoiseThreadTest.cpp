// plume-sanitize: thread
// Two instruments, as two plug-in instances a host renders on two threads, each playing Zuvar
// noise: the noise generator's state is the one thing their voices share.
#include "WavetableRig.h"

#include "modules/oscillators/ZuvarOsc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace WavetableTest;
using Reru::Osc::ZuvarOsc;

TEST(ZuvarNoiseThreadTest, TwoInstrumentsRenderNoiseOnTwoThreads)
{
    std::unique_ptr<Rig> rigs[2] = {std::make_unique<Rig>(), std::make_unique<Rig>()};
    for (auto& rig : rigs)
    {
        auto* module = dynamic_cast<ZuvarOsc*>(rig->layer->addOscillator("@Zuvar", "noise"));
        ASSERT_NE(module, nullptr);
        module->setParameter(ZuvarOsc::osc1Out, 0.0f);
        module->setParameter(ZuvarOsc::preFilterNoise, 1.0f);
        module->setParameter(ZuvarOsc::noiseColor, 0.5f);
        for (int note = 60; note < 64; ++note)
            rig->noteOn(note);
    }
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&rig = *rigs[i]] { rig.render(44100, 256); });
    for (auto& thread : threads)
        thread.join();
    for (auto& rig : rigs)
    {
        ASSERT_EQ(rig->left.size(), 44100u);
        for (float x : rig->left)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(rms(rig->left, 0, rig->left.size()), 0.01);
    }
}
