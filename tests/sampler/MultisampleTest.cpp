// plume-sanitize: address
#include "sampler/Multisample.h"

#include <gtest/gtest.h>

using Reru::Multisample;

namespace
{
// Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failed read the
// caller still gets a multisample, so tests check the number of regions before they index them.
Multisample parse(const std::string& text)
{
    Multisample multisample;
    std::string error;
    EXPECT_TRUE(Multisample::read(text, multisample, error)) << error;
    return multisample;
}
} // namespace

TEST(MultisampleTest, ReadsRegionsWithDefaultsForWhatIsLeftOut)
{
    // In the raw string the doubled backslash is JSON's escape for a single one, which the reader
    // then turns into a slash, giving b/c.wav.
    const Multisample kit = parse(R"({"name": "Kit", "regions": [
        {"keyLow": 36, "keyHigh": 37, "velocityLow": 1, "velocityHigh": 64, "k": 36, "roundRobin": ["a.vuduv", "b\\c.wav"]},
        {"roundRobin": ["d.flac"]}]})");
    EXPECT_EQ(kit.name, "Kit");
    ASSERT_EQ(kit.regions.size(), 2u);
    const auto& first = kit.regions[0];
    EXPECT_EQ(first.keyLow, 36);
    EXPECT_EQ(first.keyHigh, 37);
    EXPECT_EQ(first.velocityHigh, 64);
    EXPECT_EQ(first.rootKey, 36);
    EXPECT_EQ(first.roundRobin, (std::vector<std::string>{"a.vuduv", "b/c.wav"}));
    // A region without ranges takes all keys from 0 to 127 and velocities from 1 to 127. A root
    // key of -1 marks that none was given.
    const auto& second = kit.regions[1];
    EXPECT_EQ(second.keyLow, 0);
    EXPECT_EQ(second.keyHigh, 127);
    EXPECT_EQ(second.velocityLow, 1);
    EXPECT_EQ(second.velocityHigh, 127);
    EXPECT_EQ(second.rootKey, -1);
}

TEST(MultisampleTest, PicksTheFirstRegionOfTheKeyAndVelocity)
{
    // The third region overlaps the first two at key 36, so only the order of the list decides
    // there. The first two split that key between velocities 42 and 43.
    const Multisample kit = parse(R"({"regions": [
        {"keyLow": 36, "keyHigh": 36, "velocityLow": 1, "velocityHigh": 42, "roundRobin": ["soft"]},
        {"keyLow": 36, "keyHigh": 36, "velocityLow": 43, "velocityHigh": 127, "roundRobin": ["hard"]},
        {"keyLow": 30, "keyHigh": 40, "roundRobin": ["wide"]}]})");
    struct Case
    {
        int key;
        int velocity;
        int region;
    };
    // A region of -1 means no match. Key 35 falls through to the wide region, key 41 lies one past
    // its end, and velocity 0 is below the default lower limit of 1, so even the wide region does
    // not take it.
    const Case cases[] = {
        {36, 1, 0},   {36, 42, 0}, {36, 43, 1},   {36, 127, 1},
        {35, 100, 2}, {40, 1, 2},  {41, 100, -1}, {36, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        EXPECT_EQ(kit.findRegion(c.key, c.velocity), c.region);
    }
}

