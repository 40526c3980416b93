// "Plume Darur.vst3" as a DAW sees it: loaded through JUCE's VST3 hosting with the demo content in
// a temporary install folder.
// plume-sanitize: address
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace E2E;

// At these values a render of renderSamples runs 47 blocks: 46 full ones make 23552 samples, and
// the last one holds only 448. Each such render therefore also sends the bundle a block shorter
// than the size it was prepared for.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int renderSamples = 24000;

// Each test gets its own temporary install folder and its own host from BundleTest. Instances made
// within one test share both, but nothing carries over to the next test.
class PlumeDarurBundleTest : public BundleTest
{
protected:
    // This hides the two-argument create of the base class, so every instance here is prepared
    // with the same rate and block size that the tests pass to render and Player. A test that
    // needs other values has to name BundleTest::create.
    std::unique_ptr<juce::AudioPluginInstance> create() { return BundleTest::create(rate, blockSize); }

    /** The first half second of the demo groove. */
    static juce::AudioBuffer<float> playGroove(juce::AudioPluginInstance& plugin)
    {
        return render(plugin, RenderHost::makeDemoGroove().events, rate, blockSize, renderSamples);
    }

    /** A state the bundle did not start with: its own under another program name. */
    static juce::MemoryBlock renamedState(juce::AudioPluginInstance& plugin)
    {
        const auto state = stateOf(plugin);
        std::string text = engineStateOf(state);
        const std::string key = "\"programName\":\"";
        const auto at = text.find(key);
        // When the key is not found, npos is passed on as the end, so the one check below covers
        // both a missing key and a missing closing quote. The result is then an empty block, which
        // callers test for by its size.
        const auto end = at == std::string::npos ? at : text.find('"', at + key.size());
        if (end == std::string::npos) return {};
        const auto start = at + key.size();
        // A short name, so that the text is never longer than the one it replaces.
        text.replace(start, end - start, "Zz");
        // The state keeps its length: a four-letter name replaced by "Zz" leaves the text two
        // characters shorter, and two spaces are added at its end. A text that had grown would be
        // cut there instead and lose its closing JSON.
        return withEngineState(state, text);
    }
};

TEST_F(PlumeDarurBundleTest, ReportsItsNameBusesParametersMidiAndLatency)
{
    ASSERT_TRUE(content.isInstalled());
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Plume Darur");
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ(description.manufacturerName, "Fenwright");
    EXPECT_EQ(description.version, "1.1.5");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Instrument")) << description.category;

    EXPECT_EQ(plugin->getBusCount(true), 0);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(plugin->getBus(false, 0)->isEnabled());
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_EQ(plugin->getLatencySamples(), 0);

    // The host sees the content's parameters, in its order, then the bypass.
    const auto declared = declaredParameters();
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_TRUE(bypass->isAutomatable());
    // The bypass sitting at index declared.size() puts the declared parameters at 0 to size - 1.
    // The loop below indexes the plug-in's list on that ground, so a mismatch has to stop the test
    // here.
    ASSERT_EQ(bypass->getParameterIndex(), declared.size());
    for (int i = 0; i < declared.size(); ++i)
    {
        const auto& entry = declared.getReference(i);
        const juce::String name = entry["n"].toString();
        SCOPED_TRACE(name.toStdString());
        auto* parameter = plugin->getParameters()[i];
        const juce::String shown = parameter->getName(128);
        // The shown name may be a shortened form of the declared one, so a prefix is enough. The
        // check for an empty name is needed because every string starts with the empty string.
        EXPECT_TRUE(shown.isNotEmpty() && name.startsWith(shown)) << shown;
        // An entry without "cba" counts as automatable; only an entry that has it with a false
        // value is expected not to be.
        EXPECT_EQ(parameter->isAutomatable(), !entry.hasProperty("cba") || bool(entry["cba"]));
        EXPECT_FALSE(parameter->isMetaParameter());
        EXPECT_TRUE(parameter->getCurrentValueAsText().isNotEmpty());
    }
}

