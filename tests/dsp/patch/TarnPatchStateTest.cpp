// plume-sanitize: address
// The patch as XML: what a save writes, that a load gives the same save back, how bad documents
// are read, and the part operations that take one-part documents.
#include "tests/dsp/patch/PatchRig.h"

#include "dsp/foundation/TarnLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// The sink is a plain function pointer without an object to write to, so the lines are collected
// outside the fixture, and SetUp must empty them for each test.
std::vector<std::string> logged;
void recordingSink(const char* message)
{
    logged.emplace_back(message);
}

class PatchState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logged.clear();
        setTarnLogSink(&recordingSink);
    }
    // Both settings outlive the fixture. A test that loads a Debug item raises the log level, so
    // it is put back to 0 here, and the sink is taken out so that later code no longer writes into
    // the list.
    void TearDown() override
    {
        setTarnLogLevel(0);
        setTarnLogSink(nullptr);
    }

    // Returns the state as a string of its own, built from the size the patch reports, so that two
    // saves can be compared. A null answer becomes an empty string.
    std::string save(TarnPatch& patch)
    {
        int64_t size = 0;
        const char* text = patch.getState(&size);
        return text != nullptr ? std::string(text, size_t(size)) : std::string();
    }

    // Matches a whole line, so the leading blanks in the expected messages count.
    bool wasLogged(const std::string& line) const
    {
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with a patch that
    // has no parts, which a whole load requires.
    PatchRig rig;
};

TEST_F(PatchState, AFreshPatchWithOnePartSavesItsHiddenAndChangedParametersOnly)
{
    ASSERT_TRUE(load(rig.patch, patchDocument("<TarnPart Type=\"TarnPart\"/>")));
    // The default LFO shape: format 1, native order, room 33, four points, loop 0 ... 3, then
    // (0, 0), (0.25, 1), (0.75, -1), (1, 0) as little-endian floats.
    const std::string shape = "0100210400030000"
                              "00000000000000000000803E0000803F0000403F000080BF0000803F00000000";
    // The text is compared as a whole, so the order of the rows, the tabs and the CRLF line ends
    // are all part of what is checked. A row added to the patch that is saved by default has to be
    // added here at its place.
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "<TarnPatch Version=\"1.0\">\r\n"
                           "\t<TarnPart Type=\"TarnPart\"/>\r\n"
                           "\t<MasterVolume>0.5</MasterVolume>\r\n"
                           "\t<MasterTranspose>0</MasterTranspose>\r\n"
                           "\t<MasterFineTune>0.5</MasterFineTune>\r\n"
                           "\t<AutomationChannel>-</AutomationChannel>\r\n"
                           "\t<SendAllCCsToParts>0</SendAllCCsToParts>\r\n"
                           "\t<KeyswitchStartNote>24</KeyswitchStartNote>\r\n"
                           "\t<KeyswitchMidiEnable>1</KeyswitchMidiEnable>\r\n"
                           "\t<CurrentKeyswitch>-1</CurrentKeyswitch>\r\n"
                           "\t<SoloSafe>0</SoloSafe>\r\n"
                           "\t<AuxEffectPatch>-</AuxEffectPatch>\r\n"
                           "\t<AuxMasterSend>0.7072</AuxMasterSend>\r\n"
                           "\t<BypassAllFX>0</BypassAllFX>\r\n"
                           "\t<Disabled>0</Disabled>\r\n";
    for (int k = 1; k <= 6; ++k)
        expected +=
            "\t<Edit" + std::to_string(k) + "Display>Percent</Edit" + std::to_string(k) + "Display>\r\n";
    for (int g = 1; g <= 8; ++g)
        expected +=
            "\t<MuteGroup" + std::to_string(g) + "Poly>1</MuteGroup" + std::to_string(g) + "Poly>\r\n";
    expected += "\t<Mod1Data>" + shape + "</Mod1Data>\r\n\t<Mod2Data>" + shape + "</Mod2Data>\r\n";
    expected += "\t<UiGroup>A</UiGroup>\r\n\t<SFFiltMode>Multiple</SFFiltMode>\r\n";
    // These rows follow one another in table order and share the default 0.5, which is written
    // with one decimal.
    for (const char* id : {"SFCutoff", "SFReso", "SFFiltEnvDepth", "SFFiltAttack", "SFFiltHold",
                           "SFFiltDecay", "SFFiltSustain", "SFFiltRelease", "SFAmpAttack", "SFAmpHold",
                           "SFAmpDecay", "SFAmpSustain", "SFAmpRelease", "SFAmpVel"})
        expected += std::string("\t<") + id + ">0.5</" + id + ">\r\n";
    expected += "</TarnPatch>\r\n";
    EXPECT_EQ(save(rig.patch), expected);
}

