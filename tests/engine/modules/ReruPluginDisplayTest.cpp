/*
 * Checks values and texts that modules derive for display, along with the tempo sync table and the
 * pan gains. The first two tests call static functions of ReruPlugin and need no engine; the
 * others use a fixture with an instrument whose project has a pan centre compensation of 1.5.
 */
#include "tests/engine/EngineFixture.h"

#include "content/TempoSyncDivisionsManager.h"
#include "engine/modules/ReruEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace EngineTest;
using Reru::ReruPlugin;

TEST(ReruPluginDisplay, RateMultipliersFollowTheirTable)
{
    struct Case
    {
        float x;
        float multiplier;
        const char* label;
    };
    // The nine entries sit at multiples of 1/8, and a position goes to the nearest: 0.06 x 8 =
    // 0.48 gives entry 0, 0.07 x 8 = 0.56 gives entry 1.
    const Case cases[] = {
        {0.0f, 0.0625f, "/16"},
        {0.06f, 0.0625f, "/16"},
        {0.07f, 0.125f, "/8"},
        {0.25f, 0.25f, "/4"},
        {0.375f, 0.5f, "/2"},
        {0.5f, 1.0f, "x1"},
        {0.625f, 2.0f, "x2"},
        {0.75f, 4.0f, "x4"},
        {0.875f, 8.0f, "x8"},
        {1.0f, 16.0f, "x16"},
        // Values no caller should pass stay inside the table.
        {-3.0f, 0.0625f, "/16"},
        {7.0f, 16.0f, "x16"},
        {NAN, 0.0625f, "/16"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ReruPlugin::getRateMultiplier(c.x), c.multiplier);
        EXPECT_EQ(ReruPlugin::getRateMultiplierLabel(c.x), c.label);
    }
}

TEST(ReruPluginDisplay, ContentPathsAreShownWithoutNumberingOrExtension)
{
    struct Case
    {
        const char* path;
        const char* shown;
    };
    // The prefix is cut in each part of the path, up to its first hyphen, so "007-Hat-Open" keeps
    // "Hat-Open". An empty prefix or "ab" stays, and only the last extension is dropped.
    const Case cases[] = {
        {"01-Kits/12-Snare.wav", "Kits/Snare"},
        {"Kits/Snare.wav", "Kits/Snare"},
        {"-Kits/-Snare.wav", "-Kits/-Snare"},
        {"1x-Snare.wav", "Snare"},
        {"x-Snare.wav", "Snare"},
        {"ab-Snare.wav", "ab-Snare"},
        {"007-Hat-Open.wav", "Hat-Open"},
        {"Kits/a.b.wav", "Kits/a.b"},
        {"/abs/01-Kick.wav", "/abs/Kick"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReruPlugin::makeDisplayName(c.path), c.shown);
    }
}

class ModuleDisplayTest : public ::testing::Test
{
protected:
    // Declared before the module, which is built from its instrument and so must be destroyed
    // first.
    EngineSetup engine{R"({"panCenterGainCompensation":1.5})"};
    BaseModulePtr module = makeBaseModule(engine.instrument.get(), "m", 1);
};

TEST_F(ModuleDisplayTest, NoteNamesCountOctavesFromZero)
{
    struct Case
    {
        std::uint8_t note;
        const char* name;
    };
    // The octave is the note divided by 12 and the name its remainder: 61 is 5 x 12 + 1, C#5, and
    // 255 is 21 x 12 + 3, D#21.
    const Case cases[] = {{0, "C0"}, {61, "C#5"}, {60, "C5"}, {71, "B5"}, {127, "G10"}, {255, "D#21"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.note));
        EXPECT_EQ(module->getNoteName(c.note), c.name);
    }
}

TEST_F(ModuleDisplayTest, OwnTempoSyncDivisionsAreMadeOnceOnRequest)
{
    // With false nothing is created: the answer is null and the project's default table stays
    // active.
    EXPECT_EQ(module->getTempoSyncDivisions(false, {}), nullptr);
    EXPECT_EQ(module->getActiveTempoSyncDivisions(),
              &engine.project.getTempoSyncDivisions().getDefaultDivisions());

    int made = 0;
    Reru::TempoSyncDivisionsManager* own =
        module->getTempoSyncDivisions(true, [&](Reru::TempoSyncDivisionsManager*) { ++made; });
    ASSERT_NE(own, nullptr);
    // The second request returns the same table and does not run the callback, so the count stays
    // at 1.
    EXPECT_EQ(module->getTempoSyncDivisions(true, [&](Reru::TempoSyncDivisionsManager*) { ++made; }), own);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(module->getActiveTempoSyncDivisions(), own);
    EXPECT_EQ(own->size(), engine.project.getTempoSyncDivisions().getDefaultDivisions().size());

    engine.hub.tempo = 120.0f;
    const float x = 0.5f;
    EXPECT_FLOAT_EQ(module->getTempoSyncTime(x), own->rateAt(120.0f, x));
    EXPECT_EQ(module->getTempoSyncDisplay(x), own->labelAt(x));

    // Reading a state without divisions goes back to the project's table.
    picojson::value state(picojson::object{{"uid", picojson::value("m")}});
    ASSERT_TRUE(module->readState(state));
    EXPECT_EQ(module->getTempoSyncDivisions(false, {}), nullptr);
}

TEST_F(ModuleDisplayTest, PanGainsFollowTheQuarterSineTimesTheCentreCompensation)
{
    // The static cast is unchecked and relies on "@Gain" being an effect; a null result passes
    // through to the assertion.
    auto* effect = static_cast<Reru::ReruEffect*>(engine.instrument->addEffect("@Gain", "fx"));
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(engine.project.getPanCenterGainCompensation(), 1.5f);
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    // The sine of a quarter of pi times the compensation, about 1.061; at either end one side gets
    // the full 1.5.
    const float centre = 1.5f * 0.70710678f;
    const Case cases[] = {{0.5f, centre, centre}, {0.0f, 1.5f, 0.0f}, {1.0f, 0.0f, 1.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pan);
        // No case expects -1, so a gain left unwritten fails.
        float left = -1.0f;
        float right = -1.0f;
        effect->computePanGains(c.pan, left, right);
        EXPECT_NEAR(left, c.left, 1e-3f);
        EXPECT_NEAR(right, c.right, 1e-3f);
    }
    float left = 0.0f;
    float right = 0.0f;
    effect->computePanGains(0.5f, left, right);
    // At the centre both sides must match exactly, not just within the tolerance above.
    EXPECT_EQ(left, right);
}
