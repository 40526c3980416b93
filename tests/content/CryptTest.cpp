// plume-sanitize: address
#include "content/Crypt.h"

#include <gtest/gtest.h>
#include <random>

TEST(Crypt, DecodeUndoesEncodeForRandomBytesAndKeys)
{
    // The fixed seed makes a failing round repeatable. Keys get 0 to 7 bytes and texts 0 to 699,
    // so the rounds can reach empty keys, keys longer than four bytes and every remainder of the
    // three-byte base64 groups.
    std::mt19937 random(11);
    for (int round = 0; round < 50; ++round)
    {
        std::string key(random() % 8, '\0');
        for (auto& c : key)
            c = static_cast<char>(random());
        std::string text(random() % 700, '\0');
        for (auto& c : text)
            c = static_cast<char>(random());
        const Reru::Crypt crypt(key);
        const auto encoded = crypt.encode(text);
        // The encoded text uses the 64 letters only, without '=' padding at the end.
        EXPECT_EQ(
            encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
        EXPECT_EQ(crypt.decode(encoded), text);
    }
}

TEST(Crypt, TheSameByteScramblesDifferentlyAtDifferentPositions)
{
    // The text repeats one byte, so a difference after scrambling can come only from the position.
    // Both calls work in place, and unscramble must bring the original back.
    const Reru::Crypt crypt("key");
    std::string text(256, 'a');
    crypt.scramble(text);
    for (std::size_t i = 1; i < text.size(); ++i)
        EXPECT_NE(text[i], text[0]) << i;
    crypt.unscramble(text);
    EXPECT_EQ(text, std::string(256, 'a'));
}

TEST(Crypt, OnlyTheKeysFirstFourCharactersMatter)
{
    const std::string sample = "The same text under several keys";
    EXPECT_EQ(Reru::Crypt("abcd").encode(sample), Reru::Crypt("abcdXYZ").encode(sample));
    // The first pair agrees because it differs only after the fourth character. These two differ
    // in the fourth itself, so it must still count.
    EXPECT_NE(Reru::Crypt("abcd").encode(sample), Reru::Crypt("abce").encode(sample));
    EXPECT_NE(Reru::Crypt("abc").encode(sample), Reru::Crypt("abcd").encode(sample));
    // A missing character adds nothing to its seed, as a zero byte does.
    EXPECT_EQ(Reru::Crypt("").encode(sample), Reru::Crypt(std::string(4, '\0')).encode(sample));
}

TEST(Crypt, Base64SkipsPaddingWhitespaceAndForeignCharacters)
{
    struct Case
    {
        std::string bytes, encoded;
    };
    // Without padding, one byte gives two letters, two give three and three give four. The last
    // case is built with its length, because its zero byte would otherwise end the text; it also
    // reaches '/', the last letter of the alphabet.
    const Case cases[] = {{"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
                          {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xff\x00\x80", 3), "/wCA"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Reru::Crypt::base64Encode(c.bytes), c.encoded);
        EXPECT_EQ(Reru::Crypt::base64Decode(c.encoded), c.bytes);
    }
    // The decoder drops what is not in the alphabet, so wrapped or padded text from another
    // encoder decodes the same as the bare form.
    EXPECT_EQ(Reru::Crypt::base64Decode("Zm9v\r\nYg=="), "foob");
    EXPECT_EQ(Reru::Crypt::base64Decode(" Z m 9 v Y g = = !"), "foob");
    const Reru::Crypt crypt("k");
    const auto encoded = crypt.encode("padded");
    EXPECT_EQ(crypt.decode(encoded + "==\n"), "padded");
}

TEST(GlobalCrypt, HoldsTheFixedTextsAndTheEngineKey)
{
    EXPECT_EQ(Reru::GlobalCrypt::getItem(Reru::GlobalCrypt::instrumentTypeKeyItem), "@VlInstrument");
    EXPECT_EQ(Reru::GlobalCrypt::getItem(0), "/");
    EXPECT_EQ(Reru::GlobalCrypt::getItem(2), "\")");
    EXPECT_EQ(Reru::GlobalCrypt::getItem(5), "TemplatePreset");
    EXPECT_EQ(Reru::GlobalCrypt::getItem(6), "");
    // A negative number must give the empty text and not read in front of the table.
    EXPECT_EQ(Reru::GlobalCrypt::getItem(-1), "");
    const Reru::GlobalCrypt global;
    EXPECT_EQ(global.decode(global.encode("state")), "state");
    // A round trip would also succeed with an empty key; the different result shows that a key of
    // its own takes part.
    EXPECT_NE(global.encode("state"), Reru::Crypt("").encode("state"));
}
