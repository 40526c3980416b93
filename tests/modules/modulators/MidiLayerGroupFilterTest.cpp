// plume-sanitize: address
// plume-libs: plume_allocation_counter
// Layer-group filters let a note-on reach a layer only while their source publishes their value;
// with the string articulation in the instrument's MIDI player rack and a filter per string layer,
// every note reaches the layer of its string, from modules made by key, by a state and by a script.
#include "tests/modules/modulators/MidiPlayerRig.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ModuleRegistration.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using MidiPlayerTest::configure;
using MidiPlayerTest::offer;
using Reru::MidiLayerGroupFilter;

namespace
{
struct GroupFilter : ::testing::Test
{
    // Both pointers come from a dynamic_cast, which yields null for a missing or different class.
    // A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_NE(strings, nullptr);
        ASSERT_NE(filter, nullptr);
    }

    std::string saved()
    {
        picojson::object program;
        filter->getProgramState(program, false);
        std::string keys;
        // A key the filter did not write is skipped, so the result is empty when no link was
        // saved. Each key found ends with a space, which the expected strings include.
        for (const char* key : {"layerGroupSource", "filterValue"})
            if (const auto found = program.find(key); found != program.end())
                keys += std::string(key) + "=" + found->second.to_str() + " ";
        return keys;
    }

    // The members are initialised in this order and each needs the ones before: the rig makes the
    // instrument and its articulation, the instrument the layer, and the layer the filter in its
    // own rack.
    MidiPlayerTest::PlayerRig rig;
    Reru::ReruInstrument& instrument = *rig.setup.instrument;
    Reru::MidiStringArticulation* strings = rig.strings;
    Reru::ReruLayer* layer = instrument.addLayer();
    MidiLayerGroupFilter* filter =
        dynamic_cast<MidiLayerGroupFilter*>(layer->addMidiPlayer("@MidiLayerGroupFilter", "filter"));
};

TEST_F(GroupFilter, NoteOnsPassOnlyWhileTheGroupMatches)
{
    EXPECT_TRUE(offer(filter, 0x90, 40, 100)); // a new filter has no source
    configure(filter, instrument, R"({"layerGroupSource": "strings", "filterValue": "E"})");
    ASSERT_EQ(filter->getSource(), strings);
    struct Case
    {
        const char* group;
        // The upper four bits give the kind of message and the lower four the channel, so 0x91 is
        // a note-on like 0x90.
        std::uint8_t status;
        bool passes;
    };
    // Only note-ons are held back. Note-offs, controllers, pitch bend and pressure pass on a
    // mismatch too, so a note that sounded before the group changed can still end. EE shows that
    // the whole name must match.
    const Case cases[] = {
        {"E", 0x90, true}, {"A", 0x90, false},  {"A", 0x91, false}, // any channel
        {"A", 0x80, true}, {"A", 0xB0, true},   {"A", 0xE0, true},  {"A", 0xD0, true},
        {"A", 0xA0, true}, {"EE", 0x90, false}, {"", 0x90, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.group) + " " + std::to_string(c.status));
        // Setting the group directly stands in for a note played through the articulation.
        strings->group = c.group;
        EXPECT_EQ(offer(filter, c.status, 40, 100), c.passes);
    }
    // An empty value lets note-ons through while the source has chosen nothing yet.
    configure(filter, instrument, R"({"layerGroupSource": "strings", "filterValue": ""})");
    strings->group.clear();
    EXPECT_TRUE(offer(filter, 0x90, 40, 100));
}

TEST_F(GroupFilter, ABypassedFilterIsSkippedByItsRack)
{
    configure(filter, instrument, R"({"layerGroupSource": "strings", "filterValue": "E"})");
    strings->group = "A";
    const std::uint8_t on[3] = {0x90, 40, 100};
    // The layer sends the event through its own rack, so a note the filter refuses never becomes a
    // held note.
    layer->processMidiEvent(on);
    EXPECT_EQ(layer->getHeldNoteCount(), 0);
    // Parameter 0 at 0 switches the filter off; the group is still A, so only the bypass can
    // explain that the same note now gets in.
    filter->setParameter(0, 0.0f);
    layer->processMidiEvent(on);
    EXPECT_EQ(layer->getHeldNoteCount(), 1);
}

