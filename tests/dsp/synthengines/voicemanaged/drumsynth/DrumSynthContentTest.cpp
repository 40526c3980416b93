// plume-sanitize: address
#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Turns a list index into the 0 to 1 value that setParameter takes, using the row's own type, so a
// test need not know how long the list is. For row 0 the shared table serves the Kick models,
// which makes option(0, 1) the value for Ninety and option(0, 3) the value for Hybrid.
float option(int row, int index)
{
    return DrumSynth::parameterTable()[row].type->indexToNormalised(index);
}

// Global because the log sink is a plain function pointer, which cannot carry a test's own list
// with it. It keeps its lines from one case to the next, so a test has to clear it before it
// counts.
std::vector<std::string> loggedLines;
void keepLogLine(const char* line)
{
    // Stores a copy of the text, so the line can still be compared after the logger's own buffer
    // has been reused.
    loggedLines.emplace_back(line);
}

/** Makes path something other than a small regular file: kind 0 a sparse file past the limit,
    1 a FIFO, 2 a link to a device that never ends. */
void makeHostileFile(const std::filesystem::path& path, int kind)
{
    std::filesystem::create_directories(path.parent_path());
    // mkfifo and create_symlink fail on a name that is already taken, and the caller has just
    // written a regular file here. Removing a path that does not exist is no error, and a link is
    // removed without touching its target.
    std::filesystem::remove(path);
    if (kind == 0)
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing any data: 1536 shifted by 20 bits is 1610612736 bytes,
        // far past the limit of 65536 that the refusal names. A failed ASSERT leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(::ftruncate(fd, off_t(1536) << 20), 0);
        ::close(fd);
    }
    else if (kind == 1)
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    else
        std::filesystem::create_symlink("/dev/zero", path);
}

/** A rig with every noise file and its folder sent. */
struct LoadedRig : DrumSynthRig
{
    // The files must be on disk before the folder is sent, because the folder command itself tries
    // to load them.
    LoadedRig()
    {
        writeAllNoise();
        sendFolder();
    }
};
} // namespace

// The count is one noise sample, 3 spectra of 12 band tables and 7 cymbals: 1 + 36 + 7 = 44. The
// load has already run inside sendFolder, so the call to loadNoiseContent below is a second load
// over filled slots and has to succeed as well.
TEST(DrumSynthContent, AllFortyFourNoiseFilesLoad)
{
    LoadedRig rig;
    DrumSynth& e = rig.e();
    EXPECT_TRUE(e.isContentLoaded());
    EXPECT_EQ(e.getContentFolder(), rig.root());
    EXPECT_TRUE(e.loadNoiseContent()) << "and again from the same folder";
    EXPECT_EQ(e.getContentError(), "");
    ASSERT_NE(e.getNoiseSample(), nullptr);
    EXPECT_EQ(e.getNoiseSample()->frames, 4410);
    for (int s = 0; s < 3; ++s)
        for (int b = 0; b < 12; ++b)
            EXPECT_NE(e.getBandTable(s, b), nullptr) << s << " " << b;
    EXPECT_EQ(e.getBandTable(3, 0), nullptr) << "spectra 3 … 5 have no tables";
    for (int k = 0; k < 7; ++k)
    {
        ASSERT_NE(e.getCymbalSample(k), nullptr);
        // The cymbals are expected to have different lengths, 2000 to 2006 frames, so a file
        // loaded into the wrong slot would show.
        EXPECT_EQ(e.getCymbalSample(k)->frames, 2000 + k);
    }
}

