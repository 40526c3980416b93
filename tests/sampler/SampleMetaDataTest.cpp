/*
 * Checks that SampleMetaData notes changes and limits its values. A table of setters is run one at
 * a time against the changed flag, and a second test passes values outside the valid range and
 * reads back what was kept.
 */
#include "sampler/SampleMetaData.h"

#include <functional>

#include <gtest/gtest.h>

using Reru::SampleMetaData;

TEST(SampleMetaDataTest, EverySetterMarksTheDescriptionChanged)
{
    struct Case
    {
        const char* name;
        std::function<void(SampleMetaData&)> set;
    };
    const Case cases[] = {
        {"channels", [](auto& m) { m.setNumChannels(2); }},
        {"frames", [](auto& m) { m.setNumFrames(100); }},
        {"sample rate", [](auto& m) { m.setSampleRate(48000.0); }},
        {"root key", [](auto& m) { m.setRootKey(36); }},
        {"path", [](auto& m) { m.setPath("samples/kick.wav"); }},
        {"loops",
         [](auto& m) {
             m.setLoops({{0, 10, Reru::LoopMode::forward}});
         }},
        {"one loop",
         [](auto& m) {
             m.addLoop({0, 10, Reru::LoopMode::backward});
         }},
        {"slices",
         [](auto& m) {
             m.setSlices({{0, 5}, {5, 10}});
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object for each case, so the flag can come only from the setter under test.
        SampleMetaData meta;
        EXPECT_FALSE(meta.isChanged());
        c.set(meta);
        EXPECT_TRUE(meta.isChanged());
        meta.clearChanged();
        EXPECT_FALSE(meta.isChanged());
    }
}

TEST(SampleMetaDataTest, KeepsValuesInRange)
{
    SampleMetaData meta;
    EXPECT_EQ(meta.getRootKey(), 60);
    // Root keys are held to 0 through 127, so 200 becomes 127 and -3 becomes 0. Negative counts
    // and rates become 0.
    meta.setRootKey(200);
    EXPECT_EQ(meta.getRootKey(), 127);
    meta.setRootKey(-3);
    EXPECT_EQ(meta.getRootKey(), 0);
    meta.setNumFrames(-1);
    EXPECT_EQ(meta.getNumFrames(), 0);
    meta.setNumChannels(-1);
    EXPECT_EQ(meta.getNumChannels(), 0);
    meta.setSampleRate(-44100.0);
    EXPECT_EQ(meta.getSampleRate(), 0.0);
    EXPECT_STREQ(SampleMetaData::rootKeyKey, "k");
}
