// plume-sanitize: address thread
#include "framework/modules/InternalPlugin.h"
#include "framework/modules/ValueFormatters.h"

#include "framework/midi/MidiEventsSource.h"
#include "framework/shell/LocalEvents.h"
#include "framework/shell/ShellServices.h"
#include "platform/gui/Timer.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vuvazi;

namespace
{
using NameRegistry = Registry<InternalPlugin*>;

/** A module that records what the base makes it do. */
class RecordingPlugin : public InternalPlugin
{
public:
    // The base is built before numParameters and period are set and cannot reach the overrides
    // while it is being built, so the tests call start() before they write parameters or process
    // blocks.
    RecordingPlugin(LocalEvents* hub, NameRegistry* registry, const std::string& uid,
                    std::int32_t parameters = 4, std::int32_t period = 0)
        : InternalPlugin(hub, registry, uid), numParameters(parameters), period(period)
    {
    }

    std::string getPluginKey() override { return "@Test"; }
    std::string getPluginName() override { return "Test Module"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 1; }
    std::int32_t getNumParameters() override { return numParameters; }
    std::int32_t getControlPeriod() override { return period; }
    std::string getParameterName(std::int32_t index) override { return "p" + std::to_string(index); }
    bool isBipolarParameter(std::int32_t index) override { return bipolar.count(index) != 0; }
    void parameterChanged(std::int32_t index, float value) override { changes.push_back({index, value}); }
    // Bit n of low stands for parameter n and bit n of high for parameter 64 + n. Each call is
    // kept apart, so a test can count the dispatches too.
    void uiParametersChanged(std::uint64_t low, std::uint64_t high) override
    {
        uiMasks.push_back({low, high});
    }

    // Replacing writes 1 and process() adds 1, so the buffer shows which of the two ran. The log
    // gets the piece as offset and length: R0+128 is a replacing call for samples 0 to 127.
    void processReplacing(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        log += "R" + std::to_string(offset) + "+" + std::to_string(frames) + " ";
        for (std::int32_t i = 0; i < frames; ++i)
            outputs[0][offset + i] = 1.0f;
    }
    void process(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        log += "P" + std::to_string(offset) + "+" + std::to_string(frames) + " ";
        for (std::int32_t i = 0; i < frames; ++i)
            outputs[0][offset + i] += 1.0f;
    }
    void controlTick() override { log += "T "; }
    void noteOn(std::int8_t, std::uint8_t note, std::uint8_t) override
    {
        log += "N" + std::to_string(note) + " ";
    }

    struct Change
    {
        std::int32_t index;
        float value;
    };
    std::int32_t numParameters;
    std::int32_t period;
    std::set<std::int32_t> bipolar;
    std::vector<Change> changes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uiMasks;
    std::string log;
};

/** A hub that also answers for a shell with fixed rates. */
class ShellHub : public LocalEvents, public IShellServices
{
public:
    explicit ShellHub(MainTimer* timer = nullptr) : LocalEvents(nullptr), timer(timer) {}
    // The rates differ from the 44100 and 120 a plugin reports without a shell, so a test can tell
    // who answered.
    float getProcessingSampleRate() const override { return 96000.0f; }
    float getInverseProcessingSampleRate() const override { return 1.0f / 96000.0f; }
    bool hasTempo() const override { return true; }
    float getTempo() const override { return 90.0f; }
    float getInverseTempo() const override { return 1.0f / 90.0f; }
    MainTimer* getMainTimer() const override { return timer; }

    MainTimer* timer;
};

picojson::value parse(const std::string& text)
{
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_TRUE(error.empty()) << error;
    return value;
}

// The plugins are locals of the test bodies, so they end before the hub and the registry they were
// given pointers to. The aliases below give this one fixture a suite name for each group of tests.
struct Fixture : ::testing::Test
{
    LocalEvents hub{nullptr};
    NameRegistry registry;
};
} // namespace

using InternalPluginParameters = Fixture;