// Spoils one file in the middle of the load order and checks both sides of it. The order is the
// noise sample, then the band tables by spectrum and band, then the cymbals. OP05 fills band table
// (1, 5), so (1, 4) is the last slot filled and nothing from (1, 5) on may be loaded.
TEST(DrumSynthContent, BadOrMissingContentEndsTheLoadWithoutHarm)
{
    struct Case
    {
        const char* what;
        const char* error;
        // Runs after all the good files are written and before the folder is sent, so the spoiled
        // file is the one difference from a folder that loads.
        std::function<void(DrumSynthRig&)> spoil;
    };
    // The length case asks for 45060 frames and is refused as too short. The two format cases ask
    // for 45061, one frame more, and must be refused for their format and not for their length.
    const Case cases[] = {
        {"missing", "missing or unreadable",
         [](DrumSynthRig& r) { std::filesystem::remove(r.folder.path() / "Noises/OP05.wav"); }},
        {"a band table shorter than the voices read", "too short",
         [](DrumSynthRig& r) { r.writeNoise("OP05.wav", 45060); }},
        {"mono", "not 16-bit stereo", [](DrumSynthRig& r) { r.writeNoise("OP05.wav", 45061, 16, 1); }},
        {"float samples", "not 16-bit stereo",
         [](DrumSynthRig& r) { r.writeNoise("OP05.wav", 45061, 32, 2); }},
        {"not audio", "not audio", [](DrumSynthRig& r) { r.writeText("Noises/OP05.wav", "Param 0: 1\n"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DrumSynthRig rig;
        rig.writeAllNoise();
        c.spoil(rig);
        const std::string folder = rig.root();
        // The size counts the terminating zero, hence the + 1. The command takes a non-const
        // pointer, which is the reason for the cast.
        EXPECT_FALSE(rig.e().handleCommand(DrumSynth::commandContentFolder, int64_t(folder.size() + 1),
                                           const_cast<char*>(folder.c_str())));
        EXPECT_FALSE(rig.e().isContentLoaded());
        EXPECT_FALSE(rig.e().loadNoiseContent()) << "the load reports the failure";
        // The error is the full path of the first file that failed, a colon and the reason, so it
        // also proves where the load stopped.
        EXPECT_EQ(rig.e().getContentError(), folder + "/Noises/OP05.wav: " + c.error);
        EXPECT_NE(rig.e().getNoiseSample(), nullptr) << "the samples before it stay";
        EXPECT_NE(rig.e().getBandTable(1, 4), nullptr);
        EXPECT_EQ(rig.e().getBandTable(1, 5), nullptr);
        EXPECT_EQ(rig.e().getCymbalSample(0), nullptr) << "nothing after it is loaded";
    }
}

// A load replaces the slots one by one and is not undone when it fails. After a failure the engine
// therefore holds a mix: slot 0 comes from the new folder, while slot 3, which comes after the
// missing file, still has its old sample. The loaded flag describes the earlier success.
TEST(DrumSynthContent, ALaterFailedLoadKeepsTheLoadedStateAndTheOldSamples)
{
    LoadedRig rig;
    DrumSynth& e = rig.e();
    const Sample* oldCymbal = e.getCymbalSample(3);
    const Sample* oldFirst = e.getCymbalSample(0);
    // A second folder without CY02 (the first folder's files stay shared by the manager).
    const auto second = rig.folder.path() / "second";
    std::filesystem::create_directories(second);
    // Without options, copy takes the files directly inside a directory and no subdirectories,
    // which is enough for a flat folder of samples. It creates the last path element but not its
    // parent, so the second folder has to exist first.
    std::filesystem::copy(rig.folder.path() / "Noises", second / "Noises");
    std::filesystem::remove(second / "Noises/CY02.wav");
    rig.sendFolder(second.string());
    EXPECT_NE(e.getCymbalSample(0), oldFirst)
        << "the new folder's samples replaced the old ones up to the failure";
    EXPECT_FALSE(e.loadNoiseContent());
    EXPECT_TRUE(e.isContentLoaded()) << "a failed load leaves the flag as it was";
    EXPECT_EQ(e.getCymbalSample(3), oldCymbal) << "slots after the failure keep their sample";
}

// Follows one shared sample through a repeated load. The second load takes a new reference to the
// same Sample while the replaced one waits in a queue instead of being given back at once, which
// makes the count 2.
TEST(DrumSynthContent, ARepeatedFolderHandsTheOldSamplesBack)
{
    const Sample* noise = nullptr;
    {
        LoadedRig rig;
        noise = rig.e().getNoiseSample();
        rig.sendFolder();
        EXPECT_EQ(rig.e().getNoiseSample(), noise) << "the manager shares the same file";
        EXPECT_EQ(noise->getReferenceCount(), 2) << "one held, the replaced one in the queue";
        // Destroys the engine alone, while the rest of the rig is still in scope, so the count can
        // be read after both the held and the queued reference have been returned.
        rig.engine.reset();
        EXPECT_LE(noise->getReferenceCount(), 0) << "every reference went back";
    }
}

TEST(DrumSynthContent, FolderTextsAreCheckedAndKeptWhole)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    // A null pointer with a size, and a text that is just a terminator, are both refused and must
    // leave the stored folder untouched.
    EXPECT_FALSE(e.handleCommand(DrumSynth::commandContentFolder, 10, nullptr));
    char empty[1] = {0};
    EXPECT_FALSE(e.handleCommand(DrumSynth::commandContentFolder, 1, empty));
    EXPECT_EQ(e.getContentFolder(), "");
    const std::string longFolder = rig.root() + "/" + std::string(2000, 'x');
    // No such folder exists, so the load fails, but the text is still stored in full. Storing the
    // folder does not depend on the load.
    rig.sendFolder(longFolder);
    EXPECT_EQ(e.getContentFolder(), longFolder) << "no fixed buffer cuts it";
    EXPECT_FALSE(e.isContentLoaded());
    // Without a terminator the command reads only the bytes it was given.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The size here counts four letters and no terminator, unlike the other calls, so the command
    // has to stop at the size and not search for a zero.
    e.handleCommand(DrumSynth::commandContentFolder, 4, unterminated);
    EXPECT_EQ(e.getContentFolder(), "abcd");

    // Outside a patch there is no content manager: nothing loads.
    TestSupport::Dsp::StreamDescription stream;
    DrumSynth alone(nullptr, stream.get());
    alone.prepare(stream.get());
    const std::string folder = rig.root();
    // Writes a complete set of files first, so a missing file cannot be the reason the load fails
    // and the absent manager is the only cause left.
    rig.writeAllNoise();
    alone.handleCommand(DrumSynth::commandContentFolder, int64_t(folder.size() + 1),
                        const_cast<char*>(folder.c_str()));
    EXPECT_FALSE(alone.isContentLoaded());
    EXPECT_NE(alone.getContentError(), "");
}

// In a sound preset parameter n is row 17 + n. Param 0 is therefore the kick switch at row 17,
// Param 5 the kick frequency at row 22 and Param 237 the second kick's switch at row 254. The rows
// set before reset() give the load something to undo, and reset() is where the pending load runs.
TEST(DrumSynthContent, AModelLoadSwitchesEveryComponentOffThenAppliesItsLines)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Kick", "Eighty", "Param 0: 1\nParam 5: 0.5\nParam 237: 1\nnonsense\nParam 2 0.2\n");
    rig.sendFolder();
    for (int c = 0; c < DrumSynth::componentCount; ++c)
        e.setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), 1.0f);
    e.setParameter(DrumSynth::rowVelocity, 0.2f);
    e.setParameter(DrumSynth::rowVelocity2Target, option(4, 2));
    // Param 2 would be row 19. Its line in the preset lacks the colon, so this 0.9 has to survive
    // the load.
    e.setParameter(19, 0.9f);
    e.reset();
    EXPECT_TRUE(e.isModelLoaded());
    for (int c = 0; c < DrumSynth::componentCount; ++c)
    {
        const bool on = c == DrumSynth::kick || c == DrumSynth::kick9;
        EXPECT_EQ(e.isComponentOn(DrumSynth::Component(c)), on) << c;
    }
    EXPECT_FLOAT_EQ(e.getSettings().kick.frequency, 55.0f);
    EXPECT_FLOAT_EQ(e.getParameter(19), 0.9f) << "a malformed line changes nothing";
    EXPECT_EQ(e.getParameter(DrumSynth::rowVelocity), 1.0f);
    EXPECT_EQ(e.getParameter(DrumSynth::rowVelocity2), 0.5f);
    EXPECT_EQ(e.getVelocity2Target(), 0);
    // Each of the two kicks costs 58.333332, so the sum of 116.67 rounds to 117.
    EXPECT_EQ(e.voiceCost, 117);
}

