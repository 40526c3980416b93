/*
 * Lets a test drive the plug-in shell the way a host does, through the AEffect dispatcher, and see
 * what reaches the engine behind it. ShellFixture::build() makes the description, the parameters
 * and the engine and hands the shell plain pointers to them, so they must outlive it; destroy()
 * takes the shell down first. TestEngine counts and records the calls it receives and renders a
 * signal the test has chosen, while TestShell does the same for the default state and the idle
 * timer. Block supplies the channel pointers that a render call takes.
 */
#pragma once

#include "framework/midi/MidiEventsSource.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/shell/LocalEvents.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonParametersDescription.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/state/JsonText.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScriptedHost.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VstPluginTesting
{
/** The engine the shell drives in these tests: records what the shell asks of it (without allocating
    while it renders) and renders a chosen signal. Its state is {"v": value}, or {} when empty. */
class TestEngine : public Vuvazi::InternalPlugin
{
public:
    // With nothing the outputs aren't touched, so whatever the test put there beforehand stays
    // visible. The other choices overwrite every frame of each channel that is present.
    enum class Render
    {
        nothing,
        copyInputs,
        constantOne,
        impulse,
        /** 1 everywhere, but a NaN on the left channel at impulsePosition. */
        nanInOnes
    };

    explicit TestEngine(Vuvazi::LocalEvents* hub = nullptr) : Vuvazi::InternalPlugin(hub, nullptr, "engine")
    {
    }

    std::string getPluginKey() override { return "@TestEngine"; }
    std::string getPluginName() override { return "Test Engine"; }
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return 8; }
    std::string getParameterName(std::int32_t index) override { return "p" + std::to_string(index); }
    void parameterChanged(std::int32_t, float) override {}
    // Both plain process calls are empty: rendering and recording happen in
    // processReplacingBlockSplitByEvents.
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}

    void setSampleRate(float rate) override { lastSampleRate = rate; }
    void setBlockSize(std::int32_t samples) override { lastBlockSize = samples; }
    void allNotesOff(std::int8_t) override { ++allNotesOffCount; }
    void onSuspend() override { ++suspendCount; }
    void onResume() override { ++resumeCount; }
    void onTransportStarted() override { ++transportStarted; }
    void onTransportStopped() override { ++transportStopped; }
    // The three setters append to one string, so their order can be checked along with their
    // values; the channel isn't kept. volume at 1 followed by pan at 0 gives "V1.000000 P0.000000
    // ".
    void volume(std::int8_t, float value) override { midiSetup += "V" + std::to_string(value) + " "; }
    void pan(std::int8_t, float value) override { midiSetup += "P" + std::to_string(value) + " "; }
    void pitchBend(std::int8_t, float value) override { midiSetup += "B" + std::to_string(value) + " "; }

    void processReplacingBlockSplitByEvents(Vuvazi::IMidiEventsSource* events, float** inputs,
                                            float** outputs, std::int32_t frames) override
    {
        ++processCount;
        lastFrames = frames;
        lastInputs = inputs;
        lastOutputs = outputs;
        if (inputs != nullptr && inputs[0] != nullptr) firstInputSample = inputs[0][0];
        // Count and contents describe the latest block only. seen isn't cleared, so entries from
        // eventCount on may still hold bytes of an earlier block.
        eventCount = 0;
        // Starts from the first event even if the source has been read before.
        events->rewind();
        while (VstEvent* event = events->nextEvent())
        {
            // Events beyond the 32 slots and those that aren't MIDI are still counted but not
            // stored: 40 events give an eventCount of 40 and 32 filled slots.
            if (eventCount < seen.size() && event->type == kVstMidiType)
                std::memcpy(seen[eventCount].data(), reinterpret_cast<VstMidiEvent*>(event)->midiData, 3);
            ++eventCount;
        }
        // Missing output arrays and single missing channels are skipped, so a test may pass null
        // for either.
        for (int c = 0; c < 2 && outputs != nullptr; ++c)
        {
            if (outputs[c] == nullptr) continue;
            for (std::int32_t i = 0; i < frames; ++i)
            {
                switch (render)
                {
                case Render::nothing:
                    break;
                case Render::copyInputs:
                    outputs[c][i] = inputs != nullptr && inputs[c] != nullptr ? inputs[c][i] : 0.0f;
                    break;
                case Render::constantOne:
                    outputs[c][i] = 1.0f;
                    break;
                case Render::impulse:
                    // The position counts from the start of this block, so the impulse comes again
                    // in every block long enough to reach it.
                    outputs[c][i] = i == impulsePosition ? 1.0f : 0.0f;
                    break;
                case Render::nanInOnes:
                    outputs[c][i] = c == 0 && i == impulsePosition ? std::nanf("") : 1.0f;
                    break;
                }
            }
        }
    }

    std::string getState(bool compressed) override
    {
        // A forced state is returned as it stands, whatever compressed says, so a test can offer
        // text that writeToJson would never build. Without one the base class does the work, and
        // stateReads rises only if writeToJson is called.
        if (!forcedState) return Vuvazi::InternalPlugin::getState(compressed);
        ++stateReads;
        return *forcedState;
    }

    void writeToJson(picojson::value& value) override
    {
        // Counted before the throw, so a failed attempt shows up too; value is then left as it
        // was.
        ++stateReads;
        // As a settings writer does that builds a JSON number of infinity.
        if (failsToWrite) throw std::overflow_error("a number that is not finite");
        picojson::object state;
        if (!emptyState) state["v"] = Vuvazi::makeJsonFloat(stateValue);
        value = picojson::value(state);
    }
    bool readFromJson(picojson::value& value) override
    {
        // Counts refused states as well. Anything but an object with a number under "v" returns
        // false and keeps stateValue, and that includes the {} which emptyState writes.
        ++stateWrites;
        if (!value.is<picojson::object>()) return false;
        const auto& members = value.get<picojson::object>();
        const auto found = members.find("v");
        if (found == members.end() || !found->second.is<double>()) return false;
        stateValue = found->second.get<double>();
        return true;
    }

    bool appliedLastStateWhole() const override { return appliesWhole; }

    Render render = Render::nothing;
    bool failsToWrite = false;
    bool appliesWhole = true;
    std::int32_t impulsePosition = 0;
    double stateValue = 0.25;
    bool emptyState = false;
    std::optional<std::string> forcedState;
    // 1,048,576 unless a test changes it. maxInflatedStateSize reads it on each call, so a change
    // also works after the engine is built.
    size_t inflateCap = size_t(1) << 20;

    float lastSampleRate = 0.0f;
    std::int32_t lastBlockSize = 0;
    int allNotesOffCount = 0;
    int suspendCount = 0;
    int resumeCount = 0;
    int transportStarted = 0;
    int transportStopped = 0;
    std::string midiSetup;
    // The atomic counters may be polled while another thread runs the engine. The plain fields,
    // such as lastFrames and seen, may be read only once the call that writes them has finished.
    std::atomic<int> processCount{0};
    std::int32_t lastFrames = 0;
    // Kept for comparing addresses. The arrays belong to the caller and may be gone after the
    // call.
    float** lastInputs = nullptr;
    float** lastOutputs = nullptr;
    float firstInputSample = 0.0f;
    size_t eventCount = 0;
    std::array<std::array<unsigned char, 3>, 32> seen{};
    std::atomic<int> stateReads{0};
    std::atomic<int> stateWrites{0};

