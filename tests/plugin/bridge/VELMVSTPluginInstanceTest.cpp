// Not in the address build yet: clang's function-type check there reports every call between
// JUCE's VST2 hosting (its header copy lives in namespace Vst2) and the engine's AEffect entry
// points, which share one layout by design.
#include "plugin/bridge/VELMVSTPluginFormat.h"

#include "analytics/Reporter.h"
#include "tests/plugin/bridge/TestEngine.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace BridgeTest;

AEffect* failingMain(audioMasterCallback)
{
    return nullptr;
}

AEffect* throwingMain(audioMasterCallback)
{
    throw std::runtime_error("no engine");
}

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

    std::unique_ptr<juce::AudioPluginInstance>
    make(void* mainCall = reinterpret_cast<void*>(&createTestEngine), int blockSize = 512,
         std::vector<juce::int32> meta = {})
    {
        return juce::VELMVSTPluginFormat::createCustomVSTFromMainCall(mainCall, blockSize, std::move(meta),
                                                                      "KELP1", 44100.0);
    }

    static juce::VELMVSTPluginInstance& asHosted(juce::AudioPluginInstance& instance)
    {
        return dynamic_cast<juce::VELMVSTPluginInstance&>(instance);
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TestSupport::TempFolder dataHome;
};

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
        EXPECT_EQ(engineLog().blockSizes.front(), c.expected);
        for (int size : engineLog().blockSizes)
            EXPECT_GE(size, 32);
        EXPECT_EQ(engineLog().sampleRates.front(), 44100.0f);
    }
}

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

TEST_F(VELMVSTPluginInstanceTest, PrepareNeverGivesTheEngineABlockBelow32)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    for (int size : {1, 16, 31, 32, 2048})
    {
        SCOPED_TRACE(size);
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
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 0.75f);
    parameters[2]->setValue(0.125f);
    EXPECT_FLOAT_EQ(asHosted(*plain).getHostedInstance().getParameters()[2]->getValue(), 0.125f);
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 0.125f);

    auto withMeta = make(reinterpret_cast<void*>(&createTestEngine), 512, {1});
    ASSERT_NE(withMeta, nullptr);
    EXPECT_EQ(asHosted(*withMeta).getMetaParameterIndices(), std::vector<juce::int32>{1});
    for (auto* parameter : withMeta->getParameters())
        EXPECT_EQ(parameter->isMetaParameter(), parameter->getParameterIndex() == 1);
}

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
    lastTestEngine()->turnFromEngine(0.875f);
    instance->getParameters()[1]->removeListener(&recorder);
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].first, 1);
    EXPECT_FLOAT_EQ(recorder.changes[0].second, 0.875f);
}

TEST_F(VELMVSTPluginInstanceTest, ProcessingForwardsAudioAndMidi)
{
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    instance->getParameters()[0]->setValue(0.5f);
    instance->prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 36, juce::uint8(100)), 3);
    midi.addEvent(juce::MidiMessage::noteOn(10, 42, juce::uint8(100)), 40);
    buffer.clear();
    instance->processBlock(buffer, midi);
    EXPECT_EQ(engineLog().notes, (std::vector<int>{36, 42}));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ(buffer.getSample(c, i), 0.5f) << c << " " << i;

    // The test engine cannot bypass itself, so a bypassed block is silence.
    buffer.clear();
    buffer.setSample(0, 5, 1.0f);
    instance->processBlockBypassed(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    instance->releaseResources();
}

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
    EXPECT_EQ(engineLog().chunkReceived, "levels " + std::to_string(0.625f) + " " + std::to_string(0.5f));
}

TEST_F(VELMVSTPluginInstanceTest, TheReporterLivesUntilTheEngineIsClosed)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto instance = make();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_NE(instance, nullptr);
    auto& hosted = asHosted(*instance);
    EXPECT_STREQ(juce::AudioProcessor::getWrapperTypeDescription(hosted.wrapperType), "VST3");
    EXPECT_NE(hosted.getAnalyticsReporter(), nullptr);

    bool reporterAliveAtClose = false;
    engineLog().onClose = [&] { reporterAliveAtClose = hosted.getAnalyticsReporter() != nullptr; };
    instance.reset();
    EXPECT_EQ(engineLog().closes, 1);
    EXPECT_TRUE(reporterAliveAtClose);
}
} // namespace
