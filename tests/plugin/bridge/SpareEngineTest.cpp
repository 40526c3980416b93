/*
 * Checks that an engine given to SpareEngine is held only while keeping is allowed, and handed out
 * again only for a matching origin. The tests open a hosted test engine, pass it to keep with a
 * description of how it was made, then ask for it with take. The close count in the shared engine
 * log shows whether an engine was closed or is still held. The allowance outlives a single test,
 * so whatever a test opens must be ended by the test or by the fixture's teardown.
 */
#include "plugin/bridge/SpareEngine.h"

#include "tests/plugin/bridge/TestEngine.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
using namespace BridgeTest;
using Reru::SpareEngine;

class SpareEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetEngineLog();
        setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    }

    // Ends the allowances a test left open, so that neither permission nor a kept engine reaches
    // the next test. JUCE is still running here, because the fixture's members are destroyed only
    // after this.
    void TearDown() override
    {
        while (allowances-- > 0)
            SpareEngine::endKeeping();
    }

    void allow()
    {
        SpareEngine::allowKeeping();
        ++allowances;
    }

    /** A test engine opened as the bridge opens one, at 44.1 kHz in blocks of 512. */
    static std::unique_ptr<juce::AudioPluginInstance> openEngine()
    {
        return std::unique_ptr<juce::AudioPluginInstance>(juce::VSTPluginFormat::createCustomVSTFromMainCall(
            reinterpret_cast<void*>(&createTestEngine), 44100.0, 512));
    }

    // The defaults describe what openEngine makes: the same entry function, 44.1 kHz and blocks of
    // 512. A test changes one argument to ask for a different engine.
    static SpareEngine::Origin origin(double rate = 44100.0, const char* stamp = "data:1:2")
    {
        return {reinterpret_cast<const void*>(&createTestEngine), rate, 512, stamp};
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TestSupport::TempFolder dataHome;
    int allowances = 0;
};

TEST_F(SpareEngineTest, WithoutAllowanceAnEngineIsClosedAtOnce)
{
    auto made = openEngine();
    ASSERT_NE(made, nullptr);
    SpareEngine::keep(std::move(made), origin());
    EXPECT_EQ(engineLog().closes, 1);
    EXPECT_FALSE(SpareEngine::isKeeping());
    EXPECT_EQ(SpareEngine::take(origin()), nullptr);
}

TEST_F(SpareEngineTest, AKeptEngineServesOnlyAnInstanceMadeTheSameWay)
{
    allow();
    struct Case
    {
        const char* name;
        SpareEngine::Origin asked;
        bool served;
    };
    const Case cases[] = {
        {"the same", origin(), true},
        {"another rate", origin(48000.0), false},
        {"another content", origin(44100.0, "data:1:3"), false},
        {"another block size",
         {reinterpret_cast<const void*>(&createTestEngine), 44100.0, 256, "data:1:2"},
         false},
        {"another entry function", {nullptr, 44100.0, 512, "data:1:2"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetEngineLog();
        auto engine = openEngine();
        ASSERT_NE(engine, nullptr);
        // Remembered before ownership moves away, and only compared later: after a refused take,
        // the engine at this address is already closed.
        const auto* made = engine.get();
        SpareEngine::keep(std::move(engine), origin());
        EXPECT_TRUE(SpareEngine::isKeeping());
        EXPECT_EQ(engineLog().closes, 0);
        auto taken = SpareEngine::take(c.asked);
        EXPECT_EQ(taken.get() == made, c.served);
        // Taken or not, nothing is kept any more: an engine made otherwise is closed.
        EXPECT_FALSE(SpareEngine::isKeeping());
        EXPECT_EQ(engineLog().closes, c.served ? 0 : 1);
    }
}

TEST_F(SpareEngineTest, EndingTheAllowanceClosesTheKeptEngineAndKeepsNoMore)
{
    allow();
    SpareEngine::keep(openEngine(), origin());
    ASSERT_TRUE(SpareEngine::isKeeping());
    SpareEngine::endKeeping();
    // The test ended this allowance itself, so the count drops too; otherwise TearDown would end
    // it a second time.
    --allowances;
    EXPECT_FALSE(SpareEngine::isKeeping());
    EXPECT_EQ(engineLog().closes, 1);

    // A second keep replaces the first; after the end, an engine is closed at once.
    allow();
    for (int i = 0; i < 2; ++i)
        SpareEngine::keep(openEngine(), origin());
    // The log still holds the close from above: the second keep raises it from 1 to 2, the end to
    // 3, and the late keep to 4.
    EXPECT_EQ(engineLog().closes, 2);
    SpareEngine::endKeeping();
    --allowances;
    EXPECT_EQ(engineLog().closes, 3);
    SpareEngine::keep(openEngine(), origin());
    EXPECT_EQ(engineLog().closes, 4);
}
} // namespace