protected:
    size_t maxInflatedStateSize() const override { return inflateCap; }
};

/** The shell with the engine plug-in's two usual answers made visible. */
class TestShell : public Vuvazi::VstPlugin
{
public:
    using VstPlugin::VstPlugin;

    VstInt32 loadDefaultState() override
    {
        // Only counts the request and reports 1; no state is loaded.
        ++defaultStateLoads;
        return 1;
    }
    bool wantsIdleTimer() override { return idleTimer; }

    bool idleTimer = false;
    std::atomic<int> defaultStateLoads{0};
};

/** Description text: a named two-in, two-out synth whose members can be replaced by the overrides. */
inline std::string describe(const std::string& overrides = "{}")
{
    picojson::value base;
    picojson::parse(base, R"({"name":"Test","vendorName":"Fenwright","productName":"Plume","vstid":"abcd",
                                "numInputs":2,"numOutputs":2,"hasMidiOut":true})");
    // overrides must be a JSON object. Its members replace those of the base whole, without
    // merging: {"numInputs":0} changes that one member and leaves the rest.
    picojson::value extra;
    const std::string error = picojson::parse(extra, overrides);
    EXPECT_TRUE(error.empty()) << error;
    for (const auto& [key, member] : extra.get<picojson::object>())
        base.get<picojson::object>()[key] = member;
    return base.serialize();
}