// No preset and no macro file exist for the starting model, and the load still completes. The two
// halves act differently: without a preset the component switches stay as they are, but the macro
// slots are cleared even though no macro file replaces them, so the Punch target bound by hand
// disappears.
TEST(DrumSynthContent, AModelWithoutFilesStillCountsAsLoaded)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    e.addMacroTarget(0, 27, 0, "Punch", false, 0.0f, 1.0f, 0.5f);
    e.setParameter(DrumSynth::rowKickOn, 1.0f);
    rig.sendFolder();
    e.reset();
    EXPECT_TRUE(e.isModelLoaded());
    EXPECT_TRUE(e.isComponentOn(DrumSynth::kick)) << "no preset: the components stay";
    for (int k = 0; k < DrumSynth::macroCount; ++k)
    {
        EXPECT_EQ(rig.macroName(k), "");
        EXPECT_EQ(e.getParameterDescriptor(DrumSynth::rowMacro1 + k)->style, 3);
    }
}

// A macro line gives the slot, the parameter, the low and high value, the curve, the default and
// the name, separated by tabs. In this file the target row is parameter + offset + 1, so 26
// without an offset is row 27, unlike the preset's 17 + n. The default is written to the slot's
// own row and drives its targets straight away.
TEST(DrumSynthContent, MacroLinesTargetOffsetAndCurve)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Kick", "Eighty", "Param 0: 1\n",
                   "Macro\t0\tParam\t26\t0.2\t0.8\t3\tDef\t0.5\tPunch\n"
                   "Macro\t0\tParam\t27\t0\t1\t0\tDef\t0.5\tSecond\n");
    rig.writeModel("Kick", "Ninety", "Param 0: 1\n",
                   "ParamOffset\t16\n"
                   "Macro\t1\tParam\t0\t0\t1\t0\tDef\t1\tOn\n"
                   "ParamOffset\t100\n"
                   "Macro\t2\tParam\t1\t0\t1\t0\tDef\t1\tLevel\n");
    rig.sendFolder();
    e.reset();
    // Curve 3 has covered three quarters of the way at 0.5: 0.2 + 0.6 × 0.75 = 0.65. The second
    // target is linear from 0 to 1 and just follows the macro.
    EXPECT_FLOAT_EQ(e.getParameter(27), 0.65f) << "curve 3 at 0.5 between 0.2 and 0.8";
    EXPECT_FLOAT_EQ(e.getParameter(28), 0.5f);
    EXPECT_EQ(rig.macroName(0), "Punch") << "the first target names the slot";
    EXPECT_EQ(e.getMacroSlot(0).targetCount, 2);
    EXPECT_FLOAT_EQ(e.getParameter(DrumSynth::rowMacro1), 0.5f);
    e.setParameter(DrumSynth::rowMacro1, 1.0f);
    EXPECT_FLOAT_EQ(e.getParameter(27), 0.8f);
    EXPECT_FLOAT_EQ(e.getParameter(28), 1.0f);

    // Setting the row only schedules the load, and the new macro file is read in reset(). Until
    // then the slots still belong to the previous model.
    e.setParameter(DrumSynth::rowModel, option(0, 1));
    e.reset();
    ASSERT_EQ(e.getMacroSlot(1).targetCount, 1);
    EXPECT_EQ(e.getMacroSlot(1).targets[0], 17) << "offset 16: parameter 0 is row 17";
    EXPECT_EQ(e.getMacroSlot(2).targets[0], 18) << "only the first line sets the offset";
    EXPECT_EQ(e.getMacroSlot(0).targetCount, 0) << "the load cleared the old slots";
}

