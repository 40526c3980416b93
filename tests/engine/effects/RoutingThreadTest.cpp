// plume-sanitize: thread
#include "tests/engine/RoutingFixture.h"

#include "engine/effects/ReruVstToEffectWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Reru::BusSendEffect;
using Reru::EffectsBus;
using Reru::NamedInputEffect;
using RoutingTest::parseObject;

// Each test makes this many changes from its own thread while an AudioThread renders, and waits
// for at least one block per pass so that the changes land between and during blocks. Few values
// are checked, as the thread sanitizer requested for this file judges the accesses.
constexpr int edits = 150;

/** Renders the instrument's blocks on its own thread, as the host's audio thread does, until
    stopped; the test's thread plays the message thread. */
class AudioThread
{
public:
    explicit AudioThread(Reru::ReruInstrument& instrument)
        : thread(
              [this, &instrument]
              {
                  AudioPathTest::Stereo audio(256);
                  AudioPathTest::EventList none;
                  while (!stopped.load())
                  {
                      audio.fill(0.0f);
                      none.rewind();
                      instrument.processReplacingBlockSplitByEvents(&none, nullptr, audio.channels(), 256);
                      // Stored before the count goes up, so whoever sees the new count reads a
                      // sample at least as recent as that block.
                      last.store(audio.left[255]);
                      blocks.fetch_add(1);
                  }
              })
    {
    }
    // The tests declare this object after the Routing it renders, so it is destroyed first and the
    // join ends all rendering before the instrument goes. A std::thread destroyed while still
    // joinable would terminate the program.
    ~AudioThread()
    {
        stopped.store(true);
        thread.join();
    }
    /** Waits until a few more blocks have rendered. */
    void waitForBlocks(int n)
    {
        // The first block counted may have begun before the call. From a count of 10, waiting for
        // 3 returns at 13: block 11 may predate the caller's change, but 12 and 13 start after it.
        // There is no timeout, so the wait lasts as long as rendering stalls.
        const std::int64_t target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    std::atomic<bool> stopped{false};
    std::atomic<std::int64_t> blocks{0};
    std::atomic<float> last{0.0f};
    // Declared last because members are initialised in order: the lambda starts running at once
    // and uses the three atomics above.
    std::thread thread;
};

// The source is started and its voices are built before it joins the rack. The tests call this
// before they create the AudioThread, so none of these steps runs beside rendering.
Reru::ReruEffect* addSource(Reru::ReruInstrument& instrument, float value)
{
    auto* source = new RoutingTest::RampSource(&instrument, "source", value, 0.0f);
    source->start();
    source->setParentInstrument(&instrument);
    source->setProcessingLevel(1);
    source->rebuildVoices(false, true);
    instrument.effects.addPlugin(source);
    return source;
}

/** A hosted processor that doubles its input. */
class Doubler : public HostedPluginInterface
{
public:
    int getNumOutputChannels() override { return 2; }
    int getNumParameters() override { return 2; }
    float getParameterDefault(int) override { return 0.0f; }
    std::string getParameterName(int) override { return "p"; }
    std::string getParameterDisplay(int, float) override { return ""; }
    void setChunk(const std::string&) override {}
    std::string getChunk() override { return "chunk"; }
    picojson::value getDescription() override { return picojson::value(std::string("doubler")); }
    void resume() override {}
    void suspend() override {}
    float getParameter(int) override { return 0.5f; }
    // Atomic so that a store from one thread may meet an access from another; getParameter answers
    // a constant and does not read it back.
    void setParameter(int, float value) override { parameter.store(value); }
    void processEvents(VstEvents*) override {}
    void process(float** inputs, float** outputs, int n) override
    {
        // Each output sample depends only on the input sample at the same index, so the result
        // holds when both point at the same buffers.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                outputs[c][i] = 2.0f * inputs[c][i];
    }
    std::atomic<float> parameter{0.0f};
};

class DoublerWrapper : public Reru::ReruVstToEffectWrapper
{
public:
    static inline const Reru::ReruPluginInfo info{"@Doubler", "Doubler", "", EngineTest::bothLevels, 0, 0.1f};
    using ReruVstToEffectWrapper::ReruVstToEffectWrapper;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    // Ignores the description it is given, so a state that names "other" gets a Doubler as well.
    HostedPluginInterface* createWrappedPlugin(const picojson::value&) override { return new Doubler(); }
};

TEST(RoutingThreads, NamedInputFollowsItsSourceWhileTheAudioThreadReadsIt)
{
    RoutingTest::Routing routing;
    Reru::ReruInstrument& instrument = *routing.setup.instrument;
    addSource(instrument, 0.5f);
    routing.addEffect("@NamedOut", "out");
    auto* input = routing.addEffect<NamedInputEffect>("@NamedIn", "in");
    input->setSource("out");
    AudioThread audio(instrument);
    for (int i = 0; i < edits; ++i)
    {
        // The two cycles overlap to vary source and tap: pass 0 clears the source with tap 1, pass
        // 5 picks "out" with tap 1, pass 6 clears it with tap 0.
        input->setSource(i % 3 == 0 ? "" : "out", i % 5 == 0 ? 1 : 0);
        if (i % 10 == 0)
        {
            // The replacement takes the same uid, so the name the input follows passes to a new
            // module during rendering.
            routing.requestRemoval("out");
            routing.addEffect("@NamedOut", "out");
        }
        if (i % 7 == 0)
            input->readRoutingState(parseObject(R"({"sourcePlugin": "out", "sourceTap": 0, "physOut": -1})"));
        audio.waitForBlocks(1);
    }
    // Ends on a known source whatever the last pass did; the three blocks then ensure that the
    // sample checked comes from a block begun after this call.
    input->setSource("out");
    audio.waitForBlocks(3);
    EXPECT_NE(audio.last.load(), 0.0f);
}

TEST(RoutingThreads, SendsLetGoOfBusesThatGoWhileTheAudioThreadAddsIntoThem)
{
    RoutingTest::Routing routing;
    Reru::ReruInstrument& instrument = *routing.setup.instrument;
    addSource(instrument, 0.5f);
    auto* send = routing.addEffect<BusSendEffect>("@BusSend", "send");
    RoutingTest::setAndApply(send, BusSendEffect::amountParameter, 1.0f);
    routing.addEffect<EffectsBus>("@FxBus", "Bus1");
    AudioThread audio(instrument);
    for (int i = 0; i < edits; ++i)
    {
        send->readRoutingState(parseObject(R"({"bus": "Bus1"})"));
        audio.waitForBlocks(1);
        // In every four passes the bus goes once by a removal request, once by detaching and
        // destroying it, and stays for two. Both removals put a new "Bus1" back, so the next pass
        // again has a bus of that name to aim at.
        if (i % 4 == 0)
        {
            routing.requestRemoval("Bus1");
            routing.addEffect<EffectsBus>("@FxBus", "Bus1");
        }
        else if (i % 4 == 1)
        {
            // Taken out of the rack and destroyed without a removal notice.
            EffectsBus* bus = dynamic_cast<EffectsBus*>(instrument.effects.detachPlugin("Bus1"));
            bus->destroy();
            routing.addEffect<EffectsBus>("@FxBus", "Bus1");
        }
    }
    EXPECT_GT(audio.blocks.load(), edits);
}

TEST(RoutingThreads, WrapperExchangesHostedObjectsWhileTheAudioThreadRendersThem)
{
    RoutingTest::Routing routing;
    ::getEffectFactory().getRegistry().registerCreator(
        "@Doubler", &Reru::makeModule<DoublerWrapper, Reru::ReruEffect>, &DoublerWrapper::info);
    Reru::ReruInstrument& instrument = *routing.setup.instrument;
    addSource(instrument, 0.5f);
    auto* wrapper = routing.addEffect<DoublerWrapper>("@Doubler", "wrapper");
    AudioThread audio(instrument);
    // A MIDI note-on for key 60 at velocity 100 on the first channel.
    const std::uint8_t note[3] = {0x90, 60, 100};
    for (int i = 0; i < edits; ++i)
    {
        // Even passes hand over a new object directly and odd ones go through the state reader:
        // pass 1 reads "doubler" with a chunk, pass 3 reads "other".
        if (i % 2 == 0)
            wrapper->setHostedPlugin(new Doubler(), true);
        else
            wrapper->readRoutingState(parseObject(i % 3 == 0
                                                      ? R"({"wrappedPlugin": "other"})"
                                                      : R"({"wrappedPlugin": "doubler", "chunk": "x"})"));
        // Queued after every exchange, so messages keep arriving while the hosted object changes.
        wrapper->queueMidiMessage(note);
        audio.waitForBlocks(1);
    }
    EXPECT_GT(audio.blocks.load(), edits);
}
} // namespace
