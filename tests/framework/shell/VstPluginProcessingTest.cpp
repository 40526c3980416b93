// plume-sanitize: address
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/shell/LocalEvents.h"
#include "tests/framework/VstPluginFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace Vuvazi;
using namespace VstPluginTesting;

namespace
{
// One half of a symmetric filter, from the taps next to the centre outwards. The centre tap, 0.5,
// is not in the table, so the gain for a constant signal is 0.5 plus twice the sum, about 0.99995.
constexpr float taps[9] = {0.31435624f,    -0.09475159f,  0.046314213f,    -0.02408817f,  0.012025041f,
                           -0.0054317084f, 0.0020742626f, -0.00057268824f, 5.1894494e-05f};

struct Processing : ShellFixture
{
    // A null argument means the block's own arrays; tests pass others to lay the buffers out
    // differently.
    void process(Block& block, float** inputs = nullptr, float** outputs = nullptr)
    {
        shell->processReplacing(inputs != nullptr ? inputs : block.inPointers.data(),
                                outputs != nullptr ? outputs : block.outPointers.data(), block.frames);
    }

    // Bytes are taken unsigned and cast, because midiData holds char and a status such as 0x90
    // does not fit a signed one.
    static VstMidiEvent midi(unsigned char status, unsigned char data1, unsigned char data2, int delta = 0)
    {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = delta;
        event.midiData[0] = static_cast<char>(status);
        event.midiData[1] = static_cast<char>(data1);
        event.midiData[2] = static_cast<char>(data2);
        return event;
    }
};
} // namespace

TEST_F(Processing, LowSampleRatesAreSilentAndLeaveTheEngineAlone)
{
    struct Case
    {
        float rate;
        bool processed;
    };
    build();
    engine->render = TestEngine::Render::constantOne;
    for (const Case& c :
         {Case{32000.0f, false}, Case{22050.0f, false}, Case{44100.0f, true}, Case{96000.0f, true}})
    {
        SCOPED_TRACE(c.rate);
        dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
        Block block(64);
        // Filled with 0.5 so that a 0 afterwards proves the shell wrote silence and did not just
        // leave the buffer alone.
        block.fillOutputs(0.5f);
        const int before = engine->processCount.load();
        process(block);
        EXPECT_EQ(engine->processCount.load() - before, c.processed ? 1 : 0);
        EXPECT_EQ(block.out[1][63], c.processed ? 1.0f : 0.0f);
    }
}

