/*
 * Gives layer tests sound sources and envelopes whose output can be worked out by hand. LayerSetup
 * registers both module types and adds one layer to an instrument; addTone then puts sources into
 * that layer by key, and render drives it into left and right. A tone's voices share state through
 * their module: they read amplitude and lifetime from it and append to its renders, so a test
 * steers and observes them without touching a voice.
 */
#pragma once

#include "EngineFixture.h"

#include "engine/layers/LayerGlobalOscParameters.h"
#include "engine/layers/LayerVoice.h"
#include "engine/layers/LayerVoiceManager.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/modules/VoiceManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LayerTest
{
/** A test sound source: a constant level on both channels, optionally for a limited number of
    samples; it records the length of every render. */
class ToneOsc : public Reru::ReruOsc
{
public:
    class Voice : public Reru::ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* tone = static_cast<ToneOsc*>(module);
            tone->renders.push_back(frames);
            for (std::int32_t i = 0; i < frames; ++i)
            {
                // Adds to the buffer, so two voices at 0.5 sum to 1.0; the caller has to clear it
                // beforehand.
                outputs[0][offset + i] += tone->amplitude;
                outputs[1][offset + i] += tone->amplitude;
            }
            played += frames;
            // A negative lifetime never ends. The limit is checked after the whole block is
            // written: with lifetime 100 and blocks of 64, the first render answers true (64) and
            // the second false (128), though its 64 samples are all filled.
            return tone->lifetime < 0 || played < tone->lifetime;
        }
        void markAllocated() override
        {
            OscVoice::markAllocated();
            // A voice used again gets its full lifetime instead of ending early on the old count.
            played = 0;
        }
        void updateFrequency(float) override {}
        std::int64_t played = 0;
    };

    static inline const Reru::ReruPluginInfo info{"@Tone", "Tone", "", 1u << 3, 0, 0.5f};

    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    float amplitude = 0.5f;
    std::int64_t lifetime = -1;
    std::vector<std::int32_t> renders;
};

/** A test envelope: 1 while the key is held, 0 and finished once released. */
class Envelope : public Reru::ReruModulator
{
public:
    class Voice : public Reru::ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;
        float getOutput(std::int32_t) override { return level; }
        void markAllocated() override
        {
            ModulatorVoice::markAllocated();
            // A voice used again would otherwise keep the 0 left by its last release.
            level = 1.0f;
        }
        void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            ModulatorVoice::noteOff(channel, note, velocity);
            level = 0.0f;
        }
        bool isFinished() override { return !held && level == 0.0f; }
        float level = 1.0f;
    };

    static inline const Reru::ReruPluginInfo info{"@Env", "Env", "", 1u << 3, 0, 0.25f};

    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    bool canBeMainEnvelope() override { return true; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

// Must run before a module is created by either key. It runs again for each LayerSetup, giving the
// same keys the same creators and info.
inline void registerLayerTestModules()
{
    ::getOscFactory().getRegistry().registerCreator("@Tone", &Reru::makeModule<ToneOsc, Reru::ReruOsc>,
                                                    &ToneOsc::info);
    ::getModulatorFactory().getRegistry().registerCreator(
        "@Env", &Reru::makeModule<Envelope, Reru::ReruModulator>, &Envelope::info);
}

/** An instrument (not primary, so that removal requests reach only the test) with one layer. */
struct LayerSetup
{
    explicit LayerSetup(float rate = 44100.0f) : setup("{}", false)
    {
        registerLayerTestModules();
        // Set before addLayer, so whatever the layer reads from the hub while it is built already
        // sees this rate.
        setup.hub.sampleRate = rate;
        layer = setup.instrument->addLayer();
    }

    // Null when the layer's manager is absent or of another type; voice() uses the result
    // unchecked.
    Reru::ReruLayer::LayerVoiceManager* manager()
    {
        return dynamic_cast<Reru::ReruLayer::LayerVoiceManager*>(layer->voiceManager.load());
    }
    ToneOsc* addTone(const std::string& uid = "")
    {
        return dynamic_cast<ToneOsc*>(layer->addOscillator("@Tone", uid));
    }
    /** Renders frames samples into left and right (replacing) and answers the layer's result. */
    bool render(std::int32_t frames)
    {
        // Cleared on each call because the tones add to what is there; without it the previous
        // block would be summed in.
        left.assign(static_cast<std::size_t>(frames), 0.0f);
        right.assign(static_cast<std::size_t>(frames), 0.0f);
        float* channels[2] = {left.data(), right.data()};
        return layer->processLayer(nullptr, channels, 0, frames);
    }
    Reru::LayerVoice* voice(std::int32_t i)
    {
        return static_cast<Reru::LayerVoice*>(manager()->getActiveVoice(i));
    }

    EngineTest::EngineSetup setup;
    Reru::ReruLayer* layer = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};
} // namespace LayerTest
