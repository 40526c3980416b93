// plume-sanitize: address
#include "tests/engine/RoutingFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Reru::NamedInputEffect;
using Reru::NamedInputMixerEffect;
using Reru::NamedOutputEffect;
using Reru::ReruEffect;
using RoutingTest::ScaleEffect;
using RoutingTest::setAndApply;
using Stereo = AudioPathTest::Stereo;

// Length in samples of the blocks the NamedSignalsTest cases render; the four-output test below
// uses 256 instead.
constexpr std::int32_t frames = 64;

class NamedSignalsTest : public ::testing::Test
{
protected:
    NamedOutputEffect* addOutput(const std::string& uid)
    {
        return routing.addEffect<NamedOutputEffect>("@NamedOut", uid);
    }
    // An empty source is allowed and leaves the input unconnected, as the state test needs.
    NamedInputEffect* addInput(const std::string& source)
    {
        auto* input = routing.addEffect<NamedInputEffect>("@NamedIn");
        input->setSource(source);
        return input;
    }
    // The tests put a scale between an output and an input so that the tapped signal and the
    // signal in the buffer differ; a factor of 0 leaves the tap as the one thing to hear.
    ScaleEffect* addScale(float factor)
    {
        auto* scale = routing.addEffect<ScaleEffect>("@TestScale");
        scale->factor = factor;
        return scale;
    }
    /** Renders a constant block through the effects in order; answers the left output. */
    float render(const std::vector<ReruEffect*>& rack, float value)
    {
        // The effects share this one buffer, so each reads what the one before it left there, and
        // the order of the rack decides the result.
        Stereo audio(frames, value);
        RoutingTest::renderInPlace(rack, audio);
        // One left sample is returned for the whole block, so both channels are compared first:
        // the figure then stands for the right one too.
        EXPECT_EQ(audio.left, audio.right);
        return audio.left.back();
    }

    RoutingTest::Routing routing;
};

TEST_F(NamedSignalsTest, AnInputHearsThisBlockOrThePreviousOneByRenderOrder)
{
    NamedOutputEffect* out = addOutput("out");
    // Without this the constant would reach the input directly and the test would pass even if the
    // tap were dead. In block 3 the output taps 3, the scale leaves 0, and the 3 at the end must
    // come from the tap.
    ScaleEffect* silence = addScale(0.0f);
    NamedInputEffect* in = addInput("out");
    // Rendered after the output in the same block, the input hears that block.
    for (int block = 1; block <= 3; ++block)
        EXPECT_FLOAT_EQ(render({out, silence, in}, static_cast<float>(block)), static_cast<float>(block));
    // Rendered before it (say, in an earlier rack), the input hears the block before.
    for (int block = 4; block <= 6; ++block)
    {
        // At block 4 the tap still holds the 3 that the last pass of the loop above left, so an
        // input fed with zeros gives 3.
        EXPECT_FLOAT_EQ(render({in}, 0.0f), static_cast<float>(block - 1));
        // Rendered after the input, this fills the tap for the next pass: the 4 written here is
        // heard at block 5.
        render({out}, static_cast<float>(block));
    }
}

TEST_F(NamedSignalsTest, DryWetMixesTheTapIntoTheInput)
{
    NamedOutputEffect* out = addOutput("out");
    // The output taps 1 before the scale halves the signal, so at 0.5 the mix is 0.5 × 0.5 + 0.5 ×
    // 1 = 0.75.
    ScaleEffect* half = addScale(0.5f);
    NamedInputEffect* in = addInput("out");
    const std::vector<ReruEffect*> rack{out, half, in};
    struct Case
    {
        float dryWet;
        float expected; // tap 1, input 0.5
    };
    for (const Case& c : {Case{0.0f, 0.5f}, Case{0.5f, 0.75f}, Case{1.0f, 1.0f}})
    {
        SCOPED_TRACE(c.dryWet);
        setAndApply(in, ReruEffect::dryWetParameter, c.dryWet);
        EXPECT_FLOAT_EQ(render(rack, 1.0f), c.expected);
    }
}

TEST_F(NamedSignalsTest, RenameKeepsTheLinkRemovalAndLevelChangesDropIt)
{
    NamedOutputEffect* out = addOutput("out");
    ScaleEffect* silence = addScale(0.0f);
    NamedInputEffect* in = addInput("out");
    const std::vector<ReruEffect*> rack{out, silence, in};
    EXPECT_FLOAT_EQ(render(rack, 0.5f), 0.5f);

    // The input is not told of the new name here: its source has to follow the output's uid by
    // itself.
    out->setUid("renamed");
    EXPECT_EQ(in->getSource(), "renamed");
    EXPECT_FLOAT_EQ(render(rack, 0.25f), 0.25f);

    out->changeProcessingLevel(1); // rebuilds the voices: the link goes
    EXPECT_EQ(in->getSource(), "");
    EXPECT_FLOAT_EQ(render(rack, 0.25f), 0.0f); // own output: the silenced signal passes

    // Dropping the link also cleared the stored name, so the source must be set again before the
    // removal can be tested.
    in->setSource("renamed", 0);
    EXPECT_FLOAT_EQ(render(rack, 0.125f), 0.125f);
    routing.requestRemoval("renamed");
    EXPECT_EQ(in->getSource(), "");
    // The rack vector still lists the removed output, so from here on the effects to render are
    // named one by one.
    EXPECT_FLOAT_EQ(render({silence, in}, 0.125f), 0.0f);
}