TEST_F(PatchState, ContinuousValuesLoseTrailingZerosButKeepOneDecimal)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // The closing tag in the search makes the match exact: a Gain of 0.25 written as 0.2500 would
    // not be found, nor would 1.0 written as 1.
    const Case cases[] = {
        {0.25f, "0.25"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.7072f, "0.7072"}, {0.125f, "0.125"}};
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestEffect\""))));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        rig.patch.setPartParameterByIndex(0, 0, c.value);
        EXPECT_NE(save(rig.patch).find(std::string("<Gain>") + c.text + "</Gain>"), std::string::npos);
    }
}

// The reference for the second save is the first save and not the input, because the writer
// chooses its own order and may leave out what the input spelled out.
TEST_F(PatchState, SaveLoadSaveGivesTheSameText)
{
    const std::string text = patchDocument(
        partElement("Type=\"TestGroup\" Name=\"Drums &amp; more\" Children=\"2\"",
                    "<Gain>0.25</Gain><Shape>Step</Shape><Steps>7</Steps>"
                    "<TarnAssign Source=\"CC7\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.9\"/>"
                    "<TarnAssign Source=\"Edit2\" Dest=\"Mute\" Mode=\"Toggle\" SourceValue=\"1.0\"/>") +
        partElement(
            "Type=\"TestInstrument\" Mute=\"On\" Solo=\"On\"",
            "<TarnAssign Source=\"Keyswitch3\" Dest=\"Steps\" Mode=\"Relative\" SourceValue=\"0.75\"/>"
            "<TarnAssign Source=\"DrumPad2\" Mode=\"DrumPad\" SourceValue=\"0.5\"/>"
            "<TarnAssign Source=\"AutoLane12\" Dest=\"Solo\" Active=\"0\"/>") +
        partElement("Type=\"TestTextPart\"", "<Label>Snare top</Label><Blob>00FF7F</Blob>") +
        "<Level>0.5</Level><Mod1Mode>Step</Mod1Mode>"
        "<TarnAssign Source=\"CC1\" Dest=\"Pan\" Mode=\"Switch\"/>"
        "<TarnAssign Source=\"CC7\" Name=\"Volume\"/><TarnAssign Source=\"Edit2\" Name=\"Choke\"/>"
        "<TarnAssign Source=\"Keyswitch32\" Name=\"Open\"/>");
    ASSERT_TRUE(load(rig.patch, text));
    const std::string first = save(rig.patch);
    // Two saves would also agree if the load dropped the same item both times, so each kind of
    // item is first looked for in the first save.
    for (const char* piece :
         {"Name=\"Drums &amp; more\"", "Mute=\"On\" Solo=\"On\"", "Children=\"2\"", "<Shape>Step</Shape>",
          "<Steps>7</Steps>", "<Label>Snare top</Label>", "<Blob>00FF7F</Blob>",
          "Source=\"CC7\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.9\"",
          "Source=\"Edit2\" Dest=\"Mute\" Mode=\"Toggle\" SourceValue=\"1.0\"",
          "Source=\"Keyswitch3\" Dest=\"Steps\" Mode=\"Relative\" SourceValue=\"0.75\"",
          "Source=\"DrumPad2\" Mode=\"DrumPad\"", "Source=\"AutoLane12\" Dest=\"Solo\" Active=\"0\"",
          "Source=\"CC1\" Dest=\"Pan\" Mode=\"Switch\"", "Source=\"Keyswitch32\" Name=\"Open\"",
          "Source=\"Edit2\" Name=\"Choke\"", "<Level>0.5</Level>"})
    {
        SCOPED_TRACE(piece);
        EXPECT_NE(first.find(piece), std::string::npos);
    }
    // A second rig is needed because a patch that already has parts refuses a whole load.
    PatchRig again;
    ASSERT_TRUE(load(again.patch, first));
    EXPECT_EQ(save(again.patch), first);
    // CC7 is both named by the patch and assigned inside a part, and the name must come through
    // beside the assignment.
    EXPECT_STREQ(again.patch.getSourceName(sourceCC, 7), "Volume");
    // Knob 0 was given no name in the document, so it answers with its number counted from one.
    EXPECT_STREQ(again.patch.getSourceName(sourceKnob, 0), "1");
}

