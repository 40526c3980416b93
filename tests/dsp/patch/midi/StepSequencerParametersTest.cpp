// plume-sanitize: address
// The step sequencer's parameters, commands and preset files: what a value sets, when the preset
// selector falls back to "Custom", clearing lanes, scale correction, and saving and loading.
#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/io/TarnFile.h"
#include "tests/dsp/patch/midi/MidiTestRig.h"
#include "tests/support/dsp/LosingFile.h"
#include "tests/support/dsp/PlantedFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace MidiTests;
using Seq = StepSequencerV2;
namespace fs = std::filesystem;

// Pins the published table: the parameter count, ids, names, value texts and which descriptors are
// dynamic. Names are compared character by character, so the trailing blank in "Auto Join " and
// the "Ctrl1" beside the id "SeqCtrl2Smooth" are part of what is expected.
TEST(StepSequencerParameters, RegisteredAsANoteEventPartWithItsTable)
{
    SequencerRig rig;
    ASSERT_NE(rig.seq, nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("StepSequencerV2"), kindMidiPart);
    EXPECT_EQ(rig.seq->getParameterCount(0), 229);
    EXPECT_EQ(rig.seq->getParameterCount(1), 229);
    struct Case
    {
        int32_t index;
        const char* id;
        const char* name;
    };
    // The note indexes run through the 16 steps of one lane before the next lane starts: note d of
    // step 16 is 41 + 3 * 16 + 15 = 104.
    const Case cases[] = {{15, "SeqCtrl2Smooth", "Ctrl1 Smooth"},
                          {19, "SeqAutoJoin", "Auto Join "},
                          {41, "SeqNote1a", "Note 1-1 "},
                          {42, "SeqNote2a", "Note 2-1"},
                          {104, "SeqNote16d", "Note 16-4"},
                          {200, "SeqNoteGate16", "Note Gate 16"},
                          {218, "Rsrvd16", "-"},
                          {228, "GRsrvd10", "-"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        const vqParameterDescriptor* d = rig.seq->getParameterDescriptor(c.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, c.id);
        EXPECT_STREQ(d->name, c.name);
    }
    char text[32];
    // 0.27 lies between option 4 (4/15 = 0.267) and option 5 (0.333) of the 16, so this also
    // covers a value that hits no option exactly.
    rig.seq->getParameterDescriptor(4)->type->valueToText(text, sizeof text, 0.27f);
    EXPECT_STREQ(text, "1/16");
    rig.seq->getParameterDescriptor(4)->type->valueToText(text, sizeof text, option(11, 16));
    EXPECT_STREQ(text, "3/8");
    // 23 is the first parameter a preset file holds and 201 is the preset selector; 202 is the
    // first index after them.
    EXPECT_TRUE(rig.seq->isParameterDescriptorDynamic(23));
    EXPECT_TRUE(rig.seq->isParameterDescriptorDynamic(201));
    EXPECT_FALSE(rig.seq->isParameterDescriptorDynamic(202));
}

TEST(StepSequencerParameters, StepValuesMapToNotesAndVelocities)
{
    SequencerRig rig;
    struct Case
    {
        int32_t index;
        float x;
        int32_t expected;
    };
    // Lane a spans -24 to 24, while lane b has one option more at the bottom, -25. Velocity 0.5
    // gives 63 because 127.9 * 0.5 = 63.95 is cut, not rounded.
    const Case cases[] = {
        {Seq::paramNoteA + 3, 0.5f, 0},
        {Seq::paramNoteA + 3, 0.0f, -24},
        {Seq::paramNoteA + 3, 1.0f, 24},
        {Seq::paramNoteB + 3, 0.0f, -25},
        {Seq::paramNoteB + 3, 0.5f, 0},
        {Seq::paramNoteD + 3, 1.0f, 24},
        {Seq::paramVelocity + 3, 1.0f, 127},
        {Seq::paramVelocity + 3, 0.5f, 63},
        // Values outside 0 … 1 are limited to it instead of naming options that do not exist.
        {Seq::paramNoteB + 3, -0.5f, -25},
        {Seq::paramVelocity + 3, 3.0f, 127},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.x);
        rig.set(c.index, c.x);
        const SeqStep& s = rig.seq->getStep(3);
        // The velocities follow the four note lanes, so any lower index in the table is a note and
        // its lane is the distance divided by 16: paramNoteD + 3 gives 51 / 16 = 3.
        const int32_t got =
            c.index >= Seq::paramVelocity ? s.velocity : s.notes[(c.index - Seq::paramNoteA) / 16];
        EXPECT_EQ(got, c.expected);
    }
}