// Indices 5 and 63 are bits of the first mask word, 64 is bit 0 of the second and 127 its bit 63.
// The two writes to 5 share one bit, so only 0.75 is delivered.
TEST_F(InternalPluginParameters, DirtyMaskGivesOneChangeWithTheLatestValue)
{
    RecordingPlugin plugin(&hub, &registry, "m", 128);
    plugin.start();
    plugin.setParameter(5, 0.25f);
    plugin.setParameter(5, 0.75f);
    plugin.setParameter(63, 0.1f);
    plugin.setParameter(64, 0.2f);
    plugin.setParameter(127, 0.3f);
    const auto mask = plugin.getAudioDirtyMask();
    EXPECT_EQ(mask.first, (std::uint64_t{1} << 5) | (std::uint64_t{1} << 63));
    EXPECT_EQ(mask.second, std::uint64_t{1} | (std::uint64_t{1} << 63));

    plugin.applyParameterChanges();
    ASSERT_EQ(plugin.changes.size(), 4u);
    const RecordingPlugin::Change expected[] = {{5, 0.75f}, {63, 0.1f}, {64, 0.2f}, {127, 0.3f}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(plugin.changes[i].index, expected[i].index);
        EXPECT_FLOAT_EQ(plugin.changes[i].value, expected[i].value);
    }
    plugin.applyParameterChanges();
    EXPECT_EQ(plugin.changes.size(), 4u);

    // The flags for the UI are separate from the audio ones: they still hold the four parameters
    // after the audio side has taken its changes.
    plugin.dispatchUiParameterChanges();
    ASSERT_EQ(plugin.uiMasks.size(), 1u);
    EXPECT_EQ(plugin.uiMasks[0], mask);
}

TEST_F(InternalPluginParameters, IndicesOutsideTheBankChangeNothing)
{
    RecordingPlugin plugin(&hub, &registry, "m", 200); // claims more than a bank can hold
    plugin.start();
    EXPECT_EQ(plugin.getNumParameterValues(), 128u);
    // 128 is the first index past the bank; reads outside it give 0 and writes leave both mask
    // words clear.
    for (const std::int32_t index : {-1, 128, 129, 1000})
    {
        SCOPED_TRACE(index);
        plugin.setParameter(index, 0.5f);
        EXPECT_EQ(plugin.getParameter(index), 0.0f);
    }
    EXPECT_EQ(plugin.getAudioDirtyMask(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));

    // A stored array longer than the bank: the excess is ignored, never stored or flagged.
    picojson::array values(140, picojson::value(0.5));
    plugin.setParameterValues(values, picojson::value());
    EXPECT_EQ(plugin.getNumParameterValues(), 128u);
    plugin.applyParameterChanges();
    EXPECT_EQ(plugin.changes.size(), 128u);
    for (const auto& change : plugin.changes)
        EXPECT_LT(change.index, 128);
}

TEST_F(InternalPluginParameters, StoredArraysGrowSetAndReset)
{
    RecordingPlugin plugin(&hub, &registry, "m", 3);
    // This decides the default of index 1: a bipolar parameter rests at 0.5, the middle of its
    // range, and the others at 0.
    plugin.bipolar = {1};
    plugin.start();
    plugin.setParameter(0, 0.9f);
    plugin.setParameter(1, 0.9f);
    plugin.setParameter(2, 0.9f);

    // Entries go by position: the first two reset, "x" leaves index 2 at 0.9, and the last two
    // land at indices 3 and 4, past the 3 parameters the module declares.
    auto state = parse(R"({"parameters":["-","-","x",0.25,1]})");
    plugin.setParameterValues(state.get("parameters").get<picojson::array>(), state);
    EXPECT_EQ(plugin.getNumParameterValues(), 5u); // grown to the array's length
    EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.0f); // "-" resets to the default
    EXPECT_FLOAT_EQ(plugin.getParameter(1), 0.5f); // a bipolar default
    EXPECT_FLOAT_EQ(plugin.getParameter(2), 0.9f); // other strings leave it
    EXPECT_FLOAT_EQ(plugin.getParameter(3), 0.25f);
    EXPECT_FLOAT_EQ(plugin.getParameter(4), 1.0f); // integers are numbers too

    picojson::object program;
    plugin.getProgramState(program, false);
    // What is written follows getNumParameters(), so the two extra values in the bank are not
    // saved.
    EXPECT_EQ(program["parameters"].get<picojson::array>().size(), 3u);
}