TEST_F(Processing, EngineGetsHostInputsUnlessTheyMustBeCopied)
{
    build();
    engine->render = TestEngine::Render::copyInputs;
    dispatch(effSetBlockSize, 0, 64);
    struct Case
    {
        const char* label;
        int layout; // 0 separate, 1 same array, 2 same first buffer
        float gain;
        bool copied;
    };
    // The engine can read the host's arrays directly only if nothing has to be changed and no
    // buffer is shared. With a shared buffer, rendering would overwrite input that is still to be
    // read.
    const Case cases[] = {
        {"separate arrays", 0, 1.0f, false},
        {"in place: same array", 1, 1.0f, true},
        {"in place: same first buffer", 2, 1.0f, true},
        {"input gain", 0, 0.5f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        shell->setInputGain(c.gain);
        Block block(64);
        for (int i = 0; i < 64; ++i)
            block.in[0][i] = block.in[1][i] = 0.25f + 0.001f * static_cast<float>(i);
        float* outputs[2] = {block.outPointers[0], block.outPointers[1]};
        float** inputs = block.inPointers.data();
        if (c.layout == 1) outputs[0] = inputs[0], outputs[1] = inputs[1];
        if (c.layout == 2) outputs[0] = inputs[0];
        // Layout 1 passes the very same pointer array for both sides. Layout 2 passes two arrays
        // that share only the left buffer, so comparing the arrays alone would miss it.
        float** outputArray = c.layout == 1 ? inputs : outputs;
        const float expectedLast = (0.25f + 0.063f) * c.gain;
        shell->processReplacing(inputs, outputArray, 64);
        // Compares the pointer arrays and not the samples: equal means that the engine was handed
        // the host's own inputs.
        EXPECT_EQ(engine->lastInputs == inputs, !c.copied);
        EXPECT_EQ(engine->lastFrames, 64);
        EXPECT_FLOAT_EQ(engine->firstInputSample, 0.25f * c.gain);
        EXPECT_FLOAT_EQ(outputArray[1][63], expectedLast);
    }
}

TEST_F(Processing, OversamplingRendersFactorTimesFramesAndSettlesAtTheDcGain)
{
    build();
    engine->render = TestEngine::Render::constantOne;
    dispatch(effSetBlockSize, 0, 128);
    float dcGain = 0.5f;
    // Each tap counts twice because the filter is symmetric about its centre.
    for (float tap : taps)
        dcGain += 2.0f * tap;
    EXPECT_NEAR(dcGain, 0.99995f, 1e-5f);
    // e is an exponent: 1 to 4 stand for 2, 4, 8 and 16 times the frames, so at 4 the engine
    // renders 128 << 4 = 2048.
    for (int e = 1; e <= 4; ++e)
    {
        SCOPED_TRACE(e);
        shell->setOversampling(e);
        Block block(128);
        // Several blocks are run so that the delay lines fill with the constant and the start-up
        // ramp is over before the last sample is read.
        for (int i = 0; i < 4; ++i)
            process(block);
        EXPECT_EQ(engine->lastFrames, 128 << e);
        // Every halving passes the signal through the filter once, hence the power of e, on top of
        // a fixed level of 0.8. For e = 4 this gives about 0.79986.
        const float expected = 0.8f * std::pow(dcGain, static_cast<float>(e));
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(block.out[c][127], expected, 2e-6f);
    }
}

TEST_F(Processing, OutputGainAndOversizedBlocks)
{
    build();
    engine->render = TestEngine::Render::constantOne;
    dispatch(effSetBlockSize, 0, 64);
    shell->setOutputGain(0.5f);
    Block big(128);
    process(big); // no scratch buffer needed: the engine renders into the host's outputs
    EXPECT_EQ(big.out[0][127], 0.5f);
    EXPECT_EQ(shell->getOversizedBlockCount(), 0u);

    shell->setOversampling(4);
    // The value 3 would still be in the buffer if the shell skipped the block without writing
    // silence.
    big.fillOutputs(3.0f);
    const int before = engine->processCount.load();
    process(big); // 128 x 16 does not fit buffers made for 64 x 16
    // A block that is too large is dropped whole: the engine is not called, the block is counted
    // and the host gets zeros.
    EXPECT_EQ(engine->processCount.load(), before);
    EXPECT_EQ(shell->getOversizedBlockCount(), 1u);
    EXPECT_EQ(big.out[0][5], 0.0f);
}

TEST_F(Processing, ANonFiniteSampleSilencesTheRestOfItsBlockAndIsReportedOnce)
{
    struct Case
    {
        const char* name;
        float gain;
        std::int32_t oversampling;
        const char* culprit; // what a rack named before the guard saw the block; null for nobody
        const char* reported;
    };
    const Case cases[] = {
        {"no gain, nobody named", 1.0f, 0, nullptr, "The instrument produced samples that are not numbers"},
        {"output gain, a rack named the module", 0.5f, 0, "@TarnFinalDelay", "\"@TarnFinalDelay\""},
        {"oversampled", 1.0f, 1, nullptr, "not numbers"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new shell for each case, because the report comes only once per shell.
        build();
        alerts.clear();
        dispatch(effSetBlockSize, 0, 64);
        shell->setOutputGain(c.gain);
        shell->setOversampling(c.oversampling);
        engine->render = TestEngine::Render::nanInOnes;
        // At twice the rate, engine frame 40 lies at host frame 40 / 2 = 20, so both settings
        // place the NaN at about the same host time.
        engine->impulsePosition = c.oversampling > 0 ? 40 : 20;
        // The name has to be noted before the block is processed, as the report uses what is known
        // when the bad sample is found.
        if (c.culprit != nullptr) shell->getNonFiniteReport()->noteModule(c.culprit, std::strlen(c.culprit));
        Block block(64);
        process(block);
        // Oversampled, the engine's frame 40 reaches the host at 20 or a little later, through the
        // decimators' delay.
        const float level = c.gain * (c.oversampling > 0 ? 0.8f : 1.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                const float sample = block.out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)];
                ASSERT_TRUE(std::isfinite(sample)) << ch << " " << i;
                // Without oversampling the cut is exact: samples 0 to 19 keep the level and
                // everything from 20 on is 0. Oversampled, the filter's delay moves the edge, so
                // only finiteness and the silent end are checked.
                if (c.oversampling == 0) EXPECT_EQ(sample, i < 20 ? level : 0.0f) << ch << " " << i;
            }
        EXPECT_EQ(block.out[1][63], 0.0f) << "both channels, to the end of the block";
        // One block with a NaN counts once, not once per channel.
        EXPECT_EQ(shell->getNonFiniteBlockCount(), 1u);
        EXPECT_EQ(alerts.count(), 0u) << "never inside the host's process call";

        // The next block plays again, and the report comes once, from the plug-in's own timer
        // with no editor open.
        engine->render = TestEngine::Render::constantOne;
        // These clean blocks fill the decimators' history again. A NaN left in a delay line would
        // keep spoiling the sums it is part of.
        for (int k = 0; k < 8; ++k)
            process(block);
        EXPECT_NEAR(block.out[0][63], level, 0.05f) << "the decimators were cleared of the NaN";
        ASSERT_EQ(shell->getEditor(), nullptr);
        shell->getMainTimer()->tick();
        engine->render = TestEngine::Render::nanInOnes;
        process(block);
        shell->getMainTimer()->tick();
        // Two bad blocks and two ticks have passed, yet there is still one alert.
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_NE(alerts.alerts()[0].text.find(c.reported), std::string::npos) << alerts.alerts()[0].text;
        destroy();
    }
}

