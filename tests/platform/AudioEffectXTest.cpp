// plume-sanitize: address
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/Vst2Names.h"
#include "tests/support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using TestSupport::ScriptedHost;

namespace
{
// CCONST packs the four characters into one integer, so a single comparison checks the record's
// uniqueID.
constexpr VstInt32 kToyId = CCONST('T', 'o', 'y', '1');

// Remembers what the dispatcher passes on to an editor, so that a test can read it back from the
// fields.
class ToyEditor : public AEffEditor
{
public:
    ToyEditor(AudioEffect* effect, bool* destroyed) : AEffEditor(effect), destroyed(destroyed)
    {
        // The fields run top, left, bottom, right, so the editor is 400 wide and 300 high.
        rect = {0, 0, 300, 400};
    }
    ~ToyEditor() override { *destroyed = true; }

    // Hands out a pointer to the member, not a copy, so the rectangle is valid only while the
    // editor lives.
    bool getRect(ERect** out) override
    {
        *out = &rect;
        return true;
    }
    void idle() override { ++idles; }
    // Returning true marks the wheel move as used; the editor test sees it as a 1 from the
    // dispatcher.
    bool onWheel(float distance) override
    {
        wheel = distance;
        return true;
    }

    ERect rect;
    int idles = 0;
    float wheel = 0.0f;
    // Points at a flag in the test, which must outlive the editor: the flag is read after the
    // editor has been deleted.
    bool* destroyed;
};

/** Three parameters (gain, pan, a meter the host must not write), one program, a text state.
    It throws from any operation on request, to show the entry points contain it. */
class ToyEffect : public AudioEffectX
{
public:
    // The base class gets one program and three parameters. The calls below fill in the rest of
    // the AEffect record, which RecordDescribesThePlugIn reads back field by field.
    ToyEffect(audioMasterCallback host, bool* destroyed) : AudioEffectX(host, 1, 3), destroyed(destroyed)
    {
        setUniqueID(kToyId);
        setNumInputs(2);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
        setInitialDelay(7);
        // Replaces the record's setParameter pointer, so host writes pass the automation check
        // while calls made on the object itself do not.
        setParameterEntryPoint(&setAutomatableParameter);
    }
    ~ToyEffect() override { *destroyed = true; }

    // Entry point for host writes. It goes through guardedCall, so a bad record or an exception
    // from setParameter ends here. The result is dropped, since the host expects none. A write to
    // index 1 goes on to setParameter; one to index 2 stops at the check.
    static void setAutomatableParameter(AEffect* effect, VstInt32 index, float value)
    {
        guardedCall(effect, false,
                    [&](AudioEffect& object)
                    {
                        // The downcast holds because only this class's constructor installs this
                        // function in a record.
                        auto& self = static_cast<ToyEffect&>(object);
                        if (self.canParameterBeAutomated(index)) self.setParameter(index, value);
                        return true;
                    });
    }

    // Where a method calls this before it touches any state, a failed call leaves that state as it
    // was.
    void maybeThrow()
    {
        if (throwing) throw std::runtime_error("toy failure");
    }

    void open() override
    {
        maybeThrow();
        log.push_back("open");
    }
    // Logs before it may throw, so a failing close still leaves its entry. open does the reverse
    // and logs only when it succeeds.
    void close() override
    {
        log.push_back("close");
        maybeThrow();
    }
    void suspend() override { log.push_back("suspend"); }
    void resume() override
    {
        // Asks the host for events on each resume; the lifecycle test finds this as one
        // audioMasterWantMidi call with value 1.
        wantEvents();
        log.push_back("resume");
    }
    void setSampleRate(float rate) override
    {
        // The base class keeps the value that getSampleRate returns, so it has to be called as
        // well as the log.
        AudioEffectX::setSampleRate(rate);
        // The cast to int keeps decimals out of the text: 48000.0f is logged as "rate 48000".
        log.push_back("rate " + std::to_string(static_cast<int>(rate)));
    }
    void setBlockSize(VstInt32 size) override
    {
        AudioEffectX::setBlockSize(size);
        log.push_back("block " + std::to_string(size));
    }