TEST_F(InternalPluginParameters, DisplayAndParsedTexts)
{
    RecordingPlugin plugin(&hub, &registry, "m", 2);
    plugin.bipolar = {1};
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // A plain value shows value * 100 with the fraction cut, so 0.999 gives 99; a bipolar one
    // shows (2 * value - 1) * 100, so 0 gives -100. A huge value stops at 2147483520, the largest
    // float below 2^31, and a NaN shows as 0.
    const Case cases[] = {{0, 0.5f, "50 %"},          {0, 0.999f, "99 %"},      {0, 0.0f, "0 %"},
                          {1, 0.5f, "0 %"},           {1, 0.0f, "-100 %"},      {1, 1.0f, "100 %"},
                          {0, 1e30f, "2147483520 %"}, {0, std::nanf(""), "0 %"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plugin.getParameterDisplay(c.index, c.value), c.text);
    }
    // A text without a number reads as 0 here, where readParameterText() returns no value and so
    // can tell a bad text from a real 0.
    EXPECT_FLOAT_EQ(plugin.parseParameterText(0, "50"), 0.5f);
    EXPECT_FLOAT_EQ(plugin.parseParameterText(0, "25 %"), 0.25f);
    EXPECT_FLOAT_EQ(plugin.parseParameterText(0, "abc"), 0.0f);
    EXPECT_FLOAT_EQ(plugin.parseParameterText(0, ""), 0.0f);
}

/** Parameter 1 shows a frequency of 20 Hz to 20 kHz, in Hz below 1 kHz and in kHz above. */
class FrequencyPlugin : public RecordingPlugin
{
public:
    using RecordingPlugin::RecordingPlugin;
    // A typed number is mapped through this range, so 440 becomes (440 - 20) / 19980, about 0.021.
    // The display below uses the same two ends, and they have to agree for shown texts to read
    // back.
    std::pair<float, float> getParameterRange(std::int32_t index) override
    {
        return index == 1 ? std::pair{20.0f, 20000.0f} : RecordingPlugin::getParameterRange(index);
    }
    std::string getParameterDisplay(std::int32_t index, float value) override
    {
        return index == 1 ? formatFrequency(20.0f + 19980.0f * value)
                          : RecordingPlugin::getParameterDisplay(index, value);
    }
};

