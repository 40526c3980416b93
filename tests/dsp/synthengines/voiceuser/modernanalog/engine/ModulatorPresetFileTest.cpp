// plume-sanitize: address
// The step modulators' preset files: load into the engine's rows under the bulk flag, what a
// line must look like, save and load round trip, names that would leave the folder, and a save
// that fails keeping the old file.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModulatorPresetFile.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/LosingFile.h"
#include "tests/support/dsp/PlantedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;
using F = ModulatorPresetFile;

// Gives each test its own engine and a scratch preset tree. Only modulator index 1 gets a bank
// here, so a test that uses index 0 must call bank(0, ...) first.
struct Rig
{
    TestSupport::Dsp::StreamDescription stream{48000.0f, 256};
    TestSupport::Dsp::StubParent parent;
    std::unique_ptr<ModernAnalogV2> engine;
    fs::path folder;

    Rig()
    {
        // The address alone could repeat in another test process running at the same time, so the
        // test name is added to it.
        folder = fs::temp_directory_path() /
                 ("plume-lfo-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before its destructor may have left under the same name.
        fs::remove_all(folder);
        fs::create_directories(folder / "LFO" / "Bank B");
        engine = std::make_unique<ModernAnalogV2>(&parent, stream.get());
        const std::string base = folder.string();
        // The size passed with a text command counts the terminating zero, hence the + 1 here and
        // in bank().
        engine->handleCommand(ModernAnalogV2::commandBaseFolder, int64_t(base.size() + 1),
                              const_cast<char*>(base.c_str()));
        bank(1, "Bank B");
    }
    ~Rig() { fs::remove_all(folder); }
    // `m` is zero-based like the first argument of loadModulatorPreset, so 0 goes with
    // commandBank1.
    void bank(int m, const char* name)
    {
        engine->handleCommand(m == 0 ? ModernAnalogV2::commandBank1 : ModernAnalogV2::commandBank2,
                              int64_t(std::strlen(name) + 1), const_cast<char*>(name));
    }
    // Binary mode keeps "\n" and "\r\n" as given on every platform. The unnamed stream closes at
    // the end of the statement, so the text is in the file before the engine opens it.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(ModulatorPresetFile, LoadSetsTheAddressedRowsAndKeepsThePresetRow)
{
    Rig rig;
    // Entry n addresses row 193 + n for this modulator, so "Param 5" lands on 198. Unusable lines
    // are mixed in between, including a number too large for 32 bits, and the load must pass over
    // them and still report done.
    rig.write(rig.folder / "LFO" / "Bank B" / "Mine.lfo",
              "Param 0: 0.4\n\nsomething else\nParam -3: 0.5\nParam 7: -1\nParam 9: 7\nParam 5: 1\n"
              "Param 99999999999999: 0.5\nParam 600: 0.5\n");
    const float before7 = rig.engine->getParameter(193 + 7);
    const float before9 = rig.engine->getParameter(193 + 9);
    // Row 185 lies just past the 36 rows that start at 149 and before those at 193. It is read
    // back after being set, so the later check compares what the engine reports both times.
    rig.engine->setParameter(185, 0.3f);
    const float preset = rig.engine->getParameter(185);
    EXPECT_EQ(rig.engine->loadModulatorPreset(1, "Mine"), F::Result::done);
    EXPECT_FLOAT_EQ(rig.engine->getParameter(193), 0.4f);
    EXPECT_FLOAT_EQ(rig.engine->getParameter(198), 1.0f);
    EXPECT_FLOAT_EQ(rig.engine->getParameter(193 + 7), before7); // value −1 is not an entry
    EXPECT_FLOAT_EQ(rig.engine->getParameter(193 + 9), 1.0f);    // 7 is held to 1
    EXPECT_NE(before9, 2.0f);
    EXPECT_FLOAT_EQ(rig.engine->getParameter(185), preset);
    EXPECT_FALSE(rig.engine->isBulkLoading());
}

TEST(ModulatorPresetFile, ParserAcceptsOnlyWellFormedEntriesInsideTheTable)
{
    struct Seen
    {
        int count = 0;
        int32_t index[8] = {};
        float value[8] = {};
    } seen;
    // Captures nothing and receives its state through the void pointer. The count runs on past
    // eight while storing stops, so surplus entries cannot write outside the arrays.
    auto sink = [](void* c, int32_t i, float v)
    {
        auto* s = static_cast<Seen*>(c);
        if (s->count < 8)
        {
            s->index[s->count] = i;
            s->value[s->count] = v;
        }
        ++s->count;
    };
    const std::string text =
        "Param 0: 0.4\r\nParam 3:0.5\nParam  2 : 0.25\n Param 1: 1\nParam 1\nParam x: 1\n"
        "Param 4: nan\nParam 5: -0.5\nParam 6: -1\nParam 7: 1e9\nParam 8: 0.5";
    // Six lines count: 0, 3, 2, 5, 7 and 8, the last without a line end. A leading space, a
    // missing value, a non-numeric index, nan and the value -1 each drop a line, while -0.5 is
    // held to 0 and 1e9 to 1.
    EXPECT_EQ(F::parse(text.data(), text.size(), 193, 205, sink, &seen), 6);
    const int32_t indexes[] = {193, 196, 195, 198, 200, 201};
    const float values[] = {0.4f, 0.5f, 0.25f, 0.0f, 1.0f, 0.5f};
    // Entries arrive in file order, not sorted by row, so 196 comes before 195.
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ(seen.index[k], indexes[k]);
        EXPECT_FLOAT_EQ(seen.value[k], values[k]);
    }
}

TEST(ModulatorPresetFile, BulkFlagIsRestoredAsItWas)
{
    Rig rig;
    rig.write(rig.folder / "LFO" / "Bank B" / "Mine.lfo", "Param 0: 0.4\n");
    rig.engine->loadModulatorPreset(1, "Mine");
    EXPECT_FALSE(rig.engine->isBulkLoading());
    // With the flag already set by an outer bulk load, the preset load must put back the earlier
    // value. Simply clearing it would end the outer load too soon.
    rig.engine->handleCommand(ModernAnalogV2::commandBulkBegin, 0, nullptr);
    ASSERT_TRUE(rig.engine->isBulkLoading());
    rig.engine->loadModulatorPreset(1, "Mine");
    EXPECT_TRUE(rig.engine->isBulkLoading());
    EXPECT_FLOAT_EQ(rig.engine->getParameter(193), 0.4f);
}

TEST(ModulatorPresetFile, SavedUserPresetLoadsBackEveryRow)
{
    Rig rig;
    rig.bank(0, "Bank B");
    // 37 and 101 share no factor, so the 36 rows get different values between 0 and 1: n = 1 gives
    // 0.37 and n = 3 gives 111 % 101 = 10, so 0.10. Rows swapped in the file would therefore show.
    for (int32_t n = 0; n < 36; ++n)
        rig.engine->setParameter(149 + n, float((n * 37) % 101) / 100.0f);
    // Reads the rows back, so the comparison holds even where a row does not keep exactly the
    // number it was given.
    float saved[36];
    for (int32_t n = 0; n < 36; ++n)
        saved[n] = rig.engine->getParameter(149 + n);
    // The slot is a zero-based letter, so 2 saves "User C". The command takes it as a 4-byte
    // integer.
    int32_t slot = 2;
    rig.engine->handleCommand(ModernAnalogV2::commandSaveModulator1, 4, &slot);
    EXPECT_EQ(rig.engine->getPresetResult(0), F::Result::done);
    ASSERT_TRUE(fs::exists(rig.folder / "LFO" / "Bank B" / "User C.lfo"));
    // Wipes the rows so that the saved values can only come back from the file.
    for (int32_t n = 0; n < 36; ++n)
        rig.engine->setParameter(149 + n, 0.0f);
    EXPECT_EQ(rig.engine->loadModulatorPreset(0, "User C"), F::Result::done);
    for (int32_t n = 0; n < 36; ++n)
        EXPECT_FLOAT_EQ(rig.engine->getParameter(149 + n), saved[n]) << n;
}

TEST(ModulatorPresetFile, NamesOutsideTheFolderAndFailuresTouchNothing)
{
    Rig rig;
    // This folder sits beside "LFO", where the bank name "../x" would lead. The file in it gives
    // an escaping load something to read and an escaping save something to overwrite.
    fs::create_directories(rig.folder / "x");
    rig.write(rig.folder / "x" / "User A.lfo", "Param 0: 0.9\n");
    // Covers the parent, the folder itself and both separators; the backslash is refused even
    // where the platform allows it in a file name.
    for (const char* bad : {"../x", "..", ".", "a/b", "a\\b"})
    {
        rig.bank(0, bad);
        const float before = rig.engine->getParameter(149);
        int32_t slot = 0;
        rig.engine->handleCommand(ModernAnalogV2::commandSaveModulator1, 4, &slot);
        EXPECT_EQ(rig.engine->getPresetResult(0), F::Result::badName) << bad;
        EXPECT_EQ(rig.engine->loadModulatorPreset(0, "User A"), F::Result::badName) << bad;
        EXPECT_FLOAT_EQ(rig.engine->getParameter(149), before);
    }
    EXPECT_EQ(rig.read(rig.folder / "x" / "User A.lfo"), "Param 0: 0.9\n");

    rig.bank(0, "Bank B");
    EXPECT_EQ(rig.engine->loadModulatorPreset(0, "Missing"), F::Result::cannotOpen);
    fs::create_directories(rig.folder / "LFO" / "Bank B" / "Folder.lfo");
    // Some platforms let a directory be opened and fail only on reading, so the exact error is
    // left open.
    EXPECT_NE(rig.engine->loadModulatorPreset(0, "Folder"), F::Result::done);

    // A save whose bytes are lost unseen (a disk that fills before the file closes) leaves the
    // old preset as it was and no temporary beside it.
    const fs::path old = rig.folder / "LFO" / "Bank B" / "User D.lfo";
    rig.write(old, "Param 0: 0.125\n");
    int32_t slot = 3;
    // The losing file is in place for this one save and taken out before the results are checked.
    setFileFactory(&TestSupport::Dsp::LosingFile::factory);
    rig.engine->handleCommand(ModernAnalogV2::commandSaveModulator1, 4, &slot);
    setFileFactory(nullptr);
    EXPECT_EQ(rig.engine->getPresetResult(0), F::Result::cannotWrite);
    EXPECT_EQ(rig.read(old), "Param 0: 0.125\n");
    EXPECT_FALSE(fs::exists(old.string() + ".tmp"));
    slot = 8; // no "User I"
    rig.engine->handleCommand(ModernAnalogV2::commandSaveModulator1, 4, &slot);
    EXPECT_FALSE(fs::exists(rig.folder / "LFO" / "Bank B" / "User I.lfo"));
}

TEST(ModulatorPresetFile, ASaveLeavesWhateverHoldsTheTemporaryNameAlone)
{
    Rig rig;
    rig.bank(0, "Bank B");
    const fs::path target = rig.folder / "LFO" / "Bank B" / "User D.lfo";
    const fs::path temporary = target.string() + ".tmp";
    const fs::path victim = rig.folder / "victim";
    rig.engine->setParameter(149, 0.5f);
    for (const TestSupport::Dsp::PlantedFile& c : TestSupport::Dsp::plantedFiles())
    {
        SCOPED_TRACE(c.what);
        // The planted object may be a directory, which needs remove_all. Both paths are cleared so
        // that one round does not affect the next.
        fs::remove_all(temporary);
        fs::remove(victim);
        rig.write(target, "Param 0: 0.125\n");
        ASSERT_TRUE(c.make(temporary, victim));
        // symlink_status looks at the entry itself. Following a link would report its target and
        // miss a link that had been replaced by a plain file.
        const auto kind = fs::symlink_status(temporary).type();
        // The victim may be absent to begin with, in which case the save must not create it
        // through the planted name.
        const bool victimWas = fs::exists(victim);

        int32_t slot = 3;
        rig.engine->handleCommand(ModernAnalogV2::commandSaveModulator1, 4, &slot);
        EXPECT_EQ(rig.engine->getPresetResult(0), F::Result::done);
        // rfind with position 0 matches only at the start of the text, so this checks the first
        // line and ignores the other rows.
        EXPECT_EQ(rig.read(target).rfind("Param 0: 0.5\n", 0), 0u);
        EXPECT_EQ(fs::symlink_status(temporary).type(), kind);
        EXPECT_EQ(fs::exists(victim), victimWas);
        if (victimWas)
        {
            EXPECT_EQ(rig.read(victim), "victim");
        }
    }
}
} // namespace
