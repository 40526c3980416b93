// plume-sanitize: address thread
#include "framework/state/ZlibStream.h"
#include "tests/framework/VstPluginFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Vuvazi;
using namespace VstPluginTesting;

namespace
{
struct Chunks : ShellFixture
{
    // The text is built from the returned size, because a compressed chunk can contain zero bytes.
    // It is a copy, so later calls to the shell cannot change it.
    std::string getChunkText()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    }
    // Runs on the test's own thread, which stands for the message thread. The answer is 0 here
    // even for a chunk that is refused, so tests have to look at the engine's state to tell.
    VstIntPtr setChunkText(const std::string& text)
    {
        return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), const_cast<char*>(text.data()));
    }
    /** setChunk from a thread that is not the message thread. */
    VstInt32 setChunkOffThread(const std::string& text)
    {
        // Starts at -1, which is neither the 0 of a chunk handled at once nor the 1 of a parked
        // one. The join comes before the read, so result needs no lock and text outlives the
        // thread.
        VstInt32 result = -1;
        std::thread host(
            [&] {
                result = shell->setChunk(const_cast<char*>(text.data()), static_cast<VstInt32>(text.size()));
            });
        host.join();
        return result;
    }
    void idle()
    {
        void* none = nullptr;
        shell->onIdle(none);
    }
};

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns a string.
std::string compressed(const std::string& text)
{
    std::string packed;
    EXPECT_TRUE(ZlibStream::compress(text, packed));
    return packed;
}
} // namespace

