// plume-sanitize: address
#include "tests/engine/RoutingFixture.h"

#include "engine/effects/ReruVstToEffectWrapper.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using Reru::ReruVstToEffectWrapper;
using RoutingTest::parseObject;
using RoutingTest::setAndApply;

// Tests the wrapper that runs a hosted processor as an effect, using a fake processor with a known
// gain that counts its calls. The fixture registers a concrete wrapper type, adds one to a test
// rack and lets tests hand it a fake directly or have it made from a JSON description. Audio,
// parameters, MIDI, state and start or stop calls go into the wrapper, and the tests read what
// reached the fake or came out. The wrapper owns the hosted object, so pointers to a fake hold
// only until it is replaced.
constexpr std::int32_t frames = 32;

/** A hosted processor whose output is its input times a gain; it counts what reaches it. */
class FakeHosted : public HostedPluginInterface
{
public:
    explicit FakeHosted(std::string name = "fake", float gain = 3.0f) : name(std::move(name)), gain(gain) {}
    // Counted in a static because the object is gone by the time a test looks. The count runs on
    // across tests, so only differences mean anything.
    ~FakeHosted() override { ++destroyed; }

    int getNumOutputChannels() override { return 2; }
    int getNumParameters() override { return 3; }
    float getParameterDefault(int index) override { return 0.1f * static_cast<float>(index); }
    std::string getParameterName(int index) override { return "hosted" + std::to_string(index); }
    // Joins the index and the value in tenths, so "2:5" proves that hosted index 2 was asked with
    // 0.5.
    std::string getParameterDisplay(int index, float value) override
    {
        return std::to_string(index) + ":" + std::to_string(static_cast<int>(value * 10.0f));
    }
    void setChunk(const std::string& text) override { chunk = text; }
    std::string getChunk() override { return chunk; }
    picojson::value getDescription() override
    {
        picojson::object description;
        description["name"] = picojson::value(name);
        return picojson::value(description);
    }
    void resume() override { ++resumes; }
    void suspend() override { ++suspends; }
    float getParameter(int index) override { return values[index]; }
    void setParameter(int index, float value) override
    {
        if (index >= 0 && index < 3) values[index] = value;
    }
    // Keeps only the latest count, so a block without messages brings it back to 0.
    void processEvents(VstEvents* events) override { lastEventCount = events->numEvents; }
    void process(float** inputs, float** outputs, int n) override
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                outputs[c][i] = inputs[c][i] * gain;
        processed.fetch_add(1);
    }

    std::string name;
    float gain;
    std::string chunk;
    // Chosen to differ from the defaults 0, 0.1 and 0.2, so a test can tell a value copied from
    // the object from a default.
    float values[3] = {0.2f, 0.4f, 0.6f};
    int resumes = 0;
    int suspends = 0;
    // -1 means that no event list has arrived yet, as distinct from an empty one.
    int lastEventCount = -1;
    std::atomic<int> processed{0};
    static inline std::atomic<int> destroyed{0};
};

/** The wrapper as a concrete module type would make it: descriptions name fake processors. */
class TestWrapper : public ReruVstToEffectWrapper
{
public:
    static inline const Reru::ReruPluginInfo info{"@TestWrapper",         "Wrapper", "",
                                                  EngineTest::bothLevels, 0,         0.1f};

    using ReruVstToEffectWrapper::ReruVstToEffectWrapper;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    HostedPluginInterface* createWrappedPlugin(const picojson::value& description) override
    {
        // Counted before the description is checked, so an attempt that makes nothing counts too.
        ++created;
        // The kind is tested first because picojson allows contains() on objects only. Null is a
        // valid answer and leaves the wrapper without a hosted object.
        if (!description.is<picojson::object>() || !description.contains("name")) return nullptr;
        return new FakeHosted(description.get("name").to_str());
    }
    int created = 0;
};

class WrapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::getEffectFactory().getRegistry().registerCreator(
            "@TestWrapper", &Reru::makeModule<TestWrapper, Reru::ReruEffect>, &TestWrapper::info);
        // Must follow the registration, since the rack finds the type by this key.
        wrapper = routing.addEffect<TestWrapper>("@TestWrapper", "wrapper");
    }
    FakeHosted* host(float gain = 3.0f)
    {
        auto* hosted = new FakeHosted("fake", gain);
        // Ownership passes to the wrapper here; the test keeps only a plain pointer for looking at
        // the counters.
        wrapper->setHostedPlugin(hosted, true);
        return hosted;
    }
    float render(float input)
    {
        AudioPathTest::Stereo audio(frames, input);
        float** channels = audio.channels();
        wrapper->processReplacing(channels, channels, 0, frames);
        return audio.left.back();
    }

    RoutingTest::Routing routing;
    TestWrapper* wrapper = nullptr;
};

TEST_F(WrapperTest, DryWetModeDecidesTheMix)
{
    host(3.0f);
    struct Case
    {
        std::int64_t mode;
        float dryWet;
        float expected; // input 1, hosted output 3
    };
    // With input 1 and hosted output 3, mode 0 ignores Dry/Wet and gives 3. Mode 1 adds the scaled
    // output to the input: 1 + 3 × 0.5 = 2.5. Mode 2 crossfades: 1 + (3 - 1) × 0.5 = 2. The
    // unknown mode -7 at Dry/Wet 0 gives the input, so it is not handled like mode 0.
    const Case cases[] = {
        {0, 1.0f, 3.0f}, {0, 0.0f, 3.0f}, {1, 1.0f, 4.0f},  {1, 0.5f, 2.5f},
        {2, 1.0f, 3.0f}, {2, 0.5f, 2.0f}, {-7, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        wrapper->wrapperSettings.dryWetMode = c.mode;
        setAndApply(wrapper, Reru::ReruEffect::dryWetParameter, c.dryWet);
        EXPECT_FLOAT_EQ(render(1.0f), c.expected);
    }
}

TEST_F(WrapperTest, HostedParametersFollowTheFiveEffectParameters)
{
    EXPECT_EQ(wrapper->getNumParameters(), 5);
    // Without a hosted object, index 7 is out of range and gets a placeholder name and a default
    // of 0.
    EXPECT_EQ(wrapper->getParameterName(7), "?");
    EXPECT_FLOAT_EQ(wrapper->getParameterDefault(7), 0.0f);
    FakeHosted* hosted = host();
    EXPECT_EQ(wrapper->getNumParameters(), 8);
    // Hosted indices are shifted by the wrapper's own five: 7 - 5 = 2.
    EXPECT_EQ(wrapper->getParameterName(7), "hosted2");
    EXPECT_EQ(wrapper->getParameterDisplay(7, 0.5f), "2:5");
    EXPECT_FLOAT_EQ(wrapper->getParameterDefault(6), 0.1f);
    EXPECT_FLOAT_EQ(wrapper->getParameter(7), 0.6f); // copied from the hosted object
    setAndApply(wrapper, 6, 0.9f);
    EXPECT_FLOAT_EQ(hosted->values[1], 0.9f);
    EXPECT_EQ(wrapper->getParameterName(3), "Dry/Wet");
}

TEST_F(WrapperTest, TheSameStateLoadedTwiceMakesOneHostedObject)
{
    const picojson::object state = parseObject(R"({"wrappedPlugin": {"name": "reverb"}, "chunk": "c1"})");
    EXPECT_TRUE(wrapper->readRoutingState(state));
    auto* first = dynamic_cast<FakeHosted*>(wrapper->getHostedPlugin());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->chunk, "c1");
    // The same description with another chunk: the object stays and only its chunk is replaced, so
    // created remains 1.
    EXPECT_TRUE(
        wrapper->readRoutingState(parseObject(R"({"wrappedPlugin": {"name": "reverb"}, "chunk": "c2"})")));
    EXPECT_EQ(wrapper->created, 1);
    EXPECT_EQ(wrapper->getHostedPlugin(), first);
    EXPECT_EQ(first->chunk, "c2");

    picojson::object saved;
    wrapper->writeRoutingState(saved);
    EXPECT_EQ(saved["chunk"].get<std::string>(), "c2");
    EXPECT_EQ(saved["wrappedPlugin"].get("name").get<std::string>(), "reverb");

    // Another description replaces the object; one that makes none leaves the wrapper empty.
    const int destroyedBefore = FakeHosted::destroyed.load();
    wrapper->readRoutingState(parseObject(R"({"wrappedPlugin": {"name": "delay"}})"));
    EXPECT_EQ(wrapper->created, 2);
    EXPECT_EQ(FakeHosted::destroyed.load(), destroyedBefore + 1);
    // A number is no usable description. The old object still goes, and its three parameters with
    // it.
    wrapper->readRoutingState(parseObject(R"({"wrappedPlugin": 3, "chunk": "x"})"));
    EXPECT_EQ(wrapper->getHostedPlugin(), nullptr);
    EXPECT_EQ(wrapper->getNumParameters(), 5);
    picojson::object empty;
    wrapper->writeRoutingState(empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_FLOAT_EQ(render(0.5f), 0.5f); // without a hosted object the signal passes
}

TEST_F(WrapperTest, DescriptionsMatchOnlyWithTheSameKinds)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    };
    // The integer 1 and the floating 1.0 are different kinds and so unequal, although their values
    // agree. An extra key and another array order also count as differences.
    const Case cases[] = {
        {R"({"x": [1, 2.5, "t", true, null]})", R"({"x": [1, 2.5, "t", true, null]})", true},
        {"1", "1.0", false},
        {R"({"x": 1})", R"({"x": 1, "y": 2})", false},
        {"[1, 2]", "[2, 1]", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a);
        picojson::value a, b;
        picojson::parse(a, c.a);
        picojson::parse(b, c.b);
        EXPECT_EQ(Reru::jsonValuesEqual(a, b), c.equal);
    }
}