    // Ignores an index outside 0 to 2. It does not ask canParameterBeAutomated, so the plug-in can
    // set the meter at index 2 through this method.
    void setParameter(VstInt32 index, float value) override
    {
        maybeThrow();
        if (index >= 0 && index < 3) parameters[index] = value;
    }
    float getParameter(VstInt32 index) override
    {
        maybeThrow();
        return index >= 0 && index < 3 ? parameters[index] : 0.0f;
    }
    // Index 2 is a real parameter but is refused here. Both the host's write path and
    // effCanBeAutomated depend on this answer.
    bool canParameterBeAutomated(VstInt32 index) override { return index == 0 || index == 1; }
    void getParameterName(VstInt32 index, char* text) override
    {
        static const char* names[] = {"Gain", "Pan", "Meter"};
        std::strcpy(text, index >= 0 && index < 3 ? names[index] : "");
    }
    void getParameterLabel(VstInt32 index, char* text) override { std::strcpy(text, index == 0 ? "dB" : ""); }
    void getParameterDisplay(VstInt32 index, char* text) override
    {
        // Shows the value as a percentage, cut to a whole number and padded to three digits: 0.42
        // becomes "042" and 1.0 becomes "100".
        std::snprintf(text, kVstMaxParamStrLen, "%03d", static_cast<int>(getParameter(index) * 100));
    }
    void getProgramName(char* text) override { std::strcpy(text, programName.c_str()); }
    void setProgramName(const char* text) override { programName = text; }
    // Stores the category before it looks at the index, so a refused call is recorded too. For an
    // index other than 0 the caller's text is left alone.
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override
    {
        indexedCategory = category;
        if (index != 0) return false;
        getProgramName(text);
        return true;
    }

    // Gives the caller a pointer into state without copying. The pointer holds only until state
    // next changes, so the bytes must be used before a setChunk.
    VstInt32 getChunk(void** data, bool isPreset) override
    {
        maybeThrow();
        lastPreset = isPreset;
        *data = state.data();
        return static_cast<VstInt32>(state.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override
    {
        lastPreset = isPreset;
        // Copies exactly size bytes and needs no terminator; a size of 0 empties the state. The
        // size must not be negative, because the cast would turn it into a huge length. The
        // dispatcher has to stop such values first.
        state.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        return 0;
    }

    // Applies only the gain, so with the initial 1.0 the output equals the input.
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        for (VstInt32 c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
            {
                outputs[c][i] = inputs[c][i] * parameters[0];
                // Throws after the sample has been written, to leave a partly filled block. With 4
                // frames it stops at i = 2 on the first channel: three samples are written there
                // and none on the second.
                if (throwing && i == frames / 2) throw std::runtime_error("toy failure mid-block");
            }
    }
    VstInt32 processEvents(VstEvents* events) override
    {
        // Adds the count without looking at the events, so a negative count that got this far
        // would lower the total.
        receivedEvents += events->numEvents;
        return 1;
    }

    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override
    {
        if (index < 0 || index >= 2) return false;
        std::snprintf(properties->label, sizeof(properties->label), "In %d", index + 1);
        // Only the first pin of a left and right pair carries the stereo flag: index 0 is active
        // and stereo, index 1 just active.
        properties->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
        return true;
    }
    VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }
    bool getEffectName(char* text) override
    {
        std::strcpy(text, "Toy");
        return true;
    }
    bool getVendorString(char* text) override
    {
        std::strcpy(text, "Fenwright");
        return true;
    }
    bool getProductString(char* text) override
    {
        std::strcpy(text, "Toy Product");
        return true;
    }
    VstInt32 getVendorVersion() override { return 1105; }
    VstInt32 canDo(const char* text) override
    {
        return std::strcmp(text, "receiveVstMidiEvent") == 0 || std::strcmp(text, "sendVstMidiEvent") == 0
                   ? 1
                   : 0;
    }
    // The doubled "Get" has to stay: with override, any name the base class lacks does not
    // compile.
    VstInt32 getGetTailSize() override { return 48000; }
    VstInt32 getNumMidiInputChannels() override { return 16; }

    // Tests use these start values as evidence: a gain still at 1.0, or a meter still at 0.0,
    // shows that a host write was dropped.
    float parameters[3] = {1.0f, 0.5f, 0.0f};
    std::string programName = "Init";
    // Seven bytes long, the size that the chunk test expects.
    std::string state = "{\"a\":1}";
    // Keeps the calls in order, so a test can compare a whole sequence at once.
    std::vector<std::string> log;
    // Starts at a value no test passes as a category, so a call that did arrive can be told apart.
    VstInt32 indexedCategory = -1;
    int receivedEvents = 0;
    bool lastPreset = false;
    bool throwing = false;
    bool* destroyed;
};

// Owns one plug-in and drives it as a host would, through the function pointers in its record.
// Tests also reach into toy directly to set up or check state.
class AudioEffectXTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A raw pointer, because effClose deletes the object from inside. A smart pointer here
        // would delete it a second time.
        toy = new ToyEffect(host.callback(), &destroyed);
        effect = toy->getAeffect();
    }
    void TearDown() override
    {
        // The plug-in's destructor sets the flag, so this runs only for tests that did not send
        // effClose.
        if (!destroyed) delete toy;
    }

