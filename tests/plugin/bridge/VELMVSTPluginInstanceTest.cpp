// Not in the address build yet: clang's function-type check there reports every call between
// JUCE's VST2 hosting (its header copy lives in namespace Vst2) and the engine's AEffect entry
// points, which share one layout by design.
#include "plugin/bridge/VELMVSTPluginFormat.h"

#include "analytics/Reporter.h"
#include "tests/plugin/bridge/TestEngine.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace BridgeTest;

// Returns normally but without an effect.
AEffect* failingMain(audioMasterCallback)
{
    return nullptr;
}

AEffect* throwingMain(audioMasterCallback)
{
    throw std::runtime_error("no engine");
}

// All fields are zero, the magic number included, so the pointer is valid but does not lead to a
// VST2 effect.
AEffect notAnEffect{};
AEffect* foreignMain(audioMasterCallback)
{
    return &notAnEffect;
}

class VELMVSTPluginInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetEngineLog();
        // The reporter reads its settings from the install folder: keep it away from the user's.
        setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    }

    // Makes an instance the way the tests need it most often: over the test engine, with blocks of
    // 512, no meta parameters and 44.1 kHz. The result is null when the entry function gives no
    // usable effect.
    std::unique_ptr<juce::AudioPluginInstance>
    make(void* mainCall = reinterpret_cast<void*>(&createTestEngine), int blockSize = 512,
         std::vector<juce::int32> meta = {})
    {
        return juce::VELMVSTPluginFormat::createCustomVSTFromMainCall(mainCall, blockSize, std::move(meta),
                                                                      "KELP1", 44100.0);
    }

    // The cast is to a reference, so an instance of another type throws std::bad_cast and fails
    // the test at once instead of yielding a null pointer.
    static juce::VELMVSTPluginInstance& asHosted(juce::AudioPluginInstance& instance)
    {
        return dynamic_cast<juce::VELMVSTPluginInstance&>(instance);
    }

    // Declared first so that it is destroyed last. The instances are locals of the test bodies and
    // are gone before it shuts down.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TestSupport::TempFolder dataHome;
};

// The block size is only raised to the minimum, not rounded: 0 and 16 become 32, while 33 stays
// 33.
TEST_F(VELMVSTPluginInstanceTest, CreationOpensTheEngineTwiceWithABlockOfAtLeast32)
{
    struct Case
    {
        int requested;
        int expected;
    };
    for (const Case c : {Case{512, 512}, Case{16, 32}, Case{0, 32}, Case{33, 33}})
    {
        SCOPED_TRACE(c.requested);
        resetEngineLog();
        auto instance = make(reinterpret_cast<void*>(&createTestEngine), c.requested);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(engineLog().opens, 2);
        ASSERT_FALSE(engineLog().blockSizes.empty());
        // The first entry is the size the engine was given at creation. The loop below covers
        // later calls too, so a small size that is corrected afterwards would still fail.
        EXPECT_EQ(engineLog().blockSizes.front(), c.expected);
        for (int size : engineLog().blockSizes)
            EXPECT_GE(size, 32);
        EXPECT_EQ(engineLog().sampleRates.front(), 44100.0f);
    }
}

// Four ways to fail: no function, a null effect, an exception and a pointer to something that is
// no effect. Each must end in a null instance, and the exception must not reach the caller.
TEST_F(VELMVSTPluginInstanceTest, AFailingEntryFunctionGivesNoInstance)
{
    EXPECT_EQ(make(nullptr), nullptr);
    EXPECT_EQ(make(reinterpret_cast<void*>(&failingMain)), nullptr);
    EXPECT_EQ(make(reinterpret_cast<void*>(&throwingMain)), nullptr);
    EXPECT_EQ(make(reinterpret_cast<void*>(&foreignMain)), nullptr);
}

TEST_F(VELMVSTPluginInstanceTest, ReportsTheEnginesBusesMidiLatencyAndName)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), "Test Engine");
    EXPECT_EQ(instance->getBusCount(true), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_EQ(instance->getLatencySamples(), 64);
    juce::PluginDescription description;
    instance->fillInPluginDescription(description);
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.name, "Test Engine");
}

