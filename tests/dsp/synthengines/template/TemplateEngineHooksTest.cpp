// The template engines' own reset, dynamic-type and unused-row answers are the object base's
// virtual operations: a caller holding only the base (a patch, an adapter) reaches them.
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;

struct HookCase
{
    const char* engine;
    const char* stuckButton;      ///< a momentary row that the base's reset must release
    std::vector<int64_t> dynamic; ///< rows whose type follows another row
    int64_t notDynamic;
    int64_t unusedRow; ///< −1: the engine reports none
};

const HookCase hookCases[] = {
    {"J106", "ChordModeRecord", {15, 16, 17, 18, 53, 59}, 14, -1},
    {"OBSynth", "StepSequencerClear", {0, 189, 270, 717}, 1, -1},
    {"SH101", "StepSequencerTie", {31, 32, 33, 35, 37, 46, 51, 434}, 30, -1},
    {"SH101", "StepSequencerClear", {31}, 36, -1},
    {"GranularSynth", nullptr, {51, 56}, 52, 22},
};

TEST(TemplateEngineHooks, TheBaseOperationsReachTheEnginesOwnAnswers)
{
    registerTemplateSynthEngines();
    for (const HookCase& c : hookCases)
    {
        SCOPED_TRACE(std::string(c.engine) + " " + (c.stuckButton != nullptr ? c.stuckButton : "-"));
        SynthEngineHarness harness(c.engine);
        vqDSP* base = harness.engine();
        ASSERT_NE(base, nullptr);
        for (int64_t row : c.dynamic)
            EXPECT_TRUE(base->isParameterDescriptorDynamic(row)) << row;
        EXPECT_FALSE(base->isParameterDescriptorDynamic(c.notDynamic));
        for (int64_t row = 0; row < base->getParameterCount(1); ++row)
            EXPECT_EQ(base->isParameterUnused(row), row == c.unusedRow) << row;
        if (c.stuckButton == nullptr) continue;
        const int64_t button = base->findParameter(c.stuckButton, 0);
        ASSERT_GE(button, 0);
        base->setParameter(button, 1.0f);
        ASSERT_EQ(base->getParameter(button), 1.0f);
        base->reset();
        EXPECT_EQ(base->getParameter(button), 0.0f);
    }
}
} // namespace