// The values set beforehand all differ from the document and from the defaults, so each check
// shows which of the three won. Level, for instance, is 0.3 in the patch and 0.9 in the document,
// and must still be 0.3 afterwards.
TEST_F(PatchState, ParametersOnlyKeepsTheEightRememberedRows)
{
    rig.patch.setParameter(3, 0.3f);  // Level: kept
    rig.patch.setParameter(4, 0.2f);  // Pan: kept
    rig.patch.setParameter(2, 0.9f);  // LevelTrim: from the document
    rig.patch.setParameter(25, 0.7f); // FineTune: back to its default
    const std::string text =
        patchDocument("<Level>0.9</Level><LevelTrim>0.1</LevelTrim>" + partElement("Type=\"TestEffect\""));
    // The command takes a non-const pointer, hence the cast; the length travels in the integer
    // argument.
    ASSERT_TRUE(rig.patch.handleCommand(TarnPatch::codeParameters, int64_t(text.size()),
                                        const_cast<char*>(text.c_str())));
    EXPECT_FLOAT_EQ(rig.patch.getParameter(3), 0.3f);
    EXPECT_FLOAT_EQ(rig.patch.getParameter(4), 0.2f);
    EXPECT_FLOAT_EQ(rig.patch.getParameter(2), 0.1f);
    // The document has no FineTune, so the 0.7 set above gives way to the default instead of
    // staying.
    EXPECT_FLOAT_EQ(rig.patch.getParameter(25), 0.5f);
    // The part in the document is passed over: this command creates none.
    EXPECT_EQ(rig.patch.getPartCount(), 0);
}

// One part without a class and one of an unknown class stand before a good one. The load as a
// whole still succeeds, and the good part moves up to index 0.
TEST_F(PatchState, PartsThatCannotBeCreatedAreLoggedAndTheNextOneLoads)
{
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Name=\"lost\"") + partElement("Type=\"Nope\"") +
                                              partElement("Type=\"TestEffect\" Name=\"kept\""))));
    EXPECT_EQ(rig.patch.getPartCount(), 1);
    EXPECT_STREQ(rig.patch.getPartName(0), "kept");
    // The class name is printed between two blanks, so a missing Type shows as a double blank
    // before the part's name.
    EXPECT_TRUE(wasLogged("  failed to create  \"lost\""));
    EXPECT_TRUE(wasLogged("  failed to create Nope \"\""));
    EXPECT_TRUE(wasLogged(" "));
    // Parts exist now: a second whole load is refused, and says so.
    EXPECT_FALSE(load(rig.patch, patchDocument("")));
    EXPECT_TRUE(wasLogged("TarnPatch::setState should not be called if parts already exist!"));
}