TEST_F(NamedSignalsTest, ABypassedOutputIsHeardAsSilence)
{
    NamedOutputEffect* out = addOutput("out");
    NamedInputEffect* in = addInput("out");
    const std::vector<ReruEffect*> rack{out, in};
    EXPECT_FLOAT_EQ(render(rack, 0.5f), 0.5f);
    // Bypass is not the same as having no source: an input without a source would pass the 0.5 in
    // its buffer, while here the result is 0.
    out->setBypassed(true);
    EXPECT_FLOAT_EQ(render(rack, 0.5f), 0.0f);
}

TEST_F(NamedSignalsTest, AnOutOfRangeTapIsNoSource)
{
    NamedOutputEffect* out = addOutput("out");
    NamedInputEffect* in = addInput("out");
    const std::vector<ReruEffect*> rack{out, in};
    struct Case
    {
        const char* state;
        // 0.25 means the output's tap was heard, 0.5 that the input found no source and passed its
        // own signal.
        float expected;
    };
    const Case cases[] = {
        {R"({"sourcePlugin": "out", "sourceTap": 1})", 0.5f},
        {R"({"sourcePlugin": "out", "sourceTap": -1})", 0.5f},
        {R"({"sourcePlugin": "out", "sourceTap": 9223372036854775807})", 0.5f},
        {R"({"sourcePlugin": "out", "sourceTap": "0"})", 0.25f}, // not an integer: tap 0
        {R"({"sourcePlugin": "out"})", 0.25f},
        {R"({"sourcePlugin": 7})", 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        // Malformed values are not an error: the call still answers true. Each state replaces the
        // one before it, so a case does not lean on its predecessor.
        EXPECT_TRUE(in->readRoutingState(RoutingTest::parseObject(c.state)));
        // The output's tap holds this block's 0.25 once rendered; without a source the input passes.
        Stereo audio(frames, 0.25f);
        RoutingTest::renderInPlace({out}, audio);
        // A second buffer with another level keeps the input's own signal apart from the tapped
        // 0.25.
        Stereo through(frames, 0.5f);
        RoutingTest::renderInPlace({in}, through);
        EXPECT_FLOAT_EQ(through.left.back(), c.expected);
    }
}

TEST_F(NamedSignalsTest, StateKeepsTheSourceAndOutputPair)
{
    NamedInputEffect* in = addInput("");
    EXPECT_EQ(in->getPhysOut(), -1);
    // This test adds no effect called "a"; the name is kept and saved without one.
    EXPECT_TRUE(in->readRoutingState(
        RoutingTest::parseObject(R"({"sourcePlugin": "a", "sourceTap": 0, "physOut": 2})")));
    picojson::object saved;
    in->writeRoutingState(saved);
    EXPECT_EQ(saved["sourcePlugin"].get<std::string>(), "a");
    EXPECT_EQ(saved["sourceTap"].get<std::int64_t>(), 0);
    EXPECT_EQ(saved["physOut"].get<std::int64_t>(), 2);
    // Keys left out of a state go back to their defaults instead of keeping the old values: no
    // source, and -1 for no output pair.
    EXPECT_TRUE(in->readRoutingState(picojson::object()));
    EXPECT_EQ(in->getPhysOut(), -1);
    EXPECT_EQ(in->getSource(), "");
}

/** An instrument with four outputs rendering its master rack through the audio path. */
TEST(NamedInputOutputPair, WritesChannelsTwoAndThreeAndSilenceWithoutSource)
{
    RoutingTest::Routing routing(R"({"numOutputs": 4})");
    Reru::ReruInstrument* instrument = routing.setup.instrument.get();
    // Current and target are set together, so the gains have nothing left to glide to and the
    // expected figures are the rack's alone.
    for (Reru::DeZipper* gain : {&instrument->getAudioPath().leftGain, &instrument->getAudioPath().rightGain})
        gain->current = gain->target = 1.0f;
    // A constant 0.5, built by hand: parent, level and voices are set up before the effect joins
    // the rack.
    auto* source = new RoutingTest::RampSource(instrument, "source", 0.5f, 0.0f);
    source->start();
    source->setParentInstrument(instrument);
    source->setProcessingLevel(1);
    source->rebuildVoices(false, true);
    instrument->effects.addPlugin(source);
    // Rack order gives the figures: the output taps 0.5, the scale then leaves 0.25 for channels 0
    // and 1, and the input sends the tapped 0.5 to its pair.
    routing.addEffect("@NamedOut", "out");
    routing.addEffect<ScaleEffect>("@TestScale")->factor = 0.5f;
    auto* in = routing.addEffect<NamedInputEffect>("@NamedIn");
    in->setSource("out");
    // The number is the zero-based first channel of the pair, here channels 2 and 3.
    in->setPhysOut(2);

    const auto render = [&]
    {
        // The 9 is a marker: a channel that still shows it was not written, while a 0 shows that
        // silence was written.
        std::vector<std::vector<float>> channels(4, std::vector<float>(256, 9.0f));
        for (int c = 0; c < 2; ++c)
            std::fill(channels[static_cast<std::size_t>(c)].begin(),
                      channels[static_cast<std::size_t>(c)].end(), 0.0f);
        float* pointers[4] = {channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data()};
        AudioPathTest::EventList none;
        instrument->processReplacingBlockSplitByEvents(&none, nullptr, pointers, 256);
        return channels;
    };
    // This block's output is dropped; the figures below are read from the second one.
    render();
    std::vector<std::vector<float>> out = render();
    EXPECT_FLOAT_EQ(out[0][200], 0.25f); // the rack's own signal passes unchanged
    EXPECT_FLOAT_EQ(out[2][0], 0.5f);
    EXPECT_FLOAT_EQ(out[3][255], 0.5f);

    // With its source gone the input still writes its pair, so channels 2 and 3 must read 0 and
    // not the marker 9.
    routing.requestRemoval("out");
    out = render();
    EXPECT_FLOAT_EQ(out[1][10], 0.25f);
    EXPECT_EQ(out[2][0], 0.0f);
    EXPECT_EQ(out[3][255], 0.0f);

    // A pair past the outputs is left alone.
    in->setPhysOut(3);
    // Pair 3 would need channels 3 and 4, but the last channel is 3. An input without a source
    // writes silence to a valid pair, so the surviving 9 shows that nothing was written.
    in->setSource("missing");
    out = render();
    EXPECT_EQ(out[3][0], 9.0f);
}

TEST_F(NamedSignalsTest, MixerStartsWithTwoSlotsAtHalfGain)
{
    auto* mixer = routing.addEffect<NamedInputMixerEffect>("@NamedInMixer");
    EXPECT_EQ(mixer->getNumSlots(), 2);
    // Five parameters with default 1, then one "Mix" for each of the eight possible slots, though
    // two slots are in use. Index 5 is "Mix 1" and index 12 is "Mix 8".
    EXPECT_EQ(mixer->getNumParameters(), 13);
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(mixer->getParameterDefault(i), 1.0f) << i;
    for (std::int32_t i = 5; i < 13; ++i)
    {
        EXPECT_FLOAT_EQ(mixer->getParameterDefault(i), 0.5f) << i;
        EXPECT_EQ(mixer->getParameterName(i), "Mix " + std::to_string(i - 4));
    }
    for (int s = 0; s < NamedInputMixerEffect::numSlots; ++s)
        EXPECT_EQ(mixer->getRecord(s), Reru::SourceRecord()) << s;
    EXPECT_FLOAT_EQ(RoutingTest::activeVoice<NamedInputMixerEffect::Voice>(mixer)->gains[0].coefficient,
                    std::exp(-2.0f * 3.14159265f / 441.0f));
}

TEST_F(NamedSignalsTest, MixerAddsHalfOfEachTap)
{
    NamedOutputEffect* first = addOutput("one");
    NamedOutputEffect* second = addOutput("two");
    auto* mixer = routing.addEffect<NamedInputMixerEffect>("@NamedInMixer");
    mixer->setSlotSource(0, "one", 0);
    mixer->setSlotSource(1, "two", 0);
    mixer->setSlotSource(2, "two", 0); // beyond "numSlots": not heard
    render({first}, 0.2f);
    render({second}, 0.6f);
    // The mixer's own input of 1 leaves no trace: the result is 0.5 × 0.2 + 0.5 × 0.6 = 0.4.
    EXPECT_FLOAT_EQ(render({mixer}, 1.0f), 0.5f * (0.2f + 0.6f));

    // A slot whose tap does not exist adds nothing.
    mixer->setSlotSource(1, "two", 3);
    render({first}, 0.2f);
    EXPECT_FLOAT_EQ(render({mixer}, 1.0f), 0.1f);

    // Without smoothing a "Mix" change applies from the next block's first sample.
    RoutingTest::applySettings(mixer, R"({"dezipperTimeMs": 0.0})");
    // Parameter 5 is "Mix 1", the gain of slot 0. Slot 1 still points at a missing tap, so the sum
    // is 1 × 0.2.
    setAndApply(mixer, 5, 1.0f);
    render({first}, 0.2f);
    Stereo audio(frames, 1.0f);
    RoutingTest::renderInPlace({mixer}, audio);
    // The first sample is what tells: a gain still gliding up from 0.5 would start below 0.2. The
    // fixture's render answers the last sample, hence the buffer made here.
    EXPECT_FLOAT_EQ(audio.left.front(), 0.2f);
}

TEST_F(NamedSignalsTest, MixerSavesEightSourcesWhateverItsSlots)
{
    auto* mixer = routing.addEffect<NamedInputMixerEffect>("@NamedInMixer");
    mixer->setSlotSource(1, "b", 0);
    picojson::object saved;
    mixer->writeRoutingState(saved);
    const picojson::array& sources = saved["sources"].get<picojson::array>();
    // The position in the list is the slot number, so unused slots are saved too and "b" stays at
    // index 1.
    ASSERT_EQ(sources.size(), 8u);
    EXPECT_EQ(sources[1].get("sourcePlugin").get<std::string>(), "b");

    struct Case
    {
        const char* state;
        const char* slot0;
        const char* slot7;
    };
    // Entries are read by position. A value that is not an object blanks its slot without moving
    // the next one up, and a ninth entry is ignored. All cases share one mixer, so the "h" of the
    // third must also be gone after the fourth.
    const Case cases[] = {
        {R"({"sources": [{"sourcePlugin": "x"}]})", "x", ""},
        {R"({"sources": [1, {"sourcePlugin": "y"}]})", "", ""},
        {R"({"sources": [{"sourcePlugin": "a"}, {}, {}, {}, {}, {}, {}, {"sourcePlugin": "h"},
                         {"sourcePlugin": "extra"}]})",
         "a", "h"},
        {R"({"sources": "none"})", "", ""},
        {"{}", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        EXPECT_TRUE(mixer->readRoutingState(RoutingTest::parseObject(c.state)));
        EXPECT_EQ(mixer->getRecord(0).sourcePlugin, c.slot0);
        EXPECT_EQ(mixer->getRecord(7).sourcePlugin, c.slot7);
    }
    // The slot count is held between 0 and 8.
    RoutingTest::applySettings(mixer, R"({"numSlots": 99})");
    EXPECT_EQ(mixer->getNumSlots(), 8);
    RoutingTest::applySettings(mixer, R"({"numSlots": -3})");
    EXPECT_EQ(mixer->getNumSlots(), 0);
}