TEST_F(InternalPluginParameters, ATypedTextIsANumberThenNothingOrAUnitTheParameterShows)
{
    FrequencyPlugin plugin(&hub, &registry, "m", 2);
    // hertz(1.0) is -19 / 19980, below 0, so it clamps to 0. That is what "1.00 kHz" expects,
    // since the unit is accepted but does not scale the number.
    const auto hertz = [](double f) { return float(std::clamp((f - 20.0) / 19980.0, 0.0, 1.0)); };
    struct Case
    {
        std::int32_t index;
        const char* text;
        std::optional<float> value;
    };
    // A number past the range is clamped, as 150 to 1, while a text that is not one plain decimal
    // number with an optional shown unit has no value. Hexadecimal, a decimal comma, nan, inf and
    // an overflowing exponent are refused.
    const Case cases[] = {
        // The base's percent display: a number of 0 to 100, with its "%" or without.
        {0, "50", 0.5f},
        {0, "50 %", 0.5f},
        {0, " 50% ", 0.5f},
        {0, "+50", 0.5f},
        {0, "12.5", 0.125f},
        {0, "1e1", 0.1f},
        {0, ".5", 0.005f},
        {0, "150", 1.0f},
        {0, "-20", 0.0f},
        {0, "0x1p", std::nullopt},
        {0, "0x10", std::nullopt},
        {0, "12abc", std::nullopt},
        {0, "50 % more", std::nullopt},
        {0, "50 %%", std::nullopt},
        {0, "5 0", std::nullopt},
        {0, "0,5", std::nullopt},
        {0, "+-5", std::nullopt},
        {0, "50 dB", std::nullopt},
        {0, "50 Hz", std::nullopt},
        {0, "", std::nullopt},
        {0, "%", std::nullopt},
        {0, "nan", std::nullopt},
        {0, "inf", std::nullopt},
        {0, "1e99999", std::nullopt},
        // Both units the frequency shows, in any case; the number is read in the module's range.
        {1, "440 Hz", hertz(440.0)},
        {1, "440hz", hertz(440.0)},
        {1, "440", hertz(440.0)},
        {1, "15000 HZ", hertz(15000.0)},
        {1, "1.00 kHz", hertz(1.0)},
        {1, "440 %", std::nullopt},
        {1, "440 ms", std::nullopt},
        {1, "440 Hz!", std::nullopt},
        {1, "440 Hz Hz", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " \"" + c.text + "\"");
        const auto read = plugin.readParameterText(c.index, c.text);
        ASSERT_EQ(read.has_value(), c.value.has_value()) << (read ? *read : -1.0f);
        if (read)
        {
            EXPECT_FLOAT_EQ(*read, *c.value);
        }
    }
    // The texts the parameters show read back to values that show them again (the base law
    // reads a number in hertz, so only the texts in Hz).
    const std::pair<std::int32_t, float> shownAt[] = {{0, 0.0f}, {0, 0.1f}, {0, 0.5f},  {0, 0.999f},
                                                      {0, 1.0f}, {1, 0.0f}, {1, 0.02f}, {1, 0.045f}};
    // Texts are compared, not values, because the display drops digits: 0.999 shows 99 %, which
    // reads back as 0.99. The frequencies stay below 1 kHz; 0.045 is about 919 Hz.
    for (const auto& [index, value] : shownAt)
    {
        const std::string shown = plugin.getParameterDisplay(index, value);
        SCOPED_TRACE(shown);
        const auto read = plugin.readParameterText(index, shown);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(plugin.getParameterDisplay(index, *read), shown);
    }
}

using InternalPluginState = Fixture;

// A program carries the uid under "self" and a state under "uid", and neither has the other's key.
// Names that were not set fall back to "Default" and to the uid.
TEST_F(InternalPluginState, ProgramWritesSelfAndStateWritesUid)
{
    RecordingPlugin plugin(&hub, &registry, "osc1", 2);
    plugin.start();
    plugin.setParameter(1, 0.5f);

    picojson::object program;
    plugin.getProgramState(program, false);
    EXPECT_EQ(program["self"].get<std::string>(), "osc1");
    EXPECT_EQ(program.count("uid"), 0u);
    EXPECT_EQ(program["pluginName"].get<std::string>(), "Test Module");
    EXPECT_EQ(program["path"].get<std::string>(), "@Test");
    EXPECT_EQ(program["instanceName"].get<std::string>(), "osc1");
    EXPECT_EQ(program["programName"].get<std::string>(), "Default");
    EXPECT_DOUBLE_EQ(program["parameters"].get<picojson::array>()[1].get<double>(), 0.5);

    picojson::value state;
    plugin.writeState(state);
    EXPECT_EQ(state.get("uid").get<std::string>(), "osc1");
    EXPECT_FALSE(state.contains("self"));
    EXPECT_TRUE(state.contains("parameters"));
}

