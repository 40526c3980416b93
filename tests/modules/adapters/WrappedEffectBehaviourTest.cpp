// What some wrapped effects add to the table: descriptors that follow another parameter in each
// module on its own, the amp simulator's alignment, scripts making modules by key, and an
// instrument document naming every wrapped key.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/modulation/VintageFlanger.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/PluginFactory.h"
#include "framework/threads/UiThread.h"
#include "modules/adapters/AdapterModules.h"
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using Reru::ReruTarnEffectBase;

class WrappedBehaviour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reru::registerAdapterModules();
        AdapterTest::playAt120(setup.engine.hub);
    }

    ReruTarnEffectBase* add(const std::string& key, const std::string& uid = "")
    {
        return dynamic_cast<ReruTarnEffectBase*>(setup.engine.instrument->addEffect(key, uid));
    }

    AdapterTest::AdapterSetup setup;
};

/** Renders silence through a module in blocks of 128 frames, a control tick after each; gives
    the largest magnitude of the output and, through firstAbove, the first frame above threshold. */
float renderSilence(Reru::ReruEffect& module, int blocks, std::vector<float>* impulse = nullptr,
                    long* firstAbove = nullptr, float threshold = 0.0f)
{
    std::vector<float> left(128), right(128);
    float* channels[] = {left.data(), right.data()};
    float peak = 0.0f;
    for (int block = 0; block < blocks; ++block)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (block == 0 && impulse != nullptr)
        {
            std::copy(impulse->begin(), impulse->end(), left.begin());
            std::copy(impulse->begin(), impulse->end(), right.begin());
        }
        module.processReplacing(channels, channels, 0, 128);
        module.controlTick();
        for (int i = 0; i < 128; ++i)
        {
            const float magnitude = std::max(std::fabs(left[i]), std::fabs(right[i]));
            if (firstAbove != nullptr && *firstAbove < 0 && magnitude > threshold)
                *firstAbove = block * 128L + i;
            peak = std::max(peak, magnitude);
        }
    }
    return peak;
}

// A switch that changes another parameter's display type in one module leaves the other
// module's type alone: each answers from its own descriptors.
TEST_F(WrappedBehaviour, EachModuleOfASwappingKeyShowsItsOwnDisplayText)
{
    struct Case
    {
        const char* key;
        std::int32_t switchIndex;
        std::int32_t followerIndex;
    };
    const Case cases[] = {
        {"@TarnDelay", 6, 7},          {"@TarnDynamicDelay", 6, 7},     {"@TarnFlanger", 6, 7},
        {"@TarnFilterTapDelay", 5, 6}, {"@TarnDecimator", 13, 14},      {"@TarnFuzzWah", 20, 21},
        {"@TarnDJDelay", 5, 7},        {"@TarnAnimatedReverb", 25, 22},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        ReruTarnEffectBase* on = add(c.key);
        ReruTarnEffectBase* off = add(c.key);
        ASSERT_NE(on, nullptr);
        ASSERT_NE(off, nullptr);
        on->setParameter(c.switchIndex, 1.0f);
        off->setParameter(c.switchIndex, 0.0f);
        on->controlTick();
        off->controlTick();
        const std::string syncedText = on->getParameterDisplay(c.followerIndex, 0.5f);
        const std::string freeText = off->getParameterDisplay(c.followerIndex, 0.5f);
        EXPECT_NE(syncedText, freeText);
        // Whichever module's switch is written last, the other keeps its own type.
        on->setParameter(c.switchIndex, 1.0f);
        on->controlTick();
        EXPECT_EQ(off->getParameterDisplay(c.followerIndex, 0.5f), freeText);
        off->setParameter(c.switchIndex, 0.0f);
        off->controlTick();
        EXPECT_EQ(on->getParameterDisplay(c.followerIndex, 0.5f), syncedText);
    }
}