TEST_F(Chunks, PlaceholderStandsForAnEmptyStateBothWays)
{
    build();
    EXPECT_EQ(VstPlugin::placeholderState.size(), 69u);
    EXPECT_EQ(VstPlugin::placeholderState,
              "{\"isDummy\":true, \"unused\":\"----------------------------------------\"}");
    engine->emptyState = true; // the writer's empty object
    EXPECT_EQ(getChunkText(), VstPlugin::placeholderState);

    struct Case
    {
        const char* label;
        std::string chunk;
        int defaults; // loadDefaultState calls it causes
    };
    // "x\x9c" is the two-byte zlib header with no data behind it, and counts as empty. The real
    // state comes last because the check after the loop reads the value it leaves.
    const Case cases[] = {
        {"placeholder", VstPlugin::placeholderState, 1},
        {"empty", "", 1},
        {"two bytes", "x\x9c", 1},
        {"a state", R"({"v":0.5})", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Only the difference is compared, so default loads made by build() or by earlier cases do
        // not matter.
        const int before = shell->defaultStateLoads.load();
        EXPECT_EQ(setChunkText(c.chunk), 0);
        EXPECT_EQ(shell->defaultStateLoads.load() - before, c.defaults);
    }
    EXPECT_EQ(engine->stateValue, 0.5);
}

TEST_F(Chunks, EmptyStateTextsAreSentAsThePlaceholder)
{
    build();
    struct Case
    {
        const char* label;
        std::string state;
        bool placeholder;
    };
    // An object or array without content becomes the placeholder whatever whitespace it holds. A
    // single member is enough for the text to go out unchanged.
    const Case cases[] = {
        {"nothing", "", true},
        {"braces", "{}", true},
        {"the writer's empty object", "{\n\n}", true},
        {"braces with one newline", "{\n}", true},
        {"a member", "{\n\t\"a\":1\n}", false},
        {"an array", "[]", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        engine->forcedState = c.state;
        const std::string chunk = getChunkText();
        EXPECT_EQ(chunk == VstPlugin::placeholderState, c.placeholder) << chunk;
        if (!c.placeholder)
        {
            EXPECT_EQ(chunk, c.state);
        }
    }
    // The forced text has to go first, so that the last check sees what the engine writes by
    // itself for an empty state.
    engine->forcedState.reset();
    engine->emptyState = true;
    EXPECT_EQ(getChunkText(), VstPlugin::placeholderState) << engine->getState(false);
}

TEST_F(Chunks, OffThreadChunksAreParkedAndOnlyTheNewestIsAppliedAtIdle)
{
    build();
    EXPECT_EQ(setChunkOffThread(R"({"v":0.125})"), 1);
    EXPECT_EQ(setChunkOffThread(R"({"v":0.75})"), 1);
    // Both calls answered 1 for parked, and the engine still has its starting value of 0.25.
    EXPECT_EQ(engine->stateWrites.load(), 0);
    EXPECT_EQ(engine->stateValue, 0.25);

    idle();
    // Two chunks were parked but only one is written: 0.75 replaced 0.125 before the engine ever
    // saw it.
    EXPECT_EQ(engine->stateWrites.load(), 1);
    EXPECT_EQ(engine->stateValue, 0.75);
    EXPECT_EQ(host.countOf(audioMasterUpdateDisplay), 1u); // the state changed: the host refreshes once
    idle();
    EXPECT_EQ(host.countOf(audioMasterUpdateDisplay), 1u);
    EXPECT_EQ(engine->stateWrites.load(), 1);
}

TEST_F(Chunks, EmptyChunkFromAnotherThreadIsParkedToo)
{
    build();
    EXPECT_EQ(setChunkOffThread(""), 1);
    EXPECT_EQ(shell->defaultStateLoads.load(), 0); // not on the host's thread
    idle();
    EXPECT_EQ(shell->defaultStateLoads.load(), 1);
}

TEST_F(Chunks, ParkedChunkIsAppliedAtTheNextTickWithoutAnEditor)
{
    build();
    dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(setChunkOffThread(R"({"v":0.5})"), 1);
    // No idle call is made here: the timer's tick alone is enough to apply the parked chunk.
    shell->getMainTimer()->tick();
    EXPECT_EQ(engine->stateValue, 0.5);
}

TEST_F(Chunks, MessageThreadChunkAppliesAParkedOneFirst)
{
    build();
    setChunkOffThread(R"({"v":0.125})");
    EXPECT_EQ(setChunkText(R"({"v":0.5})"), 0);
    // Two writes, the parked 0.125 and then 0.5. Were the parked chunk left for a later idle, the
    // older 0.125 would overwrite the newer 0.5.
    EXPECT_EQ(engine->stateWrites.load(), 2);
    EXPECT_EQ(engine->stateValue, 0.5);
}

TEST_F(Chunks, CacheRuleForVst2AaxHosts)
{
    struct Case
    {
        const char* product;
        long long gapMs;
        bool engineAskedAgain;
    };
    // For this product an answer less than 10 ms old is given again, and at exactly 10 ms the
    // engine is asked anew. Other hosts reach the engine each time, even with no gap at all.
    const Case cases[] = {
        {"VST2AAX", 5, false}, {"VST2AAX", 9, false}, {"VST2AAX", 10, true},
        {"Other", 5, true},    {"Other", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.product) + " " + std::to_string(c.gapMs));
        host.setProductString(c.product);
        build();
        engine->stateValue = 0.125;
        const std::string first = getChunkText();
        // Read after the first chunk, so that only the second request is counted.
        const int reads = engine->stateReads.load();
        engine->stateValue = 0.5;
        clock.advanceMs(c.gapMs);
        const std::string second = getChunkText();
        EXPECT_EQ(engine->stateReads.load() - reads, c.engineAskedAgain ? 1 : 0);
        EXPECT_EQ(second == first, !c.engineAskedAgain);
        // Each case gets a new shell, so no answer is carried over from the case before.
        destroy();
    }
}

TEST_F(Chunks, FirstChunkOfAVst2AaxHostIsNeverAnEmptyCache)
{
    host.setProductString("VST2AAX");
    build();
    const std::string chunk = getChunkText(); // at once: no earlier answer to reuse
    EXPECT_NE(chunk.find("0.25"), std::string::npos) << chunk;
}

TEST_F(Chunks, CompressedRoundTrip)
{
    build(R"({"useCompression":true})");
    engine->stateValue = 0.625;
    const std::string chunk = getChunkText();
    ASSERT_GE(chunk.size(), 3u);
    // 0x78 is the usual first byte of a zlib stream, which shows that the chunk was really packed.
    EXPECT_EQ(static_cast<unsigned char>(chunk[0]), 0x78);

    // Cleared so that 0.625 can only come back out of the chunk.
    engine->stateValue = 0.0;
    EXPECT_EQ(setChunkText(chunk), 0);
    EXPECT_EQ(engine->stateValue, 0.625);
}

TEST_F(Chunks, BadChunksAreRefusedAndTheStateStays)
{
    build();
    std::string bomb = compressed(std::string(size_t(4) << 20, ' ')); // inflates past the engine's cap
    std::string truncated = compressed(R"({"v":0.5})");
    truncated.resize(truncated.size() / 2);
    struct Case
    {
        const char* label;
        std::string chunk;
    };
    // Only one layer of zlib is unpacked, so a doubly packed state comes out as bytes that are no
    // state. The last case starts with 'x', which is 0x78, and so looks like zlib from its first
    // byte alone.
    const Case cases[] = {
        {"garbage", "\x01\x02garbage\xff"},
        {"not an object state", "[1,2,3]"},
        {"zlib bomb", bomb},
        {"truncated zlib", truncated},
        {"zlib inside zlib", compressed(compressed(R"({"v":0.5})"))},
        {"x then garbage", "xyz not zlib"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        engine->stateValue = 0.25;
        const int defaults = shell->defaultStateLoads.load();
        EXPECT_EQ(setChunkText(c.chunk), 0);
        EXPECT_EQ(engine->stateValue, 0.25);
        // Unlike an empty chunk, a bad one does not load the defaults: the current state simply
        // stays.
        EXPECT_EQ(shell->defaultStateLoads.load(), defaults);
        EXPECT_EQ(shell->setStateFromText(c.chunk), 0);
    }
}

TEST_F(Chunks, HostThreadsSetChunksWhileTheMessageThreadIdles)
{
    build();
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                // The text is gone at the end of each round, so setChunk has to take its own copy
                // of the bytes before it returns.
                const std::string text = "{\"v\":" + std::to_string(i) + ".0}";
                shell->setChunk(const_cast<char*>(text.data()), static_cast<VstInt32>(text.size()));
            }
            const std::string last = R"({"v":1000.0})";
            shell->setChunk(const_cast<char*>(last.data()), static_cast<VstInt32>(last.size()));
            done = true;
        });
    while (!done)
        idle();
    writer.join();
    // The loop can end between the writer's last setChunk and the next idle, so one more idle is
    // needed to apply 1000.
    idle();
    EXPECT_EQ(engine->stateValue, 1000.0);
}