// Between 0.2 and 0.8, curve 0 is linear: 0.2 + 0.6 × 0.25 = 0.35. Curve 1 is half way at 0.25 and
// at the top by 0.75, while curve 2 is still at the bottom at 0.25 and half way at 0.75. Unknown
// curves give 0, not the low end of the range.
TEST(DrumSynthContent, MacroCurves)
{
    const struct
    {
        int curve;
        float x, expected;
    } cases[] = {{0, 0.25f, 0.35f}, {1, 0.25f, 0.5f}, {1, 0.75f, 0.8f}, {2, 0.25f, 0.2f},
                 {2, 0.75f, 0.5f},  {3, 0.5f, 0.65f}, {4, 0.5f, 0.0f},  {99, 1.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(DrumSynth::macroCurve(c.curve, 0.2f, 0.8f, c.x), c.expected, 1e-6)
            << c.curve << " " << c.x;
}

// The eight lines name parameters 17 to 24, which are rows 18 to 25. A slot holds seven targets,
// so row 24 is the last one bound and row 25 keeps its default.
TEST(DrumSynthContent, AnEighthTargetIsIgnoredButStillNotified)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    std::string macros;
    for (int t = 0; t < 8; ++t)
        macros += "Macro\t3\tParam\t" + std::to_string(17 + t) + "\t0\t1\t0\tDef\t0.5\tMany\n";
    rig.writeModel("Kick", "Eighty", "Param 0: 1\n", macros);
    rig.sendFolder();
    // Drops what was logged while the rig was set up and the folder sent, so the count below
    // covers the model load alone.
    rig.log.notifications.clear();
    e.reset();
    EXPECT_EQ(e.getMacroSlot(3).targetCount, 7);
    EXPECT_EQ(e.getMacroSlot(3).targets[6], 24);
    EXPECT_FLOAT_EQ(e.getParameter(25), DrumSynth::parameterTable()[25].defaultValue)
        << "the eighth sets nothing";
    EXPECT_EQ(rig.count(vqObserver::kindDescriptor, -1), 8 + 1) << "one per accepted line, one for the load";
}

// The pitch line uses the same numbering as a macro target, so 21 means row 22, the kick frequency
// from 30 to 80 Hz. The note comes from the semitones above 6.875 Hz, an A, rounded to the
// nearest, with the rest shown in cents.
TEST(DrumSynthContent, PitchReadOut)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Kick", "Eighty", "Param 0: 1\n", "Pitch\t21\n");
    rig.sendFolder();
    e.reset();
    EXPECT_EQ(e.getPitchParameter(), 22);
    struct Case
    {
        int row;
        float v;
        const char* text;
    };
    const Case cases[] = {
        {22, 0.5f, "55Hz (A)"},     // 55 Hz: 36 semitones above 6.875 Hz
        {22, 0.52f, "56Hz (A+31)"}, // 56 Hz
        {22, 0.0f, "30Hz (B-49)"},  // 25.506 semitones: B, 49 cents flat
        {22, 1.0f, "80Hz (Eb+49)"}, // 42.487 semitones
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so the count after reset() proves that one change sends one
        // notice, even though the text was read in between.
        rig.log.notifications.clear();
        e.setParameter(c.row, c.v);
        EXPECT_STREQ(e.getPitchText(), c.text);
        size_t size = 0;
        const auto* text = static_cast<const char*>(e.getProperty(DrumSynth::propertyPitchText, &size));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(size, std::strlen(c.text) + 1);
        e.reset();
        EXPECT_EQ(rig.count(DrumSynth::kindPropertyChanged, DrumSynth::propertyPitchText), 1);
    }
    // Any other row reads as its type's text with the unit.
    rig.writeModel("Kick", "Ninety", "Param 0: 1\n", "Pitch\t18\n");
    // Loading another model also moves the read-out to the row that its own macro file names, here
    // 18 + 1 = 19.
    e.setParameter(DrumSynth::rowModel, option(0, 1));
    e.reset();
    e.setParameter(19, 0.5f);
    EXPECT_STREQ(e.getPitchText(), "250 ms");

    // The modal frequency reads under the range its tenfold switch chose.
    rig.writeModel("Kick", "Hybrid", "Param 28: 1\n", "Pitch\t46\n");
    e.setParameter(DrumSynth::rowModel, option(0, 3));
    e.reset();
    // 30 + 0.1 × 970 = 127 Hz, which is 50.49 semitones above 6.875 Hz: B and 49 cents. With the
    // tenfold switch on, the same 0.1 gives 300 + 0.1 × 9700 = 1270 Hz.
    e.setParameter(47, 0.1f);
    EXPECT_STREQ(e.getPitchText(), "127Hz (B+49)");
    e.setParameter(48, 1.0f);
    e.setParameter(47, 0.1f);
    EXPECT_STREQ(e.getPitchText(), "1270Hz (Eb+35)");
}