// Entries an effect keeps out of its visible count are module parameters like the others, under
// the effect's own names (two of the transient shaper's share one).
TEST_F(WrappedBehaviour, HiddenEntriesAreOrdinaryModuleParameters)
{
    struct Case
    {
        const char* key;
        std::int32_t index;
        const char* name;
    };
    const Case cases[] = {
        {"@TarnCompressor", 16, "Adapt Rate"},
        {"@TarnThreeBandEQ", 13, "MonoMode"},
        {"@TarnPitchShift", 5, "Shift"},
        {"@TarnStereoReverbSimplified", 5, "Low Cut"},
        {"@TarnStereoReverbSimplified", 6, "Time"},
        {"@TarnStereoReverbSimplified", 7, "High Cut"},
        {"@TarnStereoReverbSimplified", 8, "Mix"},
        {"@TarnStereoReverbSimplified", 10, "Setup"},
        {"@TarnTransient", 13, "HP Filter"},
        {"@TarnTransient", 15, "HP Filter"},
        {"@TarnVintageChorus", 8, "Feedback"},
        {"@TarnVolumeMods", 14, "Volume Depth Offset"},
        {"@TarnProfiledDistortion", 12, "Distortion Depth Offset"},
        {"@TarnProfiledDistortion", 32, "DistTube3Drive"},
        {"@TarnProfiledDistortion", 76, "DistWriteAction"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index));
        ReruTarnEffectBase* module = add(c.key);
        ASSERT_NE(module, nullptr);
        ASSERT_LT(c.index, module->getNumParameters());
        EXPECT_EQ(module->getParameterName(c.index), c.name);
        // Written and stored like any parameter.
        module->setParameter(c.index, 0.25f);
        module->controlTick();
        EXPECT_FLOAT_EQ(module->getWrappedEffect().getParameter(c.index - 5), 0.25f);
    }
}

// The profiled distortion's write switch only keeps its value: no file appears while the
// module renders with it raised.
TEST_F(WrappedBehaviour, TheProfiledDistortionsWriteSwitchWritesNoFile)
{
    namespace fs = std::filesystem;
    const auto listing = []
    {
        std::set<fs::path> names;
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            names.insert(e.path());
        return names;
    };
    const auto before = listing();
    ReruTarnEffectBase* module = add("@TarnProfiledDistortion");
    ASSERT_NE(module, nullptr);
    for (float v : {0.0f, 1.0f, 0.0f, 1.0f})
    {
        module->setParameter(76, v);
        module->controlTick();
        std::vector<float> impulse{1.0f, 0.5f};
        renderSilence(*module, 4, &impulse);
    }
    EXPECT_EQ(module->getWrappedEffect().getParameter(71), 1.0f);
    EXPECT_EQ(listing(), before);
}

TEST_F(WrappedBehaviour, TheAmpSimulatorLandsOnA32ByteAddress)
{
    for (int i = 0; i < 6; ++i)
    {
        auto* module =
            dynamic_cast<Reru::ReruTarnEffect<Duzar::Ruzave::AmpSimulator>*>(add("@TarnAmpSimulator"));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&module->getEffect()) % 32, 0u);
    }
}

// One key of each family of the library: delays and reverbs, dynamics and tone, modulation.
TEST(WrappedScript, AddEffectMakesAWrappedModuleOfEachFamily)
{
    Reru::registerAdapterModules();
    EngineTest::ScriptSetup script;
    Reru::registerAdapterScriptClass(script.owner.getContext());
    for (const char* key : {"@TarnDelay", "@TarnCompressor", "@TarnChorus"})
    {
        SCOPED_TRACE(key);
        const AdapterTest::WrappedRow* row = AdapterTest::findWrappedRow(key);
        ASSERT_NE(row, nullptr);
        const std::string add = std::string("instrument.addEffect('") + key + "', 'fx" + key + "', '')";
        EXPECT_EQ(script.run(add + ".pluginKey"), key);
        EXPECT_EQ(script.run(std::string("instrument.getEffect('fx") + key + "').numParameters"),
                  std::to_string(row->parameters));
        EXPECT_NE(dynamic_cast<ReruTarnEffectBase*>(script.instrument().findModule(std::string("fx") + key)),
                  nullptr);
    }
}