    // Sends one opcode through the record. Arguments left out are zero or null, which some tests
    // use on purpose to send a call without its buffer.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Outlives the plug-in: TearDown deletes toy before the fixture's members go, so the callback
    // is still there during the plug-in's destructor.
    ScriptedHost host;
    bool destroyed = false;
    ToyEffect* toy = nullptr;
    // Taken from toy, so like toy it must not be used after effClose.
    AEffect* effect = nullptr;
};
} // namespace

TEST_F(AudioEffectXTest, RecordDescribesThePlugIn)
{
    EXPECT_EQ(effect->magic, kEffectMagic);
    // The record stores a pointer to the base class, hence the cast before comparing.
    EXPECT_EQ(effect->object, static_cast<AudioEffect*>(toy));
    EXPECT_EQ(AudioEffect::fromAeffect(effect), toy);
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->numParams, 3);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->uniqueID, kToyId);
    EXPECT_EQ(effect->initialDelay, 7);
    // Compares the whole set of flags, so an extra bit, such as the editor flag, would fail as
    // well.
    EXPECT_EQ(effect->flags, effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->getParameter, nullptr);

    toy->noTail();
    // Clears only the synth bit. The two other bits from the constructor must survive, next to the
    // one that noTail adds.
    toy->isSynth(false);
    EXPECT_EQ(effect->flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsNoSoundInStop);
}

TEST_F(AudioEffectXTest, LifecycleReachesTheObjectAndCloseDeletesIt)
{
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effSetBlockSize, 0, 256);
    // The value selects the call: 1 leads to resume and 0 to suspend, as the last two log entries
    // show.
    dispatch(effMainsChanged, 0, 1);
    dispatch(effMainsChanged, 0, 0);
    EXPECT_EQ(toy->getSampleRate(), 48000.0f);
    EXPECT_EQ(toy->getBlockSize(), 256);
    EXPECT_EQ(toy->log, (std::vector<std::string>{"open", "rate 48000", "block 256", "resume", "suspend"}));
    // Has to be an ASSERT, because the next lines index the first call.
    ASSERT_EQ(host.countOf(audioMasterWantMidi), 1u);
    EXPECT_EQ(host.callsOf(audioMasterWantMidi)[0].value, 1);
    EXPECT_EQ(host.callsOf(audioMasterWantMidi)[0].effect, effect);

    // From here on toy and effect point to a deleted object, so only the fixture's flag may be
    // read.
    EXPECT_EQ(dispatch(effClose), 1);
    EXPECT_TRUE(destroyed);
}

TEST_F(AudioEffectXTest, ProcessReplacingRunsThroughTheRecord)
{
    float left[8], right[8], outLeft[8], outRight[8];
    for (int i = 0; i < 8; ++i)
    {
        // The channels have opposite signs, so swapping them would show: at i = 3 the outputs must
        // be 2 on the left and -2 on the right.
        left[i] = 1.0f + i;
        right[i] = -1.0f - i;
    }
    float* inputs[] = {left, right};
    float* outputs[] = {outLeft, outRight};
    effect->setParameter(effect, 0, 0.5f);
    effect->processReplacing(effect, inputs, outputs, 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(outLeft[i], 0.5f * left[i]);
        EXPECT_EQ(outRight[i], 0.5f * right[i]);
    }
}