// Editing a step by hand means the pattern no longer matches the chosen preset, so the selector
// moves to option 0, "Custom". Between the begin and end restore commands the same edit must leave
// the selector as it is.
TEST(StepSequencerParameters, AStepEditSelectsCustomFirstExceptDuringARestore)
{
    // The log outlives the rig, whose sequencer tells the observer when it is released.
    TestSupport::Dsp::ObserverLog log;
    SequencerRig rig;
    rig.seq->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    rig.set(Seq::paramPreset, option(3, 17));
    // Choosing the preset may notify as well; the log is emptied so that the count below covers
    // the edit alone.
    log.notifications.clear();

    rig.set(Seq::paramNoteA + 5, 0.75f);
    // The order matters here, not just the count: the observer hears of the selector's change to 0
    // before it hears of the step.
    ASSERT_EQ(log.notifications.size(), 2u);
    EXPECT_EQ(log.notifications[0].index, Seq::paramPreset);
    EXPECT_EQ(log.notifications[0].value, 0.0f);
    EXPECT_EQ(log.notifications[1].index, Seq::paramNoteA + 5);

    // The edit above left the selector at "Custom", so a preset is chosen again to see whether the
    // restore keeps it.
    rig.set(Seq::paramPreset, option(3, 17));
    EXPECT_TRUE(rig.seq->handleCommand(Seq::commandBeginRestore, 0, nullptr));
    rig.set(Seq::paramNoteA + 5, 0.25f);
    rig.set(Seq::paramPolyphony, 0.5f);
    EXPECT_TRUE(rig.seq->handleCommand(Seq::commandEndRestore, 0, nullptr));
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(3, 17));
    // Settings outside the pattern never touch the selector.
    rig.set(Seq::paramSwing, 0.3f);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(3, 17));
}

// Group 2 stands for the notes: lane a returns to 0, lanes b to d to noteOff, and all steps go
// off, while the velocities stay. The command returns false whether it acts or not, so the test
// judges it by the steps.
TEST(StepSequencerParameters, ClearingTheNotesRestoresThemAndTurnsEveryStepOff)
{
    SequencerRig rig;
    for (int32_t s = 0; s < 16; ++s)
    {
        rig.set(Seq::paramStepOn + s, 1.0f);
        rig.set(Seq::paramNoteA + s, 0.9f);
        rig.set(Seq::paramNoteC + s, 0.3f);
        rig.set(Seq::paramVelocity + s, 0.9f);
    }
    int64_t group = 2;
    EXPECT_FALSE(rig.seq->handleCommand(Seq::commandClearGroup, sizeof group, &group));
    for (int32_t s = 0; s < 16; ++s)
    {
        SCOPED_TRACE(s);
        const SeqStep& step = rig.seq->getStep(s);
        EXPECT_EQ(step.on, 0);
        EXPECT_EQ(step.notes[0], 0);
        EXPECT_EQ(step.notes[1], SeqStep::noteOff);
        EXPECT_EQ(step.notes[2], SeqStep::noteOff);
        // 127.9 * 0.9 = 115.11, cut to 115, is what the loop above set.
        EXPECT_EQ(step.velocity, int32_t(127.9f * 0.9f)) << "other lanes stay";
    }
    // A payload that is not one int64 does nothing.
    rig.set(Seq::paramNoteA, 0.9f);
    EXPECT_FALSE(rig.seq->handleCommand(Seq::commandClearGroup, 4, &group));
    // The note set just before is still there: 0.9 * 48 + 0.5 = 43.7, cut to 43, less 24 gives 19.
    EXPECT_EQ(rig.seq->getStep(0).notes[0], int32_t(0.9f * 48.0f + 0.5f) - 24);
}