// An instrument document naming every registered wrapped key reads back whole and writes the
// same text again.
TEST_F(WrappedBehaviour, ADocumentNamingEveryKeyLoadsCompletelyAndSavesBackTheSame)
{
    Vuvazi::setUiThread();
    ASSERT_TRUE(setup.engine.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    std::vector<std::string> uids;
    std::vector<std::int32_t> lastIndices;
    for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
    {
        if (row.missing != nullptr) continue;
        const std::string uid = std::string("fx") + std::to_string(uids.size());
        ReruTarnEffectBase* module = add(row.key, uid);
        ASSERT_NE(module, nullptr) << row.key;
        module->setParameter(row.parameters - 1, 0.375f);
        module->setParameter(3, 0.625f);
        uids.push_back(uid);
        lastIndices.push_back(row.parameters - 1);
    }
    const std::string written = setup.engine.instrument->getState(false);

    AdapterTest::AdapterSetup copy;
    ASSERT_TRUE(copy.engine.instrument->setState(written));
    std::vector<std::string> read;
    copy.engine.instrument->effects.forEach([&](Reru::ReruEffect* effect)
                                            { read.push_back(effect->getUid()); });
    EXPECT_EQ(read, uids);
    for (std::size_t i = 0; i < uids.size(); ++i)
    {
        auto* module = dynamic_cast<ReruTarnEffectBase*>(copy.engine.instrument->findModule(uids[i]));
        ASSERT_NE(module, nullptr) << uids[i];
        EXPECT_FLOAT_EQ(module->getParameter(3), 0.625f) << uids[i];
        EXPECT_FLOAT_EQ(module->getParameter(lastIndices[i]), 0.375f) << uids[i];
    }
    EXPECT_EQ(copy.engine.instrument->getState(false), written);
}

TEST_F(WrappedBehaviour, InALayersRackEveryKeyRunsAtLevelOneWithOneVoice)
{
    Reru::ReruLayer* layer = setup.engine.instrument->addLayer();
    ASSERT_NE(layer, nullptr);
    for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
    {
        if (row.missing != nullptr) continue;
        SCOPED_TRACE(row.key);
        auto* module = dynamic_cast<ReruTarnEffectBase*>(layer->addEffect(row.key, ""));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getProcessingLevel(), 1);
        module->noteOn(0, 60, 100);
        module->noteOn(0, 64, 100);
        EXPECT_EQ(module->getNumActiveVoices(), 1);
    }
}

TEST_F(WrappedBehaviour, AKeyWithOneLetterChangedMakesNothingAndASecondRegistrationChangesNothing)
{
    Reru::ReruInstrument* instrument = setup.engine.instrument.get();
    for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
    {
        SCOPED_TRACE(row.key);
        std::string changed = row.key;
        changed.back() = changed.back() == 'x' ? 'y' : 'x';
        EXPECT_EQ(::getEffectFactory().createPlugin(changed, instrument, ""), nullptr);
        if (row.missing != nullptr) continue;
        Reru::ReruEffect* first = ::getEffectFactory().createPlugin(row.key, instrument, "");
        ASSERT_NE(first, nullptr);
        Reru::registerAdapterModules();
        Reru::ReruEffect* again = ::getEffectFactory().createPlugin(row.key, instrument, "");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(typeid(*again), typeid(*first));
        EXPECT_EQ(&again->getPluginInfo(), &first->getPluginInfo());
        EXPECT_EQ(&again->getPluginInfo(), Reru::findModuleTypeInfo(row.key));
        first->destroy();
        again->destroy();
    }
}

// A host stop clears the reverb of the instrument's rack only when asked to; a layer's reverb is
// never told about the transport.
TEST_F(WrappedBehaviour, AHostStopCutsTheReverbTailOnlyInTheInstrumentsRackAndWhenAsked)
{
    struct Case
    {
        bool inLayer;
        bool clearOnStop;
        bool rings;
    };
    const Case cases[] = {
        {false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
    Reru::ReruLayer* layer = setup.engine.instrument->addLayer();
    ASSERT_NE(layer, nullptr);
    AdapterTest::NoiseRenderer noise;
    for (const char* key : {"@TarnStereoReverb", "@TarnDattorroReverb"})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(key) + (c.inLayer ? " in a layer" : " in the instrument") +
                         (c.clearOnStop ? ", clears" : ""));
            auto* reverb = dynamic_cast<ReruTarnEffectBase*>(
                c.inLayer ? layer->addEffect(key, "") : setup.engine.instrument->addEffect(key, ""));
            ASSERT_NE(reverb, nullptr);
            reverb->getTarnSettings().clearOnTransportStop = c.clearOnStop;
            noise.render(*reverb, setup.engine.hub, 40);
            EXPECT_GT(renderSilence(*reverb, 2), 1e-3f);
            setup.engine.instrument->onTransportStopped();
            const float tail = renderSilence(*reverb, 4);
            if (c.rings)
                EXPECT_GT(tail, 1e-3f);
            else
                EXPECT_LT(tail, 1e-6f);
        }
}