// Sizes on both sides of the limit: 1, 16 and 31 reach the engine as 32, while 32 and 2048 pass
// unchanged.
TEST_F(VELMVSTPluginInstanceTest, PrepareNeverGivesTheEngineABlockBelow32)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    for (int size : {1, 16, 31, 32, 2048})
    {
        SCOPED_TRACE(size);
        // Drops the sizes seen at creation and in earlier rounds, so the check below cannot be met
        // by an old entry. The last entry is the one in force once preparing is done.
        engineLog().blockSizes.clear();
        instance->prepareToPlay(48000.0, size);
        ASSERT_FALSE(engineLog().blockSizes.empty());
        EXPECT_EQ(engineLog().blockSizes.back(), std::max(32, size));
        EXPECT_EQ(engineLog().sampleRates.back(), 48000.0f);
        instance->releaseResources();
    }
}

TEST_F(VELMVSTPluginInstanceTest, ParametersForwardWithVersionHint1AndTheMetaList)
{
    auto plain = make();
    ASSERT_NE(plain, nullptr);
    const auto& parameters = plain->getParameters();
    ASSERT_EQ(parameters.size(), TestEngine::numParameters);
    for (auto* parameter : parameters)
    {
        SCOPED_TRACE(parameter->getParameterIndex());
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_FALSE(parameter->isMetaParameter());
        EXPECT_EQ(parameter->getName(32), "Param " + juce::String(parameter->getParameterIndex()));
    }
    // 0.75 is the value the test engine starts parameter 2 with, so the read really goes through
    // to the engine.
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 0.75f);
    parameters[2]->setValue(0.125f);
    // Read from the hosted instance as well: a wrapper that merely stored the new value would pass
    // the check after this one but not this one.
    EXPECT_FLOAT_EQ(asHosted(*plain).getHostedInstance().getParameters()[2]->getValue(), 0.125f);
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 0.125f);

    // Index 1 alone is listed as meta, so parameters 0 and 2 must still answer false.
    auto withMeta = make(reinterpret_cast<void*>(&createTestEngine), 512, {1});
    ASSERT_NE(withMeta, nullptr);
    EXPECT_EQ(asHosted(*withMeta).getMetaParameterIndices(), std::vector<juce::int32>{1});
    for (auto* parameter : withMeta->getParameters())
        EXPECT_EQ(parameter->isMetaParameter(), parameter->getParameterIndex() == 1);
}

// Covers the direction from engine to host: the engine changes its own parameter, and the listener
// on the outer instance must hear of it exactly once, with the outer index and value.
TEST_F(VELMVSTPluginInstanceTest, AChangeMadeInTheEngineReachesTheHostsListeners)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int index, float value) override { changes.emplace_back(index, value); }
        void parameterGestureChanged(int, bool) override {}
        std::vector<std::pair<int, float>> changes;
    } recorder;
    instance->getParameters()[1]->addListener(&recorder);
    // The instance made above is the latest to call createTestEngine, so this is the engine behind
    // it.
    lastTestEngine()->turnFromEngine(0.875f);
    // The recorder is declared after the instance and is destroyed before it, so it is unhooked
    // first.
    instance->getParameters()[1]->removeListener(&recorder);
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].first, 1);
    EXPECT_FLOAT_EQ(recorder.changes[0].second, 0.875f);
}

TEST_F(VELMVSTPluginInstanceTest, ProcessingForwardsAudioAndMidi)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    // Parameter 0 is the level the test engine writes to both outputs, so a block that went
    // through the engine holds 0.5 throughout.
    instance->getParameters()[0]->setValue(0.5f);
    instance->prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // Positions 3 and 40 both fall inside the 64-sample block. The engine logs note numbers in
    // order of arrival, hence 36 before 42.
    midi.addEvent(juce::MidiMessage::noteOn(10, 36, juce::uint8(100)), 3);
    midi.addEvent(juce::MidiMessage::noteOn(10, 42, juce::uint8(100)), 40);
    buffer.clear();
    instance->processBlock(buffer, midi);
    EXPECT_EQ(engineLog().notes, (std::vector<int>{36, 42}));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ(buffer.getSample(c, i), 0.5f) << c << " " << i;

    instance->releaseResources();
}