TEST(StepSequencerParameters, CurrentStepPropertyIsMinusOneWhileStoppedUnlessTheGridIsNoteOn)
{
    SequencerRig rig;
    size_t size = 0;
    // The property comes back as a pointer to an int32, which is read at once; size is filled by
    // the same call and checked for 4 bytes.
    const auto step = [&]
    { return *static_cast<const int32_t*>(rig.seq->getProperty(Seq::propertyCurrentStep, &size)); };
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(size, 4u);
    // The last grid option is the note-on grid, where the property gives step 0 even though
    // nothing runs.
    rig.set(Seq::paramGrid, 1.0f);
    EXPECT_EQ(step(), 0);
    rig.set(Seq::paramGrid, 0.27f);
    rig.set(Seq::paramOn, 1.0f);
    // Switching on waits for a block, so an empty one is rendered before the note arrives.
    rig.settle();
    rig.pattern(4);
    rig.noteOn(60);
    // A sixteenth at 48 kHz and 120 bpm lasts 6000 samples, so 7000 samples end inside the second
    // step, whose index is 1.
    rig.run(7000);
    EXPECT_EQ(step(), 1);
}

// Checks the static form, which takes scale and root as arguments, and then the member form, which
// uses the sequencer's own settings. A note that belongs to the scale stays; another one moves to
// a note of the scale, up or down depending on the scale. The last two cases leave 0 … 127 and are
// brought back by an octave: 127 is lifted to 128 and becomes 116, and -1, a B that C major keeps,
// becomes 11.
TEST(StepSequencerParameters, ScaleCorrectionMovesNotesIntoTheScale)
{
    struct Case
    {
        const char* what;
        int32_t scale;
        int32_t root;
        int32_t note;
        int32_t expected;
    };
    // Roots count from A: C is 3, F# is 9.
    const Case cases[] = {
        {"C major keeps C", 0, 3, 60, 60},
        {"C major lifts C# to D", 0, 3, 61, 62},
        {"C major lifts F# to G", 0, 3, 66, 67},
        {"C major lifts A# to B", 0, 3, 70, 71},
        {"A minor keeps A", 1, 0, 69, 69},
        {"A minor lowers C# to C", 1, 0, 73, 72},
        {"A harmonic minor keeps G#", 2, 0, 68, 68},
        {"A pentatonic lowers A# to A", 9, 0, 70, 69},
        {"A pentatonic lowers F# to E", 9, 0, 78, 76},
        {"C major triad lowers D to C", 10, 3, 62, 60},
        {"C major triad lowers A to G", 10, 3, 69, 67},
        {"A minor triad lifts D to E", 11, 0, 74, 76},
        {"G in F# major would be G# 128: an octave lower", 0, 9, 127, 116},
        {"a note below 0 corrected is lifted an octave", 0, 3, -1, 11},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Seq::correctToScale(c.note, c.scale, c.root), c.expected);
    }
    SequencerRig rig;
    EXPECT_EQ(rig.seq->correctToScale(61), 61) << "off by default";
    rig.set(Seq::paramScaleCorrection, 1.0f);
    // Option 3 of 12 is the root C. The scale is left at its default, which lifts C# (61) to D
    // (62) as the major cases above do.
    rig.set(Seq::paramRoot, option(3, 12));
    EXPECT_EQ(rig.seq->correctToScale(61), 62);
}

// Removing a part does not reach the sequencer at once: the next rendered block hands over the new
// list, and only then must the target be gone. Afterwards the sequencer has to keep playing into
// the sink without a control target.
TEST(StepSequencerParameters, ARemovedControlTargetIsDroppedWhenThePatchHandsOverItsList)
{
    SequencerRig rig(true);
    ASSERT_EQ(rig.seq->getControlTarget(), rig.target);
    RecordingPart* sink = rig.sink;
    ASSERT_TRUE(rig.patch.removePart(1));
    // A single frame is enough for the handover. From the reset below on, rig.target points to a
    // freed part and must not be used.
    rig.run(1);
    // Part 1 is now the sink, which takes no commands; the removed part is freed by the reset.
    EXPECT_EQ(rig.seq->getControlTarget(), nullptr);
    rig.patch.reset();
    EXPECT_EQ(rig.seq->getControlTarget(), nullptr);
    rig.set(Seq::paramOn, 1.0f);
    rig.set(Seq::paramPlay, 1.0f);
    // Three sixteenths of 6000 samples: notes start at 0, 6000 and 12000, and the one due at 18000
    // falls just outside.
    rig.run(3 * 6000);
    EXPECT_EQ(sink->noteOnsSeen, 3);
}