/** Parameter 0..3: 0 and 2 automatable, 1 and 3 not. */
inline const char* fourParameters()
{
    // A parameter without "cba" counts as automatable, like Level; only an explicit false turns it
    // off.
    return R"([{"n":"Level"},{"n":"Hidden","cba":false},{"n":"Tone","cba":true},{"n":"Other","cba":false}])";
}

inline std::unique_ptr<Vuvazi::JsonParametersDescription> makeParameters()
{
    auto parameters = std::make_unique<Vuvazi::JsonParametersDescription>();
    // ASSERT_TRUE wouldn't compile here, because it returns nothing from a function that has a
    // result.
    EXPECT_TRUE(parameters->setState(fourParameters()));
    return parameters;
}

/** One shell over a test engine and a scripted host, in a fresh plug-in folder. */
struct ShellFixture : ::testing::Test
{
    TestSupport::TempFolder folder;
    TestSupport::ScriptedHost host;
    TestSupport::AlertRecorder alerts;
    TestSupport::ManualClock clock;
    std::unique_ptr<Vuvazi::JsonPluginDescription> description;
    std::unique_ptr<Vuvazi::JsonParametersDescription> parameters;
    std::unique_ptr<TestEngine> engine;
    // Owned by the fixture and null until build() has run, so effect() and dispatch() need a
    // build() first.
    TestShell* shell = nullptr;

    void build(const std::string& overrides = "{}", bool withEngine = true)
    {
        // The old shell still points at the old description and parameters, so it has to go before
        // they are replaced. This also lets a test build more than once.
        destroy();
        description = std::make_unique<Vuvazi::JsonPluginDescription>(describe(overrides));
        description->setContentFolder(folder.path().string());
        parameters = makeParameters();
        engine = withEngine ? std::make_unique<TestEngine>() : nullptr;
        // The engine pointer is null when withEngine is false, which gives a shell with nothing
        // behind it.
        shell = new TestShell(host.callback(), nullptr, description.get(), parameters.get(), engine.get(),
                              clock.source());
    }

    void destroy()
    {
        // The shell goes before the engine it points to. Deleting null does nothing, so calling
        // destroy() twice, or without a build(), is fine.
        delete shell;
        shell = nullptr;
        engine.reset();
    }

    AEffect* effect() { return shell->getAeffect(); }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect()->dispatcher(effect(), opcode, index, value, ptr, opt);
    }

    void TearDown() override { destroy(); }
};

/** Two channels of a block, in and out. */
struct Block
{
    explicit Block(int frames)
        : frames(frames), in(2, std::vector<float>(frames)), out(2, std::vector<float>(frames))
    {
        // The pointers lead into this object's own vectors. A copy of a Block would still point at
        // the samples of the original.
        inPointers = {in[0].data(), in[1].data()};
        outPointers = {out[0].data(), out[1].data()};
    }
    void fillOutputs(float value)
    {
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), value);
    }

    int frames;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    std::array<float*, 2> inPointers;
    std::array<float*, 2> outPointers;
};
} // namespace VstPluginTesting
