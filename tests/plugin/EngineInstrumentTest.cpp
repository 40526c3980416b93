/*
 * Takes one plug-in instance through creation, a host's opening calls, one block of audio and a
 * close, and checks the engine's instrument at each stage. The content is installed before the
 * plug-in is created, because the open builds the instrument from it. The test casts the host's
 * effect pointer back to the engine to inspect it, while audio and opening calls go through the
 * effect's own entry points.
 */
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EngineTests;

namespace
{
class EngineInstrumentTest : public ::testing::Test
{
protected:
    TestSupport::AlertRecorder alerts;
    InstalledContent content;
    TestSupport::ScriptedHost host;
};
} // namespace

TEST_F(EngineInstrumentTest, OpenBuildsThePrimaryInstrumentThatRendersSilenceAndStopsAtClose)
{
    ASSERT_TRUE(content.isPacked());
    AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    ASSERT_NE(effect, nullptr);
    auto& engine = dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
    EXPECT_EQ(engine.getEngine(), nullptr) << "no instrument before the host opens the plug-in";

    replayHostStartup(effect, 256);
    auto* instrument = dynamic_cast<Reru::ReruInstrument*>(engine.getEngine());
    ASSERT_NE(instrument, nullptr);
    EXPECT_TRUE(engine.isInstrumentCreated());
    EXPECT_EQ(instrument->getProject(), engine.getProject());
    EXPECT_EQ(instrument->getEvents(), &engine.getHub());
    EXPECT_NE(engine.getProject()->getFirstContent(), nullptr);
    EXPECT_TRUE(instrument->isPrimaryInstance());
    EXPECT_TRUE(instrument->isStarted());
    EXPECT_EQ(instrument->getSampleRate(), engine.getSampleRate());

    Reru::ReruInstrument* answered = nullptr;
    engine.getHub().getInstrument.fire(answered);
    EXPECT_EQ(answered, instrument) << "the primary instrument answers the hub";

    // The host's second open must not build a second instrument.
    dispatch(effect, effOpen);
    EXPECT_EQ(engine.getEngine(), instrument);

    // Filled with ones so that a zero afterwards proves the engine wrote that frame instead of
    // leaving the buffer alone.
    float left[256], right[256];
    std::fill(left, left + 256, 1.0f);
    std::fill(right, right + 256, 1.0f);
    float* outputs[] = {left, right};
    effect->processReplacing(effect, nullptr, outputs, 256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }

    // Called directly because effClose would also free the engine, which the checks below still
    // read.
    engine.close();
    EXPECT_EQ(engine.getEngine(), instrument) << "the instrument stays until the plug-in goes";
    EXPECT_FALSE(instrument->isPrimaryInstance());
    EXPECT_FALSE(instrument->isStarted());
    // Cleared first: an event without a handler leaves its argument as it was, so the old pointer
    // would pass for an answer.
    answered = nullptr;
    engine.getHub().getInstrument.fire(answered);
    EXPECT_EQ(answered, nullptr) << "a closed instrument no longer answers the hub";

    closeEffect(effect);
}