/** A presets folder of its own under the system's temporary folder, removed afterwards. */
struct PresetFolder
{
    PresetFolder()
    {
        // The object's address is part of the name, so two folders alive at the same time in one
        // process get different paths.
        root = fs::temp_directory_path() /
               ("seq-presets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root / "Step Sequencer" / "Mine");
    }
    ~PresetFolder()
    {
        // The overload with an error code is used because a failed removal must not throw out of a
        // destructor.
        std::error_code error;
        fs::remove_all(root, error);
    }
    void point(StepSequencerV2& seq, const char* subfolder = "Mine") const
    {
        const std::string text = root.string();
        // Both sizes count the terminating zero. The casts are needed because handleCommand takes
        // a plain void pointer.
        seq.handleCommand(Seq::commandPresetFolder, int64_t(text.size() + 1),
                          const_cast<char*>(text.c_str()));
        seq.handleCommand(Seq::commandPresetSubfolder, int64_t(std::strlen(subfolder) + 1),
                          const_cast<char*>(subfolder));
    }
    fs::path file(const char* name) const
    {
        return root / "Step Sequencer" / "Mine" / (std::string(name) + ".stsq");
    }
    static std::string read(const fs::path& path)
    {
        // A file that cannot be opened reads as an empty string, so a missing preset shows up as a
        // failed comparison. Binary mode keeps line ends as they are.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& path, const std::string& text)
    {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the sequencer looks for it.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path root;
};

// Saves to a user slot, changes the saved values and selects the slot again, so that matching
// values can only come from the file.
TEST(StepSequencerPresets, ASavedPresetLoadsBackAndCustomLoadsNothing)
{
    PresetFolder folder;
    SequencerRig rig;
    folder.point(*rig.seq);
    rig.set(Seq::paramNumSteps, option(7, 16));
    rig.set(Seq::paramNoteA + 2, 0.75f);
    rig.set(Seq::paramNoteB + 2, option(30, 50));
    rig.set(Seq::paramNoteGate + 9, 0.2f);
    // Slots count from 0 and follow "Custom" and options 1 to 8 in the selector: slot 0 is "User
    // A" at option 9, hence 9/16.
    int32_t slot = 0;
    rig.seq->handleCommand(Seq::commandSavePreset, sizeof slot, &slot);
    ASSERT_TRUE(fs::exists(folder.file("User A")));
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), 9.0f / 16.0f);

    const std::string text = PresetFolder::read(folder.file("User A"));
    // One line for each parameter from index 23 to 200, written as 0 to 177. The selector at 201
    // is not saved.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 178);
    EXPECT_EQ(text.rfind("Param 0: ", 0), 0u);
    EXPECT_NE(text.find("Param 177: "), std::string::npos);

    // Other values, then "Custom" (nothing happens), then the slot again.
    rig.set(Seq::paramNumSteps, 0.0f);
    rig.set(Seq::paramNoteA + 2, 0.0f);
    rig.set(Seq::paramNoteB + 2, 0.0f);
    rig.set(Seq::paramNoteGate + 9, 1.0f);
    rig.set(Seq::paramPreset, 0.0f);
    EXPECT_EQ(rig.seq->getStep(2).notes[0], -24);
    rig.set(Seq::paramPreset, 9.0f / 16.0f);
    // The file keeps six decimals.
    EXPECT_NEAR(rig.seq->getParameter(Seq::paramNumSteps), option(7, 16), 1e-6f);
    // 0.75 is 36 of 48 steps, less 24 gives 12; in lane b option 30 less 25 gives 5.
    EXPECT_EQ(rig.seq->getStep(2).notes[0], 12);
    EXPECT_EQ(rig.seq->getStep(2).notes[1], 5);
    // The gate maps 0 … 1 to -1 … 1, so the saved 0.2 becomes 2 * 0.2 - 1 = -0.6.
    EXPECT_NEAR(rig.seq->getStep(9).gate, -0.6f, 1e-5f);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), 9.0f / 16.0f) << "a load keeps its selection";
}