TEST_F(VELMVSTPluginInstanceTest, BypassFadesTheEngineOutAndBackInWithoutAJump)
{
    // The test engine cannot bypass itself and plays a constant 0.5: a bypass that cut it would
    // jump by 0.5 in one sample.
    constexpr double rate = 48000.0;
    constexpr float level = 0.5f;
    // A linear fade from 0.5 to silence over this many samples moves by level / fadeSamples each
    // sample. With 480 samples, for example, that is about 0.00104, far below the jump of 0.5 a
    // plain cut would make.
    const int fadeSamples = int(juce::VELMVSTPluginInstance::bypassFadeSeconds * rate);
    const float fadeStep = level / float(fadeSamples);
    for (const int blockSize : {1, 64, 1000})
    {
        SCOPED_TRACE(blockSize);
        resetEngineLog();
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        instance->getParameters()[0]->setValue(level);
        instance->prepareToPlay(rate, blockSize);

        // Playing, bypassed (a note arrives meanwhile), playing again: each phase lasts three fades.
        const int phase = 3 * fadeSamples;
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        int bypassStart = -1, bypassEnd = -1;
        // The mode changes only between blocks, so the real start and end of the bypass are noted
        // rather than taken from the phase length. With fades of 480 samples and blocks of 1000, a
        // phase is 1440 samples: the bypass starts at 2000, the first block start past 1440, and
        // ends at 3000, the first one past 2880.
        for (int done = 0; done < 3 * phase; done += blockSize)
        {
            const bool bypassed = done >= phase && done < 2 * phase;
            if (bypassed && bypassStart < 0) bypassStart = done;
            if (!bypassed && bypassStart >= 0 && bypassEnd < 0) bypassEnd = done;
            midi.clear();
            // Sent with the first bypassed block only: once the engine has logged the note, the
            // condition is false. A bypass that withheld MIDI from the engine would leave the log
            // empty.
            if (bypassed && engineLog().notes.empty())
                midi.addEvent(juce::MidiMessage::noteOn(10, 38, juce::uint8(100)), 0);
            buffer.clear();
            if (bypassed)
                instance->processBlockBypassed(buffer, midi);
            else
                instance->processBlock(buffer, midi);
            // Only the left channel is collected below, so the right one is compared by its peak
            // here.
            EXPECT_EQ(buffer.getMagnitude(1, 0, blockSize), buffer.getMagnitude(0, 0, blockSize));
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        }
        float largestStep = 0.0f;
        for (size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::abs(out[i] - out[i - 1]));
        // The small margin allows for float rounding in the gain. Steps are measured across block
        // borders too, because the blocks were joined into one signal first.
        EXPECT_LE(largestStep, fadeStep * 1.001f);
        // Silent once faded out, whole again once faded back in.
        for (int i = bypassStart + fadeSamples; i < bypassEnd; ++i)
            ASSERT_EQ(out[size_t(i)], 0.0f) << i;
        // Exact equality is meant: after the fade the gain must be back at 1, not merely close to
        // it.
        for (int i = bypassEnd + fadeSamples; i < int(out.size()); ++i)
            ASSERT_EQ(out[size_t(i)], level) << i;
        // The engine heard the note played while it was bypassed.
        EXPECT_EQ(engineLog().notes, std::vector<int>{38});
        instance->releaseResources();
    }
}

// Takes the state of one instance and gives it to another. The test engine only records a received
// chunk, so the proof is the text in the log, not a parameter of the second instance.
TEST_F(VELMVSTPluginInstanceTest, StateRoundTripsIntoASecondInstance)
{
    auto first = make();
    ASSERT_NE(first, nullptr);
    first->getParameters()[0]->setValue(0.625f);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    EXPECT_GT(state.getSize(), 0u);

    auto second = make();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), int(state.getSize()));
    // The chunk must arrive whole: std::to_string writes six decimals, which makes it "levels
    // 0.625000 0.500000". The second number is parameter 1, left at its initial value.
    EXPECT_EQ(engineLog().chunkReceived, "levels " + std::to_string(0.625f) + " " + std::to_string(0.5f));
}