TEST_F(WrapperTest, The257thMidiMessageOfABlockIsDropped)
{
    FakeHosted* hosted = host();
    // A MIDI note-on for key 60 with velocity 100. The same message is sent each time, as only the
    // number of messages matters.
    const std::uint8_t noteOn[3] = {0x90, 60, 100};
    for (int i = 0; i < 257; ++i)
        wrapper->processMidiMessage(noteOn);
    EXPECT_EQ(wrapper->getDroppedMidiCount(), 1u);
    // Rendering a block hands over the queued messages and empties the queue. The second render
    // must deliver an empty list, otherwise the count would stay at 256.
    render(0.0f);
    EXPECT_EQ(hosted->lastEventCount, 256);
    render(0.0f);
    EXPECT_EQ(hosted->lastEventCount, 0);
}

TEST_F(WrapperTest, TheHostedObjectFollowsTheModulesStartAndStop)
{
    FakeHosted* hosted = host();
    EXPECT_EQ(hosted->resumes, 1); // given to a running module, which restarts around the exchange
    wrapper->stop();
    EXPECT_EQ(hosted->suspends, 1);
    wrapper->start();
    EXPECT_EQ(hosted->resumes, 2);
    // Replacing the object of a running module suspends the old one and resumes the new one.
    wrapper->rebuildVoices(false, true);
    auto* next = new FakeHosted("next", 2.0f);
    wrapper->setHostedPlugin(next, false);
    // Exactly one resume: the exchange must not start the new object twice. The old pointer is not
    // read again, as the wrapper destroys what it replaces.
    EXPECT_EQ(next->resumes, 1);
    EXPECT_FLOAT_EQ(render(1.0f), 2.0f);
}

TEST_F(WrapperTest, SettingsPassOnToANestedObject)
{
    Reru::NamedInputMixerEffect::NamedInputMixerEffectSettings nested;
    wrapper->wrapperSettings.nested = &nested;
    // "numSlots" is no setting of the wrapper itself. It has to reach the nested object on reading
    // and come back in the same JSON object on writing.
    picojson::value value = picojson::value(parseObject(R"({"dryWetMode": 2, "numSlots": 5})"));
    EXPECT_TRUE(wrapper->wrapperSettings.readFromJson(value));
    EXPECT_EQ(wrapper->wrapperSettings.dryWetMode.load(), 2);
    EXPECT_EQ(nested.getSlotsInUse(), 5);
    picojson::value written;
    wrapper->wrapperSettings.writeToJson(written);
    EXPECT_EQ(written.get("dryWetMode").get<std::int64_t>(), 2);
    EXPECT_EQ(written.get("numSlots").get<std::int64_t>(), 5);
    // The nested settings are a local of this test while the wrapper lives on in the fixture, so
    // the pointer is cleared before the local is destroyed.
    wrapper->wrapperSettings.nested = nullptr;
}
} // namespace
