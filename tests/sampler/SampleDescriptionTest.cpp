// plume-sanitize: address
#include "sampler/SampleDescription.h"

#include <gtest/gtest.h>

using Reru::LoopMode;
using Reru::SampleDescription;
using Reru::SampleMetaData;

TEST(SampleDescriptionTest, ReadsAudioRootKeyLoopsAndSlices)
{
    SampleMetaData meta;
    std::string error;
    ASSERT_TRUE(SampleDescription::read(
        R"({"audio": "drums\\kick.wav", "k": 36, "loops": [{"start": 10, "end": 20.0, "mode": "alternating"},
            {"start": 0, "end": 5}], "slices": [{"start": 0, "end": 100}, {"start": 100, "end": 200}]})",
        meta, error))
        << error;
    EXPECT_EQ(meta.getAudioPath(), "drums/kick.wav");
    EXPECT_EQ(meta.getRootKey(), 36);
    ASSERT_EQ(meta.getLoops().size(), 2u);
    // A number written as 20.0 is taken as the whole number 20. The second loop names no mode and
    // becomes a forward one.
    EXPECT_EQ(meta.getLoops()[0], (Reru::SampleLoop{10, 20, LoopMode::alternating}));
    EXPECT_EQ(meta.getLoops()[1], (Reru::SampleLoop{0, 5, LoopMode::forward}));
    EXPECT_EQ(meta.getSlices(), (std::vector<Reru::SampleSlice>{{0, 100}, {100, 200}}));

    // Only "audio" is needed; the rest takes its defaults.
    SampleMetaData plain;
    ASSERT_TRUE(SampleDescription::read(R"({"audio": "a.flac"})", plain, error));
    EXPECT_EQ(plain.getRootKey(), SampleMetaData::defaultRootKey);
    EXPECT_TRUE(plain.getLoops().empty());
}

TEST(SampleDescriptionTest, RefusesBadDescriptionsAndKeepsWhatItHad)
{
    struct Case
    {
        const char* text;
        const char* reason;
    };
    // Several cases sit right at a limit: 128 is one past the highest key, 36.5 is not whole, and
    // "36" is a string and is not converted. A loop from 5 to 5 is refused because the start must
    // lie strictly below the end, and an end of 1e12 is refused with the same message although it
    // is above its start.
    const Case cases[] = {
        {"", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"k": 36})", "no \"audio\""},
        {R"({"audio": ""})", "no \"audio\""},
        {R"({"audio": 5})", "no \"audio\""},
        {R"({"audio": "../../etc/passwd"})", "leaves the content"},
        {R"({"audio": "/etc/passwd"})", "leaves the content"},
        {R"({"audio": "a.wav", "k": 128})", "root key"},
        {R"({"audio": "a.wav", "k": 36.5})", "root key"},
        {R"({"audio": "a.wav", "k": "36"})", "root key"},
        {R"({"audio": "a.wav", "loops": {}})", "\"loops\""},
        {R"({"audio": "a.wav", "loops": [{"start": 5, "end": 5}]})", "\"start\" < \"end\""},
        {R"({"audio": "a.wav", "loops": [{"start": -1, "end": 5}]})", "\"start\" < \"end\""},
        {R"({"audio": "a.wav", "loops": [{"start": 0, "end": 1e12}]})", "\"start\" < \"end\""},
        {R"({"audio": "a.wav", "loops": [{"start": 0, "end": 5, "mode": "sideways"}]})", "loop mode"},
        {R"({"audio": "a.wav", "loops": [3]})", "not an object"},
        {R"({"audio": "a.wav", "slices": [{"start": 9, "end": 1}]})", "\"start\" < \"end\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Filled beforehand to show that a refused text changes nothing. Many cases have a valid
        // "audio" and fail further on, so a reader that stored values as it went would replace
        // kept.wav with a.wav.
        SampleMetaData meta;
        meta.setAudioPath("kept.wav");
        meta.setRootKey(40);
        std::string error;
        EXPECT_FALSE(SampleDescription::read(c.text, meta, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(meta.getAudioPath(), "kept.wav");
        EXPECT_EQ(meta.getRootKey(), 40);
    }
}

TEST(SampleDescriptionTest, WritingClearsTheChangedMarkAndReadsBackTheSame)
{
    SampleMetaData meta;
    meta.setAudioPath("hat.flac");
    meta.setRootKey(42);
    // A backward loop differs from the forward default, so the comparison below fails if the mode
    // is not written.
    meta.setLoops({{100, 4000, LoopMode::backward}});
    meta.setSlices({{0, 50}});
    ASSERT_TRUE(meta.isChanged());
    // Writing clears the mark on the object it is given, so it is more than a plain query:
    // afterwards isChanged() no longer tells whether the text has reached a file, and the caller
    // has to store it.
    const std::string text = SampleDescription::write(meta);
    EXPECT_FALSE(meta.isChanged());

    // Read into a fresh object, so equal values can only have come through the text.
    SampleMetaData back;
    std::string error;
    ASSERT_TRUE(SampleDescription::read(text, back, error)) << error;
    EXPECT_EQ(back.getAudioPath(), meta.getAudioPath());
    EXPECT_EQ(back.getRootKey(), meta.getRootKey());
    EXPECT_EQ(back.getLoops(), meta.getLoops());
    EXPECT_EQ(back.getSlices(), meta.getSlices());
}