// Each row writes as the host and reads back. Index 2 keeps its initial 0, while 5 and -1 read as
// 0 because getParameter has no such parameter.
TEST_F(AudioEffectXTest, HostWritesToParametersThatCannotBeAutomatedAreDropped)
{
    struct Case
    {
        VstInt32 index;
        float written;
        float expected;
    };
    const Case cases[] = {
        {0, 0.25f, 0.25f}, {1, 0.75f, 0.75f}, {2, 0.9f, 0.0f}, {5, 0.3f, 0.0f}, {-1, 0.3f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        effect->setParameter(effect, c.index, c.written);
        EXPECT_EQ(effect->getParameter(effect, c.index), c.expected);
        EXPECT_EQ(dispatch(effCanBeAutomated, c.index), c.index == 0 || c.index == 1 ? 1 : 0);
    }

    // The plug-in itself may still set it.
    toy->setParameter(2, 0.9f);
    EXPECT_EQ(effect->getParameter(effect, 2), 0.9f);
}

TEST_F(AudioEffectXTest, SetParameterAutomatedSetsThenTellsTheHost)
{
    // Called on the object, so the value is set without passing the host's entry point, and the
    // host is then told of it.
    toy->setParameterAutomated(1, 0.125f);
    EXPECT_EQ(toy->parameters[1], 0.125f);
    const auto calls = host.callsOf(audioMasterAutomate);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].opt, 0.125f);

    // automate only tells the host and sets nothing, so the meter keeps its 0.
    toy->automate(2, 0.5f);
    EXPECT_EQ(toy->parameters[2], 0.0f);
    EXPECT_EQ(host.callsOf(audioMasterAutomate).at(1).index, 2);
}

TEST_F(AudioEffectXTest, ChunkRoundTripsThroughTheDispatcher)
{
    void* data = nullptr;
    // The index chooses the kind of chunk: 0 here arrives as isPreset false, and 1 in the
    // effSetChunk call below as true.
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    ASSERT_EQ(size, 7);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 7), "{\"a\":1}");
    EXPECT_FALSE(toy->lastPreset);

    std::string incoming = "{\"b\":2}";
    dispatch(effSetChunk, 1, static_cast<VstIntPtr>(incoming.size()), incoming.data());
    EXPECT_EQ(toy->state, incoming);
    EXPECT_TRUE(toy->lastPreset);

    // Sizes that do not fit a chunk, and a missing buffer, never reach the object.
    for (VstIntPtr badSize : {VstIntPtr(-1), VstIntPtr(1) << 40})
    {
        SCOPED_TRACE(badSize);
        // The large size has only zeros in its low 32 bits, so simply narrowing it to VstInt32
        // would give 0 and empty the state. The unchanged state shows that it was refused before
        // that.
        EXPECT_EQ(dispatch(effSetChunk, 0, badSize, incoming.data()), 0);
        EXPECT_EQ(toy->state, incoming);
    }
    // A null buffer is refused here because the size is 5; further down, null together with size 0
    // is accepted.
    EXPECT_EQ(dispatch(effSetChunk, 0, 5, nullptr), 0);
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(toy->state, incoming);

    // An empty chunk still reaches the object: it stands for the default state.
    dispatch(effSetChunk, 0, 0, nullptr);
    EXPECT_EQ(toy->state, "");
}

// Each row sends one opcode and compares the result. Most answers come from ToyEffect's overrides,
// the others from defaults of the base class or the dispatcher.
TEST_F(AudioEffectXTest, DispatcherAnswersFromTheVirtualOperations)
{
    struct Case
    {
        const char* name;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        const char* text;
        VstIntPtr expected;
    };
    // The rows for parameter properties and the editor rectangle pass a non-null pointer, so their
    // 0 cannot come from a missing one. The vendor row has the wheel's index but not its value,
    // and both are needed.
    const Case cases[] = {
        {"vst version", effGetVstVersion, 0, 0, nullptr, 2400},
        {"category", effGetPlugCategory, 0, 0, nullptr, kPlugCategSynth},
        {"vendor version", effGetVendorVersion, 0, 0, nullptr, 1105},
        {"can do midi in", effCanDo, 0, 0, "receiveVstMidiEvent", 1},
        {"can do unknown", effCanDo, 0, 0, "bypass", 0},
        {"can do without text", effCanDo, 0, 0, nullptr, 0},
        {"tail", effGetTailSize, 0, 0, nullptr, 48000},
        {"midi inputs", effGetNumMidiInputChannels, 0, 0, nullptr, 16},
        {"midi outputs", effGetNumMidiOutputChannels, 0, 0, nullptr, 0},
        {"program", effGetProgram, 0, 0, nullptr, 0},
        {"precision 32", effSetProcessPrecision, 0, kVstProcessPrecision32, nullptr, 1},
        {"precision 64", effSetProcessPrecision, 0, kVstProcessPrecision64, nullptr, 0},
        {"parameter properties", effGetParameterProperties, 0, 0, "", 0},
        {"begin set program", effBeginSetProgram, 0, 0, nullptr, 0},
        {"start process", effStartProcess, 0, 0, nullptr, 0},
        {"vendor call that is not the wheel", effVendorSpecific, kVendorSpecificWheelIndex, 0, nullptr, 0},
        {"editor rect without an editor", effEditGetRect, 0, 0, "", 0},
        {"unknown opcode", 99999, 0, 0, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The const_cast is there because the dispatcher takes a plain void pointer. The texts are
        // string literals, so this table may hold only opcodes that do not write through it.
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value, const_cast<char*>(c.text)), c.expected);
    }
}

