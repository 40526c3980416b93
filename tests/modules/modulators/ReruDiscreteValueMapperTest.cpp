// plume-sanitize: thread
// The discrete value mapper: nearest entries (ties up) and interpolation, the fallback list for
// mappings that do not parse, a step count of 0, and lists replaced while the audio thread reads.
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruDiscreteValueMapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Reru::ReruDiscreteValueMapper;
using Settings = ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings;

// Checks how a text list of integers becomes a table of levels and how an input from 0 to 1 picks
// from it. Most tests need only the settings object: reading JSON or calling parseMapping builds
// the list, and map then looks up a value. One test goes through the module and its voice, and the
// last replaces lists on one thread while another maps. This helper starts from fresh settings on
// each call, so keys left out of the JSON keep their defaults.
float mapWith(const std::string& json, float x)
{
    Settings settings;
    picojson::value value;
    picojson::parse(value, json);
    settings.readFromJson(value);
    return settings.map(x);
}

TEST(ValueMapper, MapsOntoTheList)
{
    struct Case
    {
        const char* settings;
        float x, expected;
    };
    // An entry counts as entry / nsteps, and x is spread over the list as x * (size - 1). With the
    // default 1 to 4 over 4 steps, 0.2 gives position 0.6, so entry 2 and 0.5; 0.5 gives position
    // 1.5, which goes up to entry 3 and 0.75.
    const Case cases[] = {
        {"{}", 0.0f, 0.25f},
        {"{}", 0.2f, 0.5f},
        {"{}", 0.5f, 0.75f}, // ties go up
        {"{}", 1.0f, 1.0f},
        {R"({"mapping": "[ 0, 4 ]", "interpolate": true})", 0.3f, 0.3f},
        {R"({"mapping": "[ 0, 4 ]", "interpolate": true})", 1.0f, 1.0f},
        {R"({"mapping": "[ -4, 4 ]"})", 0.0f, -1.0f},
        {R"({"mapping": "[ -4, 4 ]"})", 1.0f, 1.0f},
        {R"({"mapping": "[ 0, 8 ]"})", 1.0f, 2.0f}, // entries are not limited
        {R"({"nsteps": 2})", 0.0f, 0.5f},           // the default list over another step count
        {R"({"mapping": "[ 1, 2 ] trailing"})", 1.0f, 0.5f},
    };
    // In the last case the text after the closing bracket is ignored: the list is still 1, 2, and
    // 2 / 4 gives 0.5.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.settings << " at " << c.x);
        EXPECT_FLOAT_EQ(mapWith(c.settings, c.x), c.expected);
    }
}

TEST(ValueMapper, MappingsThatDoNotParseFallBack)
{
    struct Case
    {
        const char* mapping;
        const char* error;
    };
    const Case cases[] = {
        {"[ 3 ]", "Array needs more elements"},
        {"{}", "Not an array"},
        {"[ 1, 2.5 ]", "Value is not int"},
        {"[ 1, \"2\" ]", "Value is not int"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mapping);
        Settings settings;
        settings.nsteps = 8;
        settings.interpolate = true;
        settings.mapping = c.mapping;
        // A failed parse returns the reason and also resets the settings: the default list comes
        // back and interpolation goes off, but the step count stays, so the values are 1/8 to 4/8.
        EXPECT_EQ(settings.parseMapping(true), c.error);
        EXPECT_EQ(settings.mapping, "[ 1, 2, 3, 4 ]");
        EXPECT_FALSE(settings.interpolate);
        EXPECT_EQ(settings.nsteps, 8);
        EXPECT_EQ(settings.values(), (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f}));
    }
    Settings broken;
    broken.mapping = "[ 1, ";
    // Only a fragment is compared, as the rest of the message depends on the JSON parser.
    EXPECT_NE(broken.parseMapping(true).find("syntax error"), std::string::npos);
    EXPECT_EQ(broken.values().size(), 4u);
}

TEST(ValueMapper, AStepCountOfZeroStaysFinite)
{
    for (const char* json :
         {R"({"nsteps": 0, "mapping": "[ 1, 2 ]"})", R"({"nsteps": 0, "mapping": "[ 1 ]"})"})
    {
        SCOPED_TRACE(json);
        for (float x : {0.0f, 0.5f, 1.0f})
            EXPECT_TRUE(std::isfinite(mapWith(json, x)));
    }
    // The last entry, 2, comes out as 0.5, so a step count of 0 divides as 4 would.
    EXPECT_FLOAT_EQ(mapWith(R"({"nsteps": 0, "mapping": "[ 1, 2 ]"})", 1.0f), 0.5f);
}

TEST(ValueMapper, TheModuleAndItsVoice)
{
    ModulatorTest::ModulatorRig rig;
    auto* mapper = rig.add<ReruDiscreteValueMapper>("nValueMapper");
    ASSERT_NE(mapper, nullptr);
    EXPECT_EQ(mapper->getParameterName(7), "Value");
    EXPECT_TRUE(mapper->hasCustomOutputNames());
    auto* v = ModulatorTest::activeVoice<ReruDiscreteValueMapper::Voice>(mapper);
    ASSERT_NE(v, nullptr);
    ModulatorTest::setAndApply(mapper, 7, 0.2f);
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.5f);
    ModulatorTest::applySettings(mapper, R"({"mapping": "[ 0, 4 ]", "interpolate": true})");
    // The input is not set again: the new list alone changes the output, from the nearest entry's
    // 0.5 to 0.2 on the line from 0 to 1.
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.2f);
    picojson::value written;
    mapper->settings->writeToJson(written);
    // picojson keeps an object's keys sorted, so the text can be compared whole.
    EXPECT_EQ(written.serialize(), R"({"interpolate":true,"mapping":"[ 0, 4 ]","nsteps":4})");
}

TEST(ValueMapper, ListsReplacedWhileTheAudioThreadReads)
{
    Settings settings;
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread audio(
        [&]
        {
            float sum = 0.0f;
            // The body runs before done is tested, so at least one full sweep is made however the
            // threads are scheduled.
            do
            {
                for (int i = 0; i <= 10; ++i)
                {
                    const float y = settings.map(float(i) / 10.0f);
                    EXPECT_TRUE(std::isfinite(y));
                    sum += y;
                }
                reading = true;
            } while (!done.load());
            EXPECT_GT(sum, 0.0f);
        });
    // Waits for the first sweep, so that the replacing starts only once the other thread is
    // reading.
    while (!reading.load())
        std::this_thread::yield();
    for (int round = 0; round < 300; ++round)
    {
        // Lists of 9 and 2 entries alternate, so a size taken from one list and used on the other
        // would read past the shorter one.
        settings.mapping = (round % 2) != 0 ? "[ 0, 1, 2, 3, 4, 5, 6, 7, 8 ]" : "[ 4, 0 ]";
        settings.interpolate = (round % 3) == 0;
        settings.parseMapping(true);
    }
    done = true;
    // The thread holds references to the locals of this test, so it has to end before they do.
    audio.join();
}
} // namespace