TEST_F(GroupFilter, TheLinkIsSavedOnlyWhileResolved)
{
    struct Case
    {
        const char* program;
        bool resolved;
        const char* kept; // layerGroupSource after the post-load pass
    };
    // A module that exists but cannot serve as a source: its name is kept in layerGroupSource, yet
    // the filter gets no source and saves no link.
    auto* lfo = instrument.addModulator("@Lfo", "lfo");
    ASSERT_NE(lfo, nullptr);
    const Case cases[] = {
        {R"({"layerGroupSource": "strings", "filterValue": "E"})", true, "strings"},
        {R"({"layerGroupSource": "nobody", "filterValue": "E"})", false, ""},
        {R"({"layerGroupSource": "lfo", "filterValue": "E"})", false, "lfo"},
        {R"({"layerGroupSource": 5, "filterValue": ["E"]})", false, ""},
    };
    // The rows share one filter, so the second also shows that an unknown name removes the source
    // the first had resolved.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        configure(filter, instrument, c.program);
        EXPECT_EQ(filter->getSource() != nullptr, c.resolved);
        EXPECT_EQ(filter->layerGroupSource, c.kept);
        EXPECT_EQ(saved(), c.resolved ? R"(layerGroupSource=strings filterValue=E )" : "");
        strings->group = "A";
        // The group A differs from the value E, so only a resolved link blocks the note; an
        // unresolved filter lets everything through.
        EXPECT_EQ(offer(filter, 0x90, 40, 100), !c.resolved);
    }
}

TEST_F(GroupFilter, TheFilterFollowsItsSourceThroughRenameAndRemoval)
{
    configure(filter, instrument, R"({"layerGroupSource": "strings", "filterValue": "E"})");
    // The filter holds on to the module and not to its name: without another configure it saves
    // the new name and still blocks.
    ASSERT_TRUE(strings->setUid("bass"));
    EXPECT_EQ(saved(), R"(layerGroupSource=bass filterValue=E )");
    strings->group = "A";
    EXPECT_FALSE(offer(filter, 0x90, 40, 100));

    // From here on strings must not be used, as its module is gone. The filter has to drop its own
    // pointer and then behaves like one that has no source.
    rig.setup.hub.deleteModule.fire("bass");
    EXPECT_EQ(instrument.findModule("bass"), nullptr);
    EXPECT_EQ(filter->getSource(), nullptr);
    EXPECT_TRUE(offer(filter, 0x90, 40, 100));
    EXPECT_EQ(saved(), "");
}

/** The instrument's articulation and four string layers, each with a filter for its string. */
struct StringLayers
{
    explicit StringLayers(Reru::ReruInstrument& instrument) : instrument(instrument) {}

    void build()
    {
        static const char* const names[] = {"E", "A", "D", "G"};
        for (int i = 0; i < 4; ++i)
        {
            Reru::ReruLayer* layer = instrument.addLayer();
            auto* filter =
                dynamic_cast<MidiLayerGroupFilter*>(layer->addMidiPlayer("@MidiLayerGroupFilter", ""));
            // This leaves only build, not the calling test, which goes on with the layers made so
            // far.
            ASSERT_NE(filter, nullptr);
            picojson::value program;
            picojson::parse(program, std::string(R"({"layerGroupSource": "strings", "filterValue": ")") +
                                         names[i] + "\"}");
            filter->setProgramState(program, false);
        }
        // One pass after the loop resolves the source name in all four filters, so the module
        // called strings must be in the instrument before build is called.
        instrument.refreshAllModules();
    }

    /** The layers in rack order. */
    std::vector<Reru::ReruLayer*> layers()
    {
        std::vector<Reru::ReruLayer*> list;
        Reru::ReruInstrument::LayerStack::Reader reader(instrument.layers);
        for (Reru::ReruLayer* layer : reader)
            list.push_back(layer);
        return list;
    }