TEST(VstPluginDecimator, ImpulsesAtEvenAndOddPositions)
{
    struct Case
    {
        int position;
        std::vector<std::pair<int, float>> expected; // output index, value; every other output is 0
    };
    // An impulse at input 10 meets the outer taps only: they rise from taps[8] at output 5 to
    // taps[0] at output 13, then fall from taps[0] at 14 to taps[8] at 22.
    std::vector<std::pair<int, float>> even;
    for (int k = 0; k < 9; ++k)
        even.push_back({5 + k, taps[8 - k]});
    for (int k = 0; k < 9; ++k)
        even.push_back({14 + k, taps[k]});
    // Output m has its centre tap on input 2m - 17. For input 11 that is m = 14, giving 0.5 there
    // and 0 elsewhere, since the filter has no other taps at even distances from its centre.
    const Case cases[] = {{10, even}, {11, {{14, 0.5f}}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        // Two inputs make one output, so the odd splits 1 and 11 are rounded up to 2 and 12. A
        // split of 64 leaves nothing for the second call, which must then write nothing.
        for (int split : {64, 1, 11, 22, 40})
        {
            SCOPED_TRACE(split);
            VstPlugin::Decimator decimator;
            std::vector<float> input(64, 0.0f);
            input[static_cast<size_t>(c.position)] = 1.0f;
            // Starts at -1, a value no case expects, so an output that was never written shows up.
            std::vector<float> output(32, -1.0f);
            // Blocks of any even size: the delay line carries the filter across them.
            const int first = split % 2 == 0 ? split : split + 1;
            decimator.process(input.data(), output.data(), first / 2);
            decimator.process(input.data() + first, output.data() + first / 2, (64 - first) / 2);
            std::vector<float> expected(32, 0.0f);
            for (const auto& [index, value] : c.expected)
                expected[static_cast<size_t>(index)] = value;
            for (int m = 0; m < 32; ++m)
                EXPECT_FLOAT_EQ(output[static_cast<size_t>(m)], expected[static_cast<size_t>(m)]) << m;
        }
    }
}

TEST(VstPluginDecimator, WorksInPlace)
{
    std::vector<float> samples(256);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(0.05f * static_cast<float>(i));
    std::vector<float> separate(128);
    VstPlugin::Decimator a, b;
    // The separate run has to come first, because the run in place overwrites the first half of
    // samples. Two decimators are used so that both start with an empty delay line.
    a.process(samples.data(), separate.data(), 128);
    b.process(samples.data(), samples.data(), 128);
    for (size_t m = 0; m < 128; ++m)
        ASSERT_EQ(samples[m], separate[m]) << m;
}

TEST(VstPluginUpsampler, InterpolatesLinearlyFromThePreviousSample)
{
    VstPlugin::Upsampler upsampler;
    upsampler.factor = 4;
    // step has to be 1 / factor, here 1 / 4; both are set by hand because the upsampler is used
    // without a shell.
    upsampler.step = 0.25f;
    const float input[2] = {1.0f, 2.0f};
    float output[8] = {};
    upsampler.process(input, output, 2);
    // The ramp starts from a previous sample of 0 and climbs to 1 in four steps, so each input
    // value is reached on the last of its four outputs.
    const float expected[8] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(output[i], expected[i]);
    // The last input is kept as the starting point for the next block, which keeps the ramp
    // unbroken between blocks.
    EXPECT_EQ(upsampler.previous, 2.0f);
}

TEST_F(Processing, TempoChangeReachesSubscribersAtTheNextTick)
{
    host.setCanDo("sendVstTimeInfo", 1);
    VstTimeInfo info{};
    info.tempo = 120.0;
    info.flags = kVstTempoValid;
    host.setTimeInfo(info);
    build();
    EXPECT_FLOAT_EQ(shell->getTempo(), 119.0f);
    // The start-up tempo counts as a change, but it is not the host's.
    EXPECT_TRUE(shell->hasTempo());
    EXPECT_FALSE(shell->hasHostTempo());
    std::vector<float> heard;
    shell->getLocalEvents()->tempoChanged.connect([&](float bpm) { heard.push_back(bpm); });

    struct Step
    {
        double hostTempo;
        std::vector<float> heardAfterTick;
        bool flagged;
    };
    // From the starting 119 the first step is a change. The repeated 128 neither sets the flag nor
    // calls anyone, and the 0 leaves 128 in place although it is marked valid.
    const Step steps[] = {
        {120.0, {120.0f}, true},
        {128.0, {120.0f, 128.0f}, true},
        {128.0, {120.0f, 128.0f}, false},
        {0.0, {120.0f, 128.0f}, false}, // a tempo that is no tempo is ignored
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.hostTempo);
        info.tempo = step.hostTempo;
        host.setTimeInfo(info);
        // Cleared before each block so that the flag tells about this step alone.
        shell->clearTempoChanged();
        const size_t before = heard.size();
        Block block(32);
        process(block);
        EXPECT_EQ(heard.size(), before); // not from the audio callback
        EXPECT_EQ(shell->hasTempo(), step.flagged);
        shell->getMainTimer()->tick();
        EXPECT_EQ(heard, step.heardAfterTick);
    }
    EXPECT_FLOAT_EQ(shell->getTempo(), 128.0f);
    // Follows from the kept 128; a tempo of 0 let through would have made this a division by zero.
    EXPECT_FLOAT_EQ(shell->getInverseTempo(), 1.0f / 128.0f);
    EXPECT_TRUE(shell->hasHostTempo());
}