TEST_F(VELMVSTPluginInstanceTest, TheReporterLivesUntilTheEngineIsClosed)
{
    // JUCE processors take their wrapper type from this setting when they are constructed, so it
    // must be set before the instance is made. It is put back afterwards, or later instances would
    // also call themselves VST3.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto instance = make();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_NE(instance, nullptr);
    auto& hosted = asHosted(*instance);
    EXPECT_STREQ(juce::AudioProcessor::getWrapperTypeDescription(hosted.wrapperType), "VST3");
    EXPECT_NE(hosted.getAnalyticsReporter(), nullptr);

    bool reporterAliveAtClose = false;
    // Looks at the reporter from inside the engine's close call, which happens while the instance
    // is being destroyed. If the instance let go of the reporter before its engine, this would see
    // null.
    engineLog().onClose = [&] { reporterAliveAtClose = hosted.getAnalyticsReporter() != nullptr; };
    instance.reset();
    EXPECT_EQ(engineLog().closes, 1);
    EXPECT_TRUE(reporterAliveAtClose);
}
// The engine changes hands only when the instance is destroyed, and only if nothing changed it
// before. Describing the plug-in, reading parameter texts and state, and releasing resources must
// all count as harmless, since a host does these merely to scan.
TEST_F(VELMVSTPluginInstanceTest, AnInstanceClosedUnchangedHandsItsEngineOverStillOpen)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    std::unique_ptr<juce::AudioPluginInstance> handed;
    asHosted(*instance).handOverUnchangedEngineTo([&](std::unique_ptr<juce::AudioPluginInstance> engine)
                                                  { handed = std::move(engine); });
    // What a host reads to describe the plug-in, and the calls its wrapper makes meanwhile.
    juce::PluginDescription description;
    instance->fillInPluginDescription(description);
    for (auto* parameter : instance->getParameters())
        EXPECT_FALSE(parameter->getText(parameter->getValue(), 32).isEmpty());
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    instance->releaseResources();
    instance.reset();
    ASSERT_NE(handed, nullptr);
    // No close may have happened: the engine now belongs to the local pointer, although its former
    // instance is gone.
    EXPECT_EQ(engineLog().closes, 0);

    // The next instance over it is the one a new engine gives, without making one.
    const int opens = engineLog().opens;
    // The open count is compared from before to after, because an engine that is already open must
    // not be opened again.
    auto next = juce::VELMVSTPluginFormat::createFromEngine(std::move(handed), {}, "KELP1");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(engineLog().opens, opens);
    EXPECT_EQ(next->getName(), "Test Engine");
    EXPECT_EQ(next->getTotalNumOutputChannels(), 2);
    ASSERT_EQ(next->getParameters().size(), TestEngine::numParameters);
    // The default must come out as for a new engine, which holds here because the parameter was
    // not touched earlier.
    EXPECT_FLOAT_EQ(next->getParameters()[2]->getDefaultValue(), 0.75f);
    // The new instance owns the engine and was given no one to hand it to, so this is the first
    // close.
    next.reset();
    EXPECT_EQ(engineLog().closes, 1);
}

// Each entry is one kind of call that may leave traces in the engine. A single one must be enough
// to mark the engine as changed and to keep it from being handed over, even if the values end up
// the same: the states given back are the instance's own, and program 0 is the only program the
// test engine has.
TEST_F(VELMVSTPluginInstanceTest, AnInstanceAHostChangedClosesItsEngine)
{
    struct Change
    {
        const char* name;
        std::function<void(juce::AudioPluginInstance&)> make;
    };
    const Change changes[] = {
        {"prepared", [](juce::AudioPluginInstance& p) { p.prepareToPlay(48000.0, 512); }},
        {"reset", [](juce::AudioPluginInstance& p) { p.reset(); }},
        {"offline", [](juce::AudioPluginInstance& p) { p.setNonRealtime(true); }},
        {"a parameter set", [](juce::AudioPluginInstance& p) { p.getParameters()[1]->setValue(0.125f); }},
        {"a program chosen", [](juce::AudioPluginInstance& p) { p.setCurrentProgram(0); }},
        {"a program renamed", [](juce::AudioPluginInstance& p) { p.changeProgramName(0, "Renamed"); }},
        {"a state given",
         [](juce::AudioPluginInstance& p)
         {
             juce::MemoryBlock state;
             p.getStateInformation(state);
             p.setStateInformation(state.getData(), int(state.getSize()));
         }},
        {"a program state given",
         [](juce::AudioPluginInstance& p)
         {
             juce::MemoryBlock state;
             p.getCurrentProgramStateInformation(state);
             p.setCurrentProgramStateInformation(state.getData(), int(state.getSize()));
         }},
        {"an editor asked for",
         [](juce::AudioPluginInstance& p) { std::unique_ptr<juce::AudioProcessorEditor>(p.createEditor()); }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        resetEngineLog();
        auto instance = make();
        ASSERT_NE(instance, nullptr);
        // Stays false if the callback is not called at all, and also if it is called without an
        // engine.
        bool handed = false;
        asHosted(*instance).handOverUnchangedEngineTo([&](std::unique_ptr<juce::AudioPluginInstance> engine)
                                                      { handed = engine != nullptr; });
        change.make(*instance);
        // Checked before the instance is destroyed, so a failure shows whether the change went
        // unnoticed or the hand-over ignored it.
        EXPECT_TRUE(asHosted(*instance).hasChangedEngine());
        instance.reset();
        EXPECT_FALSE(handed);
        EXPECT_EQ(engineLog().closes, 1);
    }
}
} // namespace