TEST_F(PlumeDarurBundleTest, TheDemoParametersShowWhatADrummerReads)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    struct Case
    {
        const char* name;
        float value;
        const char* shown;
    };
    // Values are the host's normalised 0 to 1. The tuning cases fit -12 + 24 * value semitones, so
    // 0.5 gives 0 st; the level cases fit 20 * log10(value), so 0.5 gives -6.02, shown as -6.0 dB.
    // All cases run on one instance, each setting its own parameter first.
    const Case cases[] = {
        {"Output Level", 0.5f, "-6.0 dB"}, {"Output Level", 1.0f, "0.0 dB"}, {"Output Pan", 0.5f, "C"},
        {"Output Pan", 0.0f, "L"},         {"Kit Level", 1.0f, "100 %"},     {"Kit Tuning", 0.5f, "0 st"},
        {"Kit Tuning", 1.0f, "12 st"},     {"Kit Tuning", 0.0f, "-12 st"},

    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.value));
        juce::AudioProcessorParameter* found = nullptr;
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName(64) == c.name) found = parameter;
        ASSERT_NE(found, nullptr);
        // A host's value reaches the engine with the next block; then the host shows its words.
        found->setValue(c.value);
        // With the total length equal to the block size this is a single process call without
        // notes.
        render(*plugin, {}, rate, blockSize, blockSize);
        EXPECT_EQ(found->getCurrentValueAsText(), c.shown);
    }
}

TEST_F(PlumeDarurBundleTest, StateRestoredIntoASecondInstanceIsIdenticalAndSoundsTheSame)
{
    auto first = create();
    auto second = create();
    ASSERT_TRUE(first && second);
    // Taken before anything is restored, this is the baseline that later shows the restore really
    // changed the second instance. Without it, two instances that both ignored their new state
    // could still compare equal.
    const auto untouched = stateOf(*second);
    ASSERT_FALSE(engineStateOf(untouched).empty()) << "the host state no longer holds a VST2 bank";

    const auto renamed = renamedState(*first);
    ASSERT_GT(renamed.getSize(), 0u);
    first->setStateInformation(renamed.getData(), int(renamed.getSize()));
    // The comparisons use what the instance writes back, not the renamed block, whose engine text
    // was edited by hand and padded with spaces.
    const auto saved = stateOf(*first);
    EXPECT_NE(engineStateOf(saved).find("\"Zz\""), std::string::npos);

    second->setStateInformation(saved.getData(), int(saved.getSize()));
    EXPECT_EQ(stateOf(*second), saved);
    EXPECT_NE(stateOf(*second), untouched);

    const auto firstSound = playGroove(*first);
    const auto secondSound = playGroove(*second);
    EXPECT_EQ(analyse(firstSound).nonFinite, 0);
    EXPECT_EQ(countDifferences(firstSound, secondSound), 0);
    // Playing changes nothing that is saved.
    EXPECT_EQ(stateOf(*first), saved);
}