TEST_F(Chunks, DestructionWithAParkedChunkFreesIt)
{
    build();
    setChunkOffThread(R"({"v":0.5})");
    destroy(); // nothing leaks (address build), nothing applies it
}

using VstPluginThreads = Chunks;

TEST_F(VstPluginThreads, AudioThreadProcessesWhileTheMessageThreadWorks)
{
    host.setCanDo("sendVstTimeInfo", 1);
    build(R"({"numDecimators":1})");
    engine->start();
    engine->render = TestEngine::Render::copyInputs;
    dispatch(effSetBlockSize, 0, 64);
    dispatch(effMainsChanged, 0, 1);
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            Block block(64);
            VstMidiEvent note{};
            note.type = kVstMidiType;
            note.midiData[0] = static_cast<char>(0x90);
            VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<VstEvent*>(&note);
            for (int i = 0; i < 300; ++i)
            {
                VstTimeInfo info{};
                // The tempo cycles from 100 to 106; the last block, i = 299, leaves 105.
                info.tempo = 100.0 + i % 7;
                info.flags = kVstTempoValid | (i % 5 == 0 ? kVstTransportChanged : 0);
                host.setTimeInfo(info);
                shell->processEvents(&events);
                shell->processReplacing(block.inPointers.data(), block.outPointers.data(), block.frames);
            }
            done = true;
        });
    std::vector<float> tempi;
    // Subscribers are called from the tick on this thread and not from the audio thread, so the
    // vector needs no lock.
    shell->getLocalEvents()->tempoChanged.connect([&](float bpm) { tempi.push_back(bpm); });
    int round = 0;
    while (!done)
    {
        effect()->setParameter(effect(), 0, static_cast<float>(round % 10) / 10.0f);
        shell->getLocalEvents()->noteOnRequest.fire(60, 100, 0, round % 2 == 0);
        shell->getMainTimer()->tick();
        idle();
        getChunkText();
        ++round;
    }
    audio.join();
    // Delivers a tempo that the audio thread set after the loop's last tick. Without it the last
    // value heard could lag behind getTempo().
    shell->getMainTimer()->tick();
    ASSERT_FALSE(tempi.empty());
    EXPECT_EQ(tempi.back(), shell->getTempo());
    EXPECT_EQ(engine->processCount.load(), 300);
}