TEST(MultisampleTest, RefusesBadMultisamplesAndKeepsWhatItHad)
{
    struct Case
    {
        const char* text;
        const char* reason;
    };
    // Messages count regions from 1. The case with a valid first region and a keyLow of 128 in the
    // second shows that one bad value refuses the whole text, not just its own region.
    const Case cases[] = {
        {"{", "not JSON"},
        {"3", "not a JSON object"},
        {R"({"name": "x"})", "no \"regions\""},
        {R"({"regions": {}})", "no \"regions\""},
        {R"({"regions": [3]})", "region 1 is not an object"},
        {R"({"regions": [{"roundRobin": []}]})", "\"roundRobin\""},
        {R"({"regions": [{}]})", "\"roundRobin\""},
        {R"({"regions": [{"roundRobin": [""]}]})", "not a path"},
        {R"({"regions": [{"roundRobin": [7]}]})", "not a path"},
        {R"({"regions": [{"roundRobin": ["a"]}, {"keyLow": 128, "roundRobin": ["a"]}]})",
         "region 2: \"keyLow\""},
        {R"({"regions": [{"k": -1, "roundRobin": ["a"]}]})", "\"k\""},
        {R"({"regions": [{"keyLow": 50, "keyHigh": 40, "roundRobin": ["a"]}]})",
         "empty key or velocity range"},
        {R"({"regions": [{"velocityLow": 90, "velocityHigh": 80, "roundRobin": ["a"]}]})", "empty key"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Multisample kept;
        // Set beforehand so that a read which stores values before it has checked everything is
        // caught: the case that carries the name x but no regions would replace it.
        kept.name = "kept";
        std::string error;
        EXPECT_FALSE(Multisample::read(c.text, kept, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(kept.name, "kept");
    }

    // A round-robin list longer than the bound is refused rather than loaded.
    Multisample big;
    std::string error;
    std::string longList = R"({"regions": [{"roundRobin": [)";
    // Counting up to and including the bound gives one entry too many, the shortest list that has
    // to be refused.
    for (std::size_t i = 0; i <= Multisample::maxRoundRobin; ++i)
        longList += std::string(i == 0 ? "" : ",") + "\"a\"";
    EXPECT_FALSE(Multisample::read(longList + "]}]}", big, error));
}

// A region that names a sample outside the content costs only itself, as a missing sample does.
TEST(MultisampleTest, ARegionWhosePathLeavesTheContentIsLeftOutAlone)
{
    Multisample kit;
    std::string error;
    // The read succeeds here, whereas an empty or non-string path fails the whole text. Region 2
    // goes as a unit, although its first path is fine, so no round robin is left with a gap.
    ASSERT_TRUE(Multisample::read(R"({"name": "k", "regions": [
        {"keyLow": 36, "keyHigh": 36, "roundRobin": ["kick.wav"]},
        {"keyLow": 38, "keyHigh": 38, "roundRobin": ["snare.wav", "../../secret.wav"]},
        {"keyLow": 40, "keyHigh": 40, "roundRobin": ["/etc/passwd"]},
        {"keyLow": 42, "keyHigh": 42, "roundRobin": ["..\\up.wav"]},
        {"keyLow": 44, "keyHigh": 44, "roundRobin": ["hat.wav"]}]})",
                                  kit, error))
        << error;
    ASSERT_EQ(kit.regions.size(), 2u);
    EXPECT_EQ(kit.regions[0].keyLow, 36);
    EXPECT_EQ(kit.regions[1].keyLow, 44);
    // Problems come in the order of the regions and keep the numbering of the text: the region for
    // key 44 is the fifth there but ends up at index 1.
    ASSERT_EQ(kit.problems.size(), 3u);
    EXPECT_NE(kit.problems[0].find("region 2: the sample path \"../../secret.wav\" leaves the content"),
              std::string::npos)
        << kit.problems[0];
    EXPECT_NE(kit.problems[1].find("region 3: the sample path \"/etc/passwd\""), std::string::npos);
    // Backslashes become slashes before the path is judged, so the Windows form of a parent folder
    // is caught too and is reported with a slash.
    EXPECT_NE(kit.problems[2].find("\"../up.wav\""), std::string::npos) << kit.problems[2];
}

TEST(MultisampleTest, WrittenMultisamplesReadBackTheSame)
{
    Multisample kit;
    kit.name = "Round trip";
    // The braces fill the fields by position: keys 36 to 38, velocities 10 to 90, root key 37,
    // then the paths. Reordering the members of the region type would change what this means.
    kit.regions.push_back({36, 38, 10, 90, 37, {"one.vuduv", "two.vuduv"}});
    // This region holds the defaults throughout. Its root key of -1 would be refused if it stood
    // in the text as "k", so write() has to leave it out for the round trip to work.
    kit.regions.push_back({0, 127, 1, 127, -1, {"pad.flac"}});
    const Multisample back = parse(kit.write());
    EXPECT_EQ(back.name, kit.name);
    ASSERT_EQ(back.regions.size(), kit.regions.size());
    for (std::size_t i = 0; i < kit.regions.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.regions[i].keyLow, kit.regions[i].keyLow);
        EXPECT_EQ(back.regions[i].keyHigh, kit.regions[i].keyHigh);
        EXPECT_EQ(back.regions[i].velocityLow, kit.regions[i].velocityLow);
        EXPECT_EQ(back.regions[i].velocityHigh, kit.regions[i].velocityHigh);
        EXPECT_EQ(back.regions[i].rootKey, kit.regions[i].rootKey);
        EXPECT_EQ(back.regions[i].roundRobin, kit.regions[i].roundRobin);
    }
}
