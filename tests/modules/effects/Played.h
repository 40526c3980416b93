#pragma once

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"
#include "tests/modules/effects/EffectRig.h"

#include "engine/layers/ReruLayer.h"

namespace EffectTest
{
/** A layer playing a constant 0.5 through the instrument (its racks as the test fills them);
    its output after some blocks. */
struct Played
{
    Played()
    {
        LayerTest::registerLayerTestModules();
        layer = rig.setup.instrument->addLayer();
        auto* tone = dynamic_cast<LayerTest::ToneOsc*>(layer->addOscillator("@Tone", ""));
        tone->renders.reserve(1 << 16); // the test oscillator's own record must not allocate
        events.events.reserve(8);
    }
    float render(int blocks = 8)
    {
        for (int block = 0; block < blocks; ++block)
        {
            events.clear();
            if (!started) events.add(0, 0x90, 60, 100);
            started = true;
            audio.fill(0.0f);
            rig.setup.instrument->processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 256);
        }
        return audio.left[255];
    }

    EffectRig rig;
    Reru::ReruLayer* layer = nullptr;
    bool started = false;
    AudioPathTest::EventList events;
    AudioPathTest::Stereo audio{256};
};
} // namespace EffectTest