TEST(StepSequencerPresets, LoadedLinesAreReadAsScanfWouldAndLimitedToTheRange)
{
    PresetFolder folder;
    // Numbers in the file are 23 below the parameter index: note a of step 2 is parameter 42 and
    // so "Param 19". By the same count 178 is 201, the selector, and 300 would be 323, past the
    // last index 228.
    PresetFolder::write(folder.file("B"), "Param 147: -0.5\n"  // note mode of step 2: −0.5 becomes 0
                                          "Param 35:1.0\n"     // note b of step 2 without a blank
                                          "Param 19: 0.25\r\n" // note a of step 2, CR LF line end
                                          "Param 178: 1\n"     // the selector itself: ignored
                                          "Param 300: 1\n"     // beyond the table: ignored
                                          "Param -3: 1\n"      // below 0: ignored
                                          "Param 83: -1\n"     // v not above −1: ignored
                                          "garbage\n"
                                          "Param 1: 2.5"); // step count, limited to 1; no newline
    SequencerRig rig;
    // These starting values differ from what the file sets, so a line that is skipped by mistake
    // shows. The velocity is the opposite case: its line must be ignored and 0.5 must stay, read
    // back as 63.
    rig.set(Seq::paramNoteMode + 1, 1.0f);
    rig.set(Seq::paramVelocity + 1, 0.5f);
    rig.set(Seq::paramNumSteps, 0.0f);
    folder.point(*rig.seq);
    rig.set(Seq::paramPreset, option(2, 17));
    const SeqStep& s = rig.seq->getStep(1);
    EXPECT_EQ(s.noteMode, 0);
    EXPECT_EQ(s.notes[1], 24);
    // 0.25 * 48 = 12, less 24 gives -12, so the carriage return did not spoil the number.
    EXPECT_EQ(s.notes[0], -12);
    EXPECT_EQ(s.velocity, 63);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramNumSteps), 1.0f);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(2, 17));
}

// The log sink receives nothing but the line, so what it collects has to live outside the
// function.
std::vector<std::string> loggedLines;
void keepLogLine(const char* line)
{
    loggedLines.emplace_back(line);
}

// Options 1 to 4 load files "A" to "D". The first three are a huge file, a pipe and a link to an
// endless device, each of which must be refused without being read through or waited for; the
// fourth is sound and must still load.
TEST(StepSequencerPresets, FilesThatAreNoSmallRegularFileAreRefusedAndNamed)
{
    PresetFolder folder;
    const fs::path big = folder.file("A");    // past the limit: a sparse file, nothing written
    const fs::path fifo = folder.file("B");   // would block a plain open for ever
    const fs::path device = folder.file("C"); // never ends
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 2500 * 1048576 = 2,621,440,000 does not fit in a
    // 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t(2500) << 20), 0);
    ::close(fd);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", device);
    PresetFolder::write(folder.file("D"), "Param 1: 1\n");

    loggedLines.clear();
    setTarnLogSink(&keepLogLine);
    SequencerRig rig;
    rig.set(Seq::paramNumSteps, 0.0f);
    folder.point(*rig.seq);
    // The refusals are logged while point() hands over the folder, before any preset is selected,
    // so the sink is needed only up to here.
    setTarnLogSink(nullptr);
    const std::vector<std::string> expected = {
        "step sequencer preset refused: " + big.string() + ": longer than 65536 bytes",
        "step sequencer preset refused: " + fifo.string() + ": not a regular file",
        "step sequencer preset refused: " + device.string() + ": not a regular file",
    };
    EXPECT_EQ(loggedLines, expected) << "missing presets are no fault and stay unsaid";
    // The loop variable hides the rig's option() function, so the selector value is worked out by
    // hand as option / 16.
    for (const int option : {1, 2, 3})
    {
        rig.set(Seq::paramPreset, float(option) / 16.0f);
        EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramNumSteps), 0.0f) << option;
    }
    // "Param 1" is the step count, which was set to 0 above, so a value of 1 proves that "D" was
    // loaded.
    rig.set(Seq::paramPreset, 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramNumSteps), 1.0f) << "a good file beside them still loads";
}

/** Puts the library's default file factory back however a test ends. */
struct FactoryGuard
{
    explicit FactoryGuard(TarnFileFactory factory) { setFileFactory(factory); }
    // A null factory brings the default one back.
    ~FactoryGuard() { setFileFactory(nullptr); }
};