TEST_F(InternalPluginState, ReadingAStateMovesTheUid)
{
    RecordingPlugin plugin(&hub, &registry, "old", 2);
    plugin.start();
    std::vector<std::string> renames;
    picoevents::ScopedCallbacksHolder holder;
    // The holder is declared after renames and so is destroyed first, before the vector the
    // callback writes to.
    hub.moduleRenamed.connectScoped(holder, [&](const std::string& uid, const std::string& name)
                                    { renames.push_back(uid + "=" + name); });

    auto state = parse(R"({"uid":"new","programName":"Kick","instanceName":"K1","parameters":[0.1,0.2]})");
    EXPECT_TRUE(plugin.readState(state));
    EXPECT_EQ(plugin.getUid(), "new");
    EXPECT_EQ(registry.lookup("new"), &plugin);
    EXPECT_EQ(registry.lookup("old"), nullptr);
    EXPECT_EQ(plugin.getName(), "Kick");
    EXPECT_EQ(plugin.getInstanceName(), "K1");
    EXPECT_FLOAT_EQ(plugin.getParameter(1), 0.2f);
    // There is one event, with the new uid and the new name together, so a listener sees both
    // changes at once.
    EXPECT_EQ(renames, std::vector<std::string>{"new=Kick"});

    // A taken uid is renamed by the registry's renamer.
    registry.renamer = appendUnderscore;
    // The first plugin now holds "new", so this one becomes "new_". The uid is settled during
    // construction, which is why the renamer is set first and start() is not needed.
    RecordingPlugin other(&hub, &registry, "new");
    EXPECT_EQ(other.getUid(), "new_");
}

TEST_F(InternalPluginState, RefusedStatesChangeNothing)
{
    RecordingPlugin plugin(&hub, &registry, "m", 2);
    plugin.start();
    plugin.setName("Snare");
    plugin.setParameter(0, 0.3f);
    // An array, an object without a uid, and one whose uid is not text. The last two carry a name
    // and a parameter that would show if anything were applied before the uid is checked.
    const char* refused[] = {R"([1,2])", R"({"programName":"X","parameters":[0.9]})",
                             R"({"uid":7,"programName":"X","parameters":[0.9]})"};
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        auto value = parse(text);
        EXPECT_FALSE(plugin.readState(value));
        EXPECT_EQ(plugin.getName(), "Snare");
        EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.3f);
        EXPECT_EQ(plugin.getUid(), "m");
    }
}

TEST_F(InternalPluginState, ProgramsWithMissingOrOddMembers)
{
    RecordingPlugin plugin(&hub, &registry, "m", 2);
    plugin.start();
    plugin.setName("Snare");
    // Members of the wrong type count as missing: the call succeeds, but "Snare" gives way to
    // "Default" and the instance name to the uid. The texts refused below are not complete JSON
    // objects.
    EXPECT_TRUE(plugin.setProgramStateFromText(R"({"instanceName":3,"programName":false,"parameters":{}})"));
    EXPECT_EQ(plugin.getName(), "Default");
    EXPECT_EQ(plugin.getInstanceName(), "m");

    EXPECT_FALSE(plugin.setProgramStateFromText(""));
    EXPECT_FALSE(plugin.setProgramStateFromText("{\"programName\":"));
    EXPECT_FALSE(plugin.setProgramStateFromText("3"));
}

TEST_F(InternalPluginState, WithoutAShellTheDefaultsHold)
{
    RecordingPlugin plugin(&hub, &registry, "m");
    EXPECT_FLOAT_EQ(plugin.getSampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ(plugin.getInverseSampleRate(), 1.0f / 44100.0f);
    EXPECT_FLOAT_EQ(plugin.getTempo(), 120.0f);
    EXPECT_FLOAT_EQ(plugin.getInverseTempo(), 1.0f / 120.0f);
    EXPECT_FALSE(plugin.hasTempo());
    EXPECT_EQ(plugin.getVstPlugin(), nullptr);
    // The period is 0 here, so the inverse falls back to 1 where a division would give infinity.
    EXPECT_FLOAT_EQ(plugin.getInverseControlPeriod(), 1.0f);

    ShellHub shellHub;
    RecordingPlugin hosted(&shellHub, &registry, "h");
    EXPECT_FLOAT_EQ(hosted.getSampleRate(), 96000.0f);
    EXPECT_FLOAT_EQ(hosted.getTempo(), 90.0f);
    EXPECT_TRUE(hosted.hasTempo());
    EXPECT_GT(hosted.getSerialNumber(), plugin.getSerialNumber());
    // Hubs of either kind asked in turn keep their own answers.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(plugin.getSampleRate(), 44100.0f);
        EXPECT_FLOAT_EQ(hosted.getSampleRate(), 96000.0f);
    }
}

