#pragma once

#include "tests/support/InstalledContent.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RenderHost
{
class BlockScheduler;
class RenderPlayHead;
} // namespace RenderHost

namespace E2E
{
/** The built "Plume Darur.vst3" and the packed demo content of this build tree. */
std::filesystem::path bundlePath();
std::filesystem::path demoContentPath();
/** The demo content's source folder. */
std::filesystem::path demoSourcePath();
/** The demo content as it was packed: its source folder with the generated kit. */
std::filesystem::path demoStagePath();
/** The host parameters the demo content declares: the entries of its "parameters.json". */
juce::Array<juce::var> declaredParameters();

/** The demo content in a temporary install folder, XDG_DATA_HOME pointing at it. */
struct InstalledDemoContent : TestSupport::InstalledContent
{
    InstalledDemoContent() : InstalledContent(demoContentPath()) {}
};

/** The demo content with changes: change edits a copy of the folder the demo was packed from,
    which is then packed and installed in a temporary data home (XDG_DATA_HOME pointing there). */
class ChangedDemoContent
{
public:
    explicit ChangedDemoContent(const std::function<bool(const std::filesystem::path& folder)>& change);
    bool isInstalled() const { return installed != nullptr && installed->isInstalled(); }
    std::filesystem::path installedContainer() const;

private:
    TestSupport::TempFolder work;
    std::unique_ptr<TestSupport::InstalledContent> installed;
};

/** A host the way a DAW is one: JUCE's runtime and its VST3 hosting, on the built bundle. */
class BundleHost
{
public:
    BundleHost();

    /** A fresh instance with every bus enabled, prepared at the rate and block size; null with a
        reason in `error`. */
    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize, juce::String& error);

private:
    juce::ScopedJuceInitialiser_GUI runtime;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
};

/** A test with the demo content installed and a host on the bundle. */
class BundleTest : public ::testing::Test
{
protected:
    /** A fresh prepared instance; a failure to make one fails the test with the reason. */
    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize)
    {
        juce::String error;
        auto plugin = host.create(sampleRate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    // The content is in place before the host looks into the bundle: that already opens it.
    InstalledDemoContent content;
    BundleHost host;
};

/** One note: on at `start` (in samples) for `length` samples, on the General MIDI drum channel. */
struct Note
{
    juce::int64 start = 0;
    int number = 36;
    int velocity = 100;
    int length = 2400;
};

/** The events of `notes` in seconds at the rate, as the render tool's scheduler takes them. */
juce::MidiMessageSequence toSequence(const std::vector<Note>& notes, double sampleRate);

/** Called before each block with its first sample and its length. */
using BeforeBlock = std::function<void(juce::int64 position, int length)>;

/** Plays `events` (timestamps in seconds) through a prepared instance block by block, on a
    120 bpm transport, and keeps what it renders. The instance outlives the player. */
class Player
{
public:
    Player(juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& events, double sampleRate,
           int blockSize, int totalSamples);
    ~Player();

    /** Renders the next block (the last one may be shorter); false once everything is rendered. */
    bool playNextBlock(const BeforeBlock& beforeBlock = {});
    const juce::AudioBuffer<float>& getOutput() const { return output; }

private:
    juce::AudioPluginInstance& plugin;
    int blockSize;
    int done = 0;
    juce::AudioBuffer<float> output;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    std::unique_ptr<RenderHost::RenderPlayHead> playHead;
    std::unique_ptr<RenderHost::BlockScheduler> scheduler;
};

/** Plays `events` through the prepared instance, `totalSamples` long in blocks of `blockSize`;
    the output channels. */
juce::AudioBuffer<float> render(juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& events,
                                double sampleRate, int blockSize, int totalSamples,
                                const BeforeBlock& beforeBlock = {});

/** What a render holds, over every channel. */
struct SignalStats
{
    juce::int64 nonFinite = 0;
    juce::int64 denormal = 0;
    float peak = 0.0f;
    double rms = 0.0;
    /** The largest difference between two neighbouring samples of one channel. */
    float largestStep = 0.0f;
};

SignalStats analyse(const juce::AudioBuffer<float>& audio);

/** The number of samples at which two renders differ (different shapes differ everywhere). */
juce::int64 countDifferences(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** The instance's state as the host saves it. */
juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin);

/** The engine's own state text inside a host state: the chunk of the VST2 bank that the hosted
    instance writes into the VST3 component state. Empty when the state has another shape. */
std::string engineStateOf(const juce::MemoryBlock& hostState);

/** `hostState` with its engine state text replaced by `text`, cut or padded with spaces to the
    length of the text it replaces, so that every size field around it stays right. Empty when the
    state has another shape. */
juce::MemoryBlock withEngineState(const juce::MemoryBlock& hostState, const std::string& text);

/** `hostState` with the whole VST3 component state replaced by `bytes`. */
juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes);

/** The names of the programs of the bundle's program list, as a VST3 validator reads them from
    the component; empty when it offers none. */
juce::StringArray programListOf(juce::AudioPluginInstance& plugin);

/** The parameters a user automates: automatable ones other than bypass. */
std::vector<juce::AudioProcessorParameter*> userParameters(juce::AudioPluginInstance& plugin);

/** Runs the host's message loop in slices of a few milliseconds until done answers true or the
    time is up; answers done (asked once more at the end). */
bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

/** Writes `size` bytes drawn from a generator seeded with `seed` over `file`, so that a run sees
    the same bytes each time; a file it cannot write fails the test. */
void writeRandomBytes(const std::filesystem::path& file, std::size_t size, std::uint32_t seed);
} // namespace E2E