TEST_F(AudioEffectXTest, TextsAreWrittenIntoTheHostsBuffer)
{
    toy->parameters[0] = 0.42f;
    struct Case
    {
        const char* name;
        VstInt32 opcode;
        VstInt32 index;
        // Parameter and program texts answer 0 even when they are written, so the result alone
        // does not tell whether there is text.
        VstIntPtr expectedResult;
        const char* expected;
    };
    const Case cases[] = {
        {"effect name", effGetEffectName, 0, 1, "Toy"},
        {"vendor", effGetVendorString, 0, 1, "Fenwright"},
        {"product", effGetProductString, 0, 1, "Toy Product"},
        {"parameter name", effGetParamName, 1, 0, "Pan"},
        {"parameter label", effGetParamLabel, 0, 0, "dB"},
        {"parameter display", effGetParamDisplay, 0, 0, "042"},
        {"program name", effGetProgramName, 0, 0, "Init"},
        {"indexed program 0", effGetProgramNameIndexed, 0, 1, "Init"},
        {"indexed program 1 leaves the text", effGetProgramNameIndexed, 1, 0, "untouched"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Filled anew for each row, so a text left over from the previous row cannot pass as an
        // answer.
        char text[256] = "untouched";
        EXPECT_EQ(dispatch(c.opcode, c.index, 0, text), c.expectedResult);
        EXPECT_STREQ(text, c.expected);
        // No buffer: nothing is written and nothing crashes.
        EXPECT_EQ(dispatch(c.opcode, c.index, 0, nullptr), 0);
    }

    char name[] = "Kit A";
    dispatch(effSetProgramName, 0, 0, name);
    EXPECT_EQ(toy->programName, "Kit A");
    char text[64];
    // The 3 travels as value and must arrive as the category, while index 0 picks the program.
    dispatch(effGetProgramNameIndexed, 0, 3, text);
    EXPECT_EQ(toy->indexedCategory, 3);
}

TEST_F(AudioEffectXTest, PinPropertiesAndEvents)
{
    VstPinProperties pin{};
    EXPECT_EQ(dispatch(effGetInputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "In 1");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(dispatch(effGetInputProperties, 1, 0, &pin), 1);
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_EQ(dispatch(effGetInputProperties, 2, 0, &pin), 0);
    // ToyEffect overrides only the input side, so this is the base class's answer.
    EXPECT_EQ(dispatch(effGetOutputProperties, 0, 0, &pin), 0);

    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(note);
    note.midiData[0] = 0x90;
    VstEvents events{};
    events.numEvents = 1;
    // The list holds pointers to the general event type. A MIDI event begins with the same fields,
    // and its type tells the receiver what it really is.
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, &events), 1);
    EXPECT_EQ(toy->receivedEvents, 1);
    // Had this call reached the object, the total would be 1 - 3 = -2 instead of 1.
    events.numEvents = -3;
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, &events), 0);
    EXPECT_EQ(dispatch(effProcessEvents), 0);
    EXPECT_EQ(toy->receivedEvents, 1);
}