    /** Plays the note through the instrument: the index of the one layer that got it, -1 for none,
        -2 for more than one. */
    int play(std::uint8_t note)
    {
        // The list is filled on the first call and then kept, so later calls allocate nothing for
        // it; layers added afterwards would not be seen.
        if (list.empty()) list = layers();
        const std::uint8_t on[4] = {0x90, note, 100, 0};
        const std::uint8_t off[4] = {0x80, note, 0, 0};
        instrument.processMidiMessage(on);
        int reached = -1;
        // The first layer holding a note sets the index, and a second one turns it into -2, which
        // no later layer can change back to an index.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->getHeldNoteCount() > 0) reached = reached == -1 ? static_cast<int>(i) : -2;
        // The filters let note-offs through whatever the group is, so the layer releases its note
        // and the next call starts with none held.
        instrument.processMidiMessage(off);
        return reached;
    }

    void expectEveryNoteOnItsString()
    {
        struct Case
        {
            std::uint8_t note;
            int layer;
        };
        // The order matters, as each choice starts from the last fret. With open strings at 28,
        // 33, 38 and 43, the notes 40, 45, 50 and 55 are each at fret 12 of their string; 27 lies
        // below the lowest string and 67 would need fret 24 or higher.
        const Case cases[] = {{40, 0}, {45, 1}, {50, 2}, {27, -1}, {55, 3}, {67, -1}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<int>(c.note));
            EXPECT_EQ(play(c.note), c.layer);
        }
    }

    Reru::ReruInstrument& instrument;
    std::vector<Reru::ReruLayer*> list;
};

TEST(GroupFilterEngine, EachNoteReachesOnlyTheLayerOfItsString)
{
    MidiPlayerTest::PlayerRig rig;
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
    // The instrument takes on a new state and then gets its own articulation, so the test does not
    // use rig.strings after this.
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    ASSERT_NE(rig.setup.instrument->addMidiPlayer("@MidiStringArticulation", "strings"), nullptr);
    StringLayers strings(*rig.setup.instrument);
    strings.build();
    strings.expectEveryNoteOnItsString();

    // Steady playing allocates nothing.
    const long before = TestSupport::allocationCountOnThisThread();
    // The notes run from 40 to 59 and round again, so the choice of string changes along the way.
    // The checks above have already filled the list of layers, which keeps its growth out of the
    // count.
    for (int i = 0; i < 50; ++i)
        strings.play(static_cast<std::uint8_t>(40 + i % 20));
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);

    // Written and read back as a state, the instrument routes the same way.
    const std::string written = rig.setup.instrument->getState(false);
    // A second instrument has none of the first one's pointers: its filters can find the
    // articulation only through the name in the state. build is not called for it, so its layers
    // and filters come from the state as well.
    MidiPlayerTest::PlayerRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    StringLayers restored(*other.setup.instrument);
    ASSERT_EQ(restored.layers().size(), 4u);
    restored.expectEveryNoteOnItsString();
}

TEST(GroupFilterEngine, ScriptsCreateBothPlayers)
{
    // Declared before the script setup, so it exists first and is destroyed last.
    ModulatorTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var s = instrument.addMidiPlayer('@MidiStringArticulation', 'strings', '');"
                         "s.pluginKey + ' ' + s.getParameterName(5) + ' ' + s.pluginName"),
              "@MidiStringArticulation Unused String Articulation");
    // The layer bassE must exist before the filter is added, since the last argument names it as
    // the place for the filter.
    EXPECT_EQ(script.run("instrument.addLayer('', 'bassE');"
                         "var f = instrument.addMidiPlayer('@MidiLayerGroupFilter', 'filter', 'bassE');"
                         "f.pluginKey + ' ' + f.getParameterName(5)"),
              "@MidiLayerGroupFilter Unused");
    // The variable s comes from the first script, so this also relies on globals surviving from
    // one run to the next.
    EXPECT_EQ(script.run("JSON.parse(s.settings).articulation.join('')"), "EADG");
    EXPECT_NE(dynamic_cast<MidiLayerGroupFilter*>(script.instrument().findModule("filter")), nullptr);
}
} // namespace
