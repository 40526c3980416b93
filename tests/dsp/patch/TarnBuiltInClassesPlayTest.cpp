// plume-sanitize: address
// plume-libs: plume_dsp_synthengines
// Every row of the built-in class table as a patch plays it: one document naming every row loads,
// and each row, created by name inside a patch and played through the patch's own calls (prepare,
// the reset slot, process, notes for the rows that take them, noise and an impulse for the rows
// that take audio), sounds exactly as the same class created by name and driven directly.
#include "dsp/foundation/Random.h"
#include "tests/dsp/patch/BuiltInTableRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/EngineSetup.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace BuiltInTable;

/** The least peak a row that sounds reaches with this run (about −54 dBFS): far above any
    rounding residue, far below any row's sound. */
constexpr double soundFloor = 0.002;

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
        // Each side runs whole from the same seed of the shared random generator, so that rows
        // that draw from it draw the same values on both.
        TestSupport::TempFolder folder;
        const TestSupport::Dsp::EngineSetup setup = TestSupport::Dsp::engineSetupFor(row.name, folder.path());
        seedRandomForThisThread(157u);
        PatchRun inPatch(48000.0f);
        ASSERT_TRUE(inPatch.load(row.name, row.kind, setup));
        inPatch.start();
        for (int32_t b = 0; b < runBlocks; ++b)
            inPatch.renderBlock(b);
        seedRandomForThisThread(157u);
        DirectRun direct(48000.0f, row.name, row.kind, setup);
        ASSERT_NE(direct.dsp, nullptr);
        direct.start();
        for (int32_t b = 0; b < runBlocks; ++b)
            direct.renderBlock(b);
        double worst = 0.0;
        double peak = 0.0;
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
                peak = std::max(peak, std::fabs(double(a[j])));
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(worst, 1e-6);
        if (silentByDesign(row))
            EXPECT_EQ(peak, 0.0);
        else
            EXPECT_GT(peak, soundFloor) << "silent";
    }
}
} // namespace