// The slot is linear from 0 to 1, so the macro value reaches row 257 unchanged. The cases close in
// on the limit: 0.995 itself does not sustain, and 0.996 does.
TEST(DrumSynthContent, Kick9HoldByMacroSustainsOnlyAtTheTop)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    e.addMacroTarget(4, 257, 0, "Hold", false, 0.0f, 1.0f, 0.5f);
    const struct
    {
        float x;
        bool sustain;
    } cases[] = {{0.5f, false}, {0.994f, false}, {0.995f, false}, {0.996f, true}, {1.0f, true}};
    for (const auto& c : cases)
    {
        e.setParameter(DrumSynth::rowMacro1 + 4, c.x);
        EXPECT_EQ(e.getSettings().kick9Sustain, c.sustain) << c.x;
    }
}

// An ordinary load writes each macro's default to its row and resets the velocity rows. During a
// restore the stored values win: the macro stays at 0.3 instead of 0.9, and its target row 27 is
// driven from that 0.3. The load sends no descriptor notice of its own here, and it ends the
// restore.
TEST(DrumSynthContent, ARestoreKeepsTheStoredMacrosAndVelocityRows)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Snare", "Eighty", "Param 0: 1\n", "Macro\t0\tParam\t26\t0\t1\t0\tDef\t0.9\tPunch\n");
    rig.sendFolder();
    e.reset();

    e.handleCommand(DrumSynth::commandRestoring, 0, nullptr);
    e.setParameter(DrumSynth::rowMacro1, 0.3f);
    e.setParameter(DrumSynth::rowVelocity, 0.4f);
    e.setParameter(DrumSynth::rowModel, 0.0f);
    e.setParameter(DrumSynth::rowInstrument, option(16, 1));
    rig.log.notifications.clear();
    e.reset();
    EXPECT_FLOAT_EQ(e.getParameter(DrumSynth::rowMacro1), 0.3f) << "the stored value, not the default";
    EXPECT_FLOAT_EQ(e.getParameter(27), 0.3f);
    EXPECT_FLOAT_EQ(e.getParameter(DrumSynth::rowVelocity), 0.4f);
    EXPECT_FALSE(e.isRestoringState());
    EXPECT_EQ(rig.count(vqObserver::kindDescriptor, -1), 1) << "the line's notice only";
}