/** A part whose hidden second row has no id for the moment, as an engine shows an unused slot. */
class UnnamedRowPart : public vqDSP
{
public:
    UnnamedRowPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
    {
        // The rows point at the type, and the table is handed over by pointer, so both are static
        // and stay valid after the constructor has returned.
        static const vqParameterTypeFloat type("%.2f", "", 0.0f, 1.0f);
        static const vqParameterDescriptor rows[] = {
            {"Shown", "Shown", &type, nullptr, 0, 0, 0.5f, 0},
            {"", "", &type, nullptr, 1, 0, 0.5f, 3},
        };
        setParameterTable(rows, 1, 2);
    }
};

TEST_F(PatchState, ARowWithoutAnIdIsNotSavedAndThePartsAfterItSurvive)
{
    // The class must be registered before the load, which creates parts by their Type name.
    TarnClassRegistry::registerClass("TestUnnamedRow", &createTarnObject<UnnamedRowPart>, kindEffect);
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestUnnamedRow\"") +
                                              partElement("Type=\"TestEffect\" Name=\"after\""))));
    const std::string first = save(rig.patch);
    // An empty id written as a tag would give <>, which is not well-formed XML, and reading the
    // save back would then fail at that point or lose the part behind it.
    EXPECT_EQ(first.find("<>"), std::string::npos);
    PatchRig again;
    ASSERT_TRUE(load(again.patch, first));
    ASSERT_EQ(again.patch.getPartCount(), 2);
    EXPECT_STREQ(again.patch.getPartName(1), "after");
    EXPECT_EQ(save(again.patch), first);
}

// The Debug item takes effect during the load that reads it: the Level item that follows in the
// same document is already reported.
TEST_F(PatchState, TheSystemItemSetsTheLogMask)
{
    ASSERT_TRUE(
        load(rig.patch, patchDocument("<TarnSystem><Debug>4</Debug></TarnSystem><Level>0.5</Level>")));
    EXPECT_TRUE(wasLogged("  Enabled Tarn debug text output (level 4)"));
    // State loading is now reported.
    EXPECT_TRUE(wasLogged("  Level = 0.5 (0.5000)"));
}

/** A host that keeps two factory keyswitch start notes (or answers nothing). */
class FactoryNotesParent : public TestSupport::Dsp::StubParent
{
public:
    // Only the factory notes are answered here, and every other code goes on to the stub. The size
    // is in bytes, 8 for two notes, and the pointer is to the member itself, so the host has to
    // live as long as the notes are read.
    const void* getProperty(uint32_t code, size_t* size) override
    {
        if (code != TarnPatch::propertyFactoryStartNotes || !answers)
            return StubParent::getProperty(code, size);
        *size = sizeof notes;
        return notes;
    }
    int32_t notes[2] = {48, 60};
    bool answers = true;
};

// FactoryPatch counts from one: 1 picks notes[0], 48, and 2 picks notes[1], 60. A number past the
// notes, 0, an empty item or a host without an answer leaves the row at its default.
TEST_F(PatchState, FactoryPatchTakesTheKeyswitchStartNoteFromTheHostsFactoryNotes)
{
    struct Case
    {
        const char* item;
        bool hostAnswers;
        int32_t expectedNote;
    };
    // 24 is the row's default (stored as 0.1875).
    const Case cases[] = {
        {"<FactoryPatch>1</FactoryPatch>", true, 48},
        {"<FactoryPatch>2</FactoryPatch>", true, 60},
        {"<FactoryPatch>3</FactoryPatch>", true, 24},
        {"<FactoryPatch>0</FactoryPatch>", true, 24},
        {"<FactoryPatch/>", true, 24},
        {"<FactoryPatch>2</FactoryPatch>", false, 24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.item);
        // Declared before the patch, so that it is destroyed after the patch that points to it.
        FactoryNotesParent host;
        host.answers = c.hostAnswers;
        TarnPatch patch(&host, rig.stream.get(), nullptr, nullptr, nullptr);
        ASSERT_TRUE(load(patch, patchDocument(std::string("<TarnSystem>") + c.item + "</TarnSystem>")));
        // The default needs its own case because 24 / 127 is about 0.189 and not the stored
        // 0.1875, while a note from the host is stored as note / 127, so 48 gives about 0.378.
        const float expected = c.expectedNote == 24 ? 0.1875f : float(c.expectedNote) / 127.0f;
        EXPECT_FLOAT_EQ(patch.getParameter(TarnPatch::parameterKeyswitchStartNote), expected);
        // Whatever the stored fraction, the row's type must turn it back into the whole note
        // number.
        EXPECT_EQ(patch.getParameterDescriptor(TarnPatch::parameterKeyswitchStartNote)
                      ->type->normalisedToIndex(patch.getParameter(TarnPatch::parameterKeyswitchStartNote)),
                  c.expectedNote);
    }
}