namespace
{
/** A block of MIDI note-ons at given positions (the note number is the event's order). */
struct EventList
{
    explicit EventList(const std::vector<std::int32_t>& positions)
    {
        for (size_t i = 0; i < positions.size(); ++i)
        {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = positions[i];
            // 0x90 is a note-on on the first channel. Its velocity must not be 0, since MIDI reads
            // such a note-on as a note-off.
            e.midiData[0] = static_cast<char>(0x90);
            e.midiData[1] = static_cast<char>(i + 1);
            e.midiData[2] = 100;
            events.push_back(e);
        }
        // The addresses are taken only once events is full, because a push_back that reallocates
        // would leave earlier pointers dangling.
        for (auto& e : events)
            pointers.push_back(reinterpret_cast<VstEvent*>(&e));
        source.setEvents(pointers.data(), static_cast<std::int64_t>(pointers.size()));
    }
    std::vector<VstMidiEvent> events;
    std::vector<VstEvent*> pointers;
    MidiEventsSource source;
};
} // namespace

using InternalPluginSlicing = Fixture;

TEST_F(InternalPluginSlicing, PiecesEventsAndTicks)
{
    struct Case
    {
        const char* name;
        std::int32_t period;
        std::vector<std::int32_t> blocks;
        std::vector<std::int32_t> events; // positions, in the first block only
        const char* log;
    };
    // With a period of 128, a first block of 100 leaves 28 to count, so the second ticks after 28
    // frames and then runs the other 72. A period of 0 gives no ticks. An event at 5 that follows
    // one at 20 is sent at 20, since the samples before it are already rendered.
    const Case cases[] = {
        {"four ticks in a block", 128, {512}, {}, "P0+128 T P128+128 T P256+128 T P384+128 T "},
        {"countdown carries over", 128, {100, 100}, {}, "P0+100 P0+28 T P28+72 "},
        {"not started", 0, {64}, {0, 0, 50}, "N1 N2 P0+50 N3 P50+14 "},
        {"tick before event at the same position", 40, {64}, {40}, "P0+40 T N1 P40+24 "},
        {"events at or past the end wait", 0, {64}, {10, 64, 70}, "P0+10 N1 P10+54 "},
        {"no frames", 128, {0}, {0}, ""},
        {"out of order event dispatched at once", 0, {32}, {20, 5}, "P0+20 N1 N2 P20+12 "},
    };
    std::vector<float> buffer(600, 0.0f);
    float* outputs[] = {buffer.data()};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingPlugin plugin(&hub, &registry, "s", 1, c.period);
        plugin.start();
        EventList list(c.events);
        MidiEventsSource none;
        for (size_t b = 0; b < c.blocks.size(); ++b)
            plugin.processBlockSplitByEvents(b == 0 ? &list.source : &none, nullptr, outputs, c.blocks[b]);
        EXPECT_EQ(plugin.log, c.log);
    }
}

TEST_F(InternalPluginSlicing, ReplacingOverwritesAndTheOtherAdds)
{
    RecordingPlugin plugin(&hub, &registry, "s", 1, 16);
    plugin.start();
    // The period of 16 cuts 100 frames into six pieces of 16 and one of 4. A gap in the replacing
    // pass would leave a 5, and a piece added twice in the second pass would give 3.
    std::vector<float> buffer(100, 5.0f);
    float* outputs[] = {buffer.data()};
    MidiEventsSource none;
    plugin.processReplacingBlockSplitByEvents(&none, nullptr, outputs, 100);
    for (float x : buffer)
        ASSERT_EQ(x, 1.0f);
    plugin.processBlockSplitByEvents(&none, nullptr, outputs, 100);
    for (float x : buffer)
        ASSERT_EQ(x, 2.0f);
}