// Scripts the host's answers first, then calls the plug-in's request methods and checks both what
// came back and what the host was sent.
TEST_F(AudioEffectXTest, HostCallsReachTheHost)
{
    VstTimeInfo time{};
    time.tempo = 128.0;
    time.flags = kVstTempoValid | kVstTransportPlaying;
    host.setTimeInfo(time);
    host.setCanDo("sendVstTimeInfo", 1);
    host.setProductString("VST2AAX");
    host.setAnswer(audioMasterBeginEdit, 1);

    const VstTimeInfo* answered = toy->getTimeInfo(kVstTempoValid);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->tempo, 128.0);
    // The filter passed to getTimeInfo reaches the host as value.
    EXPECT_EQ(host.callsOf(audioMasterGetTime).at(0).value, kVstTempoValid);
    host.clearTimeInfo();
    EXPECT_EQ(toy->getTimeInfo(kVstTempoValid), nullptr);

    EXPECT_EQ(toy->canHostDo("sendVstTimeInfo"), 1);
    EXPECT_EQ(toy->canHostDo("sizeWindow"), 0);
    EXPECT_EQ(host.callsOf(audioMasterCanDo).at(1).text, "sizeWindow");

    char product[kVstMaxProductStrLen];
    EXPECT_TRUE(toy->getHostProductString(product));
    EXPECT_STREQ(product, "VST2AAX");

    EXPECT_TRUE(toy->beginEdit(2));
    // Only audioMasterBeginEdit was given an answer, so endEdit reports false although its call
    // does reach the host.
    EXPECT_FALSE(toy->endEdit(2));
    EXPECT_EQ(host.callsOf(audioMasterBeginEdit).at(0).index, 2);
    EXPECT_EQ(host.callsOf(audioMasterEndEdit).at(0).index, 2);
    toy->updateDisplay();
    toy->ioChanged();
    toy->masterIdle();
    EXPECT_EQ(host.countOf(audioMasterUpdateDisplay), 1u);
    EXPECT_EQ(host.countOf(audioMasterIOChanged), 1u);
    EXPECT_EQ(host.countOf(audioMasterIdle), 1u);
    EXPECT_EQ(toy->getMasterVersion(), 2400);

    // The host answers with whole numbers; updateSampleRate turns 96000 into a float.
    host.setAnswer(audioMasterGetSampleRate, 96000);
    host.setAnswer(audioMasterGetBlockSize, 64);
    EXPECT_EQ(toy->updateSampleRate(), 96000.0f);
    EXPECT_EQ(toy->updateBlockSize(), 64);

    VstMidiEvent notes[3]{};
    VstEvent* list[3];
    for (int i = 0; i < 3; ++i)
    {
        notes[i].type = kVstMidiType;
        // Offsets and notes differ per event, so order and content can be checked: the third has
        // offset 2 * 10 = 20 and note 36 + 2 = 38.
        notes[i].deltaFrames = i * 10;
        notes[i].midiData[0] = 0x90;
        notes[i].midiData[1] = static_cast<unsigned char>(36 + i);
        list[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    }
    // The record's array is declared short; hosts and plug-ins allocate room for more.
    struct
    {
        VstEvents head;
        VstEvent* more[1];
    } block{};
    block.head.numEvents = 3;
    std::memcpy(block.head.events, list, sizeof(list));
    host.setAnswer(audioMasterProcessEvents, 1);
    EXPECT_TRUE(toy->sendVstEventsToHost(&block.head));
    const auto sent = host.callsOf(audioMasterProcessEvents).at(0).events;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].deltaFrames, 20);
    EXPECT_EQ(sent[2].midiData[1], 38);
}

TEST_F(AudioEffectXTest, HostCallsWithoutAHostAnswerNothing)
{
    bool gone = false;
    // Lives on the stack, so it must never be sent effClose, which would delete it. The flag is
    // declared first because the destructor writes to it.
    ToyEffect orphan(nullptr, &gone);
    // Filled beforehand to show that a failed request clears the buffer and does not leave old
    // text behind.
    char product[kVstMaxProductStrLen] = "stale";
    EXPECT_EQ(orphan.getTimeInfo(kVstTempoValid), nullptr);
    EXPECT_FALSE(orphan.getHostProductString(product));
    EXPECT_STREQ(product, "");
    EXPECT_EQ(orphan.canHostDo("sendVstTimeInfo"), 0);
    EXPECT_EQ(orphan.getMasterVersion(), 1);
    // The value is set even though there is no host to tell.
    orphan.setParameterAutomated(0, 0.5f);
    EXPECT_EQ(orphan.parameters[0], 0.5f);
}