// Feeds out-of-range numbers through both parsers. With the offset at 2147483647, a target is
// parameter + 2147483648, so −2147483640 is row 8, a macro row, and −2147483630 is row 18. The Far
// line adds up to 4294967295, which does not fit 32 bits and must not wrap round to a row.
TEST(DrumSynthContent, HostileFilesLoadWithoutFault)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    const std::string longName(200, 'n');
    rig.writeModel("Kick", "Eighty",
                   "Param 10000: 0.5\nParam 265: 0.5\nParam 264: 1\nParam -5: 1\nParam 3: nan\n"
                   "Param 99999999999999: 1\nParam 1: -0.9\nParam 5: 1e30\n",
                   "ParamOffset\t2147483647\n"
                   "Macro\t0\tParam\t2147483647\t0\t1\t0\tDef\t0.5\tFar\n"
                   "Macro\t1\tParam\t-2147483640\t0\t1\t0\tDef\t0.5\tOnMacroRow\n"
                   "Macro\t2\tParam\t-2147483630\t-0.9\t-0.9\t3\tDef\t-0.9\t" +
                       longName +
                       "\n"
                       "Macro\t8\tParam\t-2147483630\t0\t1\t0\tDef\t0.5\tSlot8\n"
                       "Macro\t3\tParam\t-2147483630\t0\t1\t-1\tDef\t0.5\tCurve\n"
                       "Macro\t4\tParam\t-2147483629\t0\t1e38\t1\tDef\t0.5\tHuge\n"
                       "Pitch\t99999\n");
    rig.sendFolder();
    e.reset();
    EXPECT_TRUE(e.isModelLoaded());
    EXPECT_FLOAT_EQ(e.getParameter(281), 1.0f) << "row 17 + 264 is the last row";
    EXPECT_FLOAT_EQ(e.getParameter(18), 0.0f) << "held to 0";
    EXPECT_FLOAT_EQ(e.getParameter(22), 1.0f) << "held to 1";
    EXPECT_FLOAT_EQ(e.getParameter(20), DrumSynth::parameterTable()[20].defaultValue) << "NaN ignored";
    EXPECT_EQ(e.getMacroSlot(0).targetCount, 0) << "a target past the table";
    EXPECT_EQ(e.getMacroSlot(1).targetCount, 0) << "a target on a macro row";
    ASSERT_EQ(e.getMacroSlot(2).targetCount, 1);
    EXPECT_EQ(e.getMacroSlot(2).targets[0], 18);
    EXPECT_EQ(rig.macroName(2), longName.substr(0, 31)) << "a long name is cut to 31 characters";
    EXPECT_FLOAT_EQ(e.getParameter(18), 0.0f) << "−0.9 held to 0";
    EXPECT_EQ(e.getMacroSlot(3).targetCount, 0) << "a negative curve";
    EXPECT_EQ(e.getMacroSlot(4).targetCount, 1);
    // Curve 1 is already at the top at 0.5, so the slot yields 1e38, and setting the row cuts that
    // to 1.
    EXPECT_FLOAT_EQ(e.getParameter(19), 1.0f) << "a huge range held to 1";
    EXPECT_EQ(e.getPitchParameter(), 0) << "a pitch row past the table";
    // Sweeps the whole table for rows that the checks above do not name. A NaN would fail both
    // comparisons, so it is caught as well.
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
    {
        EXPECT_GE(e.getParameter(row), 0.0f) << row;
        EXPECT_LE(e.getParameter(row), 1.0f) << row;
    }
}