// A discrete row is clamped in its own units before it is stored: Steps goes up to 10, so 99 ends
// at 1.0 and -5 at 0.0. NaN compares false with both limits, which is why it needs a rule of its
// own.
TEST_F(PatchState, ValuesFromADocumentAreClampedAndNaNMeansTheDefault)
{
    struct Case
    {
        const char* item;
        int32_t parameter;
        float expected;
    };
    const Case cases[] = {
        {"<Gain>1.5</Gain>", 0, 1.0f},  {"<Gain>-3</Gain>", 0, 0.0f},   {"<Gain>nan</Gain>", 0, 0.5f},
        {"<Steps>-5</Steps>", 2, 0.0f}, {"<Steps>99</Steps>", 2, 1.0f}, {"<Shape>Hold</Shape>", 1, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        // Each case needs a new patch, since a second whole load into one with parts is refused.
        PatchRig fresh;
        ASSERT_TRUE(load(fresh.patch, patchDocument(partElement("Type=\"TestEffect\"", c.item))));
        EXPECT_FLOAT_EQ(fresh.patch.getPartParameter(0, c.parameter), c.expected);
    }
    PatchRig fresh;
    ASSERT_TRUE(load(fresh.patch, patchDocument("<MidiBus>7</MidiBus><KeyHigh>-4</KeyHigh>")));
    // For these patch rows only the lower limit is checked: neither a number that is too large nor
    // a negative one may come out below zero.
    EXPECT_GE(fresh.patch.getParameter(21), 0.0f);
    EXPECT_GE(fresh.patch.getParameter(30), 0.0f);
}

// The limit is inclusive: 1024 parts load and 1025 do not. The count of living parts shows that a
// refused document leaves none behind, not even the first 1024.
TEST_F(PatchState, ADocumentOfMoreThan1024PartsIsRefusedWhole)
{
    struct Case
    {
        int parts;
        bool loads;
    };
    for (const Case c : {Case{1025, false}, Case{1024, true}})
    {
        SCOPED_TRACE(c.parts);
        std::string body;
        for (int i = 0; i < c.parts; ++i)
            body += "<TarnPart Type=\"TestEffect\"/>";
        const int before = TestPart::alive;
        PatchRig fresh;
        EXPECT_EQ(load(fresh.patch, patchDocument(body)), c.loads);
        EXPECT_EQ(fresh.patch.getPartCount(), c.loads ? c.parts : 0);
        // The rig is still in scope here, so the parts of the accepted document are counted as
        // alive.
        EXPECT_EQ(TestPart::alive - before, c.loads ? c.parts : 0);
    }
}

// One document holds a case for each rule, and the load succeeds although some of its items are
// unusable; those simply create no assignment.
TEST_F(PatchState, AssignmentItemsAreReadByTheirSourceAndMode)
{
    const std::string text = patchDocument(
        partElement("Type=\"TestEffect\"", "<TarnAssign Source=\"CC7\" Name=\"Seven\"/>"
                                           "<TarnAssign Source=\"DrumPad3\" Dest=\"Gain\"/>"
                                           "<TarnAssign Source=\"CC10\" Dest=\"Gain\" Mode=\"Toggle\"/>"
                                           "<TarnAssign Source=\"CC11\" Dest=\"Gain\" Mode=\"Trigger\"/>"
                                           "<TarnAssign Source=\"CC12\" Dest=\"Gain\" Mode=\"x\"/>"
                                           "<TarnAssign Source=\"CC132\" Dest=\"Gain\"/>"
                                           "<TarnAssign Source=\"CC13\" Dest=\"Nothing\"/>"));
    ASSERT_TRUE(load(rig.patch, text));
    EXPECT_STREQ(rig.patch.getSourceName(sourceCC, 7), "Seven");
    // An item with a Name and no Dest only names the source, so the list stays empty.
    EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, 7), nullptr);
    // DrumPad3 in the text is index 2 here, since pads are numbered from one in documents, whereas
    // CC numbers are used as they are.
    const TarnAssignment* pad = rig.patch.getAssignmentList(sourceDrumPad, 2);
    ASSERT_NE(pad, nullptr);
    // The item gives no Mode: a drum pad source is enough to select this one.
    EXPECT_EQ(pad->mode, assignDrumPad);
    EXPECT_EQ(pad->parameter, 0);
    struct Case
    {
        int32_t cc;
        int32_t mode;
    };
    // The unknown mode "x" on CC12 falls back to direct instead of discarding the item.
    for (const Case c : {Case{10, assignToggle}, Case{11, assignTrigger}, Case{12, assignDirect}})
    {
        SCOPED_TRACE(c.cc);
        ASSERT_NE(rig.patch.getAssignmentList(sourceCC, c.cc), nullptr);
        EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, c.cc)->mode, c.mode);
    }
    EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, 13), nullptr);
    // CC132 lies outside the controller range, so no list may exist for it.
    EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, 132), nullptr);
    EXPECT_TRUE(wasLogged("    Assign CC13 to Nothing - failed!"));
}