// Parameters whose display type follows a switch, through the module: a division or Hz for
// the tremolo's rate, degrees or a percentage for the phaser's offset.
TEST_F(WrappedBehaviour, DisplayTypesFollowTheirSwitchThroughTheModule)
{
    struct Case
    {
        const char* key;
        std::int32_t switchIndex;
        std::int32_t followerIndex;
        const char* offText; // a piece of the text while the switch is at 0
        const char* onText;  // a piece of it while the switch is at 1
    };
    const Case cases[] = {
        {"@TarnVintageTremolo", 6, 7, "Hz", nullptr},
        {"@TarnVintagePhaser", 9, 8, "deg", "%"},
        {"@TarnVocalHarmonizer", 20, 24, "Unison", "C#4"}, // "Mode 1" switches the names of "Note 1"
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        ReruTarnEffectBase* module = add(c.key);
        ASSERT_NE(module, nullptr);
        module->setParameter(c.switchIndex, 0.0f);
        module->controlTick();
        const std::string off = module->getParameterDisplay(c.followerIndex, 0.5f);
        EXPECT_NE(off.find(c.offText), std::string::npos) << off;
        module->setParameter(c.switchIndex, 1.0f);
        module->controlTick();
        const std::string on = module->getParameterDisplay(c.followerIndex, 0.5f);
        EXPECT_EQ(on.find(c.offText), std::string::npos) << on;
        if (c.onText != nullptr)
        {
            EXPECT_NE(on.find(c.onText), std::string::npos) << on;
        }
    }
}

TEST_F(WrappedBehaviour, ASyncedPlenumDelayDoublesItsEchoTimeWhenTheTempoHalves)
{
    using Duzar::Ruzave::PlenumDelay;
    ReruTarnEffectBase* delay = add("@TarnPlenumDelay");
    ASSERT_NE(delay, nullptr);
    delay->setParameter(5 + PlenumDelay::pingPong, 0.0f);
    delay->setParameter(5 + PlenumDelay::sync, 1.0f);
    delay->setParameter(5 + PlenumDelay::time, 0.0f);
    delay->setParameter(5 + PlenumDelay::feedback, 0.0f);
    delay->setParameter(5 + PlenumDelay::mix, 1.0f);
    std::vector<float> impulse{1.0f};
    const auto echoAt = [&]()
    {
        renderSilence(*delay, 40); // the fade-in and any earlier echo pass
        long first = -1;
        renderSilence(*delay, 400, &impulse, &first, 0.05f);
        return first;
    };
    const long at120 = echoAt();
    setup.engine.hub.tempo = 60.0f;
    renderSilence(*delay, 400); // the crossfade to the new time ends
    const long at60 = echoAt();
    ASSERT_GT(at120, 0);
    EXPECT_NEAR(static_cast<double>(at60), 2.0 * at120, 2.0) << at120 << " then " << at60;
}

TEST_F(WrappedBehaviour, TheVintageFlangerReachesItsExtendedFeedbackAtFullFeedback)
{
    using Duzar::Ruzave::VintageFlanger;
    auto* flanger = dynamic_cast<Reru::ReruTarnEffect<VintageFlanger>*>(add("@TarnVintageFlanger"));
    ASSERT_NE(flanger, nullptr);
    flanger->setParameter(5 + VintageFlanger::feedback, 1.0f);
    flanger->controlTick();
    renderSilence(*flanger, 2);
    EXPECT_NEAR(flanger->getEffect().getFeedbackGain(), 1.135f, 1e-4f);
}

// The grain pitch shifter finishes a change of mode by itself: with no idle call at all it comes
// back from the silence of the switch.
TEST_F(WrappedBehaviour, ThePitchShifterFinishesAModeChangeWithoutIdleCalls)
{
    ReruTarnEffectBase* shifter = add("@TarnPitchShifter");
    ASSERT_NE(shifter, nullptr);
    AdapterTest::NoiseRenderer noise;
    noise.render(*shifter, setup.engine.hub, 20);
    shifter->setParameter(6, 1.0f);
    noise.render(*shifter, setup.engine.hub, 40);
    noise.largest = 0.0f;
    noise.render(*shifter, setup.engine.hub, 20);
    EXPECT_GT(noise.largest, 0.05f);
}
} // namespace
