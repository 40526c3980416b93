// The adapter settings: reading, writing and resetting, alone and through a module's program.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "modules/adapters/ReruTarnSettings.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <string>

namespace
{
// The parser's error text is dropped here, so the case texts have to be valid JSON. A caller sees
// only the value, whatever the parser made of the text.
picojson::value parse(const std::string& text)
{
    picojson::value value;
    picojson::parse(value, text);
    return value;
}

TEST(TarnSettings, ReadTakesOnlyTheKeysPresentAndClearsTheRest)
{
    struct Case
    {
        const char* text;
        bool onStop;
        bool onStart;
    };
    // Only a JSON boolean counts as a present key: "yes" and 1 read as false, just like a missing
    // key. An array instead of an object also clears both flags, and reading still returns true.
    const Case cases[] = {
        {R"({"clearOnTransportStart": true})", false, true},
        {R"({"clearOnTransportStop": true})", true, false},
        {R"({"clearOnTransportStop": true, "clearOnTransportStart": true})", true, true},
        {R"({})", false, false},
        {R"({"clearOnTransportStop": "yes", "clearOnTransportStart": 1})", false, false},
        {R"([true, true])", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Reru::ReruTarnSettings settings;
        // Both flags start raised, so a false afterwards comes from the read and not from a
        // default.
        settings.clearOnTransportStop = settings.clearOnTransportStart = true;
        picojson::value value = parse(c.text);
        EXPECT_TRUE(settings.readFromJson(value));
        EXPECT_EQ(settings.clearOnTransportStop, c.onStop);
        EXPECT_EQ(settings.clearOnTransportStart, c.onStart);
    }
}

TEST(TarnSettings, WrittenFlagsReadBack)
{
    // Bits 0 to 3 cover the four combinations; bits == 2, for example, gives stop false and start
    // true.
    for (int bits = 0; bits < 4; ++bits)
    {
        SCOPED_TRACE(bits);
        Reru::ReruTarnSettings settings;
        settings.clearOnTransportStop = (bits & 1) != 0;
        settings.clearOnTransportStart = (bits & 2) != 0;
        picojson::value written;
        settings.writeToJson(written);
        // Reading turns a missing key into false, so the round trip with both flags down would
        // pass even if nothing had been written. This check rules that out.
        ASSERT_TRUE(written.get("clearOnTransportStop").is<bool>());
        Reru::ReruTarnSettings read;
        EXPECT_TRUE(read.readFromJson(written));
        EXPECT_EQ(read.clearOnTransportStop, settings.clearOnTransportStop);
        EXPECT_EQ(read.clearOnTransportStart, settings.clearOnTransportStart);
    }
}

TEST(TarnSettings, AProgramWithoutSettingsResetsThemAndOneWithSettingsRestoresThem)
{
    AdapterTest::AdapterSetup setup;
    auto* module = setup.add();
    ASSERT_NE(module, nullptr);
    module->getTarnSettings().clearOnTransportStart = true;
    module->setParameter(6, 1.0f);

    picojson::object program;
    module->getProgramState(program, false);
    ASSERT_TRUE(program.count("pluginSettings"));

    // Both flags are turned round after the snapshot, so the restore has to raise one and lower
    // the other.
    module->getTarnSettings().clearOnTransportStart = false;
    module->getTarnSettings().clearOnTransportStop = true;
    picojson::value withSettings(program);
    ASSERT_TRUE(module->setProgramState(withSettings, false));
    EXPECT_TRUE(module->getTarnSettings().clearOnTransportStart);
    EXPECT_FALSE(module->getTarnSettings().clearOnTransportStop);
    EXPECT_FLOAT_EQ(module->getParameter(6), 1.0f);

    // withSettings holds its own copy of the object, so erasing the key affects only the value
    // built below.
    program.erase("pluginSettings");
    // The restore left start raised; raising stop as well means that both flags have to be cleared
    // by the program without settings.
    module->getTarnSettings().clearOnTransportStop = true;
    picojson::value withoutSettings(program);
    module->setProgramState(withoutSettings, false);
    EXPECT_FALSE(module->getTarnSettings().clearOnTransportStart);
    EXPECT_FALSE(module->getTarnSettings().clearOnTransportStop);
}
} // namespace
