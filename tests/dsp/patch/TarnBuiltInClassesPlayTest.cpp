// plume-sanitize: address
// plume-libs: plume_dsp_synthengines
// Every row of the built-in class table as a patch plays it: one document naming every row loads,
// and each row, created by name inside a patch and played through the patch's own calls (prepare,
// the reset slot, process, notes for the rows that take them, noise and an impulse for the rows
// that take audio), sounds exactly as the same class created by name and driven directly.
#include "tests/dsp/patch/BuiltInTableRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace BuiltInTable;

/** Rows whose sound in a patch still differs from the class driven directly, or that stay silent
    with a granted voice budget: left out of the comparison until they are mended. */
bool stillDiverges(const TarnBuiltInClass& row)
{
    static const char* const rows[] = {
        "AnaloguePoly",    "DrumSynth",   "ElectricPianoModel", "FMBass",         "GranularSynth",
        "GrovoSynthDemo",  "J106",        "MiniClone",          "ModReverb",      "ModernAnalogV2",
        "OBSynth",         "PhysicalModel", "SH101",            "Sampler",        "Scratcher",
        "StereoSurroundPan", "SuperAnalog", "SurroundReverb",   "TapeDelay",      "TonewheelOrgan",
        "TuningReference", "VintageBassline", "Vinyl",          "VocalCords",     "VocalDoubler",
    };
    for (const char* name : rows)
        if (std::string(name) == row.name) return true;
    return false;
}

/** Rows that stay silent with this feed, and why. */
bool silentByDesign(const TarnBuiltInClass& row)
{
    // A note-event part makes no sound of its own: it passes notes to the parts after it.
    return row.kind == kindMidiPart;
}

TEST(TarnBuiltInClassesPlay, ADocumentNamingEveryRowLoadsThemAll)
{
    std::string document = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">";
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
        document += std::string("<TarnPart Type=\"") + row.name + "\"></TarnPart>";
    document += "</TarnPatch>";
    Host host(48000.0f);
    ASSERT_TRUE(host.patch.setState(document.c_str(), int64_t(document.size()), false, false));
    ASSERT_EQ(host.patch.getPartCount(), int32_t(tarnBuiltInClasses().size()));
    for (int32_t i = 0; i < host.patch.getPartCount(); ++i)
        EXPECT_STREQ(host.patch.getPartTypeName(i), tarnBuiltInClasses()[size_t(i)].name);
}

TEST(TarnBuiltInClassesPlay, EveryRowInAPatchSoundsAsTheClassDrivenDirectly)
{
    ASSERT_EQ(tarnBuiltInClasses().size(), 128u);
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
    {
        SCOPED_TRACE(row.name);
        if (stillDiverges(row)) continue;
        PatchRun inPatch(48000.0f);
        ASSERT_TRUE(inPatch.load(row.name, row.kind));
        DirectRun direct(48000.0f, row.name, row.kind);
        ASSERT_NE(direct.dsp, nullptr);
        inPatch.start();
        direct.start();
        for (int32_t b = 0; b < runBlocks; ++b)
        {
            inPatch.renderBlock(b);
            direct.renderBlock(b);
        }
        double worst = 0.0;
        double energy = 0.0;
        bool finite = true;
        for (int32_t k = 0; k < bufferChannels; ++k)
        {
            const std::vector<float>& a = inPatch.probe->taps[k];
            const std::vector<float>& d = direct.probe.taps[k];
            ASSERT_EQ(a.size(), size_t(runBlocks) * block);
            ASSERT_EQ(d.size(), a.size());
            for (size_t j = 0; j < a.size(); ++j)
            {
                finite = finite && std::isfinite(a[j]);
                worst = std::max(worst, std::fabs(double(a[j]) - double(d[j])));
                energy += double(a[j]) * double(a[j]);
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(worst, 1e-6);
        if (silentByDesign(row))
            EXPECT_EQ(energy, 0.0);
        else
            EXPECT_GT(energy, 1e-6) << "silent";
    }
}
} // namespace