// The new part has to be created before the old one is given up. Each bad document fails in its
// own way: unknown class, no class, wrong root element, and text that is not XML.
TEST_F(PatchState, ARefusedReplacementKeepsThePartAndItsAssignments)
{
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestEffect\" Name=\"old\"",
                                                          "<TarnAssign Source=\"CC7\" Dest=\"Gain\"/>"
                                                          "<TarnAssign Source=\"CC8\" Dest=\"Steps\" "
                                                          "Mode=\"Relative\" SourceValue=\"1\"/>"))));
    vqDSP* old = rig.patch.getPartDsp(0);
    for (const std::string& bad : {std::string("<TarnPart Type=\"Nope\"/>"), std::string("<TarnPart/>"),
                                   std::string("<TarnPatch Type=\"TestEffect\"/>"), std::string("not xml")})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(rig.patch.replacePart(0, bad.c_str(), int64_t(bad.size()), true));
        // The same pointer shows that the part itself stayed, and not an equal one made from its
        // state.
        EXPECT_EQ(rig.patch.getPartDsp(0), old);
        ASSERT_NE(rig.patch.getAssignmentList(sourceCC, 7), nullptr);
        ASSERT_NE(rig.patch.getAssignmentList(sourceCC, 8), nullptr);
    }
    const std::string good = "<TarnPart Type=\"TestInstrument\" Name=\"new\"><Gain>0.75</Gain></TarnPart>";
    EXPECT_TRUE(wasLogged("  failed to create Nope \"\""));
    EXPECT_TRUE(wasLogged("  failed to create  \"\""));
    ASSERT_TRUE(rig.patch.replacePart(0, good.c_str(), int64_t(good.size()), true));
    EXPECT_STREQ(rig.patch.getPartName(0), "new");
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 0), 0.75f);
    // The part that comes in does not inherit the assignments of the part it replaces; both
    // sources are free again.
    EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, 7), nullptr);
    EXPECT_EQ(rig.patch.getAssignmentList(sourceCC, 8), nullptr);
    // With one part in the list index 1 is the end, where an insert is possible but a replacement
    // has nothing to replace.
    EXPECT_FALSE(rig.patch.replacePart(1, good.c_str(), int64_t(good.size()), true));
}