TEST_F(AudioEffectXTest, EditorOpensIdlesTakesTheWheelAndGoesWithThePlugIn)
{
    bool editorGone = false;
    auto* editor = new ToyEditor(toy, &editorGone);
    // Hands the editor over to the plug-in, so the test must not delete it.
    toy->setEditor(editor);
    EXPECT_TRUE(effect->flags & effFlagsHasEditor);

    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 400);

    // Any address will do as the parent window, since the test only compares it.
    int parent = 0;
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &parent), 1);
    EXPECT_TRUE(editor->isOpen());
    EXPECT_EQ(editor->getSystemWindow(), &parent);
    dispatch(effEditIdle);
    EXPECT_EQ(editor->idles, 1);

    EXPECT_EQ(
        dispatch(effVendorSpecific, kVendorSpecificWheelIndex, kVendorSpecificWheelValue, nullptr, -2.0f), 1);
    EXPECT_EQ(editor->wheel, -2.0f);

    dispatch(effEditClose);
    EXPECT_FALSE(editor->isOpen());

    // Deleting the plug-in must take the editor with it. Both flags live outside the two objects,
    // so they can still be read.
    dispatch(effClose);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(editorGone);
}

TEST_F(AudioEffectXTest, EntryPointsNeverLetAnExceptionOut)
{
    toy->throwing = true;

    EXPECT_EQ(dispatch(effOpen), 0);
    void* data = nullptr;
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);
    // Nothing is returned here; the check is that the exception does not reach the test.
    effect->setParameter(effect, 0, 0.5f);

    // A block that fails half-way gives the host silence, not half a block.
    float in[4] = {1, 1, 1, 1};
    // 9 is neither silence nor the input, so a sample that was left alone or only processed can be
    // told from a cleared one.
    float outLeft[4] = {9, 9, 9, 9}, outRight[4] = {9, 9, 9, 9};
    float* inputs[] = {in, in};
    float* outputs[] = {outLeft, outRight};
    effect->processReplacing(effect, inputs, outputs, 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(outLeft[i], 0.0f);
        EXPECT_EQ(outRight[i], 0.0f);
    }

    // A negative frame count never reaches the object.
    outLeft[0] = 9;
    toy->throwing = false;
    effect->processReplacing(effect, inputs, outputs, -4);
    EXPECT_EQ(outLeft[0], 9.0f);

    // Close still releases the object even when closing fails.
    toy->throwing = true;
    // Toy's close throws after writing its log entry, yet the host gets the usual 1.
    EXPECT_EQ(dispatch(effClose), 1);
    EXPECT_TRUE(destroyed);
}

TEST_F(AudioEffectXTest, EntryPointsIgnoreRecordsWithoutAnObject)
{
    AEffect foreign = *effect;
    // The object pointer in this copy still leads to the live plug-in, so only the magic number
    // can turn the calls away.
    foreign.magic = 0;
    AEffect orphan = *effect;
    orphan.object = nullptr;
    float sample = 3.0f;
    float* channels[] = {&sample, &sample};
    for (AEffect* record : {&foreign, &orphan})
    {
        EXPECT_EQ(effect->dispatcher(record, effGetVstVersion, 0, 0, nullptr, 0), 0);
        // Accepting this on the foreign copy would delete the fixture's plug-in, which the check
        // on destroyed at the end would show.
        EXPECT_EQ(effect->dispatcher(record, effClose, 0, 0, nullptr, 0), 0);
        EXPECT_EQ(effect->getParameter(record, 0), 0.0f);
        effect->setParameter(record, 0, 0.0f);
        effect->processReplacing(record, channels, channels, 1);
        effect->process(record, channels, channels, 1);
    }
    EXPECT_EQ(effect->dispatcher(nullptr, effGetVstVersion, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(effect->getParameter(nullptr, 0), 0.0f);
    effect->processReplacing(nullptr, channels, channels, 1);
    // A refused record must not have its outputs cleared either, unlike a block that fails
    // half-way.
    EXPECT_EQ(sample, 3.0f);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(toy->parameters[0], 1.0f);
}

// The callback is a bare function pointer and may be called with a null effect, as below. Each
// host therefore needs its own function, from which fromCallback finds the host again.
TEST(ScriptedHost, EachHostHasItsOwnCallback)
{
    ScriptedHost first, second;
    EXPECT_NE(first.callback(), second.callback());
    EXPECT_EQ(ScriptedHost::fromCallback(first.callback()), &first);
    EXPECT_EQ(ScriptedHost::fromCallback(second.callback()), &second);
    EXPECT_EQ(first.callback()(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 2400);
    EXPECT_EQ(first.countOf(audioMasterVersion), 1u);
    EXPECT_EQ(second.countOf(audioMasterVersion), 0u);
}