TEST_F(InternalPluginSlicing, StartTwiceRestartsTheCountdown)
{
    RecordingPlugin plugin(&hub, &registry, "s", 1, 128);
    plugin.start();
    std::vector<float> buffer(128, 0.0f);
    float* outputs[] = {buffer.data()};
    MidiEventsSource none;
    plugin.processBlockSplitByEvents(&none, nullptr, outputs, 100);
    // 128 - 100 leaves 28. start() loads the whole period again, even when already started, and
    // stop() leaves the countdown as it is.
    EXPECT_EQ(plugin.getControlCountdown(), 28);
    plugin.start();
    plugin.start();
    EXPECT_EQ(plugin.getControlCountdown(), 128);
    plugin.stop();
    EXPECT_FALSE(plugin.isStarted());
    EXPECT_EQ(plugin.getControlCountdown(), 128);
}

TEST(InternalPluginRefresh, RequestsShareOneThrottledRefresh)
{
    TestSupport::ManualClock clock;
    MainTimer timer(100, clock.source());
    auto* platformTimer = dynamic_cast<Platform::ManualTimer*>(timer.getPlatformTimer());
    ASSERT_NE(platformTimer, nullptr);
    const auto tick = [&]
    {
        // The clock moves before the timer fires, so the callback sees the 100 ms as elapsed.
        clock.advanceMs(100);
        EXPECT_TRUE(platformTimer->fire());
    };
    ShellHub hub(&timer);
    NameRegistry registry;
    // Held by pointer so that the test can destroy the plugin while the timer and the hub live on.
    auto plugin = std::make_unique<RecordingPlugin>(&hub, &registry, "m", 2);
    plugin->start();
    plugin->setParameter(1, 0.5f);
    plugin->scheduleRefresh();
    plugin->scheduleRefresh();
    EXPECT_TRUE(plugin->isRefreshPending());
    // The second request joined the first, so the timer holds a single call.
    EXPECT_EQ(timer.getCallCount(), 1u);
    tick(); // 100 ms: not yet a period of 102 ms
    EXPECT_TRUE(plugin->uiMasks.empty());
    tick();
    ASSERT_EQ(plugin->uiMasks.size(), 1u);
    // Parameter 1 is bit 1 of the first word, hence 2. This tick came at 200 ms, past the period
    // of 102.
    EXPECT_EQ(plugin->uiMasks[0].first, 2u);
    EXPECT_FALSE(plugin->isRefreshPending());

    // A refresh still pending when the object goes is dropped.
    plugin->scheduleRefresh();
    plugin.reset();
    // Nothing is compared here: a call left in the timer would reach the destroyed plugin, which
    // the address sanitizer reports.
    tick();
    tick();
}

TEST(InternalPluginThreads, WritesFromAnotherThreadArriveInOrder)
{
    LocalEvents hub(nullptr);
    NameRegistry registry;
    RecordingPlugin plugin(&hub, &registry, "m", 4);
    plugin.start();
    // Every whole number up to 20000 is exact in a float, so the last value can be compared for
    // equality.
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= writes; ++i)
                plugin.setParameter(3, static_cast<float>(i));
            done = true;
        });
    // Changes are taken while the writer runs, so many writes may merge into one change; the test
    // asks for order and for the last value, not for 20000 changes.
    while (!done)
        plugin.applyParameterChanges();
    writer.join();
    // The last write may come after the loop's final pass, so one more pass after the join picks
    // it up.
    plugin.applyParameterChanges();
    ASSERT_FALSE(plugin.changes.empty());
    // Equal neighbours are allowed, since a value may be delivered twice; a smaller one after a
    // larger would mean a stale value had been delivered late.
    for (size_t i = 1; i < plugin.changes.size(); ++i)
        ASSERT_LE(plugin.changes[i - 1].value, plugin.changes[i].value);
    EXPECT_EQ(plugin.changes.back().value, static_cast<float>(writes));
}
