// Which children a MIDI part renders and which receive its MIDI: solo, kinds, groups, skipped
// children, and a part that has not been given its place.
#include "dsp/patch/midi/TarnMidiPart.h"
#include "tests/dsp/patch/midi/MidiTestRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using namespace MidiTests;

/** A patch and a hand-made part list: the MIDI part at 0, then its subtree.
      1 A   instrument
      2 -   no DSP
      3 B   instrument, soloed
      4 I   instrument that takes no notes
      5 C   kind 0 without children
      6 M   muted instrument
      7 G   kind 1 heading 8 and 9
      8   D   instrument
      9   E   muted instrument
     10 H   kind 0 heading 11
     11   F   instrument */
struct PartTree
{
    enum Name
    {
        A = 1,
        None = 2,
        B = 3,
        I = 4,
        C = 5,
        M = 6,
        G = 7,
        D = 8,
        E = 9,
        H = 10,
        F = 11,
        count = 12
    };

    PartTree() : patch(nullptr, stream.get(), nullptr, nullptr, nullptr), part(&patch, stream.get())
    {
        struct Row
        {
            int32_t kind;
            int32_t children;
            bool muted;
            bool soloed;
            bool notes;
            bool hasDsp;
        };
        const Row rows[count] = {
            {kindMidiPart, count - 1, false, false, true, true},
            {kindInstrument, 0, false, false, true, true},  // A
            {kindInstrument, 0, false, false, true, false}, // no DSP
            {kindInstrument, 0, false, true, true, true},   // B
            {kindInstrument, 0, false, false, false, true}, // I
            {kindGroup, 0, false, false, true, true},       // C
            {kindInstrument, 0, true, false, true, true},   // M
            {kindMidiPart, 2, false, false, true, true},    // G
            {kindInstrument, 0, false, false, true, true},  // D
            {kindInstrument, 0, true, false, true, true},   // E
            {kindGroup, 1, false, false, true, true},       // H
            {kindInstrument, 0, false, false, true, true},  // F
        };
        for (int32_t i = 0; i < count; ++i)
        {
            parts.push_back(std::make_unique<RecordingPart>(&patch, stream.get()));
            TarnPartEntry& e = entries[i];
            e.dsp = rows[i].hasDsp ? parts.back().get() : nullptr;
            e.kind = rows[i].kind;
            e.muted = rows[i].muted;
            e.soloed = rows[i].soloed;
            e.receivesNotes = rows[i].notes;
            slots[i] = {&e, true, rows[i].children};
        }
        entries[0].dsp = &part;
    }

    /** Stands in for a soloed part elsewhere in the patch: the flag the patch lends its parts. */
    void soloElsewhere(bool on)
    {
        size_t size = 0;
        *const_cast<bool*>(static_cast<const bool*>(patch.getProperty(136, &size))) = on;
    }

    std::vector<int32_t> receivers() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 1; i < count; ++i)
            if (!parts[size_t(i)]->midi.empty()) out.push_back(i);
        return out;
    }

    TestSupport::Dsp::StreamDescription stream;
    TarnPatch patch;
    TarnMidiPart part;
    TarnPartEntry entries[count];
    TarnPartSlot slots[count + 1];
    std::vector<std::unique_ptr<RecordingPart>> parts;
};

TEST(TarnMidiPart, MessagesReachTheChildrenThatTakeNotesAndSoloLimitsThem)
{
    struct Case
    {
        bool solo;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        // G hands the message to D (E is muted); H's child F is never reached.
        {false, {PartTree::A, PartTree::B, PartTree::C, PartTree::D}},
        {true, {PartTree::B, PartTree::C, PartTree::D}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.solo ? "another part soloed" : "no solo");
        PartTree tree;
        ASSERT_TRUE(tree.part.handleCommand(TarnMidiPart::commandSlot, sizeof(TarnPartSlot), &tree.slots[0]));
        tree.soloElsewhere(c.solo);
        const TarnMidiEvent note = message(TarnMidiEvent::noteOn, 60, 100);
        EXPECT_TRUE(tree.part.handleMidiMessage(note.bytes(), 0));
        EXPECT_EQ(tree.receivers(), c.expected);
        const MidiRecord& got = tree.parts[PartTree::D]->midi.at(0);
        EXPECT_EQ(got.kind, TarnMidiEvent::noteOn);
        EXPECT_EQ(got.key, 60);
        EXPECT_EQ(got.value, 100);
    }
}

TEST(TarnMidiPart, ProcessRendersEachDirectChildOnceAtTheOffset)
{
    PartTree tree;
    tree.part.handleCommand(TarnMidiPart::commandSlot, sizeof(TarnPartSlot), &tree.slots[0]);
    std::vector<float> l(64), r(64);
    float* channels[] = {l.data(), r.data()};
    tree.part.process(channels, channels, 48, nullptr, 16);
    // I, an instrument after the soloed B, is the patch's to silence; the others all render.
    for (const int32_t i : {PartTree::A, PartTree::B, PartTree::C, PartTree::G, PartTree::H})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tree.parts[size_t(i)]->frames, 48);
        EXPECT_EQ(tree.parts[size_t(i)]->processCalls, 1);
        EXPECT_EQ(tree.parts[size_t(i)]->lastOffset, 16);
    }
}

TEST(TarnMidiPart, WithoutItsSlotOrOutsideAPatchNothingIsRenderedOrForwarded)
{
    PartTree tree;
    TestSupport::Dsp::StreamDescription stream;
    TarnMidiPart orphan(nullptr, stream.get());
    orphan.handleCommand(TarnMidiPart::commandSlot, sizeof(TarnPartSlot), &tree.slots[0]);
    std::vector<float> l(64), r(64);
    float* channels[] = {l.data(), r.data()};
    const TarnMidiEvent note = message(TarnMidiEvent::noteOn, 60, 100);
    for (TarnMidiPart* p : {&tree.part, &orphan})
    {
        EXPECT_FALSE(p->handleMidiMessage(note.bytes(), 0));
        p->process(channels, channels, 64, nullptr, 0);
    }
    for (const auto& child : tree.parts)
    {
        EXPECT_TRUE(child->midi.empty());
        EXPECT_EQ(child->frames, 0);
    }
    EXPECT_FALSE(tree.part.handleCommand(fourCharCode("Tnps"), 0, nullptr));
}
} // namespace
