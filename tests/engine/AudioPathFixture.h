#pragma once

#include "EngineFixture.h"
#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/instrument/InstrumentMidiRouting.h"
#include "engine/layers/LayerExclusiveZones.h"
#include "framework/modules/VoiceManager.h"
#include "tests/support/MidiEventList.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace AudioPathTest
{
/** The instrument as the engine builds it, with the audio path's fade exposed for the tests. */
class WiredInstrument : public Reru::ReruInstrument
{
public:
    WiredInstrument(Reru::ReruProject* project, const std::string& uid)
        : ReruInstrument(project, uid), path(getAudioPath())
    {
    }

    /** makePrimary(false), which starts the path's fade. */
    void leavePrimary() { makePrimary(false); }

    Reru::InstrumentAudioPath& path;
};

using Instrument = Vuvazi::KeyboardStateMidiProcessor<WiredInstrument>;

using EventList = TestSupport::MidiEventList;

/** An effect that records the pieces it is asked to render and adds a constant to them. */
class PieceRecorder : public EngineTest::TestEffect
{
public:
    PieceRecorder(Reru::ReruInstrument* owner, const std::string& uid, float add = 0.0f)
        : TestModule(owner, uid, {"@Recorder", "Recorder", "", EngineTest::bothLevels, 0, 0.1f}, 3), add(add)
    {
    }
    void processReplacing(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        if (pieces.size() < pieces.capacity()) pieces.push_back({offset, frames});
        for (std::int32_t i = 0; i < frames; ++i)
        {
            outputs[0][offset + i] += add;
            outputs[1][offset + i] += add;
        }
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> pieces;
    float add;
};

/** A MIDI player that records what it is offered and may consume it. */
class RecordingPlayer : public EngineTest::TestMidiPlayer
{
public:
    RecordingPlayer(Reru::ReruInstrument* owner, const std::string& uid)
        : TestMidiPlayer(owner, uid, {"@Recording", "Recording", "", EngineTest::bothLevels, 0, 0.1f}, 3)
    {
    }
    bool handleMidiEvent(VstMidiEvent* event) override
    {
        if (seen.size() == maxSeen) seen.clear(); // keeps its storage: no allocation while rendering
        seen.push_back({static_cast<std::uint8_t>(event->midiData[0]),
                        static_cast<std::uint8_t>(event->midiData[1]),
                        static_cast<std::uint8_t>(event->midiData[2])});
        return !consumes;
    }
    static constexpr std::size_t maxSeen = 4096;
    std::vector<std::array<std::uint8_t, 3>> seen;
};

/** A hub, a project from a description and a started instrument with the audio path. */
struct Engine
{
    explicit Engine(const std::string& text = "{}", float sampleRate = 44100.0f, bool primary = true)
        : description(text), project(&hub, &description)
    {
        hub.sampleRate = sampleRate;
        EngineTest::registerTestModules();
        instrument = std::make_unique<Instrument>(&project, "instrument");
        if (primary) instrument->makePrimary(true);
        instrument->start();
    }
    ~Engine() { instrument.reset(); }

    /** Places a module built by the test at the end of a rack of the instrument. */
    template <class Rack, class Module> Module* add(Rack& rack, Module* module)
    {
        module->start();
        module->setParentInstrument(instrument.get());
        module->setProcessingLevel(1);
        module->rebuildVoices(false, true);
        rack.addPlugin(module);
        return module;
    }

    EngineTest::TestHub hub;
    Vuvazi::JsonPluginDescription description;
    Reru::ReruProject project;
    std::unique_ptr<Instrument> instrument;
};

/** Two channels of audio for one block. */
struct Stereo
{
    explicit Stereo(std::int32_t frames, float value = 0.0f)
        : left(static_cast<std::size_t>(frames), value), right(static_cast<std::size_t>(frames), value)
    {
    }
    float** channels()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
    void fill(float value)
    {
        std::fill(left.begin(), left.end(), value);
        std::fill(right.begin(), right.end(), value);
    }
    std::int32_t frames() const { return static_cast<std::int32_t>(left.size()); }
    std::vector<float> left, right;
    float* pointers[2] = {nullptr, nullptr};
};
} // namespace AudioPathTest

namespace AudioPathTest
{
/** A layer whose voices add a quiet sawtooth: a stand-in for a layer with one oscillator. */
class SawLayer : public Reru::ReruLayer
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            const float increment = static_cast<float>(note + 1) / 4096.0f;
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const float x = 0.05f * (2.0f * phase - 1.0f);
                outputs[0][offset + i] += x;
                outputs[1][offset + i] += x;
                phase += increment;
                if (phase >= 1.0f) phase -= 1.0f;
            }
            return held;
        }
        float phase = 0.0f;
    };

    using ReruLayer::ReruLayer;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

/** Places a sawtooth layer in the instrument's layer rack. */
inline SawLayer* addSawLayer(Engine& e, const std::string& uid)
{
    auto* layer = new SawLayer(e.instrument.get(), uid);
    layer->setParentInstrument(e.instrument.get());
    layer->start();
    layer->rebuildVoices(false, false);
    e.instrument->layers.addPlugin(layer);
    return layer;
}
} // namespace AudioPathTest