// The name in the preset must reach the message even though no part was made to carry it. The
// second case shows that class names are matched with their case.
TEST_F(PatchState, APartPresetOfAnUnknownClassNamesTheClassAndThePreset)
{
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestEffect\" Name=\"old\""))));
    struct Case
    {
        std::string preset;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"<TarnPart Type=\"TapeWobbler\" Name=\"Warm Tape\"><Gain>1</Gain></TarnPart>",
         "  failed to create TapeWobbler \"Warm Tape\""},
        {"<TarnPart Type=\"testeffect\" Name=\"Case Counts\"/>",
         "  failed to create testeffect \"Case Counts\""},
        {"<TarnPart Name=\"No Class\"/>", "  failed to create  \"No Class\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preset);
        // Emptied for each case because the whole log is compared below: one line for the insert
        // and one for the replacement, and no others.
        logged.clear();
        EXPECT_FALSE(rig.patch.insertPart(0, c.preset.c_str(), int64_t(c.preset.size()), true));
        EXPECT_FALSE(rig.patch.replacePart(0, c.preset.c_str(), int64_t(c.preset.size()), true));
        EXPECT_EQ(logged, (std::vector<std::string>{c.message, c.message})) << "insert, then replace";
    }
    EXPECT_EQ(rig.patch.getPartCount(), 1);
    EXPECT_STREQ(rig.patch.getPartName(0), "old");
}

// Part 0 is written out, changed, and read back from its own text. The text then serves for an
// insert as well, and a last document sets single values.
TEST_F(PatchState, OnePartTravelsAsItsOwnDocument)
{
    ASSERT_TRUE(
        load(rig.patch, patchDocument(partElement("Type=\"TestEffect\" Name=\"a\"", "<Gain>0.25</Gain>") +
                                      partElement("Type=\"TestInstrument\""))));
    int64_t size = 0;
    std::unique_ptr<char[]> part = rig.patch.getPartState(0, &size, false);
    ASSERT_NE(part, nullptr);
    // The text is read here up to its terminating zero, without the size.
    EXPECT_NE(std::string(part.get()).find("<TarnPart Version=\"1.0\" Type=\"TestEffect\" Name=\"a\">"),
              std::string::npos);
    // Another class refuses it; the same class takes it, with its name.
    EXPECT_FALSE(rig.patch.setPartState(1, part.get(), size, true, true));
    // The value and the name are changed first, so that finding 0.25 and "a" again proves they
    // were restored.
    rig.patch.setPartParameterByIndex(0, 0, 0.9f);
    rig.patch.setPartName(0, "b");
    ASSERT_TRUE(rig.patch.setPartState(0, part.get(), size, true, true));
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 0), 0.25f);
    EXPECT_STREQ(rig.patch.getPartName(0), "a");
    // Index 2 equals the number of parts, which appends.
    ASSERT_TRUE(rig.patch.insertPart(2, part.get(), size, true));
    EXPECT_EQ(rig.patch.getPartCount(), 3);
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(2, 0), 0.25f);
    // Only the rows named in the document change: Steps 3 is stored as 0.3, and Gain keeps the
    // 0.25 restored above.
    const std::string values = "<TarnPart Type=\"TestEffect\"><Steps>3</Steps></TarnPart>";
    EXPECT_TRUE(rig.patch.setPartParametersFromXml(0, values.c_str(), int64_t(values.size())));
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 2), 0.3f);
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 0), 0.25f);
    EXPECT_FALSE(rig.patch.setPartParametersFromXml(5, values.c_str(), int64_t(values.size())));
}
} // namespace