// A save that fails must leave the old file's text, the selection and the folder's contents as
// they were.
TEST(StepSequencerPresets, AFailedSaveKeepsTheFileAndTheSelection)
{
    PresetFolder folder;
    PresetFolder::write(folder.file("User C"), "Param 18: 1\n");
    SequencerRig rig;
    folder.point(*rig.seq);
    rig.set(Seq::paramPreset, option(4, 17));
    {
        // Every byte written is lost unseen, as on a disk that fills before the file closes.
        const FactoryGuard losing(&TestSupport::Dsp::LosingFile::factory);
        // Slot 2 is "User C". A successful save would move the selector to option 9 + 2 = 11; here
        // it has to stay at 4. The enclosing block puts the default factory back before the
        // checks.
        int32_t slot = 2;
        rig.seq->handleCommand(Seq::commandSavePreset, sizeof slot, &slot);
    }
    EXPECT_EQ(PresetFolder::read(folder.file("User C")), "Param 18: 1\n");
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(4, 17));
    for (const auto& entry : fs::directory_iterator(folder.file("User C").parent_path()))
        EXPECT_EQ(entry.path().filename(), "User C.stsq") << "no temporary is left behind";

    // A slot outside 0 … 7 is ignored.
    for (int32_t bad : {-1, 8})
        rig.seq->handleCommand(Seq::commandSavePreset, sizeof bad, &bad);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(4, 17));
}

// The save must succeed even when something already occupies the target's name with ".tmp" added,
// and must neither replace that thing nor write through it to the victim.
TEST(StepSequencerPresets, ASaveLeavesWhateverHoldsTheTemporaryNameAlone)
{
    PresetFolder folder;
    const fs::path target = folder.file("User C");
    const fs::path temporary = target.string() + ".tmp";
    const fs::path victim = folder.root / "victim";
    SequencerRig rig;
    folder.point(*rig.seq);
    for (const TestSupport::Dsp::PlantedFile& c : TestSupport::Dsp::plantedFiles())
    {
        SCOPED_TRACE(c.what);
        // remove_all takes away a folder with its contents but only the link itself for a symbolic
        // link. Each round then starts from the same old preset, so an earlier save cannot satisfy
        // the checks.
        fs::remove_all(temporary);
        fs::remove(victim);
        PresetFolder::write(target, "Param 18: 0\n");
        ASSERT_TRUE(c.make(temporary, victim));
        // symlink_status describes a link itself and not what it points to, so a link swapped for
        // a regular file would be noticed.
        const auto kind = fs::symlink_status(temporary).type();
        // Not each planted case needs to create the victim, so its existence is noted here and
        // compared after the save.
        const bool victimWas = fs::exists(victim);
        rig.set(Seq::paramPreset, option(4, 17));

        int32_t slot = 2;
        rig.seq->handleCommand(Seq::commandSavePreset, sizeof slot, &slot);
        EXPECT_EQ(PresetFolder::read(target).rfind("Param 0: ", 0), 0u) << "the new preset is saved";
        // Saved values carry six decimals, so the old line ending in a bare "0" can only be found
        // if the old text survived.
        EXPECT_EQ(PresetFolder::read(target).find("Param 18: 0\n"), std::string::npos);
        EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), option(11, 17));
        EXPECT_EQ(fs::symlink_status(temporary).type(), kind);
        EXPECT_EQ(fs::exists(victim), victimWas);
        if (victimWas)
        {
            EXPECT_EQ(PresetFolder::read(victim), "victim");
        }
    }
}

// A subfolder name has to be a single folder below "Step Sequencer". Names with a slash or
// backslash, or "..", leave the earlier subfolder in force, which the unchanged preset path shows.
TEST(StepSequencerPresets, ASubfolderThatLeavesThePresetsFolderIsRefused)
{
    PresetFolder folder;
    SequencerRig rig;
    folder.point(*rig.seq);
    const std::string kept = rig.seq->presetPath("A");
    for (const char* bad : {"../Elsewhere", "..", "a/b", "a\\b"})
    {
        SCOPED_TRACE(bad);
        rig.seq->handleCommand(Seq::commandPresetSubfolder, int64_t(std::strlen(bad) + 1),
                               const_cast<char*>(bad));
        EXPECT_EQ(rig.seq->presetPath("A"), kept);
    }
    // Only the bytes within the size are read: the name is "Oth", not "Other".
    char name[] = "Other";
    rig.seq->handleCommand(Seq::commandPresetSubfolder, 3, name);
    // PresetFolder creates only "Mine", so this compares the path as text and needs no file behind
    // it.
    EXPECT_EQ(rig.seq->presetPath("A"), folder.root.string() + "/Step Sequencer/Oth/A.stsq");
}
} // namespace