TEST_F(PlumeDarurBundleTest, AGarbageStateLeavesThePreviousStateAndSound)
{
    auto reference = create();
    ASSERT_NE(reference, nullptr);
    // The state to be kept is deliberately not the default one. An instance that fell back to its
    // defaults on bad input would otherwise look the same as one that kept what it had.
    const auto previous = renamedState(*reference);
    ASSERT_GT(previous.getSize(), 0u);
    reference->setStateInformation(previous.getData(), int(previous.getSize()));
    const auto expectedState = stateOf(*reference);
    const auto expectedSound = playGroove(*reference);
    const std::string engineText = engineStateOf(expectedState);

    juce::Random random(20);
    juce::MemoryBlock noise(4096);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    // As long as the text it replaces, so nothing is cut or padded and no byte of the old text
    // remains. The byte 0xFF never occurs in valid UTF-8.
    const std::string binary(engineText.size(), '\xff');

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
    };
    // The damage moves inwards: first the whole host state, then the component state, then only
    // the engine's text. The engine cases keep the size fields around the text right, so the
    // wrapping still reads correctly and the bad text itself is what gets tested. Short texts are
    // filled up with spaces: "[1,2,3]" is followed by engineText.size() - 7 of them.
    const Case cases[] = {
        {"random bytes", noise},
        {"nothing", juce::MemoryBlock()},
        {"the first half of a host state",
         juce::MemoryBlock(expectedState.getData(), expectedState.getSize() / 2)},
        {"a component state of random bytes", withComponentState(expectedState, noise)},
        {"an engine state cut in half",
         withEngineState(expectedState, engineText.substr(0, engineText.size() / 2))},
        {"an engine state of binary bytes", withEngineState(expectedState, binary)},
        {"an engine state that is a JSON array", withEngineState(expectedState, "[1,2,3]")},
        {"an engine state of the wrong types",
         withEngineState(expectedState, R"({"parameters":"loud","programName":7,"path":[],"uid":{}})")},
        {"an engine state that looks compressed", withEngineState(expectedState, "x\x9c not zlib at all")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh instance for each case keeps the effects of one bad state out of the next.
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        plugin->setStateInformation(previous.getData(), int(previous.getSize()));
        // The good state must have been taken over first, or the comparison after the bad one
        // would prove nothing.
        ASSERT_EQ(stateOf(*plugin), expectedState);

        plugin->setStateInformation(c.state.getData(), int(c.state.getSize()));
        EXPECT_EQ(stateOf(*plugin), expectedState);
        EXPECT_EQ(countDifferences(playGroove(*plugin), expectedSound), 0);
    }
}

TEST_F(PlumeDarurBundleTest, TwoInstancesPlayAndKeepTheirStatesApart)
{
    auto a = create();
    auto b = create();
    ASSERT_TRUE(a && b);
    const auto defaultState = stateOf(*b);
    const auto renamed = renamedState(*a);
    a->setStateInformation(renamed.getData(), int(renamed.getSize()));
    EXPECT_NE(engineStateOf(stateOf(*a)).find("\"Zz\""), std::string::npos);
    EXPECT_EQ(stateOf(*b), defaultState);

    // Each one alone, from fresh instances in the same states...
    const auto kicks = toSequence({{0, 36}, {6000, 36}, {12000, 36}}, rate);
    // The hats start 3000 samples after each kick, so notes for the two instances alternate when
    // they play together, and a note reaching the wrong instance would change its output. Velocity
    // and length keep their defaults of 100 and 2400.
    const auto hats = toSequence({{3000, 42}, {9000, 46}, {15000, 42}}, rate);
    juce::AudioBuffer<float> soloA, soloB;
    {
        auto fresh = create();
        // The solo instance gets the renamed state because a holds it; the one for the hats stays
        // at its defaults, as b does.
        fresh->setStateInformation(renamed.getData(), int(renamed.getSize()));
        soloA = render(*fresh, kicks, rate, blockSize, renderSamples);
        soloB = render(*create(), hats, rate, blockSize, renderSamples);
    }
    // ...then both at once, block by block, as a host's audio thread runs two tracks.
    {
        // Both players refer to their instances, so this scope has to end before a is closed
        // below.
        Player playerA(*a, kicks, rate, blockSize, renderSamples);
        Player playerB(*b, hats, rate, blockSize, renderSamples);
        // Equal lengths and block sizes keep the two in step: a renders one block, then b renders
        // the same stretch.
        while (playerA.playNextBlock() && playerB.playNextBlock())
        {
        }
        EXPECT_EQ(countDifferences(playerA.getOutput(), soloA), 0);
        EXPECT_EQ(countDifferences(playerB.getOutput(), soloB), 0);
    }

    // Closing one (its script context with it) leaves the other whole.
    const auto stateOfA = stateOf(*a);
    a.reset();
    b->setStateInformation(renamed.getData(), int(renamed.getSize()));
    EXPECT_EQ(stateOf(*b), stateOfA);
    EXPECT_EQ(analyse(playGroove(*b)).nonFinite, 0);
}

