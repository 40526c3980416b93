// plume-sanitize: address
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

using namespace AudioPathTest;

namespace
{
struct LayerState
{
    std::int32_t voices;
    std::int32_t fading;
};

// A layer without a voice manager gives 0 and 0. A voice that is fading out is still active, so it
// is counted in both fields.
LayerState stateOf(Reru::ReruLayer* layer)
{
    LayerState s{0, 0};
    Vuvazi::InternalSynth::VoiceManagerUse use(*layer);
    for (std::int32_t i = 0; use.manager != nullptr && i < use.manager->getNumActiveVoices(); ++i)
    {
        ++s.voices;
        if (use.manager->getActiveVoice(i)->isFadingOut()) ++s.fading;
    }
    return s;
}
} // namespace

TEST(LayerExclusiveZonesTest, ANoteCutsTheOtherLayersOfItsZone)
{
    Engine e;
    struct Layer
    {
        const char* name;
        std::int32_t zone;
        Reru::ReruLayer* layer = nullptr;
    };
    Layer layers[] = {{"A", 1}, {"B", 1}, {"C", 2}, {"D", 0}, {"E", 0}};
    for (Layer& l : layers)
    {
        l.layer = e.instrument->addLayer();
        l.layer->layerSettings.exclusiveZone = l.zone;
        l.layer->noteOn(0, 60, 100);
        l.layer->noteOn(0, 62, 100);
    }

    struct Case
    {
        const char* starts;
        const char* expectFading; // per layer A..E: number of fading voices afterwards
    };
    // The rows run in order on the same voices, with no reset and no render between them. That is
    // why the last row expects 2 for B as well: those fades were started by the row before it.
    const Case cases[] = {
        {"D", "00000"}, // zone 0 cuts nothing
        {"C", "00000"}, // C is alone in zone 2
        {"A", "02000"}, // A cuts B; its own notes and other zones keep sounding
        {"B", "22000"}, // B cuts A; B's voices already fading keep their fade
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.starts);
        for (Layer& l : layers)
            if (l.name[0] == c.starts[0]) Reru::releaseExclusiveZone(*e.instrument, l.layer);
        for (std::size_t i = 0; i < std::size(layers); ++i)
        {
            SCOPED_TRACE(layers[i].name);
            const LayerState s = stateOf(layers[i].layer);
            EXPECT_EQ(s.voices, 2);
            // Turns the layer's digit into a number: in "02000" the character at index 1 gives 2
            // for layer B.
            EXPECT_EQ(s.fading, c.expectFading[i] - '0');
        }
    }
}

TEST(LayerExclusiveZonesTest, AFadeAlreadyRunningKeepsItsStep)
{
    Engine e;
    Reru::ReruLayer* a = e.instrument->addLayer();
    Reru::ReruLayer* b = e.instrument->addLayer();
    a->layerSettings.exclusiveZone = b->layerSettings.exclusiveZone = 3;
    b->noteOn(0, 60, 100);
    b->noteOn(0, 61, 100);
    Vuvazi::IVoiceWithFadeout* slow = nullptr;
    Vuvazi::IVoiceWithFadeout* other = nullptr;
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*b);
        ASSERT_EQ(use.manager->getNumActiveVoices(), 2);
        slow = dynamic_cast<Vuvazi::IVoiceWithFadeout*>(use.manager->getActiveVoice(0));
        other = dynamic_cast<Vuvazi::IVoiceWithFadeout*>(use.manager->getActiveVoice(1));
    }
    ASSERT_TRUE(slow && other);
    // Puts one of b's two voices on a fade with its own step before the zone is cut. A restart
    // would replace 0.001 by the default step and change the speed in the middle of the fade. The
    // second voice is not fading yet, so it gets the default.
    slow->startFadeOut(0.001f);
    Reru::releaseExclusiveZone(*e.instrument, a);
    EXPECT_FLOAT_EQ(slow->fadeStep, 0.001f);
    EXPECT_FLOAT_EQ(other->fadeStep, other->defaultFadeStep);
}
