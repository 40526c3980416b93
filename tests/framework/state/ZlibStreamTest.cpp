// plume-sanitize: address
#include "framework/state/ZlibStream.h"

#include <gtest/gtest.h>

using namespace Vuvazi;

TEST(ZlibStream, RoundTripsWithTheFastestHeader)
{
    const std::string text(10000, 'a');
    std::string packed;
    ASSERT_TRUE(ZlibStream::compress(text, packed));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    // The second header byte holds the level bits, 0 for fastest, and a check: both bytes read as
    // one number must divide by 31, and 0x7801 = 30721 = 31 * 991.
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x01);
    std::string out;
    std::string error;
    ASSERT_TRUE(ZlibStream::inflate(packed, out, error));
    EXPECT_EQ(out, text);

    // Empty text still packs into a real stream with header and checksum. Zero bytes of input are
    // a different case, refused in the damaged streams test.
    std::string empty;
    ASSERT_TRUE(ZlibStream::compress("", empty));
    // out still holds the 10000 letters from before, so the empty result also shows that old
    // content is replaced.
    ASSERT_TRUE(ZlibStream::inflate(empty, out, error));
    EXPECT_EQ(out, "");
}

TEST(ZlibStream, CapsTheInflatedSizeExactly)
{
    const std::string text(4096, 'z');
    std::string packed;
    ASSERT_TRUE(ZlibStream::compress(text, packed));
    std::string out = "untouched";
    std::string error;
    // The cap is inclusive: 4096 bytes pass under a cap of 4096 and fail under 4095.
    EXPECT_TRUE(ZlibStream::inflate(packed, out, error, 4096));
    out = "untouched";
    EXPECT_FALSE(ZlibStream::inflate(packed, out, error, 4095));
    // Output reaches the caller's string on success alone, so a failed call leaves no partial data
    // behind.
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(error, "zlib: inflated data exceeds 4095 bytes");
}

TEST(ZlibStream, RefusesDamagedStreams)
{
    std::string packed;
    ASSERT_TRUE(ZlibStream::compress(std::string(3000, 'q') + "tail", packed));
    std::string corrupted = packed;
    corrupted[corrupted.size() - 1] ^= 0x55; // Adler-32 no longer matches
    struct Case
    {
        const char* name;
        std::string data;
    };
    // Cutting 5 bytes takes the 4-byte checksum and the last byte of the deflate data. "xyzzy" has
    // the right first byte, but 0x7879 = 30841 leaves 27 when divided by 31, so its header check
    // fails.
    const Case cases[] = {
        {"empty", ""},
        {"header only", packed.substr(0, 2)},
        {"truncated", packed.substr(0, packed.size() - 5)},
        {"bad checksum", corrupted},
        {"not zlib", "xyzzy"},
        {"raw deflate", packed.substr(2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        std::string error;
        EXPECT_FALSE(ZlibStream::inflate(c.data, out, error));
        EXPECT_EQ(out, "untouched");
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind("zlib: ", 0), 0u);
    }
}