/** A save the engine cannot write never reaches the host empty: the host gets back the chunk it
    gave last (else the last one written), and hears why once. */
TEST_F(Chunks, ASaveThatCannotBeWrittenHandsBackTheLastStateAndSaysWhyOnce)
{
    build();
    // Compact on purpose: the engine writes the same state with a newline and a tab, so the
    // comparison tells a chunk handed back from one written anew.
    const std::string given = "{\"v\":0.75}";
    setChunkText(given);
    engine->failsToWrite = true;
    alerts.clear();
    for (int save = 0; save < 3; ++save)
    {
        SCOPED_TRACE(save);
        EXPECT_EQ(getChunkText(), given);
    }
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_NE(alerts.alerts()[0].text.find("could not be written (a number that is not finite)"),
              std::string::npos)
        << alerts.alerts()[0].text;

    // Written again once it can be.
    engine->failsToWrite = false;
    engine->stateValue = 0.5;
    EXPECT_EQ(getChunkText(), "{\n\t\"v\":0.5\n}");
}

TEST_F(Chunks, AFailedSaveKeepsTheNewerOfTheStateGivenAndTheLastWrittenElseThePlaceholder)
{
    build();
    engine->failsToWrite = true;
    // Nothing has been given or written yet, so the placeholder is all there is to hand back.
    EXPECT_EQ(getChunkText(), VstPlugin::placeholderState);
    engine->failsToWrite = false;
    const std::string written = getChunkText();
    ASSERT_NE(written, VstPlugin::placeholderState);
    engine->failsToWrite = true;
    EXPECT_EQ(getChunkText(), written);

    // A state given, then changed and saved: the save holds the changes, newer than the state.
    engine->failsToWrite = false;
    // The given 0.75 is older than the save of 0.5 that follows, so the failed save after that has
    // to return the 0.5 text.
    setChunkText("{\"v\":0.75}");
    engine->stateValue = 0.5;
    const std::string changed = getChunkText();
    EXPECT_EQ(changed, "{\n\t\"v\":0.5\n}");
    engine->failsToWrite = true;
    EXPECT_EQ(getChunkText(), changed);
}

/** A chunk the engine could take only in part is handed back as given, on and off the message
    thread, until the host gives another or the user chooses a preset. */
TEST_F(Chunks, AChunkAppliedInPartIsHandedBackAsGiven)
{
    build();
    const std::string given = "{\"v\":0.125,\"kit\":\"what the content cannot give\"}";
    engine->appliesWhole = false;
    setChunkText(given);
    EXPECT_EQ(engine->stateValue, 0.125);
    // Even a later change in the engine does not replace the given text while it is being handed
    // back.
    engine->stateValue = 0.9;
    EXPECT_EQ(getChunkText(), given);

    const std::string parked = "{\"v\":0.375,\"kit\":\"parked\"}";
    EXPECT_EQ(setChunkOffThread(parked), 1);
    idle();
    EXPECT_EQ(engine->stateValue, 0.375);
    EXPECT_EQ(getChunkText(), parked);

    shell->stopHandingBackGivenChunks();
    // The engine writes again, and the "kit" member it could not take is gone from the text.
    EXPECT_EQ(getChunkText(), "{\n\t\"v\":0.375\n}");

    // A chunk applied whole is the engine's to write again.
    engine->appliesWhole = true;
    setChunkText(given);
    engine->stateValue = 0.625;
    EXPECT_EQ(getChunkText(), "{\n\t\"v\":0.625\n}");
}