TEST_F(Processing, TransportFlags)
{
    host.setCanDo("sendVstTimeInfo", 1);
    build();
    struct Case
    {
        int flags;
        int started;
        int stopped;
    };
    // The changed flag decides whether anything is reported, and the playing flag only which way:
    // changed and playing is a start, changed alone a stop. Playing without a change is no news.
    const Case cases[] = {
        {kVstTransportChanged | kVstTransportPlaying, 1, 0},
        {kVstTransportChanged, 0, 1},
        {kVstTransportPlaying, 0, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        VstTimeInfo info{};
        info.flags = c.flags;
        host.setTimeInfo(info);
        engine->transportStarted = engine->transportStopped = 0;
        Block block(16);
        process(block);
        EXPECT_EQ(engine->transportStarted, c.started);
        EXPECT_EQ(engine->transportStopped, c.stopped);
    }
}

TEST_F(Processing, TheHostTransportOfEachBlockIsKeptForTheEngine)
{
    host.setCanDo("sendVstTimeInfo", 1);
    build();
    struct Case
    {
        const char* name;
        int flags;
        double position;
        double barStart;
        int numerator;
        int denominator;
        bool playing;
        bool hasPosition;
        double keptPosition;
        double keptBarStart;
        bool hasTimeSignature;
        double beatsPerBar;
    };
    const double nan = std::nan("");
    const int all = kVstTransportPlaying | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid;
    // Beats are quarter notes, so 6/8 gives 6 x 4 / 8 = 3 per bar. A bar start after the position
    // (4.0 against 3.0) is dropped to 0 while the position stays. A NaN position clears both, and
    // a numerator of 0 makes the signature invalid.
    const Case cases[] = {
        {"playing, 6/8", all, 13.5, 12.0, 6, 8, true, true, 13.5, 12.0, true, 3.0},
        {"stopped", all & ~kVstTransportPlaying, 2.0, 0.0, 4, 4, false, true, 2.0, 0.0, true, 4.0},
        {"no position", kVstTransportPlaying, 7.0, 4.0, 4, 4, true, false, 0.0, 0.0, false, 4.0},
        {"bar after the position", all, 3.0, 4.0, 4, 4, true, true, 3.0, 0.0, true, 4.0},
        {"position not finite", all, nan, 0.0, 4, 4, true, false, 0.0, 0.0, true, 4.0},
        {"signature of 0", all, 1.0, 0.0, 0, 4, true, true, 1.0, 0.0, false, 4.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VstTimeInfo info{};
        info.flags = c.flags;
        info.ppqPos = c.position;
        info.barStartPos = c.barStart;
        info.timeSigNumerator = c.numerator;
        info.timeSigDenominator = c.denominator;
        host.setTimeInfo(info);
        HostTransport* transport = shell->getHostTransport();
        ASSERT_NE(transport, nullptr);
        // A value the shell would not leave by itself, so the 0 afterwards proves that each block
        // resets the frame.
        transport->frame = 99;
        const std::uint64_t before = transport->block;
        Block block(16);
        process(block);
        EXPECT_EQ(transport->block, before + 1);
        EXPECT_EQ(transport->frame, 0);
        EXPECT_EQ(transport->playing, c.playing);
        EXPECT_EQ(transport->hasPosition, c.hasPosition);
        EXPECT_EQ(transport->position, c.keptPosition);
        EXPECT_EQ(transport->barStart, c.keptBarStart);
        EXPECT_EQ(transport->hasTimeSignature, c.hasTimeSignature);
        // Rows without a valid signature do not check beatsPerBar.
        if (c.hasTimeSignature)
        {
            EXPECT_EQ(transport->beatsPerBar, c.beatsPerBar);
        }
    }
}

TEST_F(Processing, HostEventsAreSeenInTheNextBlockOnly)
{
    build();
    VstMidiEvent note = midi(0x90, 60, 100, 3);
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    dispatch(effProcessEvents, 0, 0, &events);
    Block block(32);
    process(block);
    ASSERT_EQ(engine->eventCount, 1u);
    EXPECT_EQ(engine->seen[0][1], 60);
    // No new events were sent, so the note from the first block must not be played a second time.
    process(block);
    EXPECT_EQ(engine->eventCount, 0u);
}

TEST_F(Processing, MidiRequestsGoToTheEngineAndOptionallyTheHost)
{
    build();
    LocalEvents* hub = shell->getLocalEvents();
    struct Case
    {
        const char* label;
        std::function<void()> request;
        bool toHost;
        std::array<unsigned char, 3> message;
    };
    // Channel 255 asks for the default and ends as 0x90, while channel 3 gives 0x93. Pitch bend is
    // sent as 14 bits, low seven first: 0.5 becomes 8192 = 0x2000, hence 0x00 and 0x40, and 1.0
    // becomes 16383, hence 0x7F twice.
    const Case cases[] = {
        {"note to host, default channel",
         [&] { hub->noteOnRequest.fire(60, 100, 255, true); },
         true,
         {0x90, 60, 100}},
        {"note to the engine only",
         [&] { hub->noteOnRequest.fire(61, 90, 3, false); },
         false,
         {0x93, 61, 90}},
        {"controller", [&] { hub->controlChangeRequest.fire(7, 64, 1, false); }, false, {0xB1, 7, 64}},
        {"pitch bend full", [&] { hub->pitchBendRequest.fire(1.0f, 0, true); }, true, {0xE0, 0x7F, 0x7F}},
        {"pitch bend centre", [&] { hub->pitchBendRequest.fire(0.5f, 0, false); }, false, {0xE0, 0x00, 0x40}},
        {"pitch bend bottom", [&] { hub->pitchBendRequest.fire(0.0f, 0, false); }, false, {0xE0, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Drops the calls of earlier cases, so that only this request's events to the host are
        // counted.
        host.clearCalls();
        c.request();
        Block block(32);
        process(block);
        ASSERT_EQ(engine->eventCount, 1u);
        EXPECT_EQ(engine->seen[0], c.message);
        const auto sent = host.callsOf(audioMasterProcessEvents);
        // The engine gets the message in every case; the last argument of the request only decides
        // whether the host gets it too.
        ASSERT_EQ(sent.size(), c.toHost ? 1u : 0u);
        if (c.toHost)
        {
            ASSERT_EQ(sent[0].events.size(), 1u);
            EXPECT_EQ(sent[0].events[0].midiData[0], c.message[0]);
        }
    }
}

TEST_F(Processing, GeneratorsHoldAtMost256EventsPerBlock)
{
    build();
    // The modulo keeps note numbers within the seven bits of a MIDI data byte. Of the 300
    // requests, 44 find no room and are dropped.
    for (int i = 0; i < 300; ++i)
        shell->getLocalEvents()->noteOnRequest.fire(static_cast<unsigned char>(i % 128), 1, 0, false);
    engine->eventCount = 0;
    Block block(32);
    process(block);
    EXPECT_EQ(engine->eventCount, 256u);
}

TEST_F(Processing, WithoutMidiOutRequestsDoNothing)
{
    // Without MIDI out even the request meant for the engine alone, with false as its last
    // argument, produces no event.
    build(R"({"hasMidiOut":false})");
    shell->getLocalEvents()->noteOnRequest.fire(60, 100, 0, true);
    shell->getLocalEvents()->noteOnRequest.fire(60, 100, 0, false);
    Block block(32);
    process(block);
    EXPECT_EQ(engine->eventCount, 0u);
    EXPECT_EQ(host.countOf(audioMasterProcessEvents), 0u);
}

TEST_F(Processing, AudioCallsRunFirstEvenInSilentBlocks)
{
    build();
    // At 32000 Hz the shell only writes silence and does not call the engine, but the queued call
    // still has to run.
    dispatch(effSetSampleRate, 0, 0, nullptr, 32000.0f);
    int ran = 0;
    // The queue takes a plain function and two pointers, so the lambda captures nothing and gets
    // the counter as its first argument. The counter has to live until the block has been
    // processed.
    shell->getAudioCalls().push([](void* counter, void*) { ++*static_cast<int*>(counter); }, &ran, nullptr);
    Block block(16);
    process(block);
    EXPECT_EQ(ran, 1);
}