TEST(DrumSynthContent, ModelFilesThatAreNoSmallRegularFileAreRefusedAndNamed)
{
    // Indexed by the kind that makeHostileFile takes. Opening a FIFO for reading normally blocks
    // until a writer appears, and /dev/zero never reports an end, so the file has to be judged
    // before its contents are read or the test would hang.
    const char* const reasons[] = {"longer than 65536 bytes", "not a regular file", "not a regular file"};
    for (int kind = 0; kind < 3; ++kind)
        for (const bool macroFile : {false, true})
        {
            SCOPED_TRACE(std::to_string(kind) + (macroFile ? " macro file" : " sound preset"));
            DrumSynthRig rig;
            DrumSynth& e = rig.e();
            rig.writeModel("Kick", "Eighty", "Param 0: 1\n",
                           "Macro\t0\tParam\t10\t0\t1\t0\tDef\t0.5\tPunch\n");
            const std::filesystem::path hostile =
                rig.folder.path() / "Kick" / (macroFile ? "Eighty.ndsm" : "Eighty.ndss");
            makeHostileFile(hostile, kind);
            // Shows whether a preset was applied. One that is read switches every component off
            // and then the kick on, while a refused one leaves Modal 1 on and the kick off.
            e.setParameter(DrumSynth::rowModal1On, 1.0f);
            loggedLines.clear();
            setTarnLogSink(&keepLogLine);
            rig.sendFolder();
            e.reset();
            // Taken out before the first ASSERT, which would end the test early and leave the sink
            // in place for later tests.
            setTarnLogSink(nullptr);
            EXPECT_TRUE(e.isModelLoaded());
            ASSERT_EQ(loggedLines.size(), 1u);
            EXPECT_EQ(loggedLines[0],
                      "DrumSynth model file refused: " + hostile.string() + ": " + reasons[kind]);
            // A refused sound preset is as if there were none; a refused macro file binds no macro.
            EXPECT_EQ(e.isComponentOn(DrumSynth::kick), macroFile);
            EXPECT_EQ(e.isComponentOn(DrumSynth::modal1), !macroFile);
            EXPECT_EQ(e.getMacroSlot(0).targetCount, 0);
        }
}
