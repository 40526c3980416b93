// The part table: rows 113 ... 127 move one parameter of every part that qualifies, relative to
// each part's own value when the table was built, and a table handed in drives only the parts it
// describes.
#include "tests/dsp/patch/PatchRig.h"

#include "dsp/patch/io/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

/** Three table parts with the given filter modes (parameter 46) and cutoffs (47), then a part
    that does not qualify. */
void loadParts(TarnPatch& patch, const float modes[3], const float cutoffs[3])
{
    std::string body;
    for (int i = 0; i < 3; ++i)
        body += partElement("Type=\"TestTablePart\"", "<P46>" + std::to_string(modes[i]) + "</P46><P47>" +
                                                          std::to_string(cutoffs[i]) + "</P47>");
    body += partElement("Type=\"TestEffect\"");
    ASSERT_TRUE(load(patch, patchDocument(body)));
}

/** One block, as a host renders between setting a row and reading the parts back: the rows reach
    the parts on the audio side, at the start of its next block. */
void renderBlock(TarnPatch& patch)
{
    std::vector<float> left(64), right(64);
    float* channels[] = {left.data(), right.data()};
    patch.process(channels, channels, 64, nullptr, 0);
}

class PartTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TarnPatch::enablePartTableMode(); }

    PatchRig rig;
};

TEST(PartTableBuild, IsBuiltOnLoadWithMultipleWhenModesDiffer)
{
    TarnPatch::enablePartTableMode();
    struct Case
    {
        float modes[3];
        float expectedRow;
    };
    const Case cases[] = {
        {{3.0f / 21.0f, 3.0f / 21.0f, 3.0f / 21.0f}, 3.0f / 21.0f},
        {{3.0f / 21.0f, 5.0f / 21.0f, 3.0f / 21.0f}, 1.0f},
    };
    const float cutoffs[3] = {0.2f, 0.6f, 1.0f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expectedRow);
        PatchRig fresh;
        loadParts(fresh.patch, c.modes, cutoffs);
        EXPECT_NEAR(fresh.patch.getParameter(113), c.expectedRow, 1e-6f);
        size_t size = 0;
        const auto* table =
            static_cast<const float*>(fresh.patch.getProperty(TarnPatch::codePartTable, &size));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(size, 8u + 60u * 4u);
        int32_t header[2];
        std::memcpy(header, table, sizeof header);
        EXPECT_EQ(header[0], 1);
        EXPECT_EQ(header[1], 4);
        EXPECT_FLOAT_EQ(table[2 + 15 * 1 + 1], 0.6f);  // part 1, parameter 47
        EXPECT_FLOAT_EQ(table[2 + 15 * 3 + 0], -1.0f); // the part that does not qualify
    }
}

TEST_F(PartTable, RowsScaleEachPartFromItsOwnBase)
{
    const float modes[3] = {0.0f, 0.0f, 0.0f};
    const float cutoffs[3] = {0.2f, 0.6f, 1.0f};
    loadParts(rig.patch, modes, cutoffs);
    for (float c : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        SCOPED_TRACE(c);
        rig.patch.setParameter(114, c);
        renderBlock(rig.patch);
        for (int32_t p = 0; p < 3; ++p)
        {
            const double b = cutoffs[p];
            const double expected = c < 0.5 ? 2.0 * c * b : b + 2.0 * (1.0 - b) * (c - 0.5);
            EXPECT_NEAR(rig.patch.getPartParameter(p, 47), expected, 1e-6);
        }
    }
    // The filter mode row sets every mode unless it asks for "Multiple".
    rig.patch.setParameter(113, 4.0f / 21.0f);
    renderBlock(rig.patch);
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(2, 46), 4.0f / 21.0f);
    rig.patch.setParameter(113, 1.0f);
    renderBlock(rig.patch);
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(2, 46), 4.0f / 21.0f);
}

TEST_F(PartTable, AHandedInTableDrivesOnlyThePartsItDescribes)
{
    const float modes[3] = {0.0f, 0.0f, 0.0f};
    const float cutoffs[3] = {0.2f, 0.6f, 1.0f};
    loadParts(rig.patch, modes, cutoffs);
    const auto table = [](int32_t format, int32_t count, int32_t rows)
    {
        std::vector<float> words(size_t(2 + 15 * rows), 0.5f);
        std::memcpy(&words[0], &format, 4);
        std::memcpy(&words[1], &count, 4);
        return words;
    };
    struct Case
    {
        const char* what;
        std::vector<float> words;
        bool swapped;
        bool kept;
    };
    const Case cases[] = {
        {"one part described", table(1, 1, 1), false, true},
        {"other byte order", table(1, 1, 1), true, true},
        {"other format", table(2, 1, 1), false, false},
        {"count beyond its bytes", table(1, 3, 1), false, false},
        {"negative count", table(1, -1, 1), false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> words = c.words;
        if (c.swapped) swap32Array(words.data(), int(words.size()));
        EXPECT_EQ(rig.patch.handleCommand(TarnPatch::codePartTable, int64_t(words.size() * 4), words.data()),
                  c.kept);
        if (!c.kept) continue;
        for (int32_t p = 0; p < 3; ++p)
            rig.patch.setPartParameterByIndex(p, 47, cutoffs[p]);
        rig.patch.setParameter(114, 0.0f);
        renderBlock(rig.patch);
        // Part 0 follows its handed-in base of 0.5 to 0; parts 1 and 2 are not described.
        EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 47), 0.0f);
        EXPECT_FLOAT_EQ(rig.patch.getPartParameter(1, 47), 0.6f);
        EXPECT_FLOAT_EQ(rig.patch.getPartParameter(2, 47), 1.0f);
    }
}
} // namespace
