// plume-libs: plume_dsp_synthengines
// A program that links the synth engines and names none of them, nor their registration: every
// synth-engine row of the built-in table is created by name all the same. Nothing here refers to
// the engines' library, so only its link options can bring the creators in.
#include "dsp/patch/TarnBuiltInClasses.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace Duzar::Ruzave;

TEST(TarnBuiltInEngineRows, EveryEngineRowIsCreatedByNameWithoutARegistrationCall)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    int engineRows = 0;
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
    {
        if (row.creator != nullptr) continue; // a class of the patch engine's own
        ++engineRows;
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, row.name, &parent, stream.get());
        const std::unique_ptr<vqDSP> made(entry.dsp);
        ASSERT_NE(made, nullptr) << row.name;
        EXPECT_STREQ(entry.typeName, row.name);
        EXPECT_EQ(entry.kind, row.kind) << row.name;
        EXPECT_EQ(TarnClassRegistry::kindOf(row.name), row.kind) << row.name;
        EXPECT_GT(made->getParameterCount(1), 0) << row.name;
    }
    EXPECT_EQ(engineRows, 22);
}
} // namespace