TEST_F(NamedSignalsTest, PerNoteSourcesFollowTheOwnerVoice)
{
    // A named output at one voice per note, started for two notes on behalf of two owner voices.
    auto* out = routing.addEffect<NamedOutputEffect>("@NamedOut", "perNote");
    out->setProcessingLevel(0);
    out->rebuildVoices(false, false);
    EngineTest::BaseModulePtr owners =
        EngineTest::makeBaseModule(routing.setup.instrument.get(), "owners", 0);
    // The last argument is the owner voice; the owners themselves have none.
    Vuvazi::IVoice* firstOwner = owners->startLinkedVoice(60, 100, 0, nullptr);
    Vuvazi::IVoice* secondOwner = owners->startLinkedVoice(62, 100, 0, nullptr);
    Vuvazi::IVoice* firstTap = out->startLinkedVoice(60, 100, 0, firstOwner);
    Vuvazi::IVoice* secondTap = out->startLinkedVoice(62, 100, 0, secondOwner);
    ASSERT_NE(firstTap, nullptr);
    ASSERT_NE(secondTap, nullptr);

    EngineTest::BaseModulePtr askers =
        EngineTest::makeBaseModule(routing.setup.instrument.get(), "askers", 0);
    // This voice shares its owner with firstTap. It must get that tap although secondTap started
    // later, which is the one the fallback would pick.
    Vuvazi::IVoice* asking = askers->startLinkedVoice(60, 100, 0, firstOwner);
    // The lookup works on the voice manager taken from this object, which stays in scope for both
    // lookups.
    Vuvazi::InternalSynth::VoiceManagerUse use(*out);
    EXPECT_EQ(NamedInputEffect::findTapPoints(*out, use.manager, asking),
              dynamic_cast<Reru::VoiceTapPoints*>(firstTap));
    // A voice with no owner takes the last active voice.
    Vuvazi::IVoice* loose = askers->startLinkedVoice(64, 100, 0, nullptr);
    EXPECT_EQ(NamedInputEffect::findTapPoints(*out, use.manager, loose),
              dynamic_cast<Reru::VoiceTapPoints*>(secondTap));
    // The tap voices let go of their owners before the owners go.
    out->stopAllVoices(false);
}
} // namespace