TEST_F(PlumeDarurBundleTest, ItDeclaresTheTailItsReverbAndDelayRingFor)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    // The demo's "tailSize" of 793800 frames at 44.1 kHz (18 s, a second past the longest ring of
    // its presets, "Kit FX"): the same seconds at any rate.
    const double tail = plugin->getTailLengthSeconds();
    // The tolerance is one sample at the host's rate, about 21 microseconds, which leaves room for
    // rounding to whole frames.
    EXPECT_NEAR(tail, 793800.0 / 44100.0, 1.0 / rate);

    // The whole groove and then the declared tail: the reverb and the delay ring through most of
    // it and fade below -80 dBFS (as the render tool measures it) with a second to spare.
    const auto groove = RenderHost::makeDemoGroove();
    const auto end = static_cast<int>(std::lround(groove.getLengthSeconds() * rate));
    const auto played =
        render(*plugin, groove.events, rate, blockSize, end + static_cast<int>(std::lround(tail * rate)));
    // -80 dBFS as an amplitude is 10 to the power of -4, or 0.0001.
    const float quiet = std::pow(10.0f, -80.0f / 20.0f);
    int lastAudible = -1;
    // Each channel is searched from its end and only down to the latest audible sample found so
    // far. If the first channel gives 1000, the second stops after 1001, since earlier samples
    // could not raise the result.
    for (int c = 0; c < played.getNumChannels(); ++c)
        for (int i = played.getNumSamples(); --i > lastAudible;)
            if (std::abs(played.getSample(c, i)) >= quiet)
            {
                lastAudible = i;
                break;
            }
    // In a silent render lastAudible stays -1 and this turns negative, which the lower bound
    // rejects. With a tail of 18 s the ring has to last more than 14 s and less than 17 s.
    const double ringsFor = double(lastAudible - end) / rate;
    EXPECT_LT(ringsFor, tail - 1.0);
    EXPECT_GT(ringsFor, tail - 4.0) << "the declared tail is the effects' own, not far above it";
}

TEST_F(PlumeDarurBundleTest, ItsOneProgramIsNamedAfterThePresetItPlays)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    // The whole list is compared, so a second program would fail this as well as another name.
    EXPECT_EQ(programListOf(*plugin), juce::StringArray("Init"));
}

// A plain TEST, because the BundleTest fixture would install the demo content.
TEST(PlumeDarurWithoutContentTest, LoadsSaysWhatIsMissingNamesItsProgramAndPlaysSilence)
{
    juce::Random random(25);
    juce::MemoryBlock noise(8192);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    struct Case
    {
        const char* name;
        const juce::MemoryBlock* container;
    };
    for (const Case c : {Case{"no content", nullptr}, Case{"a container of random bytes", &noise}})
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempFolder home;
        // The variable has to be set before BundleHost is constructed, because looking into the
        // bundle already opens it and makes it search for its content.
        TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", home.path().c_str());
        if (c.container != nullptr)
        {
            const auto folder = home.path() / "Fenwright" / "Plume Darur";
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(juce::File(juce::String((folder / "data.zodod").string()))
                            .replaceWithData(c.container->getData(), c.container->getSize()));
        }
        // Capturing starts before the host exists so that messages from that first opening are
        // included. It ends before the first assertion on the plug-in, since an early return would
        // leave it active and GoogleTest does not allow a second capture on top.
        testing::internal::CaptureStderr();
        BundleHost host;
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_NE(said.find("data.zodod"), std::string::npos) << said;
        EXPECT_EQ(plugin->getName(), "Plume Darur");
        // A strict validator wants every program named.
        EXPECT_EQ(programListOf(*plugin), juce::StringArray("Default"));

        const auto stats =
            analyse(render(*plugin, RenderHost::makeDemoGroove().events, rate, blockSize, renderSamples));
        EXPECT_EQ(stats.nonFinite, 0);
        // Exact zero is required, not merely a quiet signal.
        EXPECT_EQ(stats.peak, 0.0f);
        // Saving and restoring must also work as a round trip when there is no usable content.
        const auto state = stateOf(*plugin);
        plugin->setStateInformation(state.getData(), int(state.getSize()));
        EXPECT_EQ(stateOf(*plugin), state);
    }
}
} // namespace
